// The connector's side of the call layer: the three places where a call without access key
// reaches the stored connections. `bearer` and `schicken` (steuerung.h) call them only when
// `Dienst::Token` is empty and `Dienst::Verbinder` is set, so with an access key none of them
// ever runs.
#pragma once

#include <string>
#include <string_view>

#include "basis/error.h"
#include "basis/http.h"
#include "mcp/dienst.h"

namespace tavik::mcp {

// The token of the project's stored connection: refreshed when expired, obtained by a device
// login when there is none. Puts the "Verbunden: …" note in front of the result when a login
// completes during the call. Requires `d.Verbinder` set and `d.ProjektFehler` empty.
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

}  // namespace tavik::mcp
