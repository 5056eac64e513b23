/*
 * Measures an MP4 or MOV file by jumping from one top-level box header to the next and adding up
 * their sizes. Only box types in MP4_BOXES are followed; an unlisted type or an unreadable header
 * ends the walk, and the file ends there. The result is accepted only with two or more boxes, one
 * of them mdat, and at least 64 KiB.
 */
#include <array>
#include <cstring>

#include "carving/detectors.hpp"

namespace quellmark::carving {

namespace {
constexpr std::array<const char*, 19> MP4_BOXES = {"ftyp", "moov", "mdat", "free", "skip", "wide", "uuid",
                                                   "pnot", "meta", "moof", "mfra", "styp", "sidx", "ssix",
                                                   "prft", "emsg", "udta", "pdin", "mvhd"};

bool listed(const std::uint8_t* type) {
  for (const char* t : MP4_BOXES)
    if (std::memcmp(type, t, 4) == 0) return true;
  return false;
}

// Big-endian value of n bytes.
std::uint64_t be(const std::uint8_t* p, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}
}  // namespace

// Adds up the sizes of the top-level boxes; only box headers are read.
DetResult walk_mp4(AlignedReader& dev, std::uint64_t start, std::uint64_t dev_size) {
  std::uint64_t pos = start;
  unsigned count = 0;
  bool seen_mdat = false;
  for (;;) {
    dev.seek(pos);
    Buffer h = dev.read(16);
    if (h.size() < 8) break;
    std::uint64_t size = be(h.data(), 4);
    const std::uint8_t* type = h.data() + 4;
    // The first box must be ftyp of 8 to 4096 bytes, or the candidate is refused.
    if (count == 0 && (std::memcmp(type, "ftyp", 4) != 0 || size < 8 || size > 4096)) return std::nullopt;
    if (!listed(type)) break;
    // A size of 1 means a 64-bit size follows in bytes 8 to 15.
    if (size == 1) {
      if (h.size() < 16) break;
      size = be(h.data() + 8, 8);
    }
    const bool is_mdat = std::memcmp(type, "mdat", 4) == 0;
    // A size of 0 means the box runs to the end of the source, which needs a known size.
    if (size == 0) {
      if (!dev_size || dev_size <= pos) return std::nullopt;
      pos = dev_size;
      ++count;
      seen_mdat |= is_mdat;
      break;
    }
    if (size < 8) break;
    ++count;
    seen_mdat |= is_mdat;
    // Saturating so that a 64-bit size near 2^64 cannot wrap pos below start.
    pos = sat_add(pos, size);
    if (pos - start > MAX_VID) break;
    // Clamps the end to the source size.
    if (dev_size && pos > dev_size) {
      pos = dev_size;
      break;
    }
  }
  const std::uint64_t len = pos - start;
  if (count < 2 || !seen_mdat || len < 65536) return std::nullopt;
  return Detection{len, {}};
}

DetResult det_mp4(AlignedReader& dev, std::uint64_t start, std::uint64_t dev_size) {
  return walk_mp4(dev, start, dev_size);
}

}  // namespace quellmark::carving
