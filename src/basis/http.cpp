#include "basis/http.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "basis/nachladen.h"
#include "basis/quote.h"
#include "basis/text.h"
#include "basis/verbund.h"

namespace tavik::basis {

namespace {

using std::chrono::milliseconds;

// clang-format off
// The libcurl functions this client uses, from the library opened on the first request.
#define TAVIK_CURL_FUNKTIONEN(X)                   \
  X(global_init, curl_global_init)                 \
  X(url, curl_url)                                 \
  X(url_set, curl_url_set)                         \
  X(url_get, curl_url_get)                         \
  X(url_cleanup, curl_url_cleanup)                 \
  X(free, curl_free)                               \
  X(easy_init, curl_easy_init)                     \
  X(easy_cleanup, curl_easy_cleanup)               \
  X(easy_reset, curl_easy_reset)                   \
  X(easy_setopt, curl_easy_setopt)                 \
  X(easy_getinfo, curl_easy_getinfo)               \
  X(easy_strerror, curl_easy_strerror)             \
  X(slist_append, curl_slist_append)               \
  X(slist_free_all, curl_slist_free_all)           \
  X(multi_init, curl_multi_init)                   \
  X(multi_cleanup, curl_multi_cleanup)             \
  X(multi_add_handle, curl_multi_add_handle)       \
  X(multi_remove_handle, curl_multi_remove_handle) \
  X(multi_perform, curl_multi_perform)             \
  X(multi_poll, curl_multi_poll)                   \
  X(multi_wakeup, curl_multi_wakeup)               \
  X(multi_info_read, curl_multi_info_read)         \
  X(multi_strerror, curl_multi_strerror)
// clang-format on

struct CurlApi {
  TAVIK_CURL_FUNKTIONEN(TAVIK_NACHLADEN_FELD)
};

Result<const CurlApi*> curlApi() {
  return nachladen<CurlApi>(TAVIK_CURL_SONAME, [](const Bibliothek& b, CurlApi& api) {
    TAVIK_CURL_FUNKTIONEN(TAVIK_NACHLADEN_LADEN)
    api.global_init(CURL_GLOBAL_DEFAULT);
    return Result<void>{};
  });
}

char klein(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool istToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

std::string_view ohneRand(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// A parsed address, owned; empty when the text is not an absolute address.
struct Url {
  const CurlApi* c = nullptr;
  CURLU* h = nullptr;
  explicit Url(std::string_view text) {
    auto api = curlApi();
    if (!api) return;
    c = *api;
    h = c->url();
    if (h == nullptr) return;
    if (c->url_set(h, CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) {
      c->url_cleanup(h);
      h = nullptr;
    }
  }
  ~Url() {
    if (h != nullptr) c->url_cleanup(h);
  }
  Url(const Url&) = delete;
  Url& operator=(const Url&) = delete;

  std::string teil(CURLUPart p, unsigned int flags = 0) const {
    char* s = nullptr;
    if (h == nullptr || c->url_get(h, p, &s, flags) != CURLUE_OK) return {};
    std::string r = s;
    c->free(s);
    return r;
  }
};

// The origin of an address, "scheme://host:port" in lower case with the scheme's port when none
// is given; empty when the address does not parse. Only the same origin sees our credentials.
std::string herkunft(std::string_view url) {
  Url u(url);
  std::string schema = u.teil(CURLUPART_SCHEME), host = u.teil(CURLUPART_HOST);
  if (schema.empty() || host.empty()) return {};
  std::string h = schema + "://" + host + ":" + u.teil(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  std::transform(h.begin(), h.end(), h.begin(), klein);
  return h;
}

std::string zeitText(milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{} s", d.count() / 1000);
  return fmt::format("{} ms", d.count());
}

Error fehler(HttpArt art, std::string text) {
  return Error::mitWert(std::move(text), HttpFehler{art});
}

Verbund& verbundVon(const KlientEinstellungen& e) {
  return e.verbund != nullptr ? *e.verbund : Verbund::prozess();
}

bool hatImmerRumpf(std::string_view methode) {
  return methode == "POST" || methode == "PUT" || methode == "PATCH";
}

struct Kopfliste {
  const CurlApi& c;
  curl_slist* l = nullptr;
  ~Kopfliste() { c.slist_free_all(l); }
  void dazu(const std::string& zeile) { l = c.slist_append(l, zeile.c_str()); }
};

bool hatKopf(const Kopfzeilen& k, std::string_view name) {
  return std::any_of(k.begin(), k.end(),
                     [&](const auto& p) { return gleichOhneFall(p.first, name); });
}

// How one transfer on the multi interface ended.
struct Lauf {
  bool abgebrochen = false;  // the Kontext ended while the transfer ran
  CURLMcode mc = CURLM_OK;
  CURLcode ergebnis = CURLE_OK;
};

}  // namespace

std::optional<std::string_view> Antwort::kopf(std::string_view name) const {
  for (const auto& [n, w] : kopfzeilen) {
    if (gleichOhneFall(n, name)) return std::string_view(w);
  }
  return std::nullopt;
}

std::string adresseOhneGeheimnis(std::string_view url) {
  Url u(url);
  if (u.h != nullptr) {
    for (CURLUPart p : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_QUERY,
                        CURLUPART_FRAGMENT}) {
      u.c->url_set(u.h, p, nullptr, 0);
    }
    std::string r = u.teil(CURLUPART_URL);
    if (!r.empty()) return r;
  }
  // Not parseable: keep what cannot be a secret, the part before any user, query or fragment.
  std::string_view s = url.substr(0, std::min(url.find_first_of("?#"), url.size()));
  size_t schema = s.find("://");
  size_t start = schema == std::string_view::npos ? 0 : schema + 3;
  size_t at = s.find('@', start);
  if (at != std::string_view::npos && s.find('/', start) > at) {
    return std::string(s.substr(0, start)) + std::string(s.substr(at + 1));
  }
  return std::string(s);
}

bool kopfwertSendbar(std::string_view wert) {
  return wert.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

Result<void> anfragePruefen(const Anfrage& a) {
  if (!istToken(a.methode)) {
    return fehlschlag(fehler(HttpArt::Ungueltig, "ungültige Methode " + quote(a.methode)));
  }
  if (auto api = curlApi(); !api)
    return fehlschlag(fehler(HttpArt::Sonstiges, api.error().nachricht()));
  Url u(a.url);
  std::string schema = u.teil(CURLUPART_SCHEME);
  std::transform(schema.begin(), schema.end(), schema.begin(), klein);
  if (u.h == nullptr || (schema != "http" && schema != "https") || u.teil(CURLUPART_HOST).empty()) {
    return fehlschlag(fehler(HttpArt::Ungueltig,
                             fmt::format("ungültige Adresse {}", adresseOhneGeheimnis(a.url))));
  }
  for (const auto& [name, wert] : a.kopfzeilen) {
    if (!istToken(name) || !kopfwertSendbar(wert)) {
      return fehlschlag(
          fehler(HttpArt::Ungueltig, "ungültige Kopfzeile " + (istToken(name) ? name : "(Name)")));
    }
  }
  return {};
}

struct Klient::Griff {
  const CurlApi* c = nullptr;
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  char fehlerText[CURL_ERROR_SIZE] = {};

  // State of the transfer in flight, reached from the callbacks.
  Antwort* antwort = nullptr;
  size_t max = 0;
  bool zuGross = false;
  bool kopfFertig = false;  // the empty line that ends the answer's header section arrived

  Griff() = default;
  ~Griff() {
    if (easy != nullptr) c->easy_cleanup(easy);
    if (multi != nullptr) c->multi_cleanup(multi);
  }
  // The handles are made on the first request, so a client costs nothing until it sends.
  Result<void> bereit() {
    if (easy != nullptr && multi != nullptr) return {};
    auto api = curlApi();
    if (!api) return fehlschlag(fehler(HttpArt::Sonstiges, api.error().nachricht()));
    c = *api;
    if (easy == nullptr) easy = c->easy_init();
    if (multi == nullptr) multi = c->multi_init();
    if (easy == nullptr || multi == nullptr) {
      return fehlschlag(fehler(HttpArt::Sonstiges, "libcurl konnte nicht starten"));
    }
    return {};
  }
  Griff(const Griff&) = delete;
  Griff& operator=(const Griff&) = delete;

  // The steps of one request of `senden`, one hop of a redirect chain each time.
  // Building it: options, method and body, headers; `kopf` must live until the transfer ends,
  // and the body goes to `ziel` up to `maxRumpf` bytes.
  void einrichten(const Anfrage& a, milliseconds rest, size_t maxRumpf, Antwort& ziel,
                  Kopfliste& kopf);
  // Sending it and reading the answer until it is complete, fails or the Kontext ends.
  Lauf uebertragen(const Kontext& kontext);
  // What the transfer amounts to: the answer's status in `a`, or the error that names the limit
  // it met (time-out, size, a cut header, the Kontext's end).
  Result<void> auswerten(const Lauf& lauf, Antwort& a, const std::string& ort,
                         const Kontext& kontext, milliseconds zeitlimit);
  // The target of the answer's Location header, resolved against the request's address.
  std::optional<std::string> umleitungsZiel() const;

  static size_t rumpfRein(char* daten, size_t groesse, size_t anzahl, void* selbst) {
    auto* g = static_cast<Griff*>(selbst);
    size_t n = groesse * anzahl;
    if (g->antwort->rumpf.size() + n > g->max) {
      g->zuGross = true;
      return 0;  // makes curl stop with CURLE_WRITE_ERROR
    }
    g->antwort->rumpf.append(daten, n);
    return n;
  }

  static size_t kopfRein(char* daten, size_t groesse, size_t anzahl, void* selbst) {
    auto* g = static_cast<Griff*>(selbst);
    size_t n = groesse * anzahl;
    std::string_view zeile(daten, n);
    if (zeile.starts_with("HTTP/")) {
      // A new answer begins (after "100 Continue" or a proxy's CONNECT answer).
      g->antwort->kopfzeilen.clear();
      g->kopfFertig = false;
      return n;
    }
    if (zeile == "\r\n" || zeile == "\n") {
      g->kopfFertig = true;
      return n;
    }
    size_t doppelpunkt = zeile.find(':');
    if (doppelpunkt == std::string_view::npos) return n;
    g->antwort->kopfzeilen.emplace_back(std::string(ohneRand(zeile.substr(0, doppelpunkt))),
                                        std::string(ohneRand(zeile.substr(doppelpunkt + 1))));
    return n;
  }
};

Klient::Klient(KlientEinstellungen e)
    : einstellungen_(e), mu_(std::make_unique<std::mutex>()), griff_(std::make_unique<Griff>()) {}
Klient::~Klient() = default;
Klient::Klient(Klient&&) noexcept = default;
Klient& Klient::operator=(Klient&&) noexcept = default;

namespace {

HttpArt artVon(CURLcode c, long osFehler) {
  switch (c) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpArt::Zeitlimit;
    case CURLE_COULDNT_CONNECT:
      return osFehler == ECONNREFUSED ? HttpArt::Abgelehnt : HttpArt::Unerreichbar;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return HttpArt::Unerreichbar;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED:
      return HttpArt::Tls;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return HttpArt::Abgerissen;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return HttpArt::Ungueltig;
    default:
      return HttpArt::Sonstiges;
  }
}

std::string grundText(const CurlApi& api, HttpArt art, CURLcode c, const char* fehlerText,
                      milliseconds zeitlimit, size_t max) {
  std::string curl = fehlerText[0] != '\0' ? fehlerText : api.easy_strerror(c);
  switch (art) {
    case HttpArt::Zeitlimit:
      return fmt::format("keine vollständige Antwort innerhalb von {}", zeitText(zeitlimit));
    case HttpArt::Abgelehnt:
      return "Verbindung abgelehnt";
    case HttpArt::Unerreichbar:
      return fmt::format("nicht erreichbar ({})", api.easy_strerror(c));
    case HttpArt::Tls:
      return fmt::format("TLS fehlgeschlagen ({})", curl);
    case HttpArt::Abgerissen:
      return fmt::format("Verbindung abgerissen ({})", api.easy_strerror(c));
    case HttpArt::ZuGross:
      return fmt::format("Antwort größer als {} Bytes", max);
    default:
      return curl;
  }
}

Error abbruchFehler(const std::string& ort, const Kontext& kontext) {
  return Error::mitWertUndUrsache(ort + ": " + kontext.fehler()->nachricht(),
                                  HttpFehler{HttpArt::Abgebrochen}, *kontext.fehler());
}

// The limits on following redirects: how many, and only within the first request's origin.
struct Weiterleitungen {
  int max = 0;
  std::string ersteHerkunft;

  // The request to send after an answer with `status` that names `ziel` as its target; nothing
  // when that answer is the last one; an error when the redirect is not followed.
  Result<std::optional<Anfrage>> naechste(const Anfrage& akt, long status,
                                          const std::optional<std::string>& ziel, int bisher,
                                          const std::string& ort) const {
    const bool umleitung =
        status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    if (!umleitung || !ziel || max <= 0) return std::nullopt;
    if (bisher >= max) {
      return fehlschlag(
          fehler(HttpArt::Sonstiges, fmt::format("{}: mehr als {} Weiterleitungen", ort, max)));
    }

    // The token, the justification and a body with secret values go only where the caller sent
    // them: another scheme, host or port is another server, whatever its name looks like.
    const std::string zielHerkunft = herkunft(*ziel);
    if (zielHerkunft.empty() || zielHerkunft != ersteHerkunft) {
      return fehlschlag(fehler(
          HttpArt::Umgeleitet,
          fmt::format("{}: die Antwort {} leitet zu einem anderen Server weiter ({}); dem folgt "
                      "der Klient nicht, damit Schlüssel und Daten nur an {} gehen",
                      ort, status,
                      zielHerkunft.empty() ? adresseOhneGeheimnis(*ziel) : zielHerkunft,
                      ersteHerkunft)));
    }
    // 301, 302 and 303 make a browser repeat the request as GET without its body: for a
    // request that writes, that is a different request, and its answer no success.
    const bool wirdGet = status == 301 || status == 302 || status == 303;
    if (wirdGet && akt.methode != "GET" && akt.methode != "HEAD") {
      return fehlschlag(fehler(
          HttpArt::Umgeleitet,
          fmt::format("{}: die Antwort {} leitet nach {} weiter, wo aus {} ein GET würde; dem "
                      "folgt der Klient nicht",
                      ort, status, adresseOhneGeheimnis(*ziel), akt.methode)));
    }
    Anfrage weiter = akt;
    weiter.url = *ziel;
    if (wirdGet && weiter.methode == "GET") weiter.rumpf = {};
    if (auto ok = anfragePruefen(weiter); !ok) {
      return fehlschlag(Error::mitPrefix(ort + ": Weiterleitung", ok.error()));
    }
    return weiter;
  }
};

}  // namespace

void Klient::Griff::einrichten(const Anfrage& a, milliseconds rest, size_t maxRumpf, Antwort& ziel,
                               Kopfliste& kopf) {
  c->easy_reset(easy);
  fehlerText[0] = '\0';
  antwort = &ziel;
  max = maxRumpf;
  zuGross = false;
  kopfFertig = false;

  c->easy_setopt(easy, CURLOPT_URL, a.url.c_str());
  c->easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  c->easy_setopt(easy, CURLOPT_ERRORBUFFER, fehlerText);
  c->easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  c->easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  c->easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(rest.count()));
  c->easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  c->easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  c->easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  c->easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Griff::rumpfRein);
  c->easy_setopt(easy, CURLOPT_WRITEDATA, this);
  c->easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Griff::kopfRein);
  c->easy_setopt(easy, CURLOPT_HEADERDATA, this);

