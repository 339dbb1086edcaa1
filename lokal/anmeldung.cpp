// Sign-in: the device authorization grant with PKCE, the token endpoint (device code and refresh
// token with rotation) and revocation, as OAuth 2.0 clients expect them.

#include <fmt/format.h>
#include <openssl/evp.h>

#include "lokal/familien.h"

namespace tavik::lokal {

namespace {

// Every endpoint answers any other client_id with invalid_client.
constexpr std::string_view kClient = "tavik-mcp";
// Lifetime of a device request; an expired request is also kept for this long again before geraet
// purges it.
constexpr auto kGeraeteDauer = std::chrono::seconds(600);
// How long after a rotation the old refresh token is still recognised as "just rotated".
constexpr auto kRotationsfenster = std::chrono::minutes(10);

// Records the error code on the call and writes an OAuth error body with no-store at status 400
// unless given. The body is built from `extra`, so error and error_description overwrite keys of
// the same name there.
void oauthFehler(Aufruf& a, std::string_view fehler, std::string beschreibung, int status = 400,
                 Json extra = Json::object()) {
  a.oauthFehler = fehler;
  extra["error"] = fehler;
  extra["error_description"] = std::move(beschreibung);
  a.res.set_header("Cache-Control", "no-store");
  a.json(status, extra);
}

std::string base64url(const unsigned char* d, size_t n) {
  // EVP_EncodeBlock writes 4 characters per 3 input bytes plus a terminating NUL, hence the extra
  // byte; the returned length excludes the NUL. For a 32-byte SHA-256 digest this gives 44
  // characters with one '=', which become 43 after the alphabet change and padding removal below.
  std::string s(4 * ((n + 2) / 3) + 1, '\0');
  int laenge = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(s.data()), d, static_cast<int>(n));
  s.resize(laenge);
  for (char& c : s) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!s.empty() && s.back() == '=') s.pop_back();
  return s;
}

// S256: BASE64URL(SHA256(verifier)) as RFC 7636 section 4.2 defines it.
std::string s256(std::string_view verifier) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(verifier.data(), verifier.size(), d, &n, EVP_sha256(), nullptr);
  return base64url(d, n);
}

// Hands out a fresh access and refresh token for a connection.
Json ausstellen(Plattform& p, const Verbindung& v) {
  // Only the SHA-256 hex of each token is stored as its key; the plain tokens exist only in the
  // response. The access entry holds the connection id and its expiry, and the refresh entry
  // starts neither replaced nor revoked.
  std::string zugang = "tlz_" + zufallsHex(32), erneuerung = "tle_" + zufallsHex(32);
  p.zugaenge[sha256Hex(zugang)] = {v.id, p.uhr.jetzt() + p.opt.zugangDauer};
  p.erneuerungen[sha256Hex(erneuerung)] = {v.id, std::nullopt, false};
  return {{"access_token", zugang},
          {"token_type", "Bearer"},
          {"expires_in", p.opt.zugangDauer.count()},
          {"refresh_token", erneuerung},
          {"tenant", kKonto},
          {"email", kEmail},
          {"device", v.geraet}};
}

