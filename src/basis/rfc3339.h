// Reading times in the RFC 3339 form the control plane writes ("2026-09-05T10:00:00Z",
// "2026-09-05T12:00:00.5+02:00"): strictly, field by field, so that a time reads here as the
// control plane meant it or not at all.
#pragma once

#include <chrono>
#include <string_view>

#include "basis/error.h"

namespace tavik::basis {

// The instant of `text`: four-digit year, month, day, "T", hours, minutes, seconds, an optional
// fraction (digits past the ninth are ignored), then "Z" or an offset "+hh:mm"/"-hh:mm". Fails
// with "keine RFC-3339-Zeit: %q" for anything else and for instants outside the clock's range
// (about the years 1678 to 2262), which no answer of the control plane carries.
Result<std::chrono::system_clock::time_point> rfc3339Lesen(std::string_view text);

}  // namespace tavik::basis
