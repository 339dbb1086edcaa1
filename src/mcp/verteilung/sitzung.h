// The one MCP session of the process: which bundles are active, which tools the agent sees,
// what `initialize` negotiated and which protocol era the process speaks. Touched only by the
// dispatcher, so it needs no lock.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "basis/json.h"
#include "basis/kontext.h"
#include "buendel/buendel.h"
#include "mcp/protokoll/zustandslos.h"

namespace tavik::mcp {

// A subscription of a client of the stateless era (`subscriptions/listen`): open until the client
// cancels it (`ktx` then ends with the client's cause) or the process ends.
struct Abo {
  RohJSON id;  // the listen request's id, which tags every line on the subscription
  basis::Kontext ktx;
  basis::Abbrecher ab;     // ends `ktx`; the output line's entry for `id` when it was replaced
  bool werkzeuge = false;  // the client wants the tool list's changes
};

// A URL dialog handed to a client of the stateless era, kept until the client retries with the
// user's verdict. The dialog's `requestState` comes back from the client, so it is only a random
// name for this entry: it carries nothing, and it redeems the entry once, for a retry of the same
// tool for the same project, within the ten minutes a login or an extension lives.
struct OffeneSeite {
  std::string projekt;  // the project key of the call that asked
  std::string werkzeug;
  std::string url;  // the page, which names its login or extension by the user code in it
  std::chrono::steady_clock::time_point bis = {};
};

class OffeneSeiten {
 public:
  // Keeps `s` and returns its name: 32 lowercase hexadecimal digits from 16 random bytes. The
  // oldest entry goes when too many are open.
  std::string merken(OffeneSeite s);
  // The entry named `zustand` when it is open and was made for `projekt` and `werkzeug`; it is
  // then removed. Anything else (forged, replayed, lapsed, another project's) finds nothing and
  // changes nothing.
  std::optional<OffeneSeite> einloesen(const std::string& zustand, const std::string& projekt,
                                       const std::string& werkzeug);

 private:
  std::map<std::string, OffeneSeite> seiten_;
};

struct Sitzung {
  std::set<std::string> aktiv;
  std::set<std::string> werkzeuge;
  std::map<std::string, buendel::Zentralwerkzeug> zentral;
  std::map<std::string, std::string> beschreibungen;
  bool geholt = false;
  std::string Client;
  bool URLNachfrage = false;
  Aera aera = Aera::offen;
  // The open subscriptions of clients of the stateless era.
  std::vector<Abo> abos;
  // What a client of the stateless era without a subscription for the tool list sees and calls:
  // every built-in tool, since it cannot learn of an activation. Made at its first use.
  std::shared_ptr<Sitzung> alle;
  // URL dialogs waiting for a retry.
  OffeneSeiten seiten;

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