// Checks client_id and PKCE before touching any state.
void geraet(Aufruf& a) {
  auto f = formLesen(a.req.body);
  if (f["client_id"] != kClient)
    return oauthFehler(a, "invalid_client", "client_id muss tavik-mcp sein");
  if (f["code_challenge"].empty() || f["code_challenge_method"] != "S256")
    return oauthFehler(a, "invalid_request", "PKCE mit code_challenge_method S256 ist Pflicht");
  Plattform& p = a.p;
  Zeitpunkt jetzt = p.uhr.jetzt();
  // Requests stay until 600 s after their expiry, so a late poll still finds them and gets
  // expired_token instead of invalid_grant.
  std::erase_if(p.geraete, [&](const auto& g) { return g.second.bis + kGeraeteDauer < jetzt; });
  Geraeteanfrage g;
  // Draws user codes until one differs from every request still kept.
  do {
    g.nutzercode = nutzercode();
  } while (std::any_of(p.geraete.begin(), p.geraete.end(),
                       [&](const auto& x) { return x.second.nutzercode == g.nutzercode; }));
  g.abgleich = abgleichnummer();
  g.challenge = f["code_challenge"];
  g.geraet = f["device_name"].empty() ? "Agent" : f["device_name"];
  g.projekt = f["project"].empty() ? "Projekt" : f["project"];
  g.client = f["client"];
  g.bis = jetzt + kGeraeteDauer;
  // The interval is copied per request, so slow_down raises it for this request only.
  g.intervall = p.opt.intervall;
  std::string geraetecode = zufallsHex(32);
  // The response is built from g's fields before g is moved into the map below.
  Json antwort = {{"device_code", geraetecode},
                  {"user_code", g.nutzercode},
                  {"verification_uri", p.adresse + "/verbinden"},
                  {"verification_uri_complete", p.adresse + "/verbinden?code=" + g.nutzercode},
                  {"expires_in", std::chrono::seconds(kGeraeteDauer).count()},
                  {"interval", g.intervall},
                  {"match_code", g.abgleich}};
  p.geraete[sha256Hex(geraetecode)] = std::move(g);
  a.res.set_header("Cache-Control", "no-store");
  a.json(200, antwort);
}

void geraetecodeEinloesen(Aufruf& a, std::map<std::string, std::string>& f) {
  Plattform& p = a.p;
  auto it = p.geraete.find(sha256Hex(f["device_code"]));
  // A request already redeemed counts as unknown, so a device code works once.
  if (f["device_code"].empty() || it == p.geraete.end() ||
      it->second.stand == Geraeteanfrage::Stand::abgeholt)
    return oauthFehler(a, "invalid_grant", "diesen Gerätecode gibt es nicht (mehr)");
  Geraeteanfrage& g = it->second;
  Zeitpunkt jetzt = p.uhr.jetzt();
  // Expiry is checked before the denied state, so an expired denied request reports expired_token.
  if (jetzt >= g.bis) return oauthFehler(a, "expired_token", "die Anfrage ist abgelaufen");
  if (g.stand == Geraeteanfrage::Stand::abgelehnt)
    return oauthFehler(a, "access_denied", "die Verbindung wurde abgelehnt");
  if (g.stand == Geraeteanfrage::Stand::offen) {
    // Polling faster than asked (with some slack for timer jitter) slows the client down, as
    // RFC 8628 section 3.5 has it.
    auto abstand = std::chrono::seconds(g.intervall) - milliseconds(500);
    bool zuFrueh = g.letzteAbfrage && jetzt - *g.letzteAbfrage < abstand;
    g.letzteAbfrage = jetzt;
    if (zuFrueh) {
      g.intervall += 5;
      return oauthFehler(a, "slow_down", "bitte seltener fragen");
    }
    return oauthFehler(a, "authorization_pending", "noch nicht bestätigt");
  }
  // The verifier is checked only after approval; a mismatch leaves the request approved, so a
  // later correct verifier can still redeem it.
  if (s256(f["code_verifier"]) != g.challenge)
    return oauthFehler(a, "invalid_grant", "code_verifier passt nicht zur code_challenge");
  Verbindung v;
  v.id = uuid();
  v.geraet = g.geraet;
  v.projekt = g.projekt;
  v.client = g.client;
  v.rechte = g.rechte;
  v.angelegt = v.zuletzt = jetzt;
  g.stand = Geraeteanfrage::Stand::abgeholt;
  Verbindung& neu = p.verbindungen[v.id] = std::move(v);
  a.res.set_header("Cache-Control", "no-store");
  a.json(200, ausstellen(p, neu));
}