  const bool mitRumpf = hatImmerRumpf(a.methode) || !a.rumpf.empty();
  if (a.methode == "HEAD") {
    c->easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (mitRumpf) {
    c->easy_setopt(easy, CURLOPT_POSTFIELDS, a.rumpf.data());
    c->easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(a.rumpf.size()));
    if (a.methode != "POST") c->easy_setopt(easy, CURLOPT_CUSTOMREQUEST, a.methode.c_str());
  } else if (a.methode == "GET") {
    c->easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    c->easy_setopt(easy, CURLOPT_CUSTOMREQUEST, a.methode.c_str());
  }

  for (const auto& [name, wert] : a.kopfzeilen) {
    // curl's syntax for a header with an empty value is "Name;".
    kopf.dazu(wert.empty() ? name + ";" : name + ": " + wert);
  }
  // Only what the caller asks for is sent: no "Accept: */*", no form content type for a body,
  // and no "Expect: 100-continue", which stalls uploads on servers that never answer it.
  if (!hatKopf(a.kopfzeilen, "Accept")) kopf.dazu("Accept:");
  if (mitRumpf && !hatKopf(a.kopfzeilen, "Content-Type")) kopf.dazu("Content-Type:");
  if (!hatKopf(a.kopfzeilen, "Expect")) kopf.dazu("Expect:");
  c->easy_setopt(easy, CURLOPT_HTTPHEADER, kopf.l);
}

Lauf Klient::Griff::uebertragen(const Kontext& kontext) {
  // The transfer runs on the multi interface, so that the end of the Kontext can wake the
  // wait at once instead of being noticed at the next progress tick.
  Lauf lauf;
  c->multi_add_handle(multi, easy);
  uint64_t meldung = kontext.beiEnde([m = multi, api = c] { api->multi_wakeup(m); });
  for (;;) {
    int laufend = 0;
    lauf.mc = c->multi_perform(multi, &laufend);
    if (lauf.mc != CURLM_OK || laufend == 0) break;
    if (kontext.beendet()) {
      lauf.abgebrochen = true;
      break;
    }
    lauf.mc = c->multi_poll(multi, nullptr, 0, 1000, nullptr);
    if (lauf.mc != CURLM_OK) break;
  }
  kontext.abmelden(meldung);
  int offen = 0;
  while (CURLMsg* msg = c->multi_info_read(multi, &offen)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) lauf.ergebnis = msg->data.result;
  }
  c->multi_remove_handle(multi, easy);
  antwort = nullptr;
  return lauf;
}

