// The one MCP session of the process: which bundles are active, which tools the agent sees,
// what `initialize` negotiated and which protocol era the process speaks. Touched only by the
// dispatcher, so it needs no lock.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "basis/json.h"
#include "buendel/buendel.h"
#include "mcp/protokoll/zustandslos.h"

namespace tavik::mcp {

struct Sitzung {
  std::set<std::string> aktiv;
  std::set<std::string> werkzeuge;
  std::map<std::string, buendel::Zentralwerkzeug> zentral;
  std::map<std::string, std::string> beschreibungen;
  bool geholt = false;
  std::string Client;
  bool URLNachfrage = false;
  Aera aera = Aera::offen;

  // Whether the tool is callable and listed in this session.
  bool Erlaubt(const std::string& name) const { return werkzeuge.count(name) > 0; }
  // Whether the name is a central tool of an active bundle.
  bool Zentral(const std::string& name) const { return zentral.count(name) > 0; }
  // Whether that central tool writes.
  bool zentralSchreibt(const std::string& name) const;

  // Takes over an activated bundle: its name, its tools and its central tools.
  void Aktiviert(const buendel::Buendel& b);
  // Copies the bundle's non-empty replacement descriptions.
  void Beschreibungen(const buendel::Buendel& b);
  // Makes every embedded bundle active, as NeueSitzung(true) starts: for clients that cannot
  // learn of an activation. Descriptions are fetched again when that added a bundle.
  void AlleSichtbar();
};

// A new session with the base bundle active; with `alleWerkzeuge` every embedded bundle is active
// from the start, for clients that read the tool list once and never learn of later changes.
// Central tools still come with an activation, as the control plane serves them.
Sitzung NeueSitzung(bool alleWerkzeuge = false);

// The tools the session lists, as the JSON text of an array: the catalog tools in `werkzeuge` in
// catalog order, then the central tools, with replacement descriptions applied. Catalog entries
// are copied as the build prepared them.
std::string WerkzeugeFuer(const Sitzung& s);

}  // namespace tavik::mcp
