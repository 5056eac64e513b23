// Size texts and the megabyte fields of the window and the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quellmark {

constexpr std::uint64_t MIB = 1048576;

// "%.1f %s" in steps of 1024: B, KB, MB, GB, TB, then PB for everything larger.
std::string human(std::uint64_t n);

// A finite decimal number (sign, digits, optional fraction, optional exponent) with white space
// around it; nothing for any other text, the words for infinity and not-a-number included.
std::optional<double> parse_decimal(std::string_view text);

// Megabytes to whole bytes, truncated towards zero and held inside the signed 64-bit range.
std::int64_t mb_to_bytes(double mb);

// A megabyte field: empty or absent gives 0 (no limit), a comma counts as the decimal point,
// text that is not a finite number gives -1.
std::int64_t parse_size_mb(std::optional<std::string_view> text = std::nullopt);

}  // namespace quellmark
