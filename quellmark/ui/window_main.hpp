// The main window: notebook, tab records, worker threads and the progress pump.
#pragma once

#include <QString>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "carving/carving.hpp"
#include "source/stop.hpp"
#include "ui/window_queue.hpp"
#include "undelete/undelete.hpp"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;

namespace quellmark::ui {

class CarvingTab;
class UndeleteTab;

// The widgets of one tab that the pump drives, and its running state.
struct TabRecord {
  QLabel* status = nullptr;
  QLabel* found = nullptr;
  QPlainTextEdit* log = nullptr;
  QPushButton* start = nullptr;
  QPushButton* stop = nullptr;
  QProgressBar* bar = nullptr;
  RunState st;
};

// Tab records in the order the tabs were built; references stay valid as records are added.
class Reg {
 public:
  TabRecord& insert(const std::string& key, TabRecord rec);
  TabRecord* find(const std::string& key);
  TabRecord& at(const std::string& key);
  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }
  std::size_t size() const { return items_.size(); }

 private:
  std::list<std::pair<std::string, TabRecord>> items_;
};

using CarveJob = std::function<std::uint64_t(
    const std::string& src, const std::string& out, const std::set<std::string>& exts,
    std::int64_t min_b, std::int64_t max_b, const carving::CarveProgress& progress, StopFlag* stop)>;

using UndeleteJob = std::function<std::uint64_t(
    const std::string& kind, const std::string& src, const std::string& out,
    const std::set<std::string>& exts, bool all_types, std::int64_t min_b, std::int64_t max_b,
    bool keep_tree, const undelete::UndeleteProgress& progress, StopFlag* stop)>;

// Everything the window reaches outside itself; tests replace these.
struct Hooks {
  CarveJob carve_job;
  UndeleteJob undelete_job;
  std::function<void(QWidget* parent, const QString& title, const QString& text)> error_box;
  std::function<QString(QWidget* parent)> choose_file;    // empty text: cancelled
  std::function<QString(QWidget* parent)> choose_folder;  // empty text: cancelled
  std::function<void(const std::string& path)> open_folder;
  std::function<double()> now;
  std::vector<char> drives;  // letters that get a raw-drive button
};

Hooks default_hooks();

// Ordinary joinable threads; finished ones are reaped when the next one starts.
class Workers {
 public:
  Workers() = default;
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers();

  void start(std::function<void()> fn);
  void join_all();
  std::size_t alive() const;

 private:
  struct Worker {
    std::thread t;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  std::vector<Worker> list_;
};

class MainWindow : public QWidget {
 public:
  explicit MainWindow(Hooks hooks = default_hooks());
  ~MainWindow() override;

  void build_carving_tab();
  void build_undelete_tab(const std::string& kind, const QString& title);

  // One run of the pump followed by arming the next one 400 ms after it ends.
  void pump();
  void pump_once();
  void arm_pump();
  void handle(const Message& m);

  void join_jobs();
  double now() const { return hooks.now(); }
  void show_error(const QString& text);

  Hooks hooks;
  std::shared_ptr<ProgressQueue> queue;
  QTabWidget* notebook = nullptr;
  Reg reg;
  Workers workers;
  CarvingTab* carving_tab = nullptr;
  UndeleteTab* ntfs_tab = nullptr;
  UndeleteTab* exfat_tab = nullptr;

 private:
  void on_carve(TabRecord& r, const CarveProgressMsg& m);
  void on_undelete(TabRecord& r, const UndeleteProgressMsg& m);
};

// Shows the folder in the desktop's file manager; every failure is ignored.
void _open_folder(const std::string& path);

// Appends one line to a log area; only found-file lines scroll it to its end.
void log_append(QPlainTextEdit* log, const std::string& line, bool scroll);

}  // namespace quellmark::ui
