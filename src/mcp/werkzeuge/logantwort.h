// The log answer of the control plane (`{"lines": [...], "omitted": n}`), read in one pass
// without building a tree of it: however many lines an answer carries, memory beyond the body
// grows only with the lines kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "basis/error.h"

namespace tavik::mcp {

// How many lines a log request asks for.
inline constexpr size_t kLogZeilen = 40;

// One log line as the control plane sends it.
struct LogZeile {
  std::string Process;
  std::string Replica;
  std::string Time;  // RFC 3339
  std::string Text;
};

// A log answer read with at most `grenze` lines kept.
struct LogAntwort {
  std::vector<LogZeile> Zeilen;  // newest first, as sent
  int64_t Uebrig = 0;            // `omitted`: lines that matched but were not sent
  int64_t Weitere = 0;           // lines sent beyond `grenze`, read but not kept
};

// Reads a log answer, keeping its first `grenze` lines. Strict like every answer reader: invalid
// JSON and values of the wrong JSON type are errors ("json: cannot unmarshal …"), and `omitted`
// must be a whole int64. Inside strings, bytes that are not UTF-8 and lone surrogate escapes become
// U+FFFD, because a log line carries whatever the app wrote.
basis::Result<LogAntwort> logAntwortLesen(std::string_view rumpf, size_t grenze = kLogZeilen);

}  // namespace tavik::mcp
