// The connector's side of the call layer and of the dispatcher: where a call without access key
// reaches the stored connections. `bearer` and `schicken` (steuerung.h) call the first three only
// when `Dienst::Token` is empty and `Dienst::Verbinder` is set, so with an access key none of
// them ever runs; the dispatcher binds each call to its project with `projektAus`.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "basis/error.h"
#include "basis/http.h"
#include "basis/json.h"
#include "mcp/dienst.h"

namespace tavik::mcp {

// The token of the project's stored connection. Until the device login and the refresh exist, a
// project without a valid stored token fails plainly, telling the user to set TAVIK_TOKEN; a
// store that cannot be read fails with its own message. Requires `d.Verbinder` set and
// `d.ProjektFehler` empty.
basis::Result<std::string> verbinderToken(const Dienst& d);

// Marks the project's stored access token as expired after the control plane answered 401.
void verbinderUngueltig(const Dienst& d);

// After a 403: when it is a refusal for lack of a right, asks the user to extend the connection
// and repeats the request once per tool call; any other answer comes back unchanged.
basis::Result<basis::Antwort> erweiternUndWiederholen(const Dienst& d, basis::Klient& klient,
                                                      const basis::Anfrage& anfrage,
                                                      basis::Antwort antwort,
                                                      std::string_view token,
                                                      std::string_view basisAdresse);

// The connector of a process started without access key, for the control-plane address `basis`
// (empty: the default): the store of the user's configuration folder (keychain or file), seen
// through the normalised host. Nothing when the configuration folder is unknown; calls then
// fail with the missing-key message.
std::shared_ptr<anmeldung::Verbinder> verbinderFuerStart(const std::string& basis);

// The project of a tool call: `pfad` from its raw arguments (missing or unreadable: the working
// folder) and `heim`, the user's home folder. A call without project uses the single stored
// connection when `d.Verbinder` is set; with several it fails with a sentence naming the ways out.
basis::Result<Projekt> projektAus(const Dienst& d, const basis::RohJSON& argumente,
                                  const std::string& heim);

// The user's home folder ($HOME), or empty.
std::string heimverzeichnis();

}  // namespace tavik::mcp
