// The dispatch of one frame, the same for every protocol era: the method dispatch, the per-call
// Dienst, the framing of tool results and the last line of defence against an escaped exception.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/protokoll/leitung.h"
#include "mcp/protokoll/rahmen.h"
#include "mcp/protokoll/strom.h"
#include "mcp/steuerung/dienst.h"
#include "mcp/verteilung/sitzung.h"

namespace tavik::mcp {

struct Behandelt {
  bool antworten = false;
  bool geaendert = false;  // a tools/list_changed notification follows the answer
  Rahmen antwort;
  // Lines written after the answer (or in its place): the notifications of subscriptions.
  std::vector<std::string> danach = {};
  // The request stays open after it was handled (a subscription): its context is neither
  // cancelled nor forgotten.
  bool offenHalten = false;
};

// Handles one queued frame with the cancellation checks.
Behandelt behandeln(const basis::Kontext& ktx, Sitzung& sitzung, Schreiber& diag, Leitung* leitung,
                    const Rahmen& r, const Dienst& d);
// The method dispatch.
Behandelt bearbeiten(const basis::Kontext& ktx, Sitzung& sitzung, Schreiber& diag, Leitung* leitung,
                     const Rahmen& r, const Dienst& d);

// After a request with `id` was handled and forgotten by the output line: a subscription opened
// under the same id (a client fault) is made cancellable again, as the request's entry had
// replaced its own.
void aboErneuern(Sitzung& sitzung, Leitung& leitung, const RohJSON& id);

// Runs `handeln` for the frame `r` as the last line of defence: an exception that escapes it is
// named on one line of `diag` and, when `r` is a request, answered as internal error -32603, so
// one fault never ends the session.
Behandelt abgesichert(const Rahmen& r, Schreiber& diag, const std::function<Behandelt()>& handeln);

// Frames a tool's text or error as a tool result answering `id`.
Rahmen mitInhalt(const RohJSON& id, const basis::Result<std::string>& ergebnis,
                 const std::string& name, Schreiber& diag);
// Puts the call's notes in front of the result text.
Rahmen hinweiseVoran(const std::vector<std::string>& hinweise, Rahmen r);
// The diagnostic line of one tool call (without line break).
std::string messzeile(const std::string& name, const RohJSON& params);

// The per-call copy of the start Dienst for a tools/call.
Dienst fuerAufruf(const Dienst& start, const basis::Kontext& ktx, const RohJSON& params,
                  const RohJSON& argumente, const Sitzung& sitzung, Leitung* leitung);
// A copy that can never start a login.
Dienst nurVorhanden(const Dienst& d);

}  // namespace tavik::mcp
