/*
 * Reads an optional sign and decimal digits into int64, refusing overflow digit by digit.
 */
#include "projekt/internal/zahl.h"

namespace tavik::projekt::intern {

std::optional<int64_t> ganzzahl(std::string_view s) {
  bool negativ = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negativ = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  const uint64_t grenze = negativ ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<uint64_t>(c - '0');
    // n*10+d stays within grenze exactly when n is at most (grenze-d)/10. The negative limit of
    // 2^63 admits INT64_MIN.
    if (n > (grenze - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return negativ ? static_cast<int64_t>(0 - n) : static_cast<int64_t>(n);
}

}  // namespace tavik::projekt::intern
