/*
 * Runs the undelete job from command-line arguments. It checks the argument count and the kind,
 * turns the types argument into an extension set with parse_cli_types and reads up to two size
 * limits. It then calls _export_undelete with a callback that prints each progress message. While
 * the job runs, an InterruptWatcher polls for a console interrupt every 50 ms on its own thread
 * and copies it into the job's stop flag. An exception from the job becomes an error line and exit
 * status 1.
 */
#include "cli.hpp"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <iostream>
#include <mutex>
#include <thread>

#include "source/stop.hpp"
#include "source/units.hpp"
#include "undelete.hpp"

namespace quellmark::undelete {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Only ASCII letters change case, so UTF-8 bytes of other characters pass through untouched, e.g.
// " JPG\t" gives "jpg".
std::string lower_trimmed(std::string s) {
  while (!s.empty() && is_space(s.back())) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && is_space(s[i])) ++i;
  s.erase(0, i);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

void usage(std::ostream& out, const std::string& prog) {
  out << "CLI undelete: " << prog << " --undelete ntfs|exfat <src> <out> <jenis,koma|semua> [minMB] [maxMB] [--flat]\n"
      << "   jenis: foto video dokumen audio, atau ekstensi (mis. jpg,psd); semua = semua jenis\n"
      << "   --flat: semua file langsung ke <out>, tanpa struktur folder\n"
      << std::flush;
}

// The job tests its stop flag only on its own thread; Ctrl+C only raises a process-wide flag,
// so a small watcher carries it over while the job runs.
class InterruptWatcher {
 public:
  // The flag is checked once before the thread starts, so an interrupt that is already pending
  // stops the job before its first file.
  explicit InterruptWatcher(StopFlag& stop) : stop_(stop) {
    install_console_interrupt();
    if (console_interrupted()) stop_.set();
    thread_ = std::thread([this] {
      std::unique_lock lock(m_);
      // done_ is read under the mutex, and the destructor sets it under the same mutex, so its
      // notify cannot be lost between this check and the wait.
      while (!done_) {
        if (console_interrupted()) stop_.set();
        cv_.wait_for(lock, std::chrono::milliseconds(50));
      }
    });
  }
  // Joining here ends the thread before stop_ can go out of scope, because the watcher is declared
  // after the StopFlag it refers to.
  ~InterruptWatcher() {
    {
      std::lock_guard lock(m_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  InterruptWatcher(const InterruptWatcher&) = delete;
  InterruptWatcher& operator=(const InterruptWatcher&) = delete;

 private:
  StopFlag& stop_;
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace

// The loop runs while start <= size, so a trailing empty piece is visited and skipped. "Foto,
// .PSD,," gives the foto extensions plus "psd", while "," gives nothing. With "semua", extensions
// named beside it are still collected.
std::optional<CliTypes> parse_cli_types(const std::string& text) {
  CliTypes t;
  bool any = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::string piece = text.substr(start, end - start);
    start = end + 1;
    std::erase(piece, '.');
    piece = lower_trimmed(piece);
    if (piece.empty()) continue;
    any = true;
    if (piece == "semua") {
      t.all_types = true;
      continue;
    }
    bool group = false;
    // A piece that matches a group key adds that group's extensions instead of itself, so "foto"
    // never becomes an extension; duplicates collapse in the set.
    for (const auto& [key, exts] : UNDELETE_GROUPS)
      if (key == piece) {
        t.exts.insert(exts.begin(), exts.end());
        group = true;
      }
    if (!group) t.exts.insert(piece);
  }
  if (!any) return std::nullopt;
  return t;
}

int run_undelete_cli(const std::vector<std::string>& args) { return run_undelete_cli(args, std::cout, std::cerr); }

int run_undelete_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const std::string prog = args.empty() ? "quellmark" : args[0];
  // prog --undelete kind src out types [min] [max] [--flat]
  if (args.size() < 6) {
    usage(out, prog);
    return 1;
  }
  // Only kind is trimmed and lower-cased, so "NTFS" is accepted; src and dest are used exactly as
  // typed.
  std::string kind = lower_trimmed(args[2]);
  const std::string& src = args[3];
  const std::string& dest = args[4];
  auto types = parse_cli_types(args[5]);
  bool keep_tree = true;
  std::vector<std::string> sizes;
  // --flat may stand anywhere after the types. Other arguments count as sizes, and only the first
  // two are read: "1 50 --flat" means min 1 MB, max 50 MB, flat output.
  for (std::size_t i = 6; i < args.size(); ++i) {
    if (args[i] == "--flat")
      keep_tree = false;
    else if (args[i].starts_with("--"))
      types.reset();  // an unknown switch: better the usage text than a silent default
    else
      sizes.push_back(args[i]);
  }
  if ((kind != "ntfs" && kind != "exfat") || !types) {
    usage(out, prog);
    return 1;
  }
  std::int64_t limits[2] = {0, 0};
  for (std::size_t i = 0; i < 2 && i < sizes.size(); ++i) {
    auto v = parse_decimal(sizes[i]);
    if (!v) {
      err << "Error: bukan angka: '" << sizes[i] << "'" << std::endl;
      return 1;
    }
    limits[i] = mb_to_bytes(*v);
  }

  // Scan messages arrive with total 0, so a count is printed only once the number of listed files
  // is known.
  auto prog_line = [&out](std::uint64_t count, std::uint64_t total, const std::string& msg) {
    out << "  " << msg;
    if (total != 0) out << " " << count << "/" << total;
    out << std::endl;
  };
  StopFlag stop;
  std::uint64_t n = 0;
  try {
    InterruptWatcher watch(stop);
    n = _export_undelete(kind, src, dest, types->exts, types->all_types, limits[0], limits[1], keep_tree, prog_line,
                         &stop);
  } catch (const std::exception& e) {
    // Flushing out first keeps earlier progress lines ahead of the error when both streams share
    // one console.
    out << std::flush;
    err << "Error: " << e.what() << std::endl;
    return 1;
  }
  // An interrupted job also ends here, with the count written so far and status 0.
  out << "Selesai. " << n << " file -> " << dest << std::endl;
  return 0;
}

}  // namespace quellmark::undelete
