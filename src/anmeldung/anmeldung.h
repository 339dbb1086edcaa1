// The device login: connecting the agent to the user's account with the OAuth 2.0 device
// authorization grant (RFC 8628) secured with PKCE (RFC 7636, S256). The control plane answers
// with a device code, a user code, a verification page and a four-digit match number; the user
// opens the page, checks that it shows the agent's match number and confirms, while the program
// polls the token endpoint.
//
// This header holds the client side that needs no connector: the device authorization request
// (`beginnen`, with `pruefen` of its answer), the polling (`Abwarten`), the errors every waiting
// tool call may end with, how long a call waits (`Wartezeit`) and which addresses the program
// shows or opens in a browser (`adresseErlaubt`, `MitBrowser`, `AdresseOeffnen`). The connector
// (verbinder.h) runs logins in background tasks and lets tool calls wait for them.
//
// Everything here is thread-safe; `Anmeldung` is set up before it is shared and only read after.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "anmeldung/eintrag.h"
#include "basis/error.h"
#include "basis/kontext.h"
#include "basis/slot.h"

namespace tavik::anmeldung {

// --- The callbacks of a waiting tool call (the same types as the MCP server's).

// A heartbeat while the user must act: seconds elapsed since the wait began (0 first), the wait
// time in whole seconds, and the text.
using LebenszeichenFn = std::function<void(int64_t, int64_t, const std::string&)>;
// Ends an elicitation; the flag says the user finished. Acts only the first time.
using NachfrageEnde = std::function<void(bool erledigt)>;
// Asks the agent's client to open an address for the user (URL elicitation). The slot yields one
// verdict: "accept", "decline", "cancel", "ende" (the input ended) or anything else for an
// unusable answer.
using NachfrageFn =
    std::function<std::pair<std::shared_ptr<basis::Slot<std::string>>, NachfrageEnde>(
        const std::string& adresse, const std::string& meldung)>;

// --- Errors.

// A wait that ended before the user confirmed: the instruction line, found with
// `Error::als<ErrWartet>()`. The message adds " Bestätige im Browser, dann ruf das Werkzeug
// erneut auf."; the login goes on and the next call joins it.
struct ErrWartet {
  std::string Text;
};
basis::Error wartet(std::string text);
// The same for a call whose Kontext ended while the login went on; also `ist` the Kontext's
// error `grund`.
basis::Error wartenAbgebrochen(std::string text, const basis::Error& grund);

// "abgebrochen": the user declined or cancelled the dialog. One shared value behind the
// sentences of `abgebrochen`.
const basis::Error& kAbgebrochen();
// "Du hast die <was> abgebrochen. Ruf das Werkzeug erneut auf, um es noch einmal zu versuchen."
// (`was`: "Anmeldung" or "Freigabe"); `ist` `kAbgebrochen`.
basis::Error abgebrochen(std::string_view was);

// "die Verbindung wurde nicht bestaetigt": the user refused the login (also by a wrong match
// number). One shared value.
const basis::Error& kNichtBestaetigt();
// "die Anfrage ist abgelaufen": the device request expired before anyone confirmed. One shared
// value; the extension's expiry `ist` it too.
const basis::Error& kAbgelaufen();

// --- The device authorization request and its answer.

// What the device authorization request yields (and, for an extension of rights, its request).
struct Start {
  std::string Geraetecode;  // the device code (an extension's identifier)
  std::string Nutzercode;   // four consonants, "-", four digits
  std::string Abgleich;     // the match number, four digits, not starting with 0
  std::string Adresse;      // the verification page, normalised
  std::string AdresseVoll;  // the page with the code filled in, normalised
  std::string Verifier;     // the PKCE verifier; empty for an extension
  std::chrono::seconds Intervall{5};
  std::chrono::system_clock::time_point GiltBis{};
  bool Browser = false;  // the program opened the page in the browser
};

using Uhrzeit = std::function<std::chrono::system_clock::time_point()>;

// The longest verification address, in bytes after normalising, that a device (or extension)
// answer may name. Real pages are far shorter; a longer one would flood every instruction line
// the agent shows and the argument of the browser's opener.
inline constexpr size_t kAdresseHoechstens = 2048;

// Checks a device (or extension) answer and converts it: `geraetecode` not empty, the user code
// and match number in their forms, both addresses allowed, at most `kAdresseHoechstens` long and
// on the same scheme and host. The messages begin with `vorsatz` ("Anmeldung" or "Erweitern").
// `expires_in` and `interval` below 1 mean 600 s and 5 s; larger values than a day count as a day,
// as the login itself ends after ten minutes.
basis::Result<Start> pruefen(std::string_view vorsatz, std::string geraetecode,
                             std::string nutzercode, std::string abgleich,
                             const std::string& adresse, const std::string& adresseVoll,
                             int64_t laeuftAb, int64_t intervall,
                             std::chrono::system_clock::time_point jetzt);

// Reads the device authorization answer (status 200) and checks it (`pruefen`): "Anmeldung: Tavik
// antwortet kein gueltiges JSON" when it does not decode.
basis::Result<Start> geraeteantwort(std::string_view rumpf,
                                    std::chrono::system_clock::time_point jetzt);

// "Anmeldung: Tavik antwortet <status> (<code>)" with the answer's OAuth `error`, cleaned to at
// most 40 characters, or "unbekannt" when that is empty or holds anything but a-z and "_".
basis::Error serverFehler(int status, std::string_view code);
// The same with the code read from the JSON body `rumpf`.
basis::Error serverFehlerAus(int status, std::string_view rumpf);

// --- The device-login client.

// One poll of the token endpoint: nothing while the user has not decided, else the login's result
// and whether that settles the device code. A code is not settled by no answer, an unexpected
// answer or the end of the poller's Kontext: polling it again later may still succeed.
struct Abfrageergebnis {
  basis::Result<Eintrag> ergebnis;
  bool endgueltig = true;
};
using Abfrage = std::function<std::optional<Abfrageergebnis>()>;
// Runs each poll in `Abwarten`: calls `abfrage` (or not) and answers as it does.
using Rundenhuelle = std::function<std::optional<Abfrageergebnis>(const Abfrage& abfrage)>;

struct Anmeldung {
  // The control plane's address as configured (`TAVIK_API`, or the default); a trailing "/" is
  // removed before each use.
  std::string Basis;
  // The total time of each sign-in, refresh, revocation and extension request. Each task and
  // call makes its own client with it, since one client sends one request at a time.
  std::chrono::milliseconds Zeitlimit{std::chrono::seconds(30)};
  // Opens an address in the user's browser; empty means no browser is ever opened.
  std::function<basis::Result<void>(const std::string&)> Oeffnen{};
  // Whether a browser can be opened here at all; empty means no.
  std::function<bool()> MitBrowser{};

