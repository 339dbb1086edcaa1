#include "anmeldung/internal/oauth.h"

#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <climits>

#include "basis/json.h"
#include "basis/nachladen.h"
#include "basis/url.h"

namespace tavik::anmeldung::internal {
namespace {

// The client's messages read "<METHOD> <address>: <reason>"; the reason alone is what the
// sign-in texts show.
basis::Error ohneAdresse(const basis::Error& e, const basis::Anfrage& a) {
  const std::string vorne = a.methode + " " + basis::adresseOhneGeheimnis(a.url) + ": ";
  const std::string& n = e.nachricht();
  if (!n.starts_with(vorne)) return e;
  return basis::Error::mitUrsache(n.substr(vorne.size()), e);
}

// A JSON text member: its value when it is a string, else empty. `gut` turns false for a
// member of another type than string or null (OAuth's answers are decoded strictly).
std::string textFeld(const basis::Json& o, std::string_view name, bool& gut) {
  const basis::Json* f = basis::feldSuchen(o, name);
  if (f == nullptr || f->is_null()) return {};
  if (!f->is_string()) {
    gut = false;
    return {};
  }
  return f->get<std::string>();
}

// An extra member as Go's Token.Extra hands it over: only texts count.
std::string extraText(const basis::Json& o, std::string_view name) {
  auto it = o.find(std::string(name));
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

#define CRYPTO_FUNKTIONEN(X) X(digest, EVP_Digest) X(sha256, EVP_sha256)

struct CryptoApi {
  CRYPTO_FUNKTIONEN(TAVIK_NACHLADEN_FELD)
};

// libcrypto is opened when a login needs it, not at start; libcurl brings it into the process
// anyway when the first request is sent.
basis::Result<const CryptoApi*> crypto() {
  return basis::nachladen<CryptoApi>(TAVIK_CRYPTO_SONAME,
                                     [](const basis::Bibliothek& b, CryptoApi& api) {
                                       CRYPTO_FUNKTIONEN(TAVIK_NACHLADEN_LADEN)
                                       return basis::Result<void>{};
                                     });
}

void zufall(unsigned char* ziel, size_t n) {
  size_t da = 0;
  while (da < n) {
    ssize_t r = getrandom(ziel + da, n - da, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      // Without the kernel's generator no verifier can be made that others cannot guess.
      std::abort();
    }
    da += static_cast<size_t>(r);
  }
}

}  // namespace

std::expected<Rohantwort, Sendefehler> senden(const basis::Anfrage& anfrage,
                                              std::chrono::milliseconds zeitlimit, size_t grenze,
                                              const basis::Kontext& kontext) {
  if (auto ok = basis::anfragePruefen(anfrage); !ok) {
    return std::unexpected(Sendefehler{Ausfall::Ungueltig, ok.error()});
  }
  basis::Klient klient(basis::KlientEinstellungen{.zeitlimit = zeitlimit, .maxAntwort = grenze});
  auto antwort = klient.senden(anfrage, kontext);
  if (antwort) return Rohantwort{antwort->status, std::move(antwort->rumpf)};
  const auto* http = antwort.error().als<basis::HttpFehler>();
  if (http != nullptr && http->teilweise) {
    // The body passed the bound: what was read is the answer, cut as a bounded reader cuts it.
    if (http->art == basis::HttpArt::ZuGross) {
      return Rohantwort{http->teilweise->status, std::move(http->teilweise->rumpf)};
    }
    return std::unexpected(Sendefehler{Ausfall::Lesen, ohneAdresse(antwort.error(), anfrage)});
  }
  if (http != nullptr && http->art == basis::HttpArt::Ungueltig) {
    return std::unexpected(Sendefehler{Ausfall::Ungueltig, antwort.error()});
  }
  return std::unexpected(Sendefehler{Ausfall::Transport, ohneAdresse(antwort.error(), anfrage)});
}

basis::Anfrage formAnfrage(const std::string& url, const Felder& felder, std::string& halter,
                           bool jsonErwartet) {
  halter = basis::formKodieren(felder);
  basis::Anfrage a{.methode = "POST", .url = url};
  a.kopfzeilen.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  if (jsonErwartet) a.kopfzeilen.emplace_back("Accept", "application/json");
  a.rumpf = halter;
  return a;
}

std::optional<TokenAntwort> tokenAus(std::string_view rumpf) {
  auto wert = basis::jsonLesen(rumpf);
  if (!wert || !wert->is_object()) return std::nullopt;
  bool gut = true;
  TokenAntwort t;
  t.zugang = textFeld(*wert, "access_token", gut);
  t.erneuerung = textFeld(*wert, "refresh_token", gut);
  (void)textFeld(*wert, "token_type", gut);
  if (const basis::Json* f = basis::feldSuchen(*wert, "expires_in"); f && !f->is_null()) {
    // Whole seconds only; a larger number than 2^31-1 is taken as that many, so the expiry
    // stays a date that can be stored.
    if (!f->is_number_integer()) return std::nullopt;
    int64_t s = 0;
    if (f->is_number_unsigned()) {
      uint64_t u = f->get<uint64_t>();
      s = u > static_cast<uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int64_t>(u);
    } else {
      s = std::min<int64_t>(f->get<int64_t>(), INT32_MAX);
    }
    if (s > 0) t.sekunden = s;
  }
  if (!gut) return std::nullopt;
  t.konto = extraText(*wert, "tenant");
  t.email = extraText(*wert, "email");
  t.geraet = extraText(*wert, "device");
  return t;
}

std::expected<TokenAntwort, TokenFehler> tokenAnfrage(const std::string& url, const Felder& felder,
                                                      std::chrono::milliseconds zeitlimit,
                                                      const basis::Kontext& kontext) {
  std::string form;
  basis::Anfrage a = formAnfrage(url, felder, form, false);
  auto antwort = senden(a, zeitlimit, kAntwortGrenze, kontext);
  if (!antwort) {
    if (antwort.error().art == Ausfall::Transport) {
      return std::unexpected(TokenFehler{TokenArt::Transport, {}, antwort.error().grund});
    }
    return std::unexpected(TokenFehler{TokenArt::Unerwartet});
  }
  if (antwort->status < 200 || antwort->status > 299) {
    OAuthFehler f{antwort->status, {}, antwort->rumpf};
    if (auto w = basis::jsonLesen(antwort->rumpf); w && w->is_object()) {
      bool gut = true;
      f.code = textFeld(*w, "error", gut);
    }
    return std::unexpected(TokenFehler{TokenArt::OAuth, std::move(f)});
  }
  auto token = tokenAus(antwort->rumpf);
  if (!token) return std::unexpected(TokenFehler{TokenArt::Unerwartet});
  return std::move(*token);
}

std::string base64url(std::string_view daten) {
  static constexpr char kZeichen[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string aus;
  aus.reserve((daten.size() * 4 + 2) / 3);
  size_t i = 0;
  auto b = [&](size_t k) { return static_cast<unsigned char>(daten[k]); };
  for (; i + 2 < daten.size(); i += 3) {
    uint32_t v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    aus += kZeichen[(v >> 18) & 63];
    aus += kZeichen[(v >> 12) & 63];
    aus += kZeichen[(v >> 6) & 63];
    aus += kZeichen[v & 63];
  }
  if (i + 1 == daten.size()) {
    uint32_t v = b(i) << 16;
    aus += kZeichen[(v >> 18) & 63];
    aus += kZeichen[(v >> 12) & 63];
  } else if (i + 2 == daten.size()) {
    uint32_t v = (b(i) << 16) | (b(i + 1) << 8);
    aus += kZeichen[(v >> 18) & 63];
    aus += kZeichen[(v >> 12) & 63];
    aus += kZeichen[(v >> 6) & 63];
  }
  return aus;
}

basis::Result<Pkce> pkceNeu() {
  auto c = crypto();
  if (!c) return basis::fehlschlag(c.error());
  unsigned char roh[32];
  zufall(roh, sizeof roh);
  Pkce p;
  p.verifier = base64url(std::string_view(reinterpret_cast<char*>(roh), sizeof roh));
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if ((*c)->digest(p.verifier.data(), p.verifier.size(), d, &n, (*c)->sha256(), nullptr) != 1) {
    return basis::fehlschlag("SHA-256 nicht berechnet");
  }
  p.challenge = base64url(std::string_view(reinterpret_cast<char*>(d), n));
  return p;
}

}  // namespace tavik::anmeldung::internal
