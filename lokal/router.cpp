/*
 * Serves each HTTP request against the shared platform state held in p_. It splits the path into
 * percent-decoded segments, takes the platform mutex p_.mu, and may first play a configured fault.
 * It then matches the first registered route with the same target, segment count and method, and
 * checks loopback, bearer key or access token, the reason header and connection rights. Finally it
 * runs the handler and appends a log entry. anhalten and delayed faults share haltMu_, haltCv_ and
 * angehalten_, so that stopping ends any pending delay at once.
 */
#include "lokal/router.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "basis/quote.h"
#include "lokal/familien.h"

namespace tavik::lokal {

namespace {

// Maximum number of log entries kept; aufzeichnen drops the oldest beyond it.
constexpr size_t kProtokollGrenze = 1000;

// Splits on every '/' and keeps empty pieces, so "/v1/apps" gives "", "v1", "apps" and "/v1/"
// gives "", "v1", "". Route patterns and request paths are split the same way, which makes a
// trailing slash change the segment count.
std::vector<std::string> musterTeile(std::string_view muster) {
  std::vector<std::string> t;
  size_t pos = 0;
  while (true) {
    size_t s = muster.find('/', pos);
    // With s at npos the length is npos, so substr takes the rest of the text.
    t.emplace_back(muster.substr(pos, s == std::string_view::npos ? s : s - pos));
    if (s == std::string_view::npos) break;
    pos = s + 1;
  }
  return t;
}

// Exact text comparison: only these three spellings count as loopback, and other 127.x addresses
// do not.
bool loopback(const std::string& adresse) {
  return adresse == "127.0.0.1" || adresse == "::1" || adresse == "::ffff:127.0.0.1";
}

// Sizes are compared first, so only the length can leak through timing. CRYPTO_memcmp's running
// time does not depend on where the bytes differ.
bool gleichKonstant(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// A justification is one line of 3 to 200 characters without control characters.
bool begruendungGut(std::string_view text) {
  size_t zeichen = 0;
  for (size_t i = 0; i < text.size();) {
    auto [cp, n] = basis::utf8Dekodieren(text, i);
    // A lone byte ≥ 0x80 decoded as U+FFFD with length 1 is malformed UTF-8 and is rejected. A
    // real U+FFFD, three bytes long, passes.
    if (cp == 0xFFFD && n == 1 && static_cast<unsigned char>(text[i]) >= 0x80) return false;
    // Rejects C0 controls, DEL, C1 controls and the Unicode line and paragraph separators, which
    // keeps the text to one line. Characters are counted as code points, so "äöü" (6 bytes) counts
    // as 3 and is accepted.
    if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || cp == 0x2028 || cp == 0x2029) return false;
    i += n;
    ++zeichen;
  }
  return zeichen >= 3 && zeichen <= 200;
}

// Cuts the TCP connection of a request without an answer: the client sees the connection end
// before any byte. The socket is found by its address pair among the process's descriptors,
// since the HTTP library does not hand it to handlers.
void verbindungKappen(const httplib::Request& req) {
  // If the descriptor directory cannot be opened, nothing is cut and the caller still sends its
  // response.
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    int fd = std::atoi(e->d_name);
    // Skips the standard streams. atoi gives 0 for "." and "..", so those entries are skipped as
    // well.
    if (fd <= 2) continue;
    sockaddr_storage ort{}, gegen{};
    socklen_t l1 = sizeof ort, l2 = sizeof gegen;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&ort), &l1) != 0) continue;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&gegen), &l2) != 0) continue;
    // Only IPv4 sockets are matched; an IPv6 connection is not found here.
    if (ort.ss_family != AF_INET || gegen.ss_family != AF_INET) continue;
    auto* o = reinterpret_cast<sockaddr_in*>(&ort);
    auto* g = reinterpret_cast<sockaddr_in*>(&gegen);
    if (ntohs(o->sin_port) == req.local_port && ntohs(g->sin_port) == req.remote_port) {
      // A zero linger makes the later close discard unsent data and reset the connection. shutdown
      // ends both directions right away.
      linger l{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      shutdown(fd, SHUT_RDWR);
      break;
    }
  }
  closedir(d);
}

}  // namespace

