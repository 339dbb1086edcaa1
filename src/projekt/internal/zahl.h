// Whole numbers read the way the texts of the project file were written for: an optional sign,
// decimal digits, nothing else.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavik::projekt::intern {

// `text` as a signed 64-bit number ("+5", "-12", "007"); nothing for an empty text, another
// character or a value outside the 64-bit range.
std::optional<int64_t> ganzzahl(std::string_view text);

}  // namespace tavik::projekt::intern
