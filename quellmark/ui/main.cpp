/*
 * Starts a command-line job when any argument is given; otherwise it opens the window, if one is
 * built in and can be shown.
 */
#include <cstdio>

#include "ui/cli.hpp"
#ifdef QM_HAVE_WINDOW
#include "ui/window.hpp"
#endif
#ifdef _WIN32
#include <windows.h>
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  SetConsoleOutputCP(CP_UTF8);  // progress lines carry file names in UTF-8
#endif
  std::vector<std::string> args = quellmark::ui::utf8_args(argc, argv);
  // args[0] is the program's name, so more than one entry means the user passed arguments.
  if (args.size() > 1) return quellmark::ui::run_cli(args);
#ifdef QM_HAVE_WINDOW
  if (quellmark::ui::_import_tk()) return quellmark::ui::run_gui(argc, argv);
#endif
  // Reached with no arguments when no window can be shown; the exit status is 1.
  std::printf("Qt tidak ada.\n");
  return 1;
}
