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
};

// Handles one queued frame with the cancellation checks.
Behandelt behandeln(const basis::Kontext& ktx, Sitzung& sitzung, Schreiber& diag, Leitung* leitung,
                    const Rahmen& r, const Dienst& d);
// The method dispatch.
Behandelt bearbeiten(const basis::Kontext& ktx, Sitzung& sitzung, Schreiber& diag, Leitung* leitung,
                     const Rahmen& r, const Dienst& d);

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
