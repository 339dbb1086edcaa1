// Small text helpers shared by the parsers of outside input.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavik::basis {

// The pieces of `text` between occurrences of `trenner`, empty pieces included ("a::b" gives
// "a", "", "b"; "" gives one empty piece). The views point into `text`.
inline std::vector<std::string_view> teilen(std::string_view text, char trenner) {
  std::vector<std::string_view> teile;
  size_t anfang = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == trenner) {
      teile.push_back(text.substr(anfang, i - anfang));
      anfang = i + 1;
    }
  }
  return teile;
}

inline bool istHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The value of a hex digit that `istHex` accepted.
inline int hexWert(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Appends the code point `r` to `ziel` in UTF-8 (the caller has replaced surrogates).
void utf8Anhaengen(std::string& ziel, char32_t r);

}  // namespace tavik::basis
