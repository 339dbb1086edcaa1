// The bundle tools of the session: listing and activating skill bundles, the not-active text,
// the control plane's replacement descriptions and the forwarding of central tools.
#pragma once

#include <string>
#include <vector>

#include "basis/error.h"
#include "basis/json.h"
#include "buendel/buendel.h"
#include "mcp/steuerung/dienst.h"
#include "mcp/verteilung/sitzung.h"

namespace tavik::mcp {

// The bundles the control plane serves for the caller's key (GET /v1/skills); for a call that
// could not be bound to a project, the embedded declarations.
basis::Result<std::vector<buendel::Buendel>> buendelHolen(const Dienst& d);

// The tool `tavik_list_skills`.
basis::Result<std::string> buendelListe(const Dienst& d, const basis::RohJSON& argumente);

struct Aktivierung {
  std::string text;
  bool geaendert = false;  // the session's tools changed: announce the new list
};
// The tool `tavik_activate_skill`.
basis::Result<Aktivierung> buendelAktivieren(const Dienst& d, Sitzung& s,
                                             const basis::RohJSON& argumente);

// The failed-call text for a catalog tool outside the session's bundles; names its bundle from
// the control plane's list or, when that fails, from the embedded declarations.
std::string nichtAktivText(const Dienst& d, const std::string& werkzeug);

// Fetches the control plane's replacement descriptions once per session (tools/list).
void beschreibungenHolen(const Dienst& d, Sitzung& s);

// Forwards a call of a central tool to the control plane.
basis::Result<std::string> zentralAufrufen(const Dienst& d, const std::string& name,
                                           const basis::RohJSON& argumente, bool schreibt);

}  // namespace tavik::mcp
