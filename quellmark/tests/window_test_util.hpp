// Shared set-up of the window tests: one application for the whole run, injected hooks.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ui/window_main.hpp"
#include "ui/window_tabs.hpp"

namespace qmtest {

using namespace quellmark::ui;

// Holds fake jobs until the test lets them go.
class Gate {
 public:
  // Sets the flag under the lock and wakes every waiter; TearDown calls this before destroying the
  // window so a fake job parked in wait() can return.
  void open() {
    std::lock_guard<std::mutex> l(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Waits until opened or the stop flag is set (when one is given).
  void wait(quellmark::StopFlag* stop = nullptr) {
    // The loop polls every 5 ms instead of relying on notify alone, because setting the stop flag
    // never signals this condition variable; a stop is therefore noticed within about 5 ms.
    std::unique_lock<std::mutex> l(mu_);
    while (!open_ && !(stop && stop->test())) cv_.wait_for(l, std::chrono::milliseconds(5));
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Matches the visible text exactly and returns the first hit in findChildren order, or null when
// the tab has no such box.
inline QCheckBox* box_named(QWidget* tab, const QString& text) {
  for (auto* c : tab->findChildren<QCheckBox*>())
    if (c->text() == text) return c;
  return nullptr;
}

// Looks up by object name, not label; null if the tab lacks that field.
inline QLineEdit* extra_field(QWidget* tab) { return tab->findChild<QLineEdit*>("extra_exts"); }

class WindowTest : public ::testing::Test {
 protected:
  std::vector<std::pair<QString, QString>> errors;
  std::vector<std::string> opened;
  QString chosen_file, chosen_folder;
  // Fixed time returned by the now hook; a test moves time forward by assigning to it.
  double clock = 100000.0;
  QTemporaryDir tmp;
  Gate gate;
  std::unique_ptr<MainWindow> w;

  // Dialogs and folder opening are replaced by recorders and canned answers, no drives are listed,
  // and both job hooks throw so a test that starts a job without installing its own hook fails.
  Hooks test_hooks() {
    Hooks h = default_hooks();
    h.error_box = [this](QWidget*, const QString& title, const QString& text) {
      errors.emplace_back(title, text);
    };
    h.choose_file = [this](QWidget*) { return chosen_file; };
    h.choose_folder = [this](QWidget*) { return chosen_folder; };
    h.open_folder = [this](const std::string& p) { opened.push_back(p); };
    h.now = [this] { return clock; };
    h.drives = {};
    h.carve_job = [](auto&&...) -> std::uint64_t { throw std::runtime_error("no job expected"); };
    h.undelete_job = [](auto&&...) -> std::uint64_t { throw std::runtime_error("no job expected"); };
    return h;
  }

  void SetUp() override { w = std::make_unique<MainWindow>(test_hooks()); }
  void TearDown() override {
    gate.open();
    w.reset();
  }

  // at() throws std::out_of_range for a key the window never registered.
  TabRecord& rec(const std::string& key) { return w->reg.at(key); }

  // Runs the pump until cond holds; false after the time limit.
  bool pump_until(const std::function<bool()>& cond, int ms = 20000) {
    // Each round processes Qt events, then the window's own pump, then tests cond, so at least one
    // pump runs even when cond already holds.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      QCoreApplication::processEvents();
      w->pump_once();
      if (cond()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  bool wait_done(const std::string& key, int ms = 60000) {
    return pump_until([&] { return !rec(key).st.running; }, ms);
  }

  std::string status(const std::string& key) { return rec(key).status->text().toStdString(); }
  std::string found(const std::string& key) { return rec(key).found->text().toStdString(); }
  std::string log(const std::string& key) { return rec(key).log->toPlainText().toStdString(); }

  // Joins with "/" on every platform.
  std::string path(const std::string& name) { return (tmp.path() + "/").toStdString() + name; }
};

}  // namespace qmtest
