// Looking into an app that misbehaves: `tavik_logs` shows its log timeline over all processes and
// replicas, oldest line on top, filtered by process, search text and starting time, and explains
// an empty log from the release history; `tavik_fix` renders the control plane's one cause and one
// recommended change. Both only read.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "basis/error.h"
#include "basis/json.h"
#include "basis/zeitzonen.h"
#include "mcp/steuerung/dienst.h"
#include "mcp/werkzeuge/logantwort.h"

namespace tavik::mcp {

// --- Tools.

// `tavik_logs`: the newest lines of `app` (required; the project file is not consulted), oldest
// first, with time, process and replica in front unless `praefix` is false; without lines, why
// there are none. The text is not capped: it holds at most `kLogZeilen` lines and one closing
// line.
basis::Result<std::string> logs(const Dienst& d, const basis::RohJSON& argumente);

// `tavik_fix`: the diagnosis of the app named by `app` or by the project file in `pfad`; capped
// by `deckel`.
basis::Result<std::string> fix(const Dienst& d, const basis::RohJSON& argumente);

// --- The pieces.

// The `since` value of the `seit` argument at `jetzt`: nothing for a blank text; for a duration
// (basis/dauer.h; a negative one counts like a positive one) `jetzt` minus its length; for an
// RFC 3339 time that time; in UTC with whole seconds and "Z" ("2026-09-05T10:00:00Z"). Anything
// else fails with the message naming the trimmed text.
basis::Result<std::optional<std::string>> seitAls(std::string_view seit,
                                                  std::chrono::system_clock::time_point jetzt);

// The local zone of log times: `tz` (the value of TZ, nullptr when unset) when it names a zone of
// the built-in database, a leading ":" allowed and an empty value meaning UTC; otherwise the zone
// that the link `lokal` (normally /etc/localtime) points to; otherwise UTC.
basis::Zeitzone ortszone(const char* tz, const std::filesystem::path& lokal);

// A log line's time as "10:00:01" in `zone`; a text that is no RFC 3339 time stays as it is.
std::string kurzzeit(std::string_view zeit, const basis::Zeitzone& zone);

// Why the log of `app` (and process `prozess`, empty for all) has no line, from its release
// history; capped by `deckel`.
basis::Result<std::string> fehlerprotokoll(const Dienst& d, const std::string& app,
                                           const std::string& prozess);

}  // namespace tavik::mcp
