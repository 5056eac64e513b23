/*
 * A mutex-guarded deque carries Messages from job threads to the window thread in the order they
 * were put. The elapsed function turns the seconds since a run's t0 into minutes and seconds text.
 */
#include "ui/window_queue.hpp"

#include <chrono>
#include <cmath>

namespace quellmark::ui {

void ProgressQueue::put(Message m) {
  std::lock_guard<std::mutex> lock(mu_);
  items_.push_back(std::move(m));
}

std::optional<Message> ProgressQueue::try_take() {
  std::lock_guard<std::mutex> lock(mu_);
  // Never waits: an empty queue gives nullopt at once, so the pump does not block the window.
  if (items_.empty()) return std::nullopt;
  Message m = std::move(items_.front());
  items_.pop_front();
  return m;
}

bool ProgressQueue::empty() const {
  std::lock_guard<std::mutex> lock(mu_);
  return items_.empty();
}

double wall_clock() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string elapsed(const RunState& st, double now) {
  double d = now - st.t0;
  // A wall clock set back during a run must not give a negative time.
  long long s = d > 0 ? static_cast<long long>(std::floor(d)) : 0;
  std::string mm = std::to_string(s / 60);
  std::string ss = std::to_string(s % 60);
  // The padding only adds digits, never cuts them: 3725 s gives "62:05", and 6000 s gives
  // "100:00".
  if (mm.size() < 2) mm.insert(0, 1, '0');
  if (ss.size() < 2) ss.insert(0, 1, '0');
  return mm + ":" + ss;
}

std::string elapsed(const RunState& st) { return elapsed(st, wall_clock()); }

}  // namespace quellmark::ui
