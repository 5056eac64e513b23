// The progress queue between job threads and the window thread, and the running-time text.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace quellmark::ui {

// "carve": bytes scanned, source size (0: unknown), files found, message.
struct CarveProgressMsg {
  std::uint64_t scanned = 0;
  std::uint64_t size = 0;
  std::uint64_t found = 0;
  std::string text;
};

// "ntfs_prog", "exfat_prog": files exported, total listed, message.
struct UndeleteProgressMsg {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::string text;
};

// Kinds ending in "_err" carry the error's text; "_done" carries nothing.
using Payload = std::variant<std::monostate, CarveProgressMsg, UndeleteProgressMsg, std::string>;

struct Message {
  std::string kind;
  Payload payload;
};

// Unbounded FIFO: any thread puts, the window thread takes without waiting.
class ProgressQueue {
 public:
  void put(Message m);
  std::optional<Message> try_take();
  bool empty() const;

 private:
  mutable std::mutex mu_;
  std::deque<Message> items_;
};

struct RunState {
  bool running = false;
  double t0 = 0.0;  // wall-clock seconds at the job's start
};

double wall_clock();

// "%02d:%02d" of whole minutes (unbounded, no hours) and seconds since st.t0.
std::string elapsed(const RunState& st, double now);
std::string elapsed(const RunState& st);

}  // namespace quellmark::ui
