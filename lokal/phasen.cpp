// Releases on the platform's clock: a release starts, passes building, built, migrating and
// smoking, switches over and becomes ready, one tick per phase, or fails or hangs where the test
// control scripted it. Each phase writes its log lines once, stamped with the moment it was
// reached, when an access brings the app up to now; that access also ends a deletion whose grace
// period is over.

#include <fmt/format.h>

#include <algorithm>

#include "lokal/plattform.h"

namespace tavik::lokal {

namespace {

const std::vector<std::string_view> kStufen = {"building", "built",  "migrating",
                                               "smoking",  "active", "active"};

// The index of a phase the test control names (building … smoking).
int stufeVon(std::string_view phase) {
  for (int i = 0; i < 4; ++i)
    if (kStufen[i] == phase) return i;
  return 0;
}

// A release that fails in a phase shows it when that phase would have ended.
int scheitertBei(const Fehlschlag& f) { return stufeVon(f.phase) + 1; }

bool gehalten(const Release& r) { return r.haenger && r.haenger->dauer.count() > 0; }

// When phase `k` of a release begins: each phase lasts a Takt, a held one its hold instead.
Zeitpunkt phasenBeginn(const Release& r, int k) {
  Zeitpunkt t = r.start + r.takt * k;
  if (gehalten(r) && k > stufeVon(r.haenger->phase)) t += r.haenger->dauer - r.takt;
  return t;
}

std::string kurzname(const Release& r) { return fmt::format("r{}", r.seq); }

// --- What each phase writes, and the switch -----------------------------------------------------

void scheitern(Plattform& p, App& app, const Release& r, int stufe, Zeitpunkt t) {
  std::string wo = stufe <= 2 ? "build" : stufe == 3 ? "release" : "probe";
  p.loggen(app, t, wo, kurzname(r), "FEHLER: " + r.fehlschlag->error);
  p.loggen(app, t, wo, kurzname(r),
           fmt::format("Release r{} ist gescheitert ({}).", r.seq, r.fehlschlag->errorCode));
}

void buendelAnnehmen(Plattform& p, App& app, const Release& r, Zeitpunkt t) {
  if (r.bundleKey.empty()) {
    p.loggen(app, t, "build", kurzname(r),
             r.projekt.brauchtBuild() ? "Ohne Bündel übernommen (tavik-lokal --app)."
                                      : "Fertiges Abbild — es gibt nichts zu bauen.");
    return;
  }
  const Buendel& b = p.buendel[r.bundleKey];
  p.loggen(app, t, "build", kurzname(r),
           fmt::format("Bündel angenommen: {} Dateien, {} Bytes gepackt.", b.dateien, b.bytes));
}

void abbildBauen(Plattform& p, App& app, const Release& r, Zeitpunkt t) {
  p.loggen(app, t, "build", kurzname(r),
           fmt::format("Abbild gebaut: sha256:{}", r.digest.substr(0, 12)));
}

void freigabeschritte(Plattform& p, App& app, const Release& r, Zeitpunkt t) {
  bool schritt = false;
  for (const Prozess& z : r.projekt.prozesse) {
    if (z.art() != "release") continue;
    schritt = true;
    p.loggen(app, t, z.name, fmt::format("{}-r{}", z.name, r.seq), "$ " + z.command);
    p.loggen(app, t, z.name, fmt::format("{}-r{}", z.name, r.seq), "beendet mit Exit 0");
  }
  if (!schritt)
    p.loggen(app, t, "release", kurzname(r), "Kein Freigabeschritt — weiter zum Probelauf.");
}

void probelauf(Plattform& p, App& app, const Release& r, Zeitpunkt t) {
  for (const Prozess& z : r.projekt.prozesse) {
    if (z.art() != "web") continue;
    std::string pfad = !z.health.empty() ? z.health : z.path.empty() ? "/" : z.path;
    p.loggen(app, t, "probe", kurzname(r),
             fmt::format("Probelauf: {} antwortet auf GET {} mit 200.", z.name, pfad));
  }
}

// The release goes live in place of the one before, and its lasting processes start (the log
// shows at most ten replicas of each).
void umschalten(Plattform& p, App& app, Release& r, Zeitpunkt t) {
  if (Release* alt = app.release(app.aktiv); alt != nullptr && alt != &r) alt->abgeloest = true;
  app.aktiv = r.seq;
  r.warAktiv = true;
  for (const Prozess& z : r.projekt.prozesse) {
    if (!z.dauerhaft()) continue;
    for (int i = 0; i < std::min<int64_t>(z.replicas, 10); ++i) {
      std::string replica = fmt::format("{}-r{}-{}", z.name, r.seq, i);
      p.loggen(app, t, z.name, replica, fmt::format("gestartet (Release r{})", r.seq));
      if (z.art() == "web")
        p.loggen(app, t, z.name, replica, fmt::format("horcht auf :{}", z.port));
    }
  }
}

void bereitMelden(Plattform& p, App& app, const Release& r, Zeitpunkt t) {
  for (const Prozess& z : r.projekt.prozesse)
    if (z.dauerhaft() && !(r.haenger && r.haenger->prozess == z.name))
      p.loggen(app, t, z.name, fmt::format("{}-r{}-0", z.name, r.seq), "bereit");
}

void stufeErreichen(Plattform& p, App& app, Release& r, int stufe) {
  Zeitpunkt t = phasenBeginn(r, stufe);
  if (r.fehlschlag && stufe == scheitertBei(*r.fehlschlag)) return scheitern(p, app, r, stufe, t);
  switch (stufe) {
    case 0:
      return buendelAnnehmen(p, app, r, t);
    case 1:
      return abbildBauen(p, app, r, t);
    case 2:
      return freigabeschritte(p, app, r, t);
    case 3:
      return probelauf(p, app, r, t);
    case kPhaseAktiv:
      return umschalten(p, app, r, t);
    case kPhaseBereit:
      return bereitMelden(p, app, r, t);
  }
}

// At the end of the grace period the app is gone for good, and its public name and domains are
// free for others.
void loeschungVollziehen(Plattform& p, App& app) {
  app.endgueltig = true;
  if (!app.name.empty()) p.namen.erase(app.name);
  for (const Domain& d : app.domains) p.domainsVon.erase(d.name);
}

}  // namespace

Release& Plattform::releaseStarten(App& app, Json config, Projekt projekt, std::string bundleKey,
                                   std::string von) {
  Release r;
  r.seq = app.releases.empty() ? 1 : app.releases.back().seq + 1;
  std::string bundleDigest = bundleKey.empty() ? "" : buendel[bundleKey].sha256;
  r.digest = sha256Hex(basis::jsonText(config) + "\n" + bundleDigest);
  r.config = std::move(config);
  r.projekt = std::move(projekt);
  r.bundleKey = std::move(bundleKey);
  r.von = std::move(von);
  r.start = uhr.jetzt();
  r.takt = takt;
  if (app.naechsterFehlschlag) {
    r.fehlschlag = std::move(app.naechsterFehlschlag);
    app.naechsterFehlschlag.reset();
  }
  r.haenger = std::move(app.naechsterHaenger);
  app.naechsterHaenger.reset();
  app.releases.push_back(std::move(r));
  return app.releases.back();
}

int Plattform::phaseBei(const Release& r, Zeitpunkt t) const {
  int letzte = r.fehlschlag ? scheitertBei(*r.fehlschlag) : kPhaseBereit;
  if (r.haenger && !r.haenger->phase.empty() && !gehalten(r)) letzte = stufeVon(r.haenger->phase);
  if (r.takt.count() <= 0 && !gehalten(r)) return letzte;
  if (t < r.start) return 0;
  int i = 0;
  while (i < letzte && phasenBeginn(r, i + 1) <= t) ++i;
  return i;
}

std::string Plattform::stand(const Release& r) const {
  if (r.abgeloest) return "superseded";
  int i = phaseBei(r, uhr.jetzt());
  if (r.fehlschlag && i == scheitertBei(*r.fehlschlag)) return "failed";
  return std::string(kStufen[i]);
}

Zeitpunkt Plattform::standSeit(const Release& r) const {
  int i = phaseBei(r, uhr.jetzt());
  // Both active phases count as one state since the switch.
  if (!r.fehlschlag && i == kPhaseBereit) i = kPhaseAktiv;
  return phasenBeginn(r, i);
}

void Plattform::fortschreiben(App& app) {
  Zeitpunkt jetzt = uhr.jetzt();
  for (Release& r : app.releases)
    for (int ziel = phaseBei(r, jetzt); r.erreicht < ziel;)
      stufeErreichen(*this, app, r, ++r.erreicht);
  if (app.loeschung && !app.endgueltig && jetzt >= app.loeschung->frist)
    loeschungVollziehen(*this, app);
}

}  // namespace tavik::lokal
