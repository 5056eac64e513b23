// The installer's one window: the log area, INSTALL and Keluar, and the run behind INSTALL.
#pragma once

#include <QMainWindow>
#include <QString>
#include <functional>
#include <string>

#include "host.hpp"

class QPlainTextEdit;
class QPushButton;

namespace install_solvane {

// The run's modal boxes, replaceable so that a run can be driven without anyone to close them.
struct MessageBoxes {
  using Show = std::function<void(QWidget* parent, const QString& title, const QString& text)>;
  Show error;
  Show info;
  static MessageBoxes modal();
};

class Installer : public QMainWindow {
  Q_OBJECT

 public:
  explicit Installer(const Host& host = system_host(), MessageBoxes boxes = MessageBoxes::modal());

  // Appends one line and shows it at once, even while a run holds the thread.
  void log(const std::string& msg);
  void run_install();

  QPlainTextEdit* log_box = nullptr;
  QPushButton* btn = nullptr;

 private:
  Host host_;
  MessageBoxes boxes_;
};

}  // namespace install_solvane