void erneuern(Aufruf& a, std::map<std::string, std::string>& f) {
  Plattform& p = a.p;
  auto it = p.erneuerungen.find(sha256Hex(f["refresh_token"]));
  // Rejects an empty, unknown or revoked token, and one whose connection no longer exists.
  if (f["refresh_token"].empty() || it == p.erneuerungen.end() || it->second.gesperrt ||
      !p.verbindungen.count(it->second.verbindung))
    return oauthFehler(a, "invalid_grant", "dieses Erneuerungstoken gilt nicht mehr");
  Zeitpunkt jetzt = p.uhr.jetzt();
  Erneuerungsmarke& e = it->second;
  // A replaced token is rejected, but within 10 minutes of its replacement the error carries
  // tavik_grund "rotiert" so a client can tell a lost race from a dead token.
  if (e.ersetztAm) {
    if (jetzt - *e.ersetztAm < kRotationsfenster)
      return oauthFehler(a, "invalid_grant", "dieses Erneuerungstoken wurde eben ersetzt", 400,
                         {{"tavik_grund", "rotiert"}});
    return oauthFehler(a, "invalid_grant", "dieses Erneuerungstoken gilt nicht mehr");
  }
  Verbindung& v = p.verbindungen[e.verbindung];
  // A connection lapses 90 days after its last refresh or 365 days after creation, whichever comes
  // first, and is then removed.
  if (jetzt >= v.zuletzt + std::chrono::hours(24 * 90) ||
      jetzt >= v.angelegt + std::chrono::hours(24 * 365)) {
    p.verbindungEntfernen(v.id);
    return oauthFehler(a, "invalid_grant", "die Verbindung ist abgelaufen");
  }
  // The old token is marked as replaced rather than erased, so the rotation window can still
  // recognise it; refreshing also resets the idle limit.
  e.ersetztAm = jetzt;
  v.zuletzt = jetzt;
  a.res.set_header("Cache-Control", "no-store");
  a.json(200, ausstellen(p, v));
}

void token(Aufruf& a) {
  auto f = formLesen(a.req.body);
  if (f["client_id"] != kClient)
    return oauthFehler(a, "invalid_client", "client_id muss tavik-mcp sein");
  const std::string& art = f["grant_type"];
  // The log names the grant, cut short, and never the form's tokens.
  a.grant = art.substr(0, 64);
  if (art == "urn:ietf:params:oauth:grant-type:device_code") return geraetecodeEinloesen(a, f);
  if (art == "refresh_token") return erneuern(a, f);
  oauthFehler(a, "unsupported_grant_type", "grant_type ist device_code oder refresh_token");
}

void widerrufen(Aufruf& a) {
  auto f = formLesen(a.req.body);
  // A missing token is reported before the client_id check.
  if (f["token"].empty()) return oauthFehler(a, "invalid_request", "token fehlt");
  if (f["client_id"] != kClient)
    return oauthFehler(a, "invalid_client", "client_id muss tavik-mcp sein");
  Plattform& p = a.p;
  std::string h = sha256Hex(f["token"]);
  // Revoking the refresh token ends the whole connection; an access token ends only itself
  // (RFC 7009 section 2.1). Unknown tokens are answered the same, so nothing can be probed.
  if (auto e = p.erneuerungen.find(h); e != p.erneuerungen.end())
    p.verbindungEntfernen(e->second.verbindung);
  else
    p.zugaenge.erase(h);
  // Answers 200 with no body in every case past the checks, known token or not.
  a.res.status = 200;
}

}  // namespace

void anmeldungRouten(Router& r) {
  // All three endpoints are on the control plane with no protection, since they are used before a
  // client holds any token.
  RoutenArt offen{.schutz = Schutz::offen};
  r.add(Ziel::steuerebene, "POST", "/v1/oauth/device", offen, geraet);
  r.add(Ziel::steuerebene, "POST", "/v1/oauth/token", offen, token);
  r.add(Ziel::steuerebene, "POST", "/v1/oauth/revoke", offen, widerrufen);
}

}  // namespace tavik::lokal
