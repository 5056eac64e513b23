// Small text helpers of the installer: UTF-8 <-> UTF-16, the white space rule of the
// registry and acaddoc.lsp steps, and the road from UTF-8 text to file-system paths.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace install_solvane {

// Lossless both ways: a lone surrogate becomes its own three-byte form and comes back as it
// was, so a registry entry read and written again keeps every code unit. Other ill-formed
// UTF-8 decodes to U+FFFD.
std::string utf16_to_utf8(std::u16string_view s);
std::u16string utf8_to_utf16(std::string_view s);

// White space is Unicode White_Space plus U+001C..U+001F, read as UTF-8; a byte that is not
// part of valid UTF-8 is never white space. Bytes are only cut, never re-encoded.
std::string_view trim_space(std::string_view s);
bool is_blank(std::string_view s);

// Every text that these steps compare against holds only letters to which no non-ASCII
// character lower-cases, so ASCII folding gives the same answers as full Unicode folding.
std::string ascii_lower(std::string_view s);

std::filesystem::path u8path(std::string_view utf8);
std::string path_text(const std::filesystem::path& p);

}  // namespace install_solvane