  // `Basis` without a trailing "/".
  std::string basis() const;
  // Opens `adresse` when a browser may be opened and the opener reports success.
  bool oeffnen(const std::string& adresse) const;

  // The device authorization request: a PKCE pair, the three names cleaned together (device,
  // client and project, at most three digits among them), a form POST to "/v1/oauth/device",
  // and the answer checked. Only the project's display name is sent, never its path. With
  // `browser` the completed page is opened afterwards.
  basis::Result<Start> beginnen(const basis::Kontext& kontext, const std::string& geraet,
                                const std::string& projektName, const std::string& client,
                                bool browser, const Uhrzeit& jetzt) const;

  // Polls the token endpoint every `Intervall` (at least 1 s; "slow_down" adds 5 s for good)
  // until the user decides, the request expires (`GiltBis`) or `kontext` ends. The entry carries
  // the tokens, their expiry by `jetzt`, and the account, e-mail and device the answer names.
  // Failures (`abwartenFehler`): `kNichtBestaetigt`, `kAbgelaufen`, `serverFehler`,
  // "Anmeldung: Warten beendet: …", "Anmeldung: Tavik nicht erreicht: …", "Anmeldung: Tavik
  // antwortet unerwartet", "Anmeldung: Tavik antwortet ohne Zugang oder Erneuerung", "Anmeldung:
  // Tavik antwortet mit einem Zugang, der sich nicht senden lässt …" (a line break or NUL in it).
  basis::Result<Eintrag> Abwarten(const basis::Kontext& kontext, const Start& start,
                                  const Uhrzeit& jetzt) const;
  // The same, telling whether the result settles the code; `huelle`, when given, runs each poll,
  // so that a caller can hold a lock around it.
  Abfrageergebnis AbwartenMit(const basis::Kontext& kontext, const Start& start,
                              const Uhrzeit& jetzt, const Rundenhuelle& huelle) const;
};

// How long one tool call waits for the user: 10 minutes for "claude-code" with a heartbeat and
// for clients whose name begins with "visual studio code" (in any case), else 45 s.
std::chrono::milliseconds Wartezeit(std::string_view client, bool mitLebenszeichen);

// --- The browser.

// Whether a browser may be opened: never over SSH (SSH_CONNECTION or SSH_TTY set), else when a
// display is there (DISPLAY or WAYLAND_DISPLAY set).
bool MitBrowser();

// The addresses this program shows or opens: https, or http on 127.0.0.1 or localhost; no user
// information, no control characters or white space, no leading "-" (which an opener would read
// as an option). The accepted address comes back normalised: its query re-encoded from the
// parsed values (keys sorted), a lone "?" dropped. Refusal: "diese Adresse oeffnet tavik-mcp
// nicht".
basis::Result<std::string> adresseErlaubt(std::string_view adresse);

// Opens an allowed address with the system's URL handler (xdg-open), started without a shell,
// the address as its one argument and its standard streams on /dev/null — an inherited standard
// output would corrupt the protocol. It is waited for at most a second: a handler that ends
// with a failure in that time (no browser found) is an error, so the caller shows the address
// instead of saying the browser opened; one still running counts as opened, and a task reaps it.
// The error is `adresseErlaubt`'s, that the handler could not be started, or its exit status.
basis::Result<void> AdresseOeffnen(const std::string& adresse);

}  // namespace tavik::anmeldung
