/*
 * Holds the shared interrupt check, the per-thread scratch buffers, and the detectors that take a
 * file's length straight from its header: BMP and the RIFF forms AVI and WAV. Each detector seeks,
 * reads a fixed header and returns nullopt on any mismatch.
 */
#include "carving/detectors.hpp"

#include <cstring>

#include "source/stop.hpp"

namespace quellmark::carving {

void check_interrupt() {
  if (console_interrupted()) throw Interrupted{};
}

Buffer& piece_buffer() {
  // thread_local gives each thread one buffer that is reused across calls.
  thread_local Buffer b;
  return b;
}

Buffer& copy_buffer() {
  thread_local Buffer b;
  return b;
}

DetResult det_bmp(AlignedReader& dev, std::uint64_t start, std::uint64_t) {
  dev.seek(start);
  Buffer h = dev.read(18);
  if (h.size() < 18 || h[0] != 'B' || h[1] != 'M') return std::nullopt;
  std::uint32_t size = u32(h, 2), reserved = u32(h, 6), data_off = u32(h, 10), hdr = u32(h, 14);
  if (reserved != 0) return std::nullopt;
  switch (hdr) {
    case 12: case 40: case 52: case 56: case 64: case 108: case 124: break;
    default: return std::nullopt;
  }
  // Size must be at least 64 bytes and at most 200 MiB.
  if (size < 64 || size > 209715200) return std::nullopt;
  // 26 bytes is the 14-byte file header plus the smallest 12-byte info header.
  if (data_off >= size || data_off < 26) return std::nullopt;
  return Detection{size, {}};
}

namespace {
DetResult riff(AlignedReader& dev, std::uint64_t start, const char* form) {
  dev.seek(start);
  Buffer h = dev.read(12);
  if (h.size() < 12 || std::memcmp(h.data(), "RIFF", 4) != 0 || std::memcmp(h.data() + 8, form, 4) != 0)
    return std::nullopt;
  // The RIFF size excludes its 8-byte header, so a field of 36 gives 44; widening first keeps
  // 0xFFFFFFFF + 8 from wrapping.
  return Detection{std::uint64_t{u32(h, 4)} + 8, {}};
}
}  // namespace

DetResult det_avi(AlignedReader& dev, std::uint64_t start, std::uint64_t) { return riff(dev, start, "AVI "); }
DetResult det_wav(AlignedReader& dev, std::uint64_t start, std::uint64_t) { return riff(dev, start, "WAVE"); }

}  // namespace quellmark::carving
