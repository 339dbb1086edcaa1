// The call layer: every request a tool makes to the control plane goes through `rufMitStatus`,
// which chooses the bearer token, adds the call's headers, sends, repeats once where the
// connection allows it, and turns a refusal into a text written for the agent — the server's
// sentence, the code, the case number and the error catalog's next step.
//
// Two ways of authenticating exist. With an access key (`Dienst::Token`) the key is sent as it
// is and nothing else happens: no stored connection, no login, no retry. Without one, the
// connector (`Dienst::Verbinder`) supplies, refreshes and extends the token of the project's
// stored connection; that side lives in steuerung_verbinder.h, so the retry decision stays here
// in `schicken` and the token source behind `bearer`.
//
// Nothing here keeps state between calls; every function may run on any thread, one call's
// `Dienst` at a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "basis/error.h"
#include "basis/http.h"
#include "basis/json.h"
#include "fehlerkatalog/katalog.h"
#include "mcp/steuerung/dienst.h"

namespace tavik::mcp {

// A refused call (status 400 or higher), found with `Error::als<SteuerFehler>()`. Callers branch
// on `Status` or `Code` where they must (a 404 read as "not found"); otherwise they hand the
// error on and the agent sees `text`.
struct SteuerFehler {
  int Status = 0;
  // The refusal's `code` as received, before the catalog's translation of state words; empty
  // when the body carried no `message`.
  std::string Code;
  // The complete answer body.
  std::string Rumpf;
  // The composed message; the error's message is exactly this text.
  std::string text;
};

// A successful answer (status below 400) with its complete body.
struct SteuerAntwort {
  int status = 0;
  std::string rumpf;
};

// The error of a call without access key and without connector, naming the portal page where
// keys are made. One shared value, recognised with `ist`.
const basis::Error& kOhneSchluessel();

// The error of an access key that cannot travel in a header (TAVIK_TOKEN with a line break), saying
// to set the variable to the key alone. The key itself is never shown. One shared value.
const basis::Error& kSchluesselMitUmbruch();

// The control plane's base address of `d`: `Basis` as configured (not normalised: a trailing
// "/" stays), or the default address of the settings when it is empty.
std::string steuerBasis(const Dienst& d);

// The error catalog of this process, built on first use with the portal addresses of the
// settings. It fails only when the built-in tables name a code twice; the entry calls it at
// start and stops with that message, so later calls always find it built.
basis::Result<const fehlerkatalog::Katalog*> Fehlerkatalog();

// One request to the control plane. `pfad` starts with "/v1/" and is appended to the base
// address as it is, so callers escape path segments and queries themselves (basis/url.h).
// `rumpf`, when given, is sent as JSON with "Content-Type: application/json".
//
// Success (status below 400): the status and the whole body. A refusal: an error carrying a
// `SteuerFehler`. Any other failure (request not buildable, no token, server unreachable, a
// success whose body did not arrive whole): an error without one. The request is not bound to
// `d.Kontext`: a cancelled tool call still waits for its request, which the client's time-out
// bounds (60 s unless `d.Klient` says otherwise).
basis::Result<SteuerAntwort> rufMitStatus(const Dienst& d, std::string_view methode,
                                          std::string_view pfad,
                                          const std::optional<basis::Json>& rumpf = std::nullopt);

// `rufMitStatus` with a body that is already JSON text, sent byte for byte: for bodies that carry
// a user's file as it was written (a project file's numbers and key order must not be re-encoded).
basis::Result<SteuerAntwort> rufMitStatusRoh(const Dienst& d, std::string_view methode,
                                             std::string_view pfad, std::string_view rumpfJson);

// The bearer token of the call: the access key (`kSchluesselMitUmbruch` when it holds a line
// break), else the stored connection's token from the connector (which may refresh it or start a
// login), else `kOhneSchluessel`. Also used directly by the connection tool.
basis::Result<std::string> bearer(const Dienst& d);

// Token, one exchange, and the one retry the connection allows: after a 401 with a fresh token,
// after a scope refusal (403) with an extended right. With an access key the first answer is
// final, whatever it is.
basis::Result<basis::Antwort> schicken(const Dienst& d, basis::Klient& klient,
                                       const basis::Anfrage& anfrage,
                                       std::string_view basisAdresse);

// One exchange with the headers of the call: "Authorization: Bearer <token>" (replacing any
// earlier one), "X-Tavik-Call-Id" when the call has an identifier, and "X-Tavik-Reason" with the
// justification escaped as a query component when it has one. A transport failure before the
// answer's head arrived becomes "Tavik ist nicht erreichbar (<base>): <cause>", the base shown
// without user or query part. After it, a refusal keeps the part of the body that was read, and a
// success whose body did not arrive whole fails with what happened: "die Antwort von Tavik
// (Status <n>) ist größer als <bound> und wurde nicht gelesen", "… kam nicht innerhalb von
// <time-out> vollständig an" or "… brach ab, bevor sie vollständig war" (the client's error stays
// the cause).
basis::Result<basis::Antwort> einmal(const Dienst& d, basis::Klient& klient, basis::Anfrage anfrage,
                                     std::string_view token, std::string_view basisAdresse);

// The same request once more with `token`, after the answer `alte` was found wanting. The body
// is held as bytes by the caller, so the request can always be sent again.
basis::Result<basis::Antwort> wiederholen(const Dienst& d, basis::Klient& klient,
                                          const basis::Anfrage& anfrage, basis::Antwort alte,
                                          std::string_view token, std::string_view basisAdresse);

// The call's cancellation cause when `fehler` is the ended `d.Kontext`'s own error value (not
// merely wrapping it), else nothing: a login abandoned because the agent cancelled reports why.
std::optional<basis::Error> abbruch(const Dienst& d, const basis::Error& fehler);

}  // namespace tavik::mcp
