/*
 * Provides little-endian field readers that check bounds through need before touching memory. It
 * also renders bytes in a quoted b'...' form with escapes, and decodes UTF-16LE into UTF-8 through
 * put_utf8.
 */
#include "bytes.hpp"

#include <stdexcept>

namespace quellmark {

namespace {

void need(ByteView b, std::uint64_t off, std::uint64_t width) {
  // off is tested first so that b.size() - off cannot wrap.
  if (off > b.size() || b.size() - off < width)
    throw std::out_of_range("field at offset " + std::to_string(off) + " runs past the end of a " +
                            std::to_string(b.size()) + "-byte buffer");
}

std::uint64_t le(ByteView b, std::uint64_t off, unsigned width) {
  need(b, off, width);
  std::uint64_t v = 0;
  // Builds the value from the highest byte down: bytes 34 12 at off give 0x1234.
  for (unsigned i = width; i-- > 0;) v = (v << 8) | b[off + i];
  return v;
}

void put_utf8(std::string& out, char32_t c) {
  // Encodes one code point in 1 to 4 bytes depending on its range; U+00E9 gives C3 A9.
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::uint16_t u16(ByteView b, std::uint64_t off) { return static_cast<std::uint16_t>(le(b, off, 2)); }
std::uint32_t u32(ByteView b, std::uint64_t off) { return static_cast<std::uint32_t>(le(b, off, 4)); }
std::uint64_t u64(ByteView b, std::uint64_t off) { return le(b, off, 8); }
std::int8_t i8(ByteView b, std::uint64_t off) { return static_cast<std::int8_t>(le(b, off, 1)); }
std::uint8_t _b(ByteView b, std::uint64_t off) { return static_cast<std::uint8_t>(le(b, off, 1)); }

std::string bytes_repr(ByteView b) {
  bool has_single = false, has_double = false;
  for (auto c : b) {
    has_single |= c == '\'';
    has_double |= c == '"';
  }
  // Double quotes are used only when the bytes hold a single quote and no double quote. The chosen
  // quote and backslash are then escaped.
  const char q = (has_single && !has_double) ? '"' : '\'';
  static const char hex[] = "0123456789abcdef";
  std::string out = "b";
  out += q;
  for (auto c : b) {
    if (c == q || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c >= 0x7F) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += q;
  return out;
}

std::string utf16le_to_utf8(ByteView b) {
  std::string out;
  out.reserve(b.size());
  const std::size_t units = b.size() / 2;
  auto unit = [&](std::size_t i) -> char32_t { return b[2 * i] | (b[2 * i + 1] << 8); };
  for (std::size_t i = 0; i < units; ++i) {
    char32_t u = unit(i);
    // A high surrogate followed by a low one combines into one code point: D800 DC00 gives
    // U+10000. Any surrogate left unpaired becomes U+FFFD.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      char32_t lo = unit(i + 1);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        put_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    put_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
  }
  // An odd trailing byte adds one more U+FFFD after the decoded units.
  if (b.size() % 2) put_utf8(out, 0xFFFD);
  return out;
}

}  // namespace quellmark
