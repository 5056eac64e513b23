/*
 * Command-line carving: arguments are taken as UTF-8 (on Windows from the wide command line),
 * "--undelete" goes to the undelete front end when built in, otherwise source, destination,
 * comma-separated kinds and optional minimum and maximum MB are parsed and
 * carving::scan_and_export runs with a progress printer. Success prints a final "Selesai." line
 * with the count and returns 0; usage or any exception returns 1, the latter with "Error:" on
 * stderr.
 */
#include "ui/cli.hpp"

#include <cstdio>
#include <exception>
#include <set>

#include "carving/carving.hpp"
#include "source/units.hpp"
#ifdef QM_HAVE_UNDELETE
#include "undelete/cli.hpp"
#endif

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "source/paths.hpp"
#endif

namespace quellmark::ui {

namespace {

std::string lower_trim(const std::string& s) {
  // Empty or all-whitespace input yields an empty string; only ASCII letters are lowered, so " JPG
  // " becomes "jpg" and other UTF-8 bytes are left as they are.
  std::size_t a = s.find_first_not_of(" \t\r\n\f\v"), b = s.find_last_not_of(" \t\r\n\f\v");
  std::string t = a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
  for (char& c : t)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return t;
}

// Unknown pieces are dropped without error and repeats merge, so "JPG, png,,xyz" gives {jpg, png};
// the result may be empty.
std::set<std::string> wanted_kinds(const std::string& arg) {
  std::set<std::string> out;
  std::size_t from = 0;
  for (;;) {
    std::size_t comma = arg.find(',', from);
    std::string piece = lower_trim(arg.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    if (carving::TYPE_BY_EXT.count(piece)) out.insert(piece);
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return out;
}

std::int64_t mb_arg(const std::string& text) {
  auto v = parse_decimal(text);
  // Thrown here so run_cli reports it as an error with status 1.
  if (!v) throw std::invalid_argument("bukan angka: '" + text + "'");
  return mb_to_bytes(*v);
}

void prog(std::uint64_t scanned, std::uint64_t size, std::uint64_t found, const std::string& msg) {
  // With size 0 the percentage is left out to avoid dividing by zero; scanning 512 MiB of 2 GiB
  // prints 25.0%.
  if (size != 0)
    std::printf("  %s %s/%s (%.1f%%) found=%llu\n", msg.c_str(), human(scanned).c_str(), human(size).c_str(),
                static_cast<double>(scanned) * 100.0 / static_cast<double>(size),
                static_cast<unsigned long long>(found));
  else
    std::printf("  %s %s found=%llu\n", msg.c_str(), human(scanned).c_str(), static_cast<unsigned long long>(found));
  // Flushed per line so progress shows at once even when stdout is a file.
  std::fflush(stdout);
}

}  // namespace

std::vector<std::string> utf8_args(int argc, char** argv) {
  std::vector<std::string> args;
#ifdef _WIN32
  (void)argv;
  int n = 0;
  // If CommandLineToArgvW fails, the narrow argv below is used instead.
  if (LPWSTR* w = CommandLineToArgvW(GetCommandLineW(), &n)) {
    for (int i = 0; i < n; ++i) args.push_back(wide_to_utf8(w[i]));
    LocalFree(w);
    return args;
  }
#endif
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

int run_cli(const std::vector<std::string>& args) {
#ifdef QM_HAVE_UNDELETE
  if (args.size() > 1 && args[1] == "--undelete") return undelete::run_undelete_cli(args);
#endif
  // Program, source, destination and kinds are required; "--help" also ends here.
  if (args.size() < 4) {
    std::printf("CLI carving: %s <src> <out> <jenis,koma> [minMB] [maxMB]\n", args.empty() ? "quellmark" : args[0].c_str());
    std::printf("   jenis: ");
    for (std::size_t i = 0; i < carving::TYPES.size(); ++i)
      std::printf(i ? " %s" : "%s", carving::TYPES[i].ext.c_str());
    std::printf("\n");
    std::fflush(stdout);
    return 1;
  }
  const std::string& src = args[1];
  const std::string& out = args[2];
  try {
    const std::set<std::string> kinds = wanted_kinds(args[3]);
    const std::int64_t min_b = args.size() > 4 ? mb_arg(args[4]) : 0;
    const std::int64_t max_b = args.size() > 5 ? mb_arg(args[5]) : 0;
    // Installed after argument parsing and just before the scan, so Ctrl+C during the scan reaches
    // the program's handler.
    install_console_interrupt();
    const std::uint64_t n = carving::scan_and_export(src, out, kinds, min_b, max_b, prog);
    std::printf("Selesai. %llu file -> %s\n", static_cast<unsigned long long>(n), out.c_str());
    std::fflush(stdout);
    return 0;
  } catch (const std::exception& e) {
    // Pending progress is flushed first so it precedes the error on a shared console.
    std::fflush(stdout);
    std::fprintf(stderr, "Error: %s\n", e.what());
    return 1;
  }
}

}  // namespace quellmark::ui
