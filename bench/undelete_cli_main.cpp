// The undelete command line on its own, so the benchmark does not need the window program.
#include <string>
#include <vector>

#include "undelete/cli.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args{argc > 0 ? argv[0] : "quellmark", "--undelete"};
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return quellmark::undelete::run_undelete_cli(args);
}
