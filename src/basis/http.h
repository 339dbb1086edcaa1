// The HTTP client every outside call goes through: the control plane, the device login and the
// upload of a bundle. One request in, one complete answer out, with a total time-out, TLS
// verification, the proxies the environment names, a bound on the answer's size and
// cancellation through a Kontext.
//
// Failures are errors carrying an `HttpFehler` payload, so callers can tell a time-out from a
// refused connection or a cancelled call without reading texts. Error texts name the method and
// the address without its query and user part, because upload addresses carry their signature
// in the query.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "basis/error.h"
#include "basis/kontext.h"

namespace tavik::basis {

class Verbund;  // basis/verbund.h: what the clients of a process share

using Kopfzeilen = std::vector<std::pair<std::string, std::string>>;

// One request. Headers are sent in the given order; a name given twice is sent twice.
struct Anfrage {
  std::string methode = "GET";
  std::string url{};
  Kopfzeilen kopfzeilen{};
  // The body, not owned: the bytes must stay alive until `senden` returns (an upload is sent
  // from the packed bundle without a copy). Sent with its length; for POST, PUT and PATCH an
  // empty body is sent as "Content-Length: 0".
  std::string_view rumpf{};
  // Overrides the client's total time-out for this request.
  std::optional<std::chrono::milliseconds> zeitlimit{};
};

// One complete answer, its header section ended; after redirects, the last one.
struct Antwort {
  int status = 0;
  Kopfzeilen kopfzeilen{};
  std::string rumpf{};

  // The first header of that name (compared without regard to case), or nothing.
  std::optional<std::string_view> kopf(std::string_view name) const;
};

// What kind of failure an error of `senden` is.
enum class HttpArt {
  Ungueltig,     // the request cannot be built: bad address, method or header
  Zeitlimit,     // the total time-out passed
  Abgelehnt,     // nobody accepts connections at the address
  Unerreichbar,  // the host cannot be reached or its name not resolved
  Tls,           // TLS failed, among others because the certificate was not trusted
  Abgerissen,    // the connection broke before the answer was complete
  ZuGross,       // the answer body is larger than the client allows
  Abgebrochen,   // the Kontext ended; the error then also `ist` the Kontext's own error
  Sonstiges,
  Umgeleitet,  // a redirect the client does not follow: to another origin, or one that would
               // turn a writing request into a GET
};

// The payload found by `Error::als<HttpFehler>()` on every error of `senden`.
struct HttpFehler {
  HttpArt art;
  // When the answer broke off after its header section: what had arrived (status, headers and
  // the body so far), for callers that use a partial answer rather than none. An answer cut
  // within its header section is no answer and leaves this empty.
  std::optional<Antwort> teilweise{};
};

// Settings of a client; the defaults suit control-plane calls.
struct KlientEinstellungen {
  // Total time for one request: connecting, sending, waiting and reading the answer.
  std::chrono::milliseconds zeitlimit{std::chrono::seconds(60)};
  // Answers with a larger body fail with `HttpArt::ZuGross` instead of filling memory.
  size_t maxAntwort = 64u << 20;
  // Redirects are followed only within the origin of the request (scheme, host and port), so
  // credentials and bodies never reach another server; 307 and 308 repeat the request, 301, 302
  // and 303 are followed by GET and HEAD only. Any other redirect ends the request with
  // `HttpArt::Umgeleitet`, naming the target's origin. 0 returns redirects as answers.
  int maxWeiterleitungen = 10;
  // Whose connections, TLS sessions, name lookups and extra CAs the client uses; it must outlive
  // the client. Empty: the process's own (`Verbund::prozess()`), so every client finds what
  // another set up.
  Verbund* verbund = nullptr;
};

// A client: a move-only handle on one libcurl transfer. Connections live in the client's
// `Verbund`, so consecutive requests to the same host reuse one, from this client or another.
//
// Not meant for use from several threads at once; concurrent calls of `senden` on one client
// are serialised. Use one client per task that sends.
class Klient {
 public:
  explicit Klient(KlientEinstellungen e = {});
  ~Klient();
  Klient(Klient&&) noexcept;
  Klient& operator=(Klient&&) noexcept;
  Klient(const Klient&) = delete;
  Klient& operator=(const Klient&) = delete;

  const KlientEinstellungen& einstellungen() const { return einstellungen_; }

  // Sends the request and reads the whole answer. Any HTTP status is an answer, not an error.
  // When `kontext` ends, the transfer stops at once and the error `ist` the Kontext's error.
  Result<Antwort> senden(const Anfrage& anfrage, const Kontext& kontext = {});

 private:
  struct Griff;
  KlientEinstellungen einstellungen_;
  std::unique_ptr<std::mutex> mu_;  // guards griff_ during a transfer
  std::unique_ptr<Griff> griff_;
};

// Whether `anfrage` can be sent at all: an http or https address with a host, a method that is
// an HTTP token, header names that are tokens and no line breaks or NULs in header values.
// `senden` checks this itself; callers that must tell a bad address from a failed attempt
// check first.
Result<void> anfragePruefen(const Anfrage& anfrage);

// Whether `wert` can travel as a header value: no line break and no NUL, which would end the
// header early. `anfragePruefen` refuses a request with such a value; a value that is kept for
// later headers (an access token) is checked where it arrives, so it is never stored.
bool kopfwertSendbar(std::string_view wert);

// The address without its query, fragment and user part, for messages.
std::string adresseOhneGeheimnis(std::string_view url);

}  // namespace tavik::basis
