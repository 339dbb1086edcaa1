// Deleting an app in two steps: a preview of what would be lost, then the confirmed deletion that
// takes the app off the net at once and ends it for good after the grace period, unless it is
// taken back before.

#include <fmt/format.h>

#include "lokal/familien.h"

namespace tavik::lokal {

namespace {

// Counts what the deletion would take. It counts config entries except those of origin platform,
// and counts the secrets among them a second time. It counts this app's bundles whose upload
// completed, with their summed bytes. It lists one volume for each process of the active release
// that names a volume path, sized by the first of p.volumen's pair and written as whole Gi.
Json vorschau(const Plattform& p, const App& app) {
  int werte = 0, geheim = 0;
  for (const auto& [_, e] : app.konfig) {
    if (e.origin == "platform") continue;
    ++werte;
    geheim += e.kind == "secret";
  }
  int pakete = 0;
  uint64_t bytes = 0;
  for (const auto& [_, b] : p.buendel) {
    if (b.app != app.slug || !b.hochgeladen) continue;
    ++pakete;
    bytes += b.bytes;
  }
  Json volumes = Json::array();
  if (const Release* r = app.aktivesRelease())
    for (const Prozess& z : r->projekt.prozesse)
      if (!z.volume.empty()) {
        int64_t gib = p.volumen(app, z).first;
        volumes.push_back(
            {{"process", z.name}, {"path", z.volume}, {"requested", fmt::format("{}Gi", gib)}});
      }
  // Hostnames count the platform address, the public name if one is claimed and each own domain: a
  // named app with two domains gives 1 + 1 + 2 = 4.
  return {{"releases", app.releases.size()},
          {"config_values", werte},
          {"secrets", geheim},
          {"log_lines", app.log.size()},
          {"hostnames", 1 + !app.name.empty() + app.domains.size()},
          {"bundles", pakete},
          {"bundle_bytes", bytes},
          {"bundle_bytes_measured", true},
          {"volumes", volumes}};
}

Json antwort(Plattform& p, const App& app) {
  // Status precedence is final over scheduled over active; only an active app carries the preview.
  Json j = {{"slug", app.slug}, {"status", "active"}};
  if (app.endgueltig) {
    j["status"] = "final";
  } else if (app.loeschung) {
    auto rest = app.loeschung->frist - p.uhr.jetzt();
    j["status"] = "scheduled";
    j["deadline"] = zeitText(app.loeschung->frist);
    // Whole days, counting a begun day: right after the deletion the full period is left.
    auto stunden = std::chrono::ceil<std::chrono::hours>(rest).count();
    // Example: with fristTage 7, 168 h left gives 191 / 24 = 7, and 144 h left gives 167 / 24 = 6.
    j["days_left"] = (stunden + 23) / 24;
    j["scheduled_by"] = app.loeschung->von;
    j["note"] = "Bis zur Frist holt POST /undelete die App samt Daten zurück.";
  } else {
    j["preview"] = vorschau(p, app);
  }
  return j;
}

// The app of the path, also when it is gone for good; nullptr with the 404 written.
App* appMitGrab(Aufruf& a) {
  App* app = a.p.app(a.teile[0]);
  if (app == nullptr)
    a.ablehnen(404, "TVK_APP_NOT_FOUND",
               fmt::format("Eine App «{}» gibt es in deinem Konto nicht.", a.teile[0]));
  return app;
}

void ansehen(Aufruf& a) {
  if (App* app = appMitGrab(a)) a.json(200, antwort(a.p, *app));
}

void loeschen(Aufruf& a) {
  App* app = a.app();
  if (app == nullptr) return;
  auto body = a.objekt();
  if (!body) return;
  auto confirm = basis::leseText(*body, "confirm", "deletion.confirm");
  if (!confirm) return a.ablehnen(400, "TVK_INVALID_BODY", confirm.error().nachricht());
  // The comparison is exact, so «Hallo» does not confirm the app «hallo».
  if (*confirm != app->slug)
    return a.ablehnen(400, "TVK_APP_DELETE_CONFIRM_REQUIRED",
                      fmt::format("Zum Löschen muss `confirm` genau «{}» sein.", app->slug));
  Plattform& p = a.p;
  Zeitpunkt jetzt = p.uhr.jetzt();
  // The prior offline state is kept so that undelete can restore it. A second DELETE on a
  // scheduled app replaces the deadline, the author and that saved state with the current ones.
  app->loeschung =
      Loeschung{jetzt + std::chrono::hours(24 * p.opt.fristTage), a.wer.wer(p), app->offline};
  p.loggen(*app, jetzt, "tavik", "", fmt::format("zum Löschen vorgemerkt von {}", a.wer.wer(p)));
  a.json(200, antwort(p, *app));
}

void zuruecknehmen(Aufruf& a) {
  App* app = appMitGrab(a);
  if (app == nullptr) return;
  // Checked first, so a final app answers 410 rather than 409.
  if (app->endgueltig)
    return a.ablehnen(
        410, "TVK_APP_DELETION_FINAL",
        fmt::format("«{}» ist endgültig gelöscht — die Frist ist abgelaufen.", app->slug));
  if (!app->loeschung)
    return a.ablehnen(409, "TVK_APP_NOT_DUE_FOR_DELETION",
                      fmt::format("«{}» ist nicht zum Löschen vorgemerkt.", app->slug));
  // Restore before the reset, which destroys the record that holds vorherOffline.
  app->offline = app->loeschung->vorherOffline;
  app->loeschung.reset();
  a.p.loggen(*app, a.p.uhr.jetzt(), "tavik", "", "Löschung zurückgenommen");
  a.json(200, antwort(a.p, *app));
}

}  // namespace

// The view needs only Schutz::lesen; deletion and undelete both need Schutz::loeschen and set
// begruendung.
void loeschRouten(Router& r) {
  Ziel z = Ziel::steuerebene;
  r.add(z, "GET", "/v1/apps/{}/deletion", {.schutz = Schutz::lesen, .app = true}, ansehen);
  r.add(z, "DELETE", "/v1/apps/{}", {.schutz = Schutz::loeschen, .begruendung = true, .app = true},
        loeschen);
  r.add(z, "POST", "/v1/apps/{}/undelete",
        {.schutz = Schutz::loeschen, .begruendung = true, .app = true}, zuruecknehmen);
}

}  // namespace tavik::lokal
