// Small helpers of this module: system errors, path parts, lower case.
#pragma once

#include <string>
#include <string_view>

#include "basis/error.h"

namespace tavik::anmeldung::internal {

// The system's reason for `fehlernummer` as Go words it ("permission denied"): the C library's
// text with its first letter in lower case.
basis::Error systemGrund(int fehlernummer);

// The folder part of a path ("/a/b" → "/a", "b" → "."), and the last element.
std::string ordnerVon(const std::string& pfad);
std::string nameVon(const std::string& pfad);

// Lower case by code point (Unicode's simple mapping); a byte that is not UTF-8 becomes U+FFFD.
std::string klein(std::string_view text);

}  // namespace tavik::anmeldung::internal
