// The HTTP side of signing in: sending one request of the device login, the token endpoint, the
// revocation or the extension of rights and reading its answer up to a bound; the token
// endpoint's answers sorted into a token, an OAuth error, a transport failure or something
// unexpected; and the PKCE pair.
//
// Every function here may run on any thread; each caller brings its own client, since a client
// sends one request at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "basis/error.h"
#include "basis/http.h"
#include "basis/kontext.h"

namespace tavik::anmeldung::internal {

// How much of an answer body is read; a longer body is cut there and judged by what was read,
// so a runaway answer costs at most this much memory.
inline constexpr size_t kAntwortGrenze = 1u << 20;

using Felder = std::vector<std::pair<std::string, std::string>>;

// One answer: the status and the body, cut at the bound of the request.
struct Rohantwort {
  int status = 0;
  std::string rumpf;
};

// Why a request brought no answer to judge.
enum class Ausfall {
  Ungueltig,  // the request cannot be built (a bad base address)
  Transport,  // no answer arrived: refused, unreachable, timed out, TLS, or the Kontext ended
  Lesen,      // the answer's head arrived but its body broke off
};

struct Sendefehler {
  Ausfall art;
  // The client's reason without the method and address in front (the address is the
  // caller's business and may carry a configured user).
  basis::Error grund;
};

// Sends `anfrage` with a client of `zeitlimit` that reads at most `grenze` bytes of the body.
std::expected<Rohantwort, Sendefehler> senden(const basis::Anfrage& anfrage,
                                              std::chrono::milliseconds zeitlimit, size_t grenze,
                                              const basis::Kontext& kontext);

// A POST of `felder` as a form to `url`; the form text is kept in `halter`, which must outlive
// the request.
basis::Anfrage formAnfrage(const std::string& url, const Felder& felder, std::string& halter,
                           bool jsonErwartet);

// --- The token endpoint (device code and refresh token grants).

struct TokenAntwort {
  std::string zugang;
  std::string erneuerung;
  // `expires_in` when it was given and positive, at most 2^31-1 seconds.
  std::optional<int64_t> sekunden;
  // The extra string members "tenant", "email" and "device"; empty when absent or not texts.
  std::string konto, email, geraet;
};

// The token endpoint refused: any status outside 2xx. `code` is the answer's `error` when it is a
// text, else empty.
struct OAuthFehler {
  int status = 0;
  std::string code;
  std::string rumpf;
};

enum class TokenArt { OAuth, Transport, Unerwartet };

struct TokenFehler {
  TokenArt art;
  OAuthFehler oauth{};                  // with TokenArt::OAuth
  std::optional<basis::Error> grund{};  // with TokenArt::Transport
};

// Posts `felder` (client_id included by the caller) to `url` and sorts the answer: a 2xx JSON
// object is a token (an access token is not required here; the callers check), a status outside
// 2xx an OAuth error, no answer a transport failure, anything else unexpected.
std::expected<TokenAntwort, TokenFehler> tokenAnfrage(const std::string& url, const Felder& felder,
                                                      std::chrono::milliseconds zeitlimit,
                                                      const basis::Kontext& kontext);

// The token endpoint's answer body as a token, or nothing when it is not a JSON object whose
// members have the types OAuth gives them.
std::optional<TokenAntwort> tokenAus(std::string_view rumpf);

// --- PKCE (RFC 7636, S256).

struct Pkce {
  std::string verifier;   // 32 random bytes, base64url without padding (43 characters)
  std::string challenge;  // base64url(SHA-256(verifier)) without padding
};

// A new pair. Fails only when the system's cryptographic library cannot be opened.
basis::Result<Pkce> pkceNeu();

// base64url without padding (RFC 4648 section 5).
std::string base64url(std::string_view daten);

}  // namespace tavik::anmeldung::internal