// Splits on '&' and decodes each key and value. Empty pairs are skipped, a key without '=' gets
// "", and a pair that fails to decode is dropped. emplace keeps the first duplicate, so
// "a=1&&b&a=2" gives {a:"1", b:""}. An empty text gives an empty map.
std::map<std::string, std::string> formLesen(std::string_view text) {
  std::map<std::string, std::string> m;
  size_t pos = 0;
  while (pos <= text.size() && !text.empty()) {
    size_t und = text.find('&', pos);
    std::string_view paar = text.substr(pos, und == std::string_view::npos ? und : und - pos);
    if (!paar.empty()) {
      size_t gleich = paar.find('=');
      auto k = prozentDekodieren(paar.substr(0, gleich), true);
      auto v = gleich == std::string_view::npos ? std::optional<std::string>("")
                                                : prozentDekodieren(paar.substr(gleich + 1), true);
      if (k && v) m.emplace(*k, *v);
    }
    if (und == std::string_view::npos) break;
    pos = und + 1;
  }
  return m;
}

// Escapes the five characters that matter in HTML text and quoted attributes.
std::string html(std::string_view text) {
  std::string s;
  for (char c : text) {
    switch (c) {
      case '&':
        s += "&amp;";
        break;
      case '<':
        s += "&lt;";
        break;
      case '>':
        s += "&gt;";
        break;
      case '"':
        s += "&quot;";
        break;
      case '\'':
        s += "&#39;";
        break;
      default:
        s += c;
    }
  }
  return s;
}

// Names the caller for display: the key, an unknown connection, or the connection's device
// together with kEmail.
std::string Aufrufer::wer(const Plattform& p) const {
  if (schluessel) return "Schlüssel";
  auto it = p.verbindungen.find(verbindung);
  if (it == p.verbindungen.end()) return "Verbindung";
  return fmt::format("{} ({})", it->second.geraet, kEmail);
}

void Aufruf::json(int status, const Json& wert) {
  res.status = status;
  // With the charset named, the HTTP library leaves the answer uncompressed: for a client that
  // accepts brotli it would otherwise compress at its highest quality, which on loopback costs
  // far more than it saves (about 100 ms for a 10 KB log answer).
  res.set_content(basis::jsonText(wert), "application/json; charset=utf-8");
}

// A non-object extra is ignored. The keys code, message and case overwrite any same-named keys in
// extra.
void Aufruf::ablehnen(int status, std::string_view code, std::string message, const Json& extra) {
  Json r = extra.is_object() ? extra : Json::object();
  r["code"] = code;
  r["message"] = std::move(message);
  r["case"] = p.vorgang();
  json(status, r);
}

// On nullopt the 400 answer is already set, so the caller only has to return.
std::optional<Json> Aufruf::objekt() {
  if (req.body.empty()) {
    ablehnen(400, "TVK_INVALID_BODY", "Der Rumpf fehlt: erwartet wird ein JSON-Objekt.");
    return std::nullopt;
  }
  auto j = basis::jsonLesen(req.body);
  if (!j) {
    ablehnen(400, "TVK_INVALID_BODY",
             fmt::format("Der Rumpf ist kein gültiges JSON: {}.", j.error().nachricht()));
    return std::nullopt;
  }
  if (!j->is_object()) {
    ablehnen(400, "TVK_INVALID_BODY", "Der Rumpf muss ein JSON-Objekt sein.");
    return std::nullopt;
  }
  return std::move(*j);
}

// The first captured segment is the app slug. Finally deleted apps answer 404 as if absent, and
// apps pending deletion answer 409 unless auchVorgemerkt is set.
App* Aufruf::app(bool auchVorgemerkt) {
  App* a = p.app(teile.at(0));
  if (a == nullptr || a->endgueltig) {
    ablehnen(404, "TVK_APP_NOT_FOUND",
             fmt::format("Eine App «{}» gibt es in deinem Konto nicht.", teile.at(0)));
    return nullptr;
  }
  if (a->loeschung && !auchVorgemerkt) {
    ablehnen(409, "TVK_APP_DELETION_PENDING",
             fmt::format("Die App «{}» ist zum Löschen vorgemerkt und vom Netz; erst "
                         "`widerrufen: true` bringt sie zurück.",
                         a->slug));
    return nullptr;
  }
  return a;
}

