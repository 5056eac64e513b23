/*
 * Searches for a byte string using memchr on its first byte and memcmp on the rest. Across the
 * pieces of a stream, the last needle-length-minus-one bytes are kept between feed calls.
 */
#include "carving/stream_find.hpp"

#include <algorithm>
#include <cstring>

namespace quellmark::carving {

std::size_t find_bytes(const std::uint8_t* d, std::size_t n, std::size_t pos, ByteView needle) {
  const std::size_t m = needle.size();
  if (m == 0) return pos <= n ? pos : n;
  while (pos + m <= n) {
    // The search length stops memchr where fewer than m bytes remain, so the memcmp that follows
    // never reads past n.
    const void* hit = std::memchr(d + pos, needle[0], n - pos - m + 1);
    if (!hit) return n;
    pos = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - d);
    if (std::memcmp(d + pos + 1, needle.data() + 1, m - 1) == 0) return pos;
    ++pos;
  }
  return n;
}

std::optional<std::uint64_t> StreamFinder::feed(const std::uint8_t* d, std::uint64_t off, std::size_t len) {
  const std::size_t keep = needle_.size() - 1;
  if (!tail_.empty()) {
    // Occurrences that begin in the kept tail and end in the new piece.
    Bytes joint(tail_);
    joint.insert(joint.end(), d, d + std::min(len, keep));
    std::size_t j = find_bytes(joint.data(), joint.size(), 0, needle_);
    // A match here begins in the tail, because at most keep new bytes were added. For needle
    // "ABC", tail "AB" ending at offset 100 and a piece "C..." fed at 100, j is 0, giving 98.
    if (j < joint.size()) return off - tail_.size() + j;
  }
  std::size_t i = find_bytes(d, len, 0, needle_);
  if (i < len) return off + i;
  if (len >= keep) {
    tail_.assign(d + len - keep, d + len);
  } else {
    tail_.insert(tail_.end(), d, d + len);
    if (tail_.size() > keep) tail_.erase(tail_.begin(), tail_.end() - static_cast<std::ptrdiff_t>(keep));
  }
  return std::nullopt;
}

}  // namespace quellmark::carving
