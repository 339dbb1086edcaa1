// Small helpers of this module: system errors, path parts.
#pragma once

#include <string>
#include <string_view>

#include "basis/error.h"

namespace tavik::anmeldung::internal {

// The system's reason for `fehlernummer` as Go words it ("permission denied"), as an error:
// `basis::systemText`.
basis::Error systemGrund(int fehlernummer);

// The folder part of a path ("/a/b" → "/a", "b" → "."), and the last element.
std::string ordnerVon(const std::string& pfad);
std::string nameVon(const std::string& pfad);

}  // namespace tavik::anmeldung::internal
