// Finding a short byte string in data that arrives piece by piece, without keeping the pieces.
#pragma once

#include <cstdint>
#include <optional>

#include "source/bytes.hpp"

namespace quellmark::carving {

// First occurrence of needle at or after pos in d[0, n), or n when there is none.
std::size_t find_bytes(const std::uint8_t* d, std::size_t n, std::size_t pos, ByteView needle);

class StreamFinder {
 public:
  explicit StreamFinder(ByteView needle) : needle_(needle.begin(), needle.end()) {}
  // d holds the stream's bytes [off, off + len), right after the previous feed. Answers the
  // stream offset of the first occurrence that now lies wholly in what was fed.
  std::optional<std::uint64_t> feed(const std::uint8_t* d, std::uint64_t off, std::size_t len);

 private:
  Bytes needle_;
  Bytes tail_;  // the last needle-1 bytes fed, where an occurrence may begin
};

}  // namespace quellmark::carving
