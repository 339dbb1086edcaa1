// Durations in the notation agents and the control plane's peers write them ("30m", "1h30m",
// "-1.5h", ".5h", "300ms", "1µs"), read by exactly the grammar and arithmetic of Go's
// time.ParseDuration: a text that reads differently here would ask for another time window than
// the one the agent meant, and a lax reader would let typos like "1h-30m" through.
#pragma once

#include <chrono>
#include <string_view>

#include "basis/error.h"

namespace tavik::basis {

// The duration `text` names, in whole nanoseconds: an optional "+" or "-", then one or more
// decimal numbers, each with an optional fraction (".5" and "1." both read) and a unit — "ns",
// "us" (also "µs" with U+00B5 or "μs" with U+03BC), "ms", "s", "m" or "h". "0" alone is zero;
// any other number needs its unit. Fractions finer than a nanosecond are dropped, and a value
// outside the range of a signed 64-bit count of nanoseconds (about ±292 years) is refused rather
// than wrapped. Errors, with %q the text quoted: "time: invalid duration %q",
// "time: missing unit in duration %q", "time: unknown unit %q in duration %q". Linear in the
// length of `text`; pure and thread-safe.
Result<std::chrono::nanoseconds> dauerLesen(std::string_view text);

}  // namespace tavik::basis
