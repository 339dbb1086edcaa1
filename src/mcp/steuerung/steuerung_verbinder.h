// The connector's side of the call layer and of the dispatcher: where a call without access key
// reaches the stored connections, logs in and extends its rights. `bearer` and `schicken`
// (steuerung.h) call the token, 401 and 403 functions only when `Dienst::Token` is empty and
// `Dienst::Verbinder` is set, so with an access key none of them ever runs; the dispatcher binds
// each call to its project with `projektAus`.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "basis/error.h"
#include "basis/http.h"
#include "basis/json.h"
#include "mcp/steuerung/dienst.h"

namespace tavik::mcp {

// The token of the project's stored connection (`bearer` from the connector on): the stored
// token, refreshed when expired, or a device login whose instructions end the call while the user
// confirms. A login that completes during the call adds the note "Verbunden: …" (and, with the
// file store, where the connection lies). A refused or expired login and a cancelled call get
// their sentences. Requires `d.Verbinder` set and `d.ProjektFehler` empty.
basis::Result<std::string> verbinderToken(const Dienst& d);

// Marks the project's stored access token as expired after the control plane answered 401.
void verbinderUngueltig(const Dienst& d);

// Whether a 403 answer is a refusal for lack of a right that names the right (`need`).
bool freigabeFehlt(const basis::Antwort& antwort);

// After a 403: when it is a refusal for lack of a right, asks the user to extend the connection
// and repeats the request once, with the connection's current token (it may have been refreshed
// during the wait). One extension per tool call: a second refusal, or one after the repeat, ends
// the call with the sentence asking to call again. Any other answer comes back unchanged.
basis::Result<basis::Antwort> erweiternUndWiederholen(const Dienst& d, basis::Klient& klient,
                                                      const basis::Anfrage& anfrage,
                                                      basis::Antwort antwort,
                                                      std::string_view token,
                                                      std::string_view basisAdresse);

// Adds the note of the user's decision: "Einmal erlaubt: <text>." or "Freigabe erweitert:
// <text>." (the need's text on one line, at most 200 characters, without trailing dots); other
// decisions add nothing.
void entscheidHinweis(const Dienst& d, const std::string& entscheid, std::string_view text);

// The connector of a process started without access key, for the control-plane address `basis`
// (empty: the default): the store of the user's configuration folder (keychain or file), seen
// through the normalised host, and a login client with a 30-s limit per request that opens the
// user's browser where one can be opened. Nothing when the configuration folder is unknown;
// calls then fail with the missing-key message.
std::shared_ptr<anmeldung::Verbinder> verbinderFuerStart(const std::string& basis);

// The project of a tool call: `pfad` from its raw arguments (missing or unreadable: the working
// folder) and `heim`, the user's home folder. A call without project uses the single stored
// connection when `d.Verbinder` is set; with several it fails with a sentence naming the ways out.
basis::Result<Projekt> projektAus(const Dienst& d, const basis::RohJSON& argumente,
                                  const std::string& heim);

// The user's home folder ($HOME), or empty.
std::string heimverzeichnis();

}  // namespace tavik::mcp