Result<void> Klient::Griff::auswerten(const Lauf& lauf, Antwort& a, const std::string& ort,
                                      const Kontext& kontext, milliseconds zeitlimit) {
  if (lauf.abgebrochen) return fehlschlag(abbruchFehler(ort, kontext));
  if (lauf.mc != CURLM_OK) {
    return fehlschlag(fehler(HttpArt::Sonstiges, ort + ": " + c->multi_strerror(lauf.mc)));
  }
  long osFehler = 0;
  c->easy_getinfo(easy, CURLINFO_OS_ERRNO, &osFehler);
  HttpArt art = zuGross ? HttpArt::ZuGross : artVon(lauf.ergebnis, osFehler);
  long status = 0;
  c->easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  if (!kopfFertig && (lauf.ergebnis == CURLE_OK || (status > 0 && art == HttpArt::Abgerissen))) {
    // curl takes a header cut off by the end of the connection for a whole answer; without its
    // end the status line says nothing about what the server did, so it is no answer at all.
    return fehlschlag(
        fehler(HttpArt::Abgerissen,
               ort + ": Verbindung abgerissen (die Kopfzeilen der Antwort brechen ab)"));
  }
  if (lauf.ergebnis != CURLE_OK) {
    HttpFehler f{art};
    if (status > 0 && kopfFertig) {
      a.status = static_cast<int>(status);
      f.teilweise = std::move(a);
    }
    return fehlschlag(Error::mitWert(
        ort + ": " + grundText(*c, art, lauf.ergebnis, fehlerText, zeitlimit, max), std::move(f)));
  }
  a.status = static_cast<int>(status);
  return {};
}

