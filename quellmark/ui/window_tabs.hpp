// The carving tab and the two undelete tabs.
#pragma once

#include <QPlainTextEdit>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "source/stop.hpp"
#include "ui/window_main.hpp"

class QBoxLayout;
class QCheckBox;
class QGroupBox;
class QLineEdit;
class QVBoxLayout;

namespace quellmark::ui {

// Wraps w so that it keeps the given outer distances in its layout; neighbours' distances add up.
QWidget* padded(QWidget* w, int left, int top, int right, int bottom);

// Width of n average characters of the widget's font.
int char_width(const QWidget* w, int n);

// Drive letters C to N, in order, whose root folder ("F:\") exists.
std::vector<char> drive_letters(const std::function<bool(const std::string& root)>& exists);
// The letters that get a button: the present drives on Windows, none elsewhere.
std::vector<char> present_drives();

// One button per letter; each sets target to the raw-volume path of its drive.
void drive_buttons(QBoxLayout* row, QLineEdit* target, const std::vector<char>& letters);

using GetExts = std::function<std::pair<std::set<std::string>, bool>()>;

// Builds the category boxes, the all-types box and the extra-extensions field in frame.
GetExts type_selector(QGroupBox* frame);

// Adds the extra-extensions text to exts: dots removed, split at commas, trimmed, lower case.
void add_extra_exts(std::set<std::string>& exts, const QString& text);

// Eight lines high by default, without wrapping; it grows with the page.
class LogArea : public QPlainTextEdit {
 public:
  explicit LogArea(QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
};

// Rows shared by every tab: the button row, status line, counter line and log area.
struct ProgressBlock {
  TabRecord rec;
  QPushButton* open = nullptr;
};
ProgressBlock build_progress_block(QVBoxLayout* page);

class CarvingTab : public QWidget {
 public:
  explicit CarvingTab(MainWindow& w);

  void start();
  void stop();
  void quick(const std::string& group);  // a GROUPS key, "*" for all, "" for none

  MainWindow& win;
  QLineEdit* src = nullptr;
  QPushButton* image_btn = nullptr;
  std::vector<std::pair<std::string, QCheckBox*>> type_boxes;  // TYPES order
  std::map<QString, QPushButton*> quick_buttons;
  QLineEdit* min = nullptr;
  QLineEdit* max = nullptr;
  QLineEdit* dest = nullptr;
  QPushButton* choose_btn = nullptr;
  QPushButton* open_btn = nullptr;
  std::shared_ptr<StopFlag> stop_flag = std::make_shared<StopFlag>();
};

class UndeleteTab : public QWidget {
 public:
  UndeleteTab(MainWindow& w, std::string kind);

  void start();
  void stop();

  MainWindow& win;
  std::string kind;
  QLineEdit* src = nullptr;
  QPushButton* image_btn = nullptr;
  GetExts get_exts;
  QLineEdit* min = nullptr;
  QLineEdit* max = nullptr;
  QCheckBox* keep_tree = nullptr;
  QLineEdit* dest = nullptr;
  QPushButton* choose_btn = nullptr;
  QPushButton* open_btn = nullptr;
  std::shared_ptr<StopFlag> stop_flag = std::make_shared<StopFlag>();
};

}  // namespace quellmark::ui
