/*
 * Measures a Matroska or WebM file as the EBML header element followed by the Segment element,
 * reading each size as an EBML variable-length integer.
 */
#include <algorithm>

#include "carving/detectors.hpp"
#include "carving/stream_find.hpp"

namespace quellmark::carving {

// The length is the position of the first set bit, and that marker bit is masked off: 0x81 gives
// (1, 1), and 0x40 0x02 gives (2, 2).
std::optional<std::pair<std::uint64_t, unsigned>> _read_vint(ByteView b, std::uint64_t off) {
  if (off >= b.size()) return std::nullopt;
  const std::uint8_t first = _b(b, off);
  // A zero first byte would mean a length over 8.
  if (first == 0) return std::nullopt;
  unsigned len = 1;
  while (!(first & (0x80u >> (len - 1)))) ++len;
  if (off + len > b.size()) return std::nullopt;
  std::uint64_t v = first & (0xFFu >> len);
  for (unsigned i = 1; i < len; ++i) v = (v << 8) | _b(b, off + i);
  return std::make_pair(v, len);
}

// Length is the EBML header plus the Segment its header declares; the document type tells
// WebM from Matroska.
DetResult det_mkv(AlignedReader& dev, std::uint64_t start, std::uint64_t) {
  dev.seek(start);
  Buffer head = dev.read(4096);
  if (head.size() < 4 || head[0] != 0x1A || head[1] != 0x45 || head[2] != 0xDF || head[3] != 0xA3)
    return std::nullopt;
  auto hs = _read_vint(head, 4);
  if (!hs) return std::nullopt;
  const auto [hsize, ln] = *hs;
  // Sizes here may be anything up to 2^56: keep every sum saturated.
  const std::uint64_t region_len = sat_add(sat_add(ln, hsize), 8);
  // The region searched for "webm" is the header payload when it lies within the 4096 bytes read;
  // otherwise it is all of them.
  ByteView region = sat_add(4, region_len) <= head.size() ? ByteView(head).subspan(4, region_len) : ByteView(head);
  const std::uint64_t p = sat_add(4 + ln, hsize);

  Buffer more;
  ByteView seg;
  // When the Segment ID and a size of up to 8 bytes do not fit in what was read, they are read
  // from the source.
  if (sat_add(p, 12) > head.size()) {
    if (p == UINT64_MAX || sat_add(start, p) == UINT64_MAX) return std::nullopt;
    dev.seek(start + p);
    more = dev.read(64);
    seg = more;
  } else {
    seg = ByteView(head).subspan(p);
  }
  if (seg.size() < 4 || seg[0] != 0x18 || seg[1] != 0x53 || seg[2] != 0x80 || seg[3] != 0x67) return std::nullopt;
  auto ss = _read_vint(seg, 4);
  if (!ss) return std::nullopt;
  const auto [segsize, sl] = *ss;
  // An all-ones size, such as 0x7F with a length of 1, means an unknown size, so there is no
  // length to carve.
  if (segsize == (std::uint64_t{1} << (7 * sl)) - 1) return std::nullopt;
  const std::uint64_t len = sat_add(sat_add(p, 4 + sl), segsize);
  // Files under 64 KiB are rejected.
  if (len < 65536) return std::nullopt;
  const bool webm = find_bytes(region.data(), region.size(), 0, as_bytes("webm")) < region.size();
  return Detection{len, webm ? "webm" : "mkv"};
}

}  // namespace quellmark::carving
