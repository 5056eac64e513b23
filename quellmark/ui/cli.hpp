// The command line: one carving job (or one undelete job) run on the main thread.
#pragma once

#include <string>
#include <vector>

namespace quellmark::ui {

// args[0] is the program's name. Returns the exit status.
int run_cli(const std::vector<std::string>& args);

// The program's arguments as UTF-8 (on Windows from the wide command line).
std::vector<std::string> utf8_args(int argc, char** argv);

}  // namespace quellmark::ui
