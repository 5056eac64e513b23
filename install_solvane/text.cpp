/*
 * Converts text between UTF-16 and UTF-8, trims white space by matching a fixed table of UTF-8
 * encodings, folds ASCII letters to lower case, and turns UTF-8 text into file-system paths and
 * back. utf16_to_utf8 encodes through put_utf8, while utf8_to_utf16 decodes by hand and replaces
 * each bad byte with U+FFFD. trim_space only narrows the view, so its result points into the
 * caller's buffer and lives only as long as that buffer. On Windows, paths pass through the two
 * converters; elsewhere the bytes are used as they are.
 */
#include "text.hpp"

#include <cstdint>

namespace install_solvane {

namespace {

// Picks 1 to 4 bytes by range with no surrogate check, so a lone 0xD800 becomes ED A0 80 and
// U+00E9 becomes C3 A9.
void put_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The encodings of every white space character.
constexpr std::string_view SPACES[] = {
    "\x09", "\x0A", "\x0B", "\x0C", "\x0D", "\x1C", "\x1D", "\x1E", "\x1F", " ",
    "\xC2\x85", "\xC2\xA0",
    "\xE1\x9A\x80",
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
    "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
    "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80"};

// Each encoding starts with a byte that never continues another sequence, so a match at
// either end is a whole character however the bytes around it decode.
std::size_t space_at_start(std::string_view s) {
  // Table entries are whole, distinct UTF-8 characters, so no entry is a prefix of another and at
  // most one can match; 0 means none.
  for (auto sp : SPACES)
    if (s.starts_with(sp)) return sp.size();
  return 0;
}

std::size_t space_at_end(std::string_view s) {
  for (auto sp : SPACES)
    if (s.ends_with(sp)) return sp.size();
  return 0;
}

}  // namespace

std::string utf16_to_utf8(std::u16string_view s) {
  std::string out;
  // One byte per code unit is a lower bound on the output size.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::uint32_t c = s[i];
    // A high surrogate joins only with a low one that follows it directly; any other surrogate
    // unit is written alone in its three-byte form.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    put_utf8(out, c);
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  // The bounds test makes a sequence cut off at the end of the input fail here and decode as
  // U+FFFD.
  auto cont = [&](std::size_t i) { return i < s.size() && (byte(i) & 0xC0) == 0x80; };
  std::size_t i = 0;
  while (i < s.size()) {
    std::uint8_t b = byte(i);
    // A failed match consumes only one byte, so the next byte is tried again as a lead byte.
    std::uint32_t cp = 0xFFFD;
    std::size_t n = 1;
    if (b < 0x80) {
      cp = b;
    } else if (b >= 0xC2 && b <= 0xDF && cont(i + 1)) {
      cp = ((b & 0x1Fu) << 6) | (byte(i + 1) & 0x3Fu);
      n = 2;
    } else if (b >= 0xE0 && b <= 0xEF && cont(i + 1) && cont(i + 2)) {
      // Values under 0x800 are overlong, e.g. E0 80 80 gives 0, which falls back to U+FFFD.
      std::uint32_t v = ((b & 0x0Fu) << 12) | ((byte(i + 1) & 0x3Fu) << 6) | (byte(i + 2) & 0x3Fu);
      if (v >= 0x800) {  // surrogates included: they are how lone code units travel
        cp = v;
        n = 3;
      }
    } else if (b >= 0xF0 && b <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
      std::uint32_t v = ((b & 0x07u) << 18) | ((byte(i + 1) & 0x3Fu) << 12) |
                        ((byte(i + 2) & 0x3Fu) << 6) | (byte(i + 3) & 0x3Fu);
      // Rejects overlong forms and values past U+10FFFF, e.g. F4 90 80 80 gives 0x110000.
      if (v >= 0x10000 && v <= 0x10FFFF) {
        cp = v;
        n = 4;
      }
    }
    // Splits into a surrogate pair, e.g. 0x1F600 becomes D83D DE00.
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += n;
  }
  return out;
}

// Each pass removes one whole character, so the loops run until no table entry matches.
std::string_view trim_space(std::string_view s) {
  while (std::size_t n = space_at_start(s)) s.remove_prefix(n);
  while (std::size_t n = space_at_end(s)) s.remove_suffix(n);
  return s;
}

// An empty string counts as blank.
bool is_blank(std::string_view s) { return trim_space(s).empty(); }

// Bytes 0x80 and above stay untouched, so multi-byte UTF-8 passes through intact.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::filesystem::path u8path(std::string_view utf8) {
#ifdef _WIN32
  std::u16string w = utf8_to_utf16(utf8);
  // Widens each char16_t to wchar_t, which holds UTF-16 units on Windows.
  return std::filesystem::path(std::wstring(w.begin(), w.end()));
#else
  return std::filesystem::path(std::string(utf8));
#endif
}

std::string path_text(const std::filesystem::path& p) {
#ifdef _WIN32
  const std::wstring& w = p.native();
  return utf16_to_utf8(std::u16string(w.begin(), w.end()));
#else
  return p.native();
#endif
}

}  // namespace install_solvane