// Null for key callers and for a connection id no longer present.
Verbindung* Aufruf::verbindung() {
  if (wer.schluessel) return nullptr;
  auto it = p.verbindungen.find(wer.verbindung);
  return it == p.verbindungen.end() ? nullptr : &it->second;
}

// Without a connection (key callers) everything is allowed. Otherwise lesen is always granted,
// verwalten needs verwalten, and loeschen needs both flags. An absent app set means all apps, and
// alleApps requires that absence. Failing that, a one-time grant may cover the request. Otherwise
// the need is recorded and a 403 with a need object is sent.
bool Aufruf::darf(Klasse k, const std::string& app, bool alleApps) {
  Verbindung* v = verbindung();
  if (v == nullptr) return true;
  const Rechte& r = v->rechte;
  bool klasseGut = k == Klasse::lesen || (k == Klasse::verwalten && r.verwalten) ||
                   (k == Klasse::loeschen && r.verwalten && r.loeschen);
  bool appGut = alleApps ? !r.apps.has_value() : (!r.apps || r.apps->count(app) > 0);
  if (klasseGut && appGut) return true;
  // A grant of class at least k in the enum's order also covers the request; an all-apps grant
  // covers any app.
  for (auto it = v->einmal.begin(); it != v->einmal.end(); ++it) {
    if (it->klasse >= k && (it->alleApps || (!alleApps && it->app == app))) {
      // A one-time grant is used up. Returning right after erase matters, because the iterator is
      // invalid afterwards.
      v->einmal.erase(it);
      return true;
    }
  }
  Freigabe bedarf{k, alleApps ? "" : app, alleApps};
  // gemeldet is a set, so repeating the same refused need records it once.
  v->gemeldet.insert(bedarf.schluessel());
  ablehnen(403, "TVK_CONNECTION_SCOPE",
           fmt::format("Diese Verbindung darf das nicht: {}.", bedarf.text()),
           {{"need",
             {{"class", klassenwort(k)},
              {"app", bedarf.app},
              {"all_apps", alleApps},
              {"pattern", ""},
              {"text", bedarf.text()}}}});
  return false;
}

// Routes keep insertion order, and bedienen takes the first match. Where a literal and a "{}"
// pattern could match the same path, the one added first wins.
void Router::add(Ziel ziel, std::string methode, std::string_view muster, RoutenArt art,
                 Handler h) {
  routen_.push_back({ziel, std::move(methode), musterTeile(muster), art, std::move(h)});
}

// The flag stays set, so later delays also end immediately.
void Router::anhalten() {
  std::lock_guard l(haltMu_);
  angehalten_ = true;
  haltCv_.notify_all();
}

// Appends to p_.protokoll, so it must be called with p_.mu held. A reason header that fails to
// decode is logged as "".
void Router::aufzeichnen(Ziel ziel, const httplib::Request& req, const std::string& pfad,
                         int status, const Aufruf* a) {
  Protokolleintrag e;
  e.zeit = p_.uhr.jetzt();
  e.ziel = ziel == Ziel::steuerebene ? "steuerebene" : "objektspeicher";
  e.methode = req.method;
  e.pfad = pfad;
  e.aufruf = req.get_header_value("X-Tavik-Call-Id");
  e.begruendung = prozentDekodieren(req.get_header_value("X-Tavik-Reason"), true).value_or("");
  e.status = status;
  if (a != nullptr) {
    e.grant = a->grant;
    e.oauthFehler = a->oauthFehler;
  }
  if (p_.opt.protokoll) {
    std::string mehr;
    if (!e.grant.empty()) mehr += " grant_type=" + e.grant;
    if (!e.oauthFehler.empty()) mehr += " error=" + e.oauthFehler;
    std::fprintf(stderr, "tavik-lokal: %s %s %s %d%s\n", e.ziel.c_str(), e.methode.c_str(),
                 e.pfad.c_str(), status, mehr.c_str());
  }
  p_.protokoll.push_back(std::move(e));
  while (p_.protokoll.size() > kProtokollGrenze) p_.protokoll.pop_front();
}

