/*
 * Formats byte counts as text with one decimal in steps of 1024, and parses megabyte fields.
 * parse_size_mb trims the text and turns commas into points before calling parse_decimal.
 * parse_decimal checks the whole string against a strict grammar and only then converts it with
 * from_chars, after which mb_to_bytes scales and clamps the value. Neither path depends on the C
 * locale.
 */
#include "units.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace quellmark {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// [+-]? (digits [. digits?] | . digits) ([eE] [+-]? digits)?
bool decimal_grammar(std::string_view s) {
  std::size_t i = 0, n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < n && is_digit(s[i])) ++i, ++int_digits;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && is_digit(s[i])) ++i, ++frac_digits;
  }
  // At least one digit is needed on one side of the point, so ".", "+" and "" fail while "5." and
  // ".5" pass.
  if (int_digits + frac_digits == 0) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < n && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  // The whole string must be consumed, so text such as "inf", "nan" or "1.5x" fails.
  return i == n;
}

}  // namespace

namespace {
// "%.1f" without the C library's locale: a window toolkit may switch the process to the user's
// locale, and sizes must keep their decimal point.
std::string one_decimal(double x, const char* unit) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 1);
  std::string out(buf, r.ptr);
  out.push_back(' ');
  out.append(unit);
  return out;
}
}  // namespace

std::string human(std::uint64_t n) {
  static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
  double x = static_cast<double>(n);
  for (const char* unit : units) {
    // 1536 gives "1.5 KB" and 1023 gives "1023.0 B". A value still at or above 1024 after the TB
    // step is printed in PB.
    if (x < 1024) return one_decimal(x, unit);
    x /= 1024;
  }
  return one_decimal(x, "PB");
}

std::optional<double> parse_decimal(std::string_view text) {
  std::string_view s = trim(text);
  if (!decimal_grammar(s)) return std::nullopt;
  bool neg = false;
  // The sign is removed here and applied at the end, because from_chars rejects a leading plus.
  if (s.front() == '+' || s.front() == '-') {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  // from_chars wants a digit before the point.
  std::string norm;
  if (s.front() == '.') norm.push_back('0');
  norm.append(s);
  double v = 0;
  auto [ptr, ec] = std::from_chars(norm.data(), norm.data() + norm.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // Overflow is infinite, underflow is zero; from_chars leaves v alone in both cases.
    auto e = norm.find_first_of("eE");
    // norm[e + 1] exists because the grammar demands digits after the exponent marker. "1e-400" is
    // underflow and becomes 0, while "1e400" or an overlong digit string is overflow and gives
    // nothing.
    bool huge = e == std::string::npos || norm[e + 1] != '-';
    if (huge) return std::nullopt;
    v = 0;
  } else if (ec != std::errc() || ptr != norm.data() + norm.size()) {
    return std::nullopt;
  }
  if (!std::isfinite(v)) return std::nullopt;
  return neg ? -v : v;
}

std::int64_t mb_to_bytes(double mb) {
  double bytes = std::trunc(mb * static_cast<double>(MIB));
  // Values at or past the int64 limits are clamped before the cast, which could not hold them. The
  // upper constant rounds to 2^63 as a double, so 2^63 itself is caught.
  if (bytes >= 9223372036854775807.0) return INT64_MAX;
  if (bytes <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<std::int64_t>(bytes);
}

std::int64_t parse_size_mb(std::optional<std::string_view> text) {
  std::string s(trim(text.value_or("")));
  if (s.empty()) return 0;
  // "1,5" becomes "1.5", which gives 1572864 bytes.
  for (char& c : s)
    if (c == ',') c = '.';
  auto v = parse_decimal(s);
  // -1 stands for unreadable text and 0 for an empty field. A negative entry such as "-2" still
  // yields a negative count (-2097152).
  if (!v) return -1;
  return mb_to_bytes(*v);
}

}  // namespace quellmark
