// The MCP server: the dispatcher loop over the input queue, the method dispatch and the framing
// of tool results.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/dienst.h"
#include "mcp/leitung.h"
#include "mcp/rahmen.h"
#include "mcp/sitzung.h"
#include "mcp/strom.h"

namespace tavik {
// The version text fixed when the program is built ("unbekannt" when unknown).
extern const std::string_view kVersion;
}  // namespace tavik

namespace tavik::mcp {

// Runs the server until the input has ended and every queued frame is answered. Returns the
// reader's or the writer's error; nothing after a normal end of input. `alleWerkzeuge` starts
// the session with every bundle active (see NeueSitzung).
std::optional<basis::Error> Bedienen(Leser& ein, Schreiber& aus, Schreiber& diag,
                                     const Dienst& start, bool alleWerkzeuge = false);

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
// The negotiated protocol version and whether URL elicitation may be used.
std::string ausgehandelt(const RohJSON& params);
bool urlNachfrageMoeglich(const RohJSON& params);

// The per-call copy of the start Dienst for a tools/call.
Dienst fuerAufruf(const Dienst& start, const basis::Kontext& ktx, const RohJSON& params,
                  const RohJSON& argumente, const Sitzung& sitzung, Leitung* leitung);
// A copy that can never start a login.
Dienst nurVorhanden(const Dienst& d);

}  // namespace tavik::mcp