// Plays the first fault in list order that matches target, path and method. A positive anzahl
// counts down and removes the fault at zero (2 fires twice); 0 never expires. Returns true when
// the response is final.
bool Router::stoerungSpielen(Ziel ziel, const httplib::Request& req, httplib::Response& res,
                             std::unique_lock<std::mutex>& sperre, const std::string& pfad) {
  std::string_view zielwort = ziel == Ziel::steuerebene ? "steuerebene" : "objektspeicher";
  for (auto it = p_.stoerungen.begin(); it != p_.stoerungen.end(); ++it) {
    if (!it->ziel.empty() && it->ziel != zielwort) continue;
    // genau requires the exact path; otherwise the fault's path is a prefix.
    if (it->genau ? pfad != it->pfad : !pfad.starts_with(it->pfad)) continue;
    if (!it->methode.empty() && it->methode != req.method) continue;
    // Copied before the erase below invalidates the iterator.
    Stoerung s = *it;
    if (it->anzahl > 0 && --it->anzahl == 0) p_.stoerungen.erase(it);
    if (s.art == "verzoegerung") {
      // The platform lock is released during the delay so other requests can proceed.
      sperre.unlock();
      {
        std::unique_lock l(haltMu_);
        haltCv_.wait_for(l, s.dauer, [&] { return angehalten_; });
      }
      sperre.lock();
      // After a delay the request is served normally, and it is logged by bedienen, not here.
      return false;
    }
    if (s.art == "abbruch") {
      verbindungKappen(req);
      res.status = 500;
    } else if (s.art == "gross") {
      grosseAntwort(res, s, p_.uhr.jetzt());
    } else if (s.art == "html502") {
      res.status = 502;
      res.set_content(
          "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n<h1>502 Bad "
          "Gateway</h1>\r\n</body>\r\n</html>\r\n",
          "text/html");
    } else {
      res.status = s.status;
      res.set_header("X-Tavik-Lokal-Stoerung", "1");
      if (s.rumpf.is_string())
        res.set_content(s.rumpf.get<std::string>(), "text/plain; charset=utf-8");
      else if (!s.rumpf.is_null())
        res.set_content(basis::jsonText(s.rumpf), "application/json");
    }
    // An aborted request is logged with status 0, since no answer reaches the client.
    aufzeichnen(ziel, req, pfad, s.art == "abbruch" ? 0 : res.status);
    return true;
  }
  return false;
}

