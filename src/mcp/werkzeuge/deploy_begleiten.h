// Following a started release to its outcome: the app's state is polled until the release is live,
// has failed or ten minutes have passed, each new phase goes to the agent as a progress
// notification, and one of three texts ends it. Following never fails the tool call: whatever goes
// wrong becomes the still-running text, which says the deploy goes on in the cluster.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "basis/kontext.h"
#include "mcp/steuerung/dienst.h"

namespace tavik::mcp {

// The whole time following may take, the pause between two polls, and how often a phase that
// lasts is sent again when `Dienst::Takt` says nothing else.
inline constexpr std::chrono::seconds kBegleitFrist{600};
inline constexpr std::chrono::seconds kBegleitPause{3};
inline constexpr std::chrono::seconds kBegleitTakt{10};

// One process in the app's state.
struct ProzessStand {
  std::string Name;
  bool Bereit = false;
  std::string Grund;  // why it is not ready
};

// The app's state as following reads it (`GET /v1/apps/<app>`).
struct StandAussen {
  std::string Status;
  std::string URL;
  std::string PublicURL;
  std::string Fehler;
  std::string Fehlercode;
  std::string Schritt;
  std::vector<ProzessStand> Prozesse;
};

// The phase of a release state, 1 to 6 of 6, and its text ("3/6 Migration"); nothing for a
// state outside the table. "active" is 6 only when there are processes and all are ready.
struct Phasenstand {
  int64_t nummer = 0;
  std::string text;
};
std::optional<Phasenstand> phaseFuer(const StandAussen& stand);

// The processes that are not ready, by name, each "name: reason" (one final "." dropped) or the
// name alone, joined by " · "; empty when none waits.
std::string warteDetail(const std::vector<ProzessStand>& prozesse);

std::string erfolgstext(int64_t seq, const std::string& app, const StandAussen& stand);
std::string fehlschlagtext(int64_t seq, const std::string& app, const StandAussen& stand);
// `grund` empty: the text without reason; `zuletzt` empty: no line of the last phase seen.
std::string abbruchtext(int64_t seq, const std::string& app, std::string_view grund,
                        std::string_view zuletzt);

// What following needs of the world, so that tests can run ten minutes in milliseconds: the
// clock, and the pause between polls, which returns false when the call ended meanwhile.
struct Begleitung {
  std::function<basis::Uhr::time_point()> jetzt;
  std::function<bool(basis::Uhr::duration)> warten;
};
// The real clock, and a pause that ends early when the call's `Kontext` ends.
Begleitung echteBegleitung(const Dienst& d);

// How long a phase has lasted, as the clause its repeats carry: "seit 40 s", "seit 1 min 20 s",
// "seit 2 min" (whole seconds, rounded).
std::string seitText(basis::Uhr::duration dauer);

// Follows release `seq` of `app` and returns the text that ends the deploy's answer. Phases are
// sent through `d.Phase` when it is set, each only when it rises above every phase sent before
// (progress must rise), while the last phase seen is always remembered; with `d.PhaseDauert` the
// sent phase goes out again every `d.Takt` while it lasts, with `seitText`. A call that ends (the
// agent cancelled, the input ended) stops at the next pause with the still-running text.
std::string begleiten(const Dienst& d, const std::string& app, int64_t seq, const Begleitung& b);

}  // namespace tavik::mcp
