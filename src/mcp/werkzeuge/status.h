// The two reading tools that tell the agent how the user's apps are doing: `tavik_apps` lists
// every app in one line, `tavik_status` gives the full picture of one app. Both render the
// control plane's answers into German lines and change nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "basis/error.h"
#include "basis/json.h"
#include "mcp/steuerung/dienst.h"
#include "mcp/werkzeuge/status_aussen.h"

namespace tavik::mcp {

// --- Tools. Both return their text capped by `deckel`.

// `tavik_status`: the full status text of the app named by the argument `app` (required; the
// project file is not consulted).
basis::Result<std::string> status(const Dienst& d, const basis::RohJSON& argumente);

// `tavik_apps`: one line per app of the account. Takes no arguments.
basis::Result<std::string> apps(const Dienst& d, const basis::RohJSON& argumente);

// --- The pieces of the texts.

// The status text of `app` with its custom domains, as of `jetzt`.
std::string statustext(const AppAussen& app, const std::vector<DomainAussen>& domains,
                       std::chrono::system_clock::time_point jetzt);

// Health code → word ("running" → "läuft"); an unknown code is shown as it is, on one line
// (`basis::einzeilig`).
std::string ampelwort(std::string_view code);
// Release state → word of the progress line ("building" → "Bau"); nothing for states without one.
std::optional<std::string_view> phasenwort(std::string_view code);
// Custom-domain state → phrase ("active" → "aktiv"); an unknown state is shown as it is, on one
// line.
std::string domainzustandswort(std::string_view code);

// How long a release has been in its phase: "weniger als einer Minute", "einer Minute",
// "%d Minuten", "über einer Stunde", "über %d Stunden". `d` is not negative.
std::string dauerwort(std::chrono::seconds d);
// How old a measurement is ("gemessen vor 12 s", "… 5 min", "… 2 h"); empty when `gemessenAm`
// does not read as RFC 3339 or lies after `jetzt`.
std::string gemessenVor(std::string_view gemessenAm, std::chrono::system_clock::time_point jetzt);
// A schedule's time as "05.09. 10:00 (Europe/Zurich)" in `zone` (empty: Europe/Zurich), in UTC
// with " UTC" when the zone is unknown, and `zeit` as it is, on one line, when it does not read.
std::string kurzeZeit(std::string_view zeit, std::string_view zone);

}  // namespace tavik::mcp
