// The account: what the package allows and what is used, switching the package, and feedback.

#include <fmt/format.h>

#include "lokal/familien.h"

namespace tavik::lokal {

namespace {

// Compared with std::string::size, so the limit counts bytes, not characters.
constexpr size_t kRueckmeldungGrenze = 20000;

// Totals over the counted apps; jeApp maps each slug to its pair of domain count and volume GiB.
struct Belegung {
  int apps = 0, domains = 0, speicher = 0;
  int64_t volumeGiB = 0;
  std::map<std::string, std::pair<int, int64_t>> jeApp;  // domains, GiB
};

// Calls fortschreiben on every app before checking endgueltig, so it updates app state and needs a
// non-const Plattform. Apps with endgueltig set add to no total. An app without an active release
// still counts as an app with its domains, but with 0 GiB.
Belegung belegung(Plattform& p) {
  Belegung b;
  for (auto& [slug, app] : p.apps) {
    p.fortschreiben(app);
    if (app.endgueltig) continue;
    ++b.apps;
    int64_t gib = 0;
    if (const Release* r = app.aktivesRelease())
      for (const Prozess& z : r->projekt.prozesse)
        if (!z.volume.empty()) gib += p.volumen(app, z).first;
    b.volumeGiB += gib;
    b.domains += static_cast<int>(app.domains.size());
    b.speicher += app.speicher;
    b.jeApp[slug] = {static_cast<int>(app.domains.size()), gib};
  }
  return b;
}

// Why a package cannot take the account's current use, or empty when it can.
std::string sperre(const Paket& pk, const Belegung& b) {
  if (b.apps > pk.apps) return fmt::format("{} Apps, das Paket erlaubt {}", b.apps, pk.apps);
  if (b.domains > pk.domains)
    return fmt::format("{} eigene Domains, das Paket erlaubt {}", b.domains, pk.domains);
  if (b.volumeGiB > pk.volumeGiB)
    return fmt::format("{} GiB Volumes, das Paket erlaubt {}", b.volumeGiB, pk.volumeGiB);
  return "";
}

// Adds visible_apps only when the calling connection's rights carry an app set.
void sichtbar(Aufruf& a, Json& j) {
  Verbindung* v = a.verbindung();
  if (v != nullptr && v->rechte.apps)
    j["visible_apps"] = std::vector<std::string>(v->rechte.apps->begin(), v->rechte.apps->end());
}

void nutzung(Aufruf& a) {
  Plattform& p = a.p;
  const Paket* pk = paketNamens(p.paket);
  Belegung b = belegung(p);
  // free is the plain difference, e.g. 5 purchased and 2 used gives 3.
  auto zeile = [](std::string_view r, double gekauft, double benutzt) {
    return Json{
        {"resource", r}, {"purchased", gekauft}, {"used", benutzt}, {"free", gekauft - benutzt}};
  };
  // For objektspeicher, purchased is 0 for the start package and 5 for any other, against the sum
  // of app.speicher.
  Json res = Json::array({zeile("app", pk->apps, b.apps), zeile("domain", pk->domains, b.domains),
                          zeile("volume", pk->volumeGiB, static_cast<double>(b.volumeGiB)),
                          zeile("objektspeicher", pk->name == "start" ? 0 : 5, b.speicher)});
  Json jeApp = Json::array();
  for (const auto& [slug, teil] : b.jeApp)
    jeApp.push_back({{"app", slug}, {"domains", teil.first}, {"volume_gib", teil.second}});
  Json j = {
      {"package", pk->name}, {"resources", res}, {"by_app", jeApp}, {"unmeasured", {"egress"}}};
  sichtbar(a, j);
  a.json(200, j);
}

Json planAntwort(Aufruf& a) {
  Plattform& p = a.p;
  const Paket* pk = paketNamens(p.paket);
  Belegung b = belegung(p);
  Json katalog = Json::array();
  // Each package is rated against the same usage; available and blocked_by both come from one
  // sperre call, and current compares by name.
  for (const Paket& x : pakete()) {
    std::string grund = sperre(x, b);
    katalog.push_back({{"name", x.name},
                       {"price_chf", x.preis},
                       {"apps", x.apps},
                       {"domains", x.domains},
                       {"volume_gib", x.volumeGiB},
                       {"current", x.name == pk->name},
                       {"available", grund.empty()},
                       {"blocked_by", grund}});
  }
  Json j = {{"package", pk->name},
            {"price_chf", pk->preis},
            {"usage", {{"apps", b.apps}, {"domains", b.domains}, {"volume_gib", b.volumeGiB}}},
            {"catalog", katalog}};
  sichtbar(a, j);
  return j;
}

void plan(Aufruf& a) { a.json(200, planAntwort(a)); }

// Only p.paket changes, and only after sperre finds nothing; switching to the current package
// passes too. The answer is built after the switch, so current marks the new package, with
// previous added.
void wechseln(Aufruf& a) {
  auto body = a.objekt();
  if (!body) return;
  auto name = basis::leseText(*body, "package", "plan.package");
  if (!name) return a.ablehnen(400, "TVK_INVALID_BODY", name.error().nachricht());
  const Paket* neu = paketNamens(*name);
  if (neu == nullptr)
    return a.ablehnen(
        400, "TVK_PACKAGE_UNKNOWN",
        fmt::format("Ein Paket «{}» gibt es nicht: start, klein, team oder gross.", *name));
  if (std::string grund = sperre(*neu, belegung(a.p)); !grund.empty())
    return a.ablehnen(409, "TVK_PACKAGE_TOO_SMALL",
                      fmt::format("Das Paket «{}» ist zu klein: {}.", neu->name, grund));
  std::string vorher = a.p.paket;
  a.p.paket = neu->name;
  Json j = planAntwort(a);
  j["previous"] = vorher;
  a.json(200, j);
}

void rueckmeldung(Aufruf& a) {
  auto body = a.objekt();
  if (!body) return;
  Rueckmeldung r;
  // Fields are read in the order text, topic, app, version, and the first one that fails ends the
  // request with its error message.
  for (auto [feld, ziel] : {std::pair{"text", &r.text},
                            {"topic", &r.topic},
                            {"app", &r.app},
                            {"version", &r.version}}) {
    auto w = basis::leseText(*body, feld, std::string("feedback.") + feld);
    if (!w) return a.ablehnen(400, "TVK_INVALID_BODY", w.error().nachricht());
    *ziel = *w;
  }
  // Text made only of spaces, tabs or line breaks counts as empty.
  if (r.text.find_first_not_of(" \t\r\n") == std::string::npos)
    return a.ablehnen(400, "TVK_FEEDBACK_EMPTY", "Ohne Text gibt es nichts zu melden.");
  if (r.text.size() > kRueckmeldungGrenze)
    return a.ablehnen(400, "TVK_REQUEST_TOO_LARGE",
                      "Die Rückmeldung ist länger als 20000 Zeichen.");
  // The id is the count plus one, padded to six digits: with 42 stored it becomes fb-000043.
  r.id = fmt::format("fb-{:06d}", a.p.rueckmeldungen.size() + 1);
  r.zeit = a.p.uhr.jetzt();
  a.p.rueckmeldungen.push_back(r);
  a.json(201, {{"id", r.id}});
}

}  // namespace

void kontoRouten(Router& r) {
  Ziel z = Ziel::steuerebene;
  r.add(z, "GET", "/v1/usage", {.schutz = Schutz::lesen}, nutzung);
  r.add(z, "GET", "/v1/tenant/plan", {.schutz = Schutz::lesen}, plan);
  r.add(z, "POST", "/v1/tenant/plan", {.schutz = Schutz::konto, .begruendung = true}, wechseln);
  r.add(z, "POST", "/v1/feedback", {.schutz = Schutz::lesen}, rueckmeldung);
}

}  // namespace tavik::lokal
