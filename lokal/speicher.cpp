// Storage that outlives a deploy: object storage for an app (a prefix in a bucket and a key
// limited to it, handed to the app as platform-managed configuration) and volumes that only grow.

#include <fmt/format.h>

#include "lokal/familien.h"

namespace tavik::lokal {

namespace {

// Sets up object storage for the app named by the first segment, or gives it a new key when it
// already has one. It writes five platform-origin entries into the app's configuration, marks the
// app as having storage, logs the step and answers with the entry names only, never their values.
// The plan "start" is refused with 409 before anything changes.
void einrichten(Aufruf& a) {
  App* app = a.app();
  if (app == nullptr) return;
  Plattform& p = a.p;
  if (p.paket == "start")
    return a.ablehnen(
        409, "TVK_NO_OBJECT_STORE",
        "Das Paket «start» hat keinen Objektspeicher; `tavik_plan` zeigt die anderen.");
  // Read before `speicher` is set further down; this flag is all that tells a first setup from a
  // key rotation in the log, `rotated` and `note`.
  bool erneut = app->speicher;
  // Slug plus the first six characters of the id, e.g. slug "shop" with id "a1b2c3d4e5" gives
  // "apps/shop-a1b2c3/"; a shorter id is taken whole.
  std::string prefix = fmt::format("apps/{}-{}/", app->slug, app->id.substr(0, 6));
  // The values are placeholders: tavik-lokal keeps no real bucket, but the app's environment
  // gets the same names a real one would.
  std::vector<std::pair<std::string, KonfigEintrag>> eintraege = {
      {"TAVIK_S3_ENDPOINT", {"env", "platform", p.objektAdresse}},
      {"TAVIK_S3_BUCKET", {"env", "platform", "tavik-lokal"}},
      {"TAVIK_S3_PREFIX", {"env", "platform", prefix}},
      {"TAVIK_S3_ACCESS_KEY_ID", {"secret", "platform", "TLK" + zufallsHex(8)}},
      {"TAVIK_S3_SECRET_ACCESS_KEY", {"secret", "platform", zufallsHex(20)}}};
  Json namen = Json::array();
  // Assigning by key replaces any earlier entry, so a second call leaves the old access key and
  // secret in no entry.
  for (auto& [k, e] : eintraege) {
    app->konfig[k] = std::move(e);
    namen.push_back(k);
  }
  app->speicher = true;
  Zeitpunkt jetzt = p.uhr.jetzt();
  // Only an app with something active gets a restart deadline one `takt` ahead, which is how its
  // processes come back with the new key.
  if (app->aktiv != 0) app->neustartBis = jetzt + p.takt;
  p.loggen(*app, jetzt, "tavik", "",
           erneut ? "Objektspeicher: neuer Schlüssel" : "Objektspeicher eingerichtet");
  a.json(200, {{"bucket", "tavik-lokal"},
               {"prefix", prefix},
               {"keys", namen},
               {"rotated", erneut},
               {"note", erneut ? "Der alte Schlüssel gilt nicht mehr; die Prozesse starten mit dem "
                                 "neuen neu."
                               : ""}});
}

// Lists volumes as the app's outward view shows them; the note is filled only while no release is
// active.
void liste(Aufruf& a) {
  App* app = a.app();
  if (app == nullptr) return;
  Json aussen = a.p.appAussen(*app);
  const Release* r = app->aktivesRelease();
  std::string note =
      r == nullptr ? "Noch läuft kein Release — Volumes entstehen beim ersten Deploy." : "";
  a.json(200, {{"volumes", aussen["volumes"]}, {"note", note}});
}

// Accepts 1 to 5 digits followed by "Gi", so at most 99999 and no overflow: "12Gi" gives 12, while
// "0Gi", "1.5Gi" and "5G" give nullopt.
std::optional<int64_t> ganzeGiB(std::string_view t) {
  if (!t.ends_with("Gi") || t.size() < 3 || t.size() > 7) return std::nullopt;
  int64_t n = 0;
  for (char c : t.substr(0, t.size() - 2)) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n >= 1 ? std::optional<int64_t>(n) : std::nullopt;
}

// Grows the volume of the process named by the second segment in the app's active release.
void wachsen(Aufruf& a) {
  App* app = a.app();
  if (app == nullptr) return;
  auto body = a.objekt();
  if (!body) return;
  auto size = basis::leseText(*body, "size", "volume.size");
  if (!size) return a.ablehnen(400, "TVK_INVALID_BODY", size.error().nachricht());
  auto neu = ganzeGiB(*size);
  if (!neu)
    return a.ablehnen(400, "TVK_VOLUME_INVALID_SIZE",
                      fmt::format("«{}» ist keine Grösse in ganzen Gibibyte wie 5Gi.", *size));
  const Release* r = app->aktivesRelease();
  const Prozess* p = nullptr;
  // No active release, or no process of that name with a volume, both end in 404; with several
  // matches the last one wins.
  if (r != nullptr)
    for (const Prozess& z : r->projekt.prozesse)
      if (z.name == a.teile[1] && !z.volume.empty()) p = &z;
  if (p == nullptr)
    return a.ablehnen(
        404, "TVK_VOLUME_NOT_FOUND",
        fmt::format("Der Prozess {} von «{}» hat kein Volume.", a.teile[1], app->slug));
  int64_t jetzt = a.p.volumen(*app, *p).first;
  // Order matters: shrink first, then no change, then quota. With 5Gi now, "5Gi" answers 200 with
  // `changed` false and skips the quota, and "10Gi" under a plan allowing 8 is refused with 409.
  if (*neu < jetzt)
    return a.ablehnen(409, "TVK_VOLUME_SHRINK_NOT_POSSIBLE",
                      fmt::format("Volumes werden nur grösser: {} hat {}Gi.", p->name, jetzt));
  if (*neu == jetzt)
    return a.json(200, {{"size", *size},
                        {"previous", *size},
                        {"changed", false},
                        {"note", fmt::format("Das Volume von {} hat schon {}.", p->name, *size)}});
  // An unknown plan name yields null and skips the quota check.
  const Paket* pk = paketNamens(a.p.paket);
  if (pk != nullptr && *neu > pk->volumeGiB)
    return a.ablehnen(
        409, "TVK_QUOTA_EXCEEDED",
        fmt::format("Das Paket «{}» erlaubt Volumes bis {}Gi.", pk->name, pk->volumeGiB));
  // The new size is kept per process name, the same key the shrink check reads back through
  // `volumen`.
  app->volumenGiB[p->name] = *neu;
  a.p.loggen(*app, a.p.uhr.jetzt(), p->name, "",
             fmt::format("Volume {} wächst von {}Gi auf {}", p->volume, jetzt, *size));
  a.json(
      200,
      {{"size", *size}, {"previous", fmt::format("{}Gi", jetzt)}, {"changed", true}, {"note", ""}});
}

}  // namespace

void speicherRouten(Router& r) {
  // Writing routes need the right to change plus the reason header; `app` makes the first segment
  // the app for the rights check.
  RoutenArt schreiben{.schutz = Schutz::verwalten, .begruendung = true, .app = true};
  Ziel z = Ziel::steuerebene;
  r.add(z, "POST", "/v1/apps/{}/storage", schreiben, einrichten);
  r.add(z, "GET", "/v1/apps/{}/volumes", {.schutz = Schutz::lesen, .app = true}, liste);
  r.add(z, "PUT", "/v1/apps/{}/volumes/{}", schreiben, wachsen);
}

}  // namespace tavik::lokal
