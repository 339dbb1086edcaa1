// `tavik_deploy`: takes a project folder to a running release. It settles which app the folder
// belongs to (deploy_identitaet.h), refuses a broken project file before anything leaves the
// machine, packs and uploads the folder unless the project names a ready-made image, starts a
// release and, when the call carries a progress token, follows it to its outcome
// (deploy_begleiten.h).
//
// A compose file without project file, a project without name and an app that the project does
// not claim end the call with a question instead: an ordinary answer beginning with its code that
// names the call to make next. The only file ever written is the folder's tavik.json, and always
// whole (a temporary file renamed over it).
#pragma once

#include <string>

#include "basis/error.h"
#include "basis/json.h"
#include "bundle/packen.h"
#include "compose/compose.h"
#include "mcp/steuerung/dienst.h"
#include "mcp/werkzeuge/deploy_begleiten.h"

namespace tavik::mcp {

// The tool. Arguments `pfad` (empty: the working folder), `app`, `uebernehmen`, `ersetzen`.
basis::Result<std::string> deploy(const Dienst& d, const basis::RohJSON& argumente);

// The tool with following's clock and pause given, so that tests can follow for ten minutes in
// milliseconds. Between its steps it observes `d.Kontext`: an upload in flight finishes, but no
// later step starts once the call has ended, so a cancelled deploy never starts a release.
basis::Result<std::string> deployMit(const Dienst& d, const basis::RohJSON& argumente,
                                     const Begleitung& begleitung);

// What the compose step did: `vorschlag` is the answer that ends the call (empty: go on), and
// `geschrieben` says it wrote the proposal as tavik.json.
struct ComposeSchritt {
  std::string vorschlag;
  bool geschrieben = false;
};

// For a folder without tavik.json: translates the first compose file found (production names
// first) into a proposed project file, with `app` set in it when given, and writes it with
// `uebernehmen` or answers with the proposal otherwise. Does nothing when the folder has a
// tavik.json or no compose file.
basis::Result<ComposeSchritt> composeSchritt(const std::string& pfad, const std::string& app,
                                             bool uebernehmen);

// The compose file names looked for, in order.
const std::vector<std::string>& composeNamen();

// `vorschlag` (a project file in the readable form) with its key `app` set to `app`.
basis::Result<std::string> mitApp(const std::string& vorschlag, const std::string& app);

// The answer showing a proposal translated from the compose file `datei`.
std::string vorschlagstext(const std::string& datei, const compose::Uebersetzung& u, bool ohneApp);

// The bytes of tavik.json in `pfad` as the release's project file; without the file, an object
// that names only `app`.
basis::Result<std::string> tavikJSONFuerRelease(const std::string& pfad, const std::string& app);

// "42 Dateien, 1,2 MiB".
std::string groesseWort(const bundle::PackErgebnis& ergebnis);

// The answer for a release of a ready-made image, capped. `composeGeschrieben` and
// `identitaetGeschrieben` choose the sentence in front; `rumpf` is the release answer.
std::string abbildAntwort(bool composeGeschrieben, bool identitaetGeschrieben,
                          const std::string& app, std::string_view rumpf);

}  // namespace tavik::mcp
