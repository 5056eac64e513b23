/*
 * Measures a source with tell, seek_end and a seek back; any exception yields 0.
 */
#include "handle.hpp"

namespace quellmark {

std::uint64_t try_size(ByteHandle& h) noexcept {
  try {
    std::uint64_t here = h.tell();
    std::uint64_t end = h.seek_end();
    h.seek(here);
    return end;
  } catch (...) {
    return 0;
  }
}

}  // namespace quellmark
