/*
 * Widens each requested byte range to whole sectors and reads it into a page-aligned buffer,
 * reusing the buffer when it is large enough. The caller then sees only the window that was asked
 * for. The logical position advances by the bytes actually delivered.
 */
#include "aligned_reader.hpp"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace quellmark {

namespace {
// Memory alignment of request buffers: a page, which covers 512-byte and 4096-byte sectors.
constexpr std::size_t MEM_ALIGN = 4096;
}  // namespace

// Must release with the same alignment that read_into passed to operator new[].
void Buffer::Free::operator()(std::uint8_t* p) const noexcept {
  ::operator delete[](p, std::align_val_t{MEM_ALIGN});
}

Buffer AlignedReader::read(std::uint64_t n) {
  Buffer out;
  read_into(n, out);
  return out;
}

void AlignedReader::read_into(std::uint64_t n, Buffer& out) {
  out.off_ = out.len_ = 0;
  if (n == 0) return;
  const std::uint64_t start = _pos;
  // Example with 512-byte sectors: position 1000 and n 100 give a_start 512, a_end 1536, a
  // 1024-byte request, and a 100-byte window starting at offset 488.
  const std::uint64_t a_start = start - start % sector;
  std::uint64_t end = sat_add(start, n);
  std::uint64_t a_end = end % sector ? sat_add(end, sector - end % sector) : end;
  // A saturated end is rounded down to a sector boundary instead of up.
  if (a_end == UINT64_MAX) a_end -= a_end % sector;
  const std::uint64_t want = a_end - a_start;
  if (want > SIZE_MAX / 2) throw std::length_error("read request too large");
  // No source reaches this far; handles cannot even be positioned there.
  if (a_start > static_cast<std::uint64_t>(INT64_MAX)) return;

  if (out.cap_ < want) {
    // The old block is freed and cap_ cleared before allocating, so an allocation that throws
    // leaves an empty buffer with no stale capacity.
    out.mem_.reset();
    out.cap_ = 0;
    out.mem_.reset(static_cast<std::uint8_t*>(::operator new[](want, std::align_val_t{MEM_ALIGN})));
    out.cap_ = static_cast<std::size_t>(want);
  }
  f.seek(a_start);
  std::uint64_t got = 0;
  while (got < want) {
    std::size_t r = f.read(out.mem_.get() + got, static_cast<std::size_t>(want - got));
    if (r == 0) break;
    got += r;
  }
  const std::uint64_t skip = start - a_start;
  // A read that stops inside the skipped prefix yields nothing. Otherwise the window is clipped to
  // n and to what arrived.
  if (got > skip) {
    out.off_ = static_cast<std::size_t>(skip);
    out.len_ = static_cast<std::size_t>(std::min<std::uint64_t>(n, got - skip));
  }
  _pos = start + out.len_;
}

}  // namespace quellmark
