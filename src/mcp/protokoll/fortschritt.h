// Progress notifications and URL elicitation for a running tool call: the callbacks that
// `fuerAufruf` puts into the call's Dienst.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "mcp/protokoll/leitung.h"
#include "mcp/steuerung/dienst.h"

namespace tavik::mcp {

// `params._meta.progressToken` when present and neither null nor "" (raw JSON compared).
std::optional<RohJSON> fortschrittsmarkeRoh(const RohJSON& params);
// The token as the diagnostic line shows it: a string's text, anything else its JSON text.
std::optional<std::string> fortschrittsmarke(const RohJSON& params);

// The progress state of one call. Thread-safe: phases and heartbeats may come from the call and
// from a timer task at once, and leave in increasing order.
class Fortschritt {
 public:
  Fortschritt(RohJSON marke, Leitung& schreiber)
      : marke_(std::move(marke)), schreiber_(schreiber) {}
  void phase(int64_t wert, int64_t gesamt, const std::string& meldung, const std::string& detail);
  void lebenszeichen(int64_t verstrichen, int64_t gesamt, const std::string& meldung);
  // Sends the last phase again, its message followed by " — " and `zusatz`. The k-th repeat of a
  // phase sent with progress n has n.1 … n.9, n.91 … n.99, n.991 …: rising, and below the n + 1
  // of the next phase. Nothing before the first phase.
  void phaseDauert(const std::string& zusatz);

 private:
  RohJSON marke_;
  Leitung& schreiber_;
  std::mutex mu_;  // guards the counters and orders this call's writes
  int64_t letzter_ = -1;
  int64_t versatz_ = 0;
  int64_t lzBasis_ = 0;
  bool inWarten_ = false;
  // The last phase as sent, and how often it has been repeated since.
  std::optional<std::tuple<int64_t, int64_t, std::string>> letztePhase_;
  int64_t wiederholt_ = 0;
};

// The elicitation function bound to the output line and the call's context.
NachfrageFn nachfrager(Leitung& leitung, basis::Kontext kontext);

// The URL dialog of one call in the stateless era, which sends the client no requests: the call
// answers with the dialog instead and is retried with the user's verdict. Shared by the call's
// dialog function and the dispatcher; thread-safe.
class Rueckfrage {
 public:
  // The verdict the client brought back for the dialog of `url` (a retry).
  void beantwortet(std::string url, std::string aktion);
  // The dialog the call asked for, if it asked for one: address and message.
  std::optional<std::pair<std::string, std::string>> gestellt() const;

 private:
  friend NachfrageFn rueckfrager(std::shared_ptr<Rueckfrage> r);
  mutable std::mutex mu_;  // guards the members below
  std::optional<std::pair<std::string, std::string>> gestellt_;
  std::string url_, aktion_;
};

// The dialog function of a call in the stateless era. A dialog for the page whose verdict came
// back with the call gets that verdict at once; the first other one is kept in `r` for the
// answer, and its wait ends at once as one whose input ended (the login or extension goes on in
// the background, and the retry joins it). The address identifies the login or extension, as it
// carries its user code: a verdict never reaches another one.
NachfrageFn rueckfrager(std::shared_ptr<Rueckfrage> r);

// The verdict of an elicitation answer: "accept", "decline", "cancel" or "".
std::string aktion(const Rahmen& antwort);

}  // namespace tavik::mcp
