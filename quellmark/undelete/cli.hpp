// The undelete job from the command line:
//   <prog> --undelete ntfs|exfat <src> <out> <jenis,koma|semua> [minMB] [maxMB] [--flat]
#pragma once

#include <iosfwd>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quellmark::undelete {

struct CliTypes {
  std::set<std::string> exts;
  bool all_types = false;
};

// Comma-separated category keys of UNDELETE_GROUPS, extensions (dots removed, trimmed, lower
// case) and "semua" for every type. Nothing when no piece is left.
std::optional<CliTypes> parse_cli_types(const std::string& text);

// args[0] is the program name, args[1] "--undelete". Returns the exit status: 0 after a
// finished (or interrupted) job, 1 for a usage error, an unreadable number or a failed job.
int run_undelete_cli(const std::vector<std::string>& args);
int run_undelete_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace quellmark::undelete