void Router::bedienen(Ziel ziel, const httplib::Request& req, httplib::Response& res,
                      const httplib::ContentReader* rumpfLeser) {
  std::string_view target = req.target;
  size_t frage = target.find('?');
  std::string pfad(target.substr(0, frage));
  // A base address with a trailing slash gives "//v1/…"; the platform reads it as "/v1/…".
  while (pfad.starts_with("//")) pfad.erase(0, 1);
  Aufruf a(p_, req, res);
  a.ziel = ziel;
  a.rumpfLeser = rumpfLeser;
  if (frage != std::string_view::npos) a.abfrage = formLesen(target.substr(frage + 1));

  std::vector<std::string> teile;
  bool lesbar = true;
  // If any segment fails to decode, lesbar makes every route miss and the answer is 404.
  for (const std::string& t : musterTeile(pfad)) {
    auto d = prozentDekodieren(t, false);
    if (!d) lesbar = false;
    teile.push_back(d.value_or(""));
  }
  // Control requests under /_lokal/ skip faults and logging.
  bool steuerung = ziel == Ziel::steuerebene && pfad.starts_with("/_lokal/");

  // Held through matching, authentication and the handler, except for ohneSperre routes.
  std::unique_lock sperre(p_.mu);
  if (!steuerung && stoerungSpielen(ziel, req, res, sperre, pfad)) return;

  const Route* gefunden = nullptr;
  bool pfadBekannt = false;
  for (const Route& r : routen_) {
    // "{}" matches any non-empty segment; the captured values go to a.teile in order.
    if (!lesbar || r.ziel != ziel || r.muster.size() != teile.size()) continue;
    std::vector<std::string> fang;
    bool passt = true;
    for (size_t i = 0; i < teile.size() && passt; ++i) {
      if (r.muster[i] == "{}") {
        if (teile[i].empty()) passt = false;
        fang.push_back(teile[i]);
      } else if (r.muster[i] != teile[i]) {
        passt = false;
      }
    }
    if (!passt) continue;
    // A path that matches under another method turns a 404 into a 405.
    pfadBekannt = true;
    if (r.methode != req.method) continue;
    gefunden = &r;
    a.teile = std::move(fang);
    break;
  }
  // Every exit below runs this, so each non-control request is logged exactly once under the lock.
  auto ende = [&] {
    if (!steuerung) aufzeichnen(ziel, req, pfad, res.status, &a);
  };
  if (gefunden == nullptr) {
    if (pfadBekannt)
      a.ablehnen(405, "TVK_METHOD_NOT_ALLOWED",
                 fmt::format("{} gibt es für {} nicht.", req.method, pfad));
    else
      a.ablehnen(404, "TVK_PATH_UNKNOWN", fmt::format("Den Pfad {} kennt Tavik nicht.", pfad));
    return ende();
  }
  const RoutenArt& art = gefunden->art;
  if (art.schutz == Schutz::steuerung && !loopback(req.remote_addr)) {
    a.ablehnen(403, "TVK_FORBIDDEN", "Die Teststeuerung antwortet nur auf 127.0.0.1.");
    return ende();
  }
  if (art.schutz != Schutz::offen && art.schutz != Schutz::steuerung) {
    std::string kopf = req.get_header_value("Authorization");
    // The "Bearer " prefix is case-sensitive.
    std::string marke = kopf.starts_with("Bearer ") ? kopf.substr(7) : "";
    Zeitpunkt jetzt = p_.uhr.jetzt();
    // An empty configured key never matches, because of the size check and the explicit empty
    // test.
    if (!marke.empty() && !p_.opt.schluessel.empty() && gleichKonstant(marke, p_.opt.schluessel)) {
      a.wer.schluessel = true;
    } else if (auto z = p_.zugaenge.find(sha256Hex(marke));
               !marke.empty() && z != p_.zugaenge.end()) {
      auto v = p_.verbindungen.find(z->second.verbindung);
      // A connection lives while it was used within 90 days and created within 365; the token
      // itself also expires at bis. Created on day 0 and last used on day 300, it is still refused
      // from day 365 on.
      bool lebt = v != p_.verbindungen.end() &&
                  jetzt < v->second.zuletzt + std::chrono::hours(24 * 90) &&
                  jetzt < v->second.angelegt + std::chrono::hours(24 * 365);
      if (!lebt || jetzt >= z->second.bis) {
        a.ablehnen(401, "TVK_UNAUTHENTICATED",
                   "Das Zugangstoken ist abgelaufen oder die Verbindung gilt nicht mehr.");
        return ende();
      }
      // Each accepted use moves zuletzt forward, extending the 90-day window.
      v->second.zuletzt = jetzt;
      a.wer.verbindung = v->first;
    } else {
      a.ablehnen(401, "TVK_UNAUTHENTICATED", "Der Schlüssel fehlt oder gilt nicht.");
      return ende();
    }
  }
  if (art.begruendung) {
    auto b = prozentDekodieren(req.get_header_value("X-Tavik-Reason"), true);
    if (!b || !begruendungGut(*b)) {
      a.ablehnen(400, "TVK_REASON_INVALID",
                 "Die Begründung ist ungültig: eine Zeile, 3 bis 200 Zeichen, ohne Steuerzeichen.");
      return ende();
    }
  }
  if (art.app || art.schutz == Schutz::konto) {
    // Account routes check verwalten over all apps; app routes check against the first captured
    // segment.
    Klasse k = art.schutz == Schutz::loeschen    ? Klasse::loeschen
               : art.schutz == Schutz::verwalten ? Klasse::verwalten
               : art.schutz == Schutz::konto     ? Klasse::verwalten
                                                 : Klasse::lesen;
    bool gut = art.schutz == Schutz::konto ? a.darf(k, "", true) : a.darf(k, a.teile.at(0));
    if (!gut) return ende();
  }
  try {
    if (art.ohneSperre) {
      sperre.unlock();
      gefunden->h(a);
      // Relocked so that the logging in ende runs under the lock.
      sperre.lock();
    } else {
      gefunden->h(a);
    }
  } catch (const Json::exception& e) {
    // A field of the wrong JSON type in a body the endpoint reads directly.
    if (!sperre.owns_lock()) sperre.lock();
    a.ablehnen(400, "TVK_INVALID_BODY", fmt::format("Der Rumpf ist so nicht lesbar: {}", e.what()));
  }
  // -1 means the handler set no status, so 200 is used.
  if (res.status == -1) res.status = 200;
  ende();
}

}  // namespace tavik::lokal
