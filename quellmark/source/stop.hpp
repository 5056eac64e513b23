// Stop flags of the jobs, and the console interrupt (Ctrl+C) of the command line.
#pragma once

#include <atomic>

namespace quellmark {

class StopFlag {
 public:
  void set() noexcept { v_.store(true); }
  void clear() noexcept { v_.store(false); }
  bool test() const noexcept { return v_.load(); }

 private:
  std::atomic<bool> v_{false};
};

// Installs the handler for Ctrl+C (SIGINT on POSIX, the console control handler on Windows).
// It only raises a process-wide flag that running jobs check.
void install_console_interrupt();
bool console_interrupted() noexcept;
void set_console_interrupt(bool v) noexcept;  // tests, and a handler re-arm
bool console_interrupt_installed() noexcept;

}  // namespace quellmark
