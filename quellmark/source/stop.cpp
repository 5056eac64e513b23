/*
 * Keeps one process-wide atomic flag that the Ctrl+C handler raises and running jobs read, plus a
 * flag recording whether installing the handler worked. The handler only ever stores true, so the
 * flag stays raised until set_console_interrupt clears it.
 */
#include "stop.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#endif

namespace quellmark {

namespace {
std::atomic<bool> g_interrupt{false};
std::atomic<bool> g_installed{false};
// A signal handler may only touch lock-free atomics, so the build stops on any target where
// atomic<bool> needs a lock.
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

#ifdef _WIN32
BOOL WINAPI on_console_ctrl(DWORD type) {
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) {
    g_interrupt.store(true);
    // Returning TRUE marks the event as handled, so the default action of ending the process does
    // not run. Other events return FALSE and keep that default.
    return TRUE;
  }
  return FALSE;
}
#else
extern "C" void on_sigint(int) { g_interrupt.store(true); }
#endif
}  // namespace

void install_console_interrupt() {
#ifdef _WIN32
  if (SetConsoleCtrlHandler(on_console_ctrl, TRUE)) g_installed.store(true);
#else
  struct sigaction sa {};
  sa.sa_handler = on_sigint;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocking read returns and the job sees the flag
  if (sigaction(SIGINT, &sa, nullptr) == 0) g_installed.store(true);
#endif
}

bool console_interrupted() noexcept { return g_interrupt.load(); }
void set_console_interrupt(bool v) noexcept { g_interrupt.store(v); }
bool console_interrupt_installed() noexcept { return g_installed.load(); }

}  // namespace quellmark
