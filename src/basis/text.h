// Small text helpers shared by the parsers of project files, schedules and compose files.
#pragma once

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

}  // namespace tavik::basis