std::optional<std::string> Klient::Griff::umleitungsZiel() const {
  char* ziel = nullptr;
  c->easy_getinfo(easy, CURLINFO_REDIRECT_URL, &ziel);
  if (ziel == nullptr) return std::nullopt;
  return std::string(ziel);
}

Result<Antwort> Klient::senden(const Anfrage& anfrage, const Kontext& kontext) {
  if (auto ok = anfragePruefen(anfrage); !ok) return fehlschlag(ok.error());
  if (!griff_) return fehlschlag(fehler(HttpArt::Sonstiges, "HTTP-Klient wurde verschoben"));
  std::lock_guard<std::mutex> sperre(*mu_);
  Griff& g = *griff_;
  if (auto ok = g.bereit(); !ok) return fehlschlag(ok.error());

  // One time-out covers every redirect: the deadline is set once, each hop gets what is left.
  const milliseconds zeitlimit = anfrage.zeitlimit.value_or(einstellungen_.zeitlimit);
  const auto frist = Uhr::now() + zeitlimit;
  const Weiterleitungen weiterleitungen{einstellungen_.maxWeiterleitungen, herkunft(anfrage.url)};
  Anfrage akt = anfrage;

  for (int weiter = 0;; ++weiter) {
    const std::string ort = akt.methode + " " + adresseOhneGeheimnis(akt.url);
    if (kontext.beendet()) return fehlschlag(abbruchFehler(ort, kontext));
    auto rest = std::chrono::duration_cast<milliseconds>(frist - Uhr::now());
    if (rest.count() <= 0) {
      return fehlschlag(fehler(
          HttpArt::Zeitlimit,
          ort + ": " +
              grundText(*g.c, HttpArt::Zeitlimit, CURLE_OPERATION_TIMEDOUT, "", zeitlimit, 0)));
    }

    Antwort antwort;
    Kopfliste kopf{*g.c};
    g.einrichten(akt, rest, einstellungen_.maxAntwort, antwort, kopf);
    auto verbunden = verbundVon(einstellungen_).anschliessen(g.easy);
    if (!verbunden) return fehlschlag(Error::mitPrefix(ort, verbunden.error()));
    if (auto ok = g.auswerten(g.uebertragen(kontext), antwort, ort, kontext, zeitlimit); !ok) {
      return fehlschlag(ok.error());
    }

    auto naechste = weiterleitungen.naechste(akt, antwort.status, g.umleitungsZiel(), weiter, ort);
    if (!naechste) return fehlschlag(naechste.error());
    if (!*naechste) return antwort;
    akt = std::move(**naechste);
  }
}

}  // namespace tavik::basis
