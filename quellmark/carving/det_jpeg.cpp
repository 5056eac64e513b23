#include <algorithm>
#include <cstring>

#include "carving/detectors.hpp"

namespace quellmark::carving {

// The walk keeps its place between pieces. Where it runs out of data it remembers which step
// it was in and the one byte it may still need, so that resuming gives exactly the answer of a
// fresh walk over all the data gathered so far.
std::int64_t JpegWalker::feed(const std::uint8_t* d, std::uint64_t off, std::size_t len) {
  const std::uint64_t n = off + len;
  auto at = [&](std::uint64_t q) -> std::uint8_t { return q < off ? carry_[q - carry_off_] : d[q - off]; };
  auto find_ff = [&](std::uint64_t q) -> std::uint64_t {
    for (; q < off; ++q)
      if (at(q) == 0xFF) return q;
    if (q >= n) return n;
    const void* hit = std::memchr(d + (q - off), 0xFF, static_cast<std::size_t>(n - q));
    return hit ? off + static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(hit) - d) : n;
  };
  auto need = [&](St st) -> std::int64_t {
    std::uint8_t keep[2] = {0, 0};
    std::size_t k = 0;
    for (std::uint64_t q = p_; q < n && k < 2; ++q) keep[k++] = at(q);
    st_ = st;
    carry_off_ = p_;
    carry_len_ = k;
    std::memcpy(carry_, keep, sizeof keep);
    return NEED_MORE;
  };

  for (;;) {
    switch (st_) {
      case St::Top: {
        if (p_ - soi_ > MAX_JPG) return INVALID;
        if (p_ + 1 >= n) return need(St::Top);
        if (at(p_) != 0xFF) {
          std::uint64_t q = find_ff(p_);
          if (q == n) {
            p_ = n;
            return need(St::Top);
          }
          p_ = q;
          continue;
        }
        st_ = St::Fill;
        [[fallthrough]];
      }
      case St::Fill: {
        while (p_ < n && at(p_) == 0xFF) ++p_;
        if (p_ >= n) return need(St::Fill);
        const std::uint8_t m = at(p_++);
        if (m == 0xD9) return static_cast<std::int64_t>(p_);
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7))
          st_ = St::Top;
        else
          st_ = m == 0xDA ? St::SosLen : St::SegLen;
        continue;
      }
      case St::SosLen:
        if (p_ + 2 > n) return need(St::SosLen);
        p_ += (std::uint64_t{at(p_)} << 8) | at(p_ + 1);
        st_ = St::Entropy;
        continue;
      case St::Entropy: {
        std::uint64_t q = find_ff(p_);
        if (q == n) {
          p_ = std::max(p_, n);
          return need(St::Entropy);
        }
        if (q + 1 == n) {
          p_ = q;
          return need(St::Entropy);
        }
        const std::uint8_t b = at(q + 1);
        if (b == 0x00 || (b >= 0xD0 && b <= 0xD7)) {
          p_ = q + 2;
          continue;
        }
        p_ = q;
        st_ = St::Top;
        continue;
      }
      case St::SegLen: {
        if (p_ + 2 > n) return need(St::SegLen);
        const std::uint64_t l = (std::uint64_t{at(p_)} << 8) | at(p_ + 1);
        if (l < 2) return INVALID;
        p_ += l;
        st_ = St::Top;
        if (p_ > n) return need(St::Top);
        continue;
      }
    }
  }
}

std::int64_t jpeg_end(ByteView buf, std::uint64_t soi) {
  JpegWalker w(soi);
  return w.feed(buf.data(), 0, buf.size());
}

// The walk looks only at marker bytes, segment lengths and entropy-coded data; the bytes of a
// segment it jumps over are never read. Pieces start small and grow to 4 MiB while the walk
// goes on through consecutive data, so a long entropy-coded stretch costs few reads. None of
// this changes the answer: the walk sees the same bytes, and nothing at or past 80 MiB.
DetResult det_jpg(AlignedReader& dev, std::uint64_t start, std::uint64_t dev_size) {
  constexpr std::uint64_t FIRST_PIECE = 16384;
  JpegWalker walk(0);
  Buffer& piece = piece_buffer();
  std::uint64_t fed = 0, step = FIRST_PIECE;
  for (;;) {
    check_interrupt();
    const std::uint64_t from = std::max(fed, walk.needed());
    if (from >= MAX_JPG || (dev_size && start + from >= dev_size)) break;
    step = from == fed ? std::min(step * 2, PIECE) : FIRST_PIECE;
    dev.seek(start + from);
    dev.read_into(std::min(step, MAX_JPG - from), piece);
    if (piece.empty()) break;
    std::int64_t r = walk.feed(piece.data(), from, piece.size());
    fed = from + piece.size();
    if (r == INVALID) return std::nullopt;
    if (r >= 0) return Detection{static_cast<std::uint64_t>(r), {}};
  }
  return std::nullopt;
}

}  // namespace quellmark::carving
