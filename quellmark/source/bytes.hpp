// Byte buffers, little-endian field readers, and the text forms of on-disk bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quellmark {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Field readers. A field that does not lie wholly inside the buffer throws std::out_of_range:
// structure parsers rely on this instead of reading zeros past the end.
std::uint16_t u16(ByteView b, std::uint64_t off);
std::uint32_t u32(ByteView b, std::uint64_t off);
std::uint64_t u64(ByteView b, std::uint64_t off);
std::int8_t i8(ByteView b, std::uint64_t off);
std::uint8_t _b(ByteView b, std::uint64_t off);
inline std::uint8_t byte_at(ByteView b, std::uint64_t off) { return _b(b, off); }

// b'...' form of a byte string as shown in the "not a volume of this kind" messages.
std::string bytes_repr(ByteView b);

// UTF-16LE to UTF-8; every ill-formed piece (lone surrogate, odd trailing byte) becomes U+FFFD.
std::string utf16le_to_utf8(ByteView b);

// Bytes of a text literal, for signatures and tests.
inline ByteView as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Saturating addition: positions and lengths read from damaged headers may overflow 64 bits.
constexpr std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

}  // namespace quellmark
