// How an app is reached: the claimed public name, the access-mode override, taking it off the
// net, and own domains whose state moves from missing DNS to active on the platform's clock.

#include <fmt/format.h>

#include "lokal/familien.h"

namespace tavik::lokal {

namespace {

// Public names are 3 to 30 characters of a–z, 0–9 and hyphens, with no hyphen at either end;
// my-app passes, while -app, ab and MyApp do not. Inner double hyphens pass.
bool nameGut(std::string_view n) {
  if (n.size() < 3 || n.size() > 30 || n.front() == '-' || n.back() == '-') return false;
  return std::all_of(n.begin(), n.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// Lowercases and drops one trailing dot, then refuses empty, over 253 characters or ending in the
// text localhost. Each dot-separated label must be 1 to 63 of a–z, 0–9 and hyphens, with no hyphen
// at its ends. At least two labels are needed, and the last must be letters only.
// Shop.Example.COM. becomes shop.example.com; a..b fails on its empty label and example.123 on its
// last.
std::optional<std::string> domainNormal(std::string_view roh) {
  std::string d;
  for (char c : roh) d += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Only one dot goes: x.com.. keeps a trailing dot, which leaves an empty last label and fails.
  if (d.ends_with(".")) d.pop_back();
  if (d.empty() || d.size() > 253 || d.ends_with("localhost")) return std::nullopt;
  size_t pos = 0, teile = 0;
  std::string letztes;
  while (true) {
    size_t punkt = d.find('.', pos);
    std::string t = d.substr(pos, punkt == std::string::npos ? std::string::npos : punkt - pos);
    bool gut = !t.empty() && t.size() <= 63 && t.front() != '-' && t.back() != '-' &&
               std::all_of(t.begin(), t.end(), [](char c) {
                 return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
               });
    if (!gut) return std::nullopt;
    ++teile;
    letztes = t;
    if (punkt == std::string::npos) break;
    pos = punkt + 1;
  }
  bool tldGut =
      std::all_of(letztes.begin(), letztes.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  if (teile < 2 || !tldGut) return std::nullopt;
  return d;
}

// A fixed state wins. Otherwise, with a positive takt, each state lasts two takts from creation.
// At takt 1 s that is dns_missing until 2 s, verification_pending until 4 s, certificate_pending
// until 6 s, then active.
std::string zustand(const Plattform& p, const Domain& d) {
  if (!d.festerZustand.empty()) return d.festerZustand;
  if (p.takt.count() <= 0) return "active";
  auto schritte = (p.uhr.jetzt() - d.angelegt) / (p.takt * 2);
  static const char* folge[] = {"dns_missing", "verification_pending", "certificate_pending",
                                "active"};
  // Clamped at index 3, so the state stays active however long ago the domain was made.
  return folge[std::min<int64_t>(schritte, 3)];
}

Json eintrag(const Plattform& p, const App& app, const Domain& d) {
  std::string st = zustand(p, d);
  bool apex = std::count(d.name.begin(), d.name.end(), '.') == 1;
  // dns_wrong never comes from the clock sequence, only from a fixed state; active and any other
  // state give an empty reason.
  std::string grund = st == "dns_missing" ? "Noch zeigt kein DNS-Eintrag auf Tavik."
                      : st == "dns_wrong" ? "Die Domain zeigt auf eine andere Adresse."
                      : st == "verification_pending"
                          ? "Der Eintrag zeigt auf Tavik; der TXT-Eintrag fehlt noch."
                      : st == "certificate_pending" ? "Bestätigt; das Zertifikat wird ausgestellt."
                                                    : "";
  std::string ziel = p.url(app).substr(std::string_view("https://").size());
  return {{"domain", d.name},
          {"cname_target", ziel},
          {"txt_name", "_tavik-challenge." + d.name},
          {"txt_value", d.txtWert},
          {"a_record", "192.0.2.10"},
          {"state", st},
          {"record_kind", apex ? "a" : "cname"},
          {"app_online", p.oeffentlich(app)},
          {"reason", grund}};
}

Json modusAntwort(Plattform& p, const App& app) {
  Json j = {{"access_mode", p.zugangsmodus(app)}, {"url", p.url(app)}};
  // public_url appears only when the app is public and has claimed a name.
  if (p.oeffentlich(app) && !app.name.empty()) j["public_url"] = p.oeffentlicheUrl(app);
  return j;
}

void nameBeanspruchen(Aufruf& a) {
  App* app = a.app();
  if (app == nullptr) return;
  auto body = a.objekt();
  if (!body) return;
  auto name = basis::leseText(*body, "name", "public_name.name");
  if (!name) return a.ablehnen(400, "TVK_INVALID_BODY", name.error().nachricht());
  if (!nameGut(*name))
    return a.ablehnen(400, "TVK_APP_INVALID_NAME",
                      fmt::format("«{}» taugt nicht als öffentlicher Name: 3 bis 30 Zeichen, klein "
                                  "geschrieben, keine Bindestriche am Rand.",
                                  *name));
  Plattform& p = a.p;
  // A name this app already holds passes the check, so claiming it again only rewrites it. A
  // different name first frees the old one in p.namen, which keeps one name per app.
  if (auto it = p.namen.find(*name); it != p.namen.end() && it->second != app->slug)
    return a.ablehnen(409, "TVK_APP_NAME_TAKEN",
                      fmt::format("Den Namen «{}» trägt schon eine andere App.", *name));
  if (!app->name.empty()) p.namen.erase(app->name);
  app->name = *name;
  p.namen[*name] = app->slug;
  a.json(200, {{"name", *name}, {"url", p.oeffentlicheUrl(*app)}});
}

void nameFreigeben(Aufruf& a) {
  App* app = a.app();
  if (app == nullptr) return;
  if (app->name.empty())
    return a.ablehnen(404, "TVK_APP_PUBLIC_NAME_MISSING",
                      fmt::format("«{}» hat keinen öffentlichen Namen.", app->slug));
  a.p.namen.erase(app->name);
  app->name.clear();
  a.json(200, {{"name", ""}});
}

void modusSetzen(Aufruf& a) {
  App* app = a.app();
  if (app == nullptr) return;
  auto body = a.objekt();
  if (!body) return;
  auto modus = basis::leseText(*body, "access_mode", "access_mode.access_mode");
  if (!modus) return a.ablehnen(400, "TVK_INVALID_BODY", modus.error().nachricht());
  // login is refused with its own code before the general check; only link and public are ever
  // stored.
  if (*modus == "login")
    return a.ablehnen(400, "TVK_APP_ACCESS_MODE_NOT_AVAILABLE",
                      "Die Zugangsart login ist noch nicht gebaut: die App wäre trotzdem "
                      "öffentlich erreichbar.");
  if (*modus != "link" && *modus != "public")
    return a.ablehnen(
        400, "TVK_APP_INVALID_ACCESS_MODE",
        fmt::format("Die Zugangsart «{}» kennt Tavik nicht: link oder public.", *modus));
  app->zugang = *modus;
  a.p.loggen(*app, a.p.uhr.jetzt(), "tavik", "", fmt::format("Zugangsart auf {} gesetzt", *modus));
  a.json(200, modusAntwort(a.p, *app));
}

void modusZuruecknehmen(Aufruf& a) {
  App* app = a.app();
  if (app == nullptr) return;
  // Always answers 200, whether or not an override was set, and writes no log line.
  app->zugang.clear();
  a.json(200, modusAntwort(a.p, *app));
}

void vomNetz(Aufruf& a) {
  App* app = a.app();
  if (app == nullptr) return;
  auto body = a.objekt();
  if (!body) return;
  auto grund = basis::leseText(*body, "grund", "offline.grund");
  if (!grund) return a.ablehnen(400, "TVK_INVALID_BODY", grund.error().nachricht());
  // A reason of only spaces, tabs or line breaks counts as none.
  if (grund->find_first_not_of(" \t\r\n") == std::string::npos)
    return a.ablehnen(400, "TVK_INVALID_BODY", "Ohne Grund nimmt Tavik keine App vom Netz.");
  app->offline = true;
  app->offlineGrund = *grund;
  a.p.loggen(*app, a.p.uhr.jetzt(), "tavik", "", "vom Netz genommen: " + *grund);
  a.json(200, {{"offline", true}, {"grund", *grund}});
}

void ansNetz(Aufruf& a) {
  App* app = a.app();
  if (app == nullptr) return;
  // Logs only on a real change; the rest runs anyway, so repeating the call gives the same answer.
  if (app->offline) a.p.loggen(*app, a.p.uhr.jetzt(), "tavik", "", "zurück am Netz");
  app->offline = false;
  app->offlineGrund.clear();
  a.json(200, {{"offline", false}});
}

void domainAnlegen(Aufruf& a) {
  App* app = a.app();
  if (app == nullptr) return;
  auto body = a.objekt();
  if (!body) return;
  auto roh = basis::leseText(*body, "domain", "domain.domain");
  if (!roh) return a.ablehnen(400, "TVK_INVALID_BODY", roh.error().nachricht());
  auto d = domainNormal(*roh);
  if (!d)
    return a.ablehnen(400, "TVK_DOMAIN_INVALID",
                      fmt::format("«{}» ist keine Domain, die Tavik eintragen kann.", *roh));
  Plattform& p = a.p;
  // A domain already on this app returns its existing entry with 200, before the quota check.
  // Repeating the request therefore neither fails nor creates a new TXT value.
  if (auto it = p.domainsVon.find(*d); it != p.domainsVon.end()) {
    if (it->second != app->slug)
      return a.ablehnen(409, "TVK_DOMAIN_TAKEN",
                        fmt::format("{} zeigt schon auf eine andere App.", *d));
    for (const Domain& x : app->domains)
      if (x.name == *d) return a.json(200, eintrag(p, *app, x));
  }
  const Paket* pk = paketNamens(p.paket);
  // The quota counts p.domainsVon, which holds domains across all apps; with an unknown package
  // there is no limit. Example: a package allowing 3 with 3 registered refuses the fourth with
  // 409.
  if (pk != nullptr && static_cast<int>(p.domainsVon.size()) >= pk->domains)
    return a.ablehnen(
        409, "TVK_QUOTA_EXCEEDED",
        fmt::format("Das Paket «{}» erlaubt {} eigene Domains.", pk->name, pk->domains));
  // A new domain gets a fresh random TXT value, its creation time from the platform clock (which
  // zustand counts from) and no fixed state.
  app->domains.push_back({*d, "tavik-verify=" + zufallsHex(16), p.uhr.jetzt(), ""});
  p.domainsVon[*d] = app->slug;
  a.json(201, eintrag(p, *app, app->domains.back()));
}

void domainListe(Aufruf& a) {
  App* app = a.app();
  if (app == nullptr) return;
  Json liste = Json::array();
  for (const Domain& d : app->domains) liste.push_back(eintrag(a.p, *app, d));
  a.json(200, {{"domains", liste}});
}

void domainEntfernen(Aufruf& a) {
  App* app = a.app();
  if (app == nullptr) return;
  // A name that does not normalise is looked up as given, so it can only end in 404.
  std::string d = domainNormal(a.teile[1]).value_or(a.teile[1]);
  auto it = std::find_if(app->domains.begin(), app->domains.end(),
                         [&](const Domain& x) { return x.name == d; });
  if (it == app->domains.end())
    return a.ablehnen(404, "TVK_NOT_FOUND",
                      fmt::format("{} ist bei «{}» nicht eingetragen.", d, app->slug));
  app->domains.erase(it);
  // Dropping it from the platform map frees the domain for another app and for the quota.
  a.p.domainsVon.erase(d);
  a.json(200, {{"domain", d}});
}

}  // namespace

void netzRouten(Router& r) {
  // Name, mode and domain writes and bringing an app back share verwalten. Taking an app off the
  // net needs Schutz::loeschen as deletion does, and listing domains needs only lesen.
  RoutenArt schreiben{.schutz = Schutz::verwalten, .begruendung = true, .app = true};
  Ziel z = Ziel::steuerebene;
  r.add(z, "POST", "/v1/apps/{}/public-name", schreiben, nameBeanspruchen);
  r.add(z, "DELETE", "/v1/apps/{}/public-name", schreiben, nameFreigeben);
  r.add(z, "POST", "/v1/apps/{}/access-mode", schreiben, modusSetzen);
  r.add(z, "DELETE", "/v1/apps/{}/access-mode", schreiben, modusZuruecknehmen);
  r.add(z, "POST", "/v1/apps/{}/offline",
        {.schutz = Schutz::loeschen, .begruendung = true, .app = true}, vomNetz);
  r.add(z, "DELETE", "/v1/apps/{}/offline", schreiben, ansNetz);
  r.add(z, "POST", "/v1/apps/{}/domains", schreiben, domainAnlegen);
  r.add(z, "GET", "/v1/apps/{}/domains", {.schutz = Schutz::lesen, .app = true}, domainListe);
  r.add(z, "DELETE", "/v1/apps/{}/domains/{}", schreiben, domainEntfernen);
}

// The state of a domain for the test-control interface.
std::string domainZustand(const Plattform& p, const Domain& d) { return zustand(p, d); }

}  // namespace tavik::lokal
