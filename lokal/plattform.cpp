/*
 * Reads project files into a Projekt, moves each app's releases through timed phases, and renders
 * an app's outward JSON, along with shared helpers for times, sizes, hashes, random codes and cron
 * schedules. Release phases are never stored as they pass. phaseBei computes them from the
 * platform clock on demand, and fortschreiben, which Plattform::app runs on every lookup, writes
 * each newly reached phase's log lines once and completes an overdue deletion. appAussen combines
 * the active and newest release with the app's overrides, pauses and cron state to report status,
 * health, memory budget, volumes, request limits and next cron runs. zuruecksetzen clears the
 * platform's collections and counters back to the options.
 */
#include "lokal/plattform.h"

#include <cctz/civil_time.h>
#include <cctz/time_zone.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "basis/kennung.h"

namespace tavik::lokal {

using basis::Error;
using basis::fehlschlag;
using basis::Result;

namespace {

// App URLs are built under the first domain, public names under the second; oeffentlich decides
// which of the two an app's public name is shown with.
constexpr std::string_view kAppDomain = "apps.tavik.localhost";
constexpr std::string_view kNamensDomain = "tavik.localhost";
// One mebibyte, the unit for the memory budgets, volume rounding and request limits below.
constexpr int64_t kMi = 1024 * 1024;

// Phase words, indexed by the number phaseBei returns. The final two entries are the same word, so
// both the switch and the ready phase read as active.
const std::vector<std::string_view> kStufen = {"building", "built",  "migrating",
                                               "smoking",  "active", "active"};

// Only the first four phases can be named. An empty or unknown name maps to 0 (building), so a
// scripted failure naming an unknown phase fails at phase 1.
int stufeVon(std::string_view phase) {
  for (int i = 0; i < 4; ++i)
    if (kStufen[i] == phase) return i;
  return 0;
}

// A hang with a positive duration only delays the release. A hang that names a phase but has no
// duration stops the release at that phase for good (see phaseBei).
bool gehalten(const Release& r) { return r.haenger && r.haenger->dauer.count() > 0; }

// When phase `k` of a release begins: each phase lasts a Takt, a held one its hold instead.
Zeitpunkt phasenBeginn(const Release& r, int k) {
  // Example: takt 10s, a 60s hold at migrating (2). Phase 3 then begins at start+30s+50s =
  // start+80s, so migrating lasts 60s and every later phase shifts by the same 50s.
  Zeitpunkt t = r.start + r.takt * k;
  if (gehalten(r) && k > stufeVon(r.haenger->phase)) t += r.haenger->dauer - r.takt;
  return t;
}

// --- Cron schedules, enough to name the next run ------------------------------------------------

struct Cronfeld {
  // One flag per value from 0 to the field's maximum, so a value indexes it directly. Index 0
  // stays unset for day-of-month and month, because their minimum is 1.
  std::vector<bool> an;
  bool stern = false;
};

std::optional<int> cronZahl(std::string_view t, const std::vector<std::string_view>& namen,
                            int basis) {
  // Names are compared case-insensitively against the upper-case table, and a match gives its
  // index plus basis: "mar" with the month table and basis 1 gives 3.
  for (size_t i = 0; i < namen.size(); ++i) {
    if (t.size() != namen[i].size()) continue;
    bool gleich = true;
    for (size_t k = 0; k < t.size(); ++k)
      if (std::toupper(static_cast<unsigned char>(t[k])) != namen[i][k]) gleich = false;
    if (gleich) return static_cast<int>(i) + basis;
  }
  // Plain numbers may have one or two digits only, so "100" or a signed value is rejected here.
  // Whether the value fits the field is left to cronFeld.
  if (t.empty() || t.size() > 2) return std::nullopt;
  int n = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

std::optional<Cronfeld> cronFeld(std::string_view text, int min, int max,
                                 const std::vector<std::string_view>& namen = {}) {
  Cronfeld f;
  f.an.assign(max + 1, false);
  f.stern = text == "*" || text == "?";
  size_t pos = 0;
  // An empty text or an empty part, such as a trailing comma, reaches cronZahl as an empty string
  // and fails the field.
  while (pos <= text.size()) {
    size_t komma = text.find(',', pos);
    // With no further comma, npos as the length takes the rest of the text.
    std::string_view teil = text.substr(pos, komma == std::string_view::npos ? komma : komma - pos);
    int schritt = 1;
    // A step must be at least 1. Because a single value sets both ends to itself, "5/15" marks
    // only 5.
    if (auto s = teil.find('/'); s != std::string_view::npos) {
      auto n = cronZahl(teil.substr(s + 1), {}, 0);
      if (!n || *n < 1) return std::nullopt;
      schritt = *n;
      teil = teil.substr(0, s);
    }
    int von = min, bis = max;
    if (teil != "*" && teil != "?") {
      auto strich = teil.find('-');
      // Months are numbered from 1, so JAN maps to 1. Day names start at SUN = 0.
      int basis = namen.size() == 12 ? 1 : 0;
      auto a = cronZahl(teil.substr(0, strich), namen, basis);
      if (!a) return std::nullopt;
      von = bis = *a;
      if (strich != std::string_view::npos) {
        auto b = cronZahl(teil.substr(strich + 1), namen, basis);
        if (!b) return std::nullopt;
        bis = *b;
      }
    }
    // Out-of-range or reversed bounds fail the field, so weekday 7 or "10-5" is rejected.
    if (von < min || bis > max || von > bis) return std::nullopt;
    for (int i = von; i <= bis; i += schritt) f.an[i] = true;
    if (komma == std::string_view::npos) break;
    pos = komma + 1;
  }
  return f;
}

// A parsed schedule. The zone is empty unless the expression carried a zone prefix.
struct Cron {
  Cronfeld minute, stunde, tag, monat, wochentag;
  std::string zone;
};

// Accepts an optional CRON_TZ= or TZ= prefix, whose value runs up to the first space and names the
// zone, followed by exactly five whitespace-separated fields: minute, hour, day of month, month
// and weekday.
std::optional<Cron> cronLesen(std::string_view ausdruck) {
  Cron c;
  for (std::string_view vor : {"CRON_TZ=", "TZ="}) {
    if (ausdruck.starts_with(vor)) {
      auto leer = ausdruck.find(' ');
      if (leer == std::string_view::npos) return std::nullopt;
      c.zone = std::string(ausdruck.substr(vor.size(), leer - vor.size()));
      ausdruck = ausdruck.substr(leer + 1);
    }
  }
  std::istringstream in{std::string(ausdruck)};
  std::vector<std::string> felder;
  for (std::string f; in >> f;) felder.push_back(f);
  // A seconds field or a shorthand such as a single @word fails this count.
  if (felder.size() != 5) return std::nullopt;
  static const std::vector<std::string_view> monate = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                       "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  static const std::vector<std::string_view> tage = {"SUN", "MON", "TUE", "WED",
                                                     "THU", "FRI", "SAT"};
  auto mi = cronFeld(felder[0], 0, 59), st = cronFeld(felder[1], 0, 23),
       ta = cronFeld(felder[2], 1, 31), mo = cronFeld(felder[3], 1, 12, monate),
       wt = cronFeld(felder[4], 0, 6, tage);
  if (!mi || !st || !ta || !mo || !wt) return std::nullopt;
  c.minute = *mi;
  c.stunde = *st;
  c.tag = *ta;
  c.monat = *mo;
  c.wochentag = *wt;
  return c;
}

// Numbers weekdays from Sunday = 0, matching the index of the weekday name table in cronLesen.
int sonntagNull(cctz::weekday w) {
  switch (w) {
    case cctz::weekday::sunday:
      return 0;
    case cctz::weekday::monday:
      return 1;
    case cctz::weekday::tuesday:
      return 2;
    case cctz::weekday::wednesday:
      return 3;
    case cctz::weekday::thursday:
      return 4;
    case cctz::weekday::friday:
      return 5;
    case cctz::weekday::saturday:
      return 6;
  }
  return 0;
}

// Finds the first minute strictly after `ab` that the schedule matches, in the expression's own
// zone if it has one, else in `zonenname`. An unknown zone, or no match within the scanned days,
// gives nullopt.
std::optional<Zeitpunkt> naechsterLauf(const Cron& c, const std::string& zonenname, Zeitpunkt ab) {
  cctz::time_zone zone;
  if (!cctz::load_time_zone(c.zone.empty() ? zonenname : c.zone, &zone)) return std::nullopt;
  // Sub-second parts of `ab` are cut off. Because a candidate must be later than this, a run due
  // in the current minute is not returned again.
  auto jetzt = cctz::convert(std::chrono::time_point_cast<std::chrono::seconds>(ab), zone);
  cctz::civil_day tag(jetzt);
  // Scans at most 400 local days from today, so a schedule whose next matching day lies further
  // away (for example the 29th of February) yields no run.
  for (int n = 0; n < 400; ++n, ++tag) {
    if (!c.monat.an[tag.month()]) continue;
    bool t = c.tag.an[tag.day()], w = c.wochentag.an[sonntagNull(cctz::get_weekday(tag))];
    // If one day field is a bare star, only the other decides. If both are restricted, either one
    // matching is enough: "0 3 13 * 5" runs on every 13th and on every Friday.
    bool passt = c.tag.stern ? w : c.wochentag.stern ? t : (t || w);
    if (!passt) continue;
    for (int h = 0; h < 24; ++h) {
      if (!c.stunde.an[h]) continue;
      for (int m = 0; m < 60; ++m) {
        if (!c.minute.an[m]) continue;
        cctz::civil_second kandidat(tag.year(), tag.month(), tag.day(), h, m, 0);
        // On the first day, minutes up to and including now are skipped. At 02:59 "0 3 * * *"
        // gives 03:00 today; at 03:00 it gives tomorrow.
        if (kandidat <= jetzt) continue;
        return std::chrono::system_clock::time_point(cctz::convert(kandidat, zone));
      }
    }
  }
  return std::nullopt;
}

// A whole pseudo-measurement that stays the same for a process, so status answers do not jitter.
int64_t streuung(std::string_view text, int64_t spanne) {
  // Hashes the bytes by xor and multiply, then reduces modulo `spanne`, giving a value from 0 to
  // spanne-1. The same text always gives the same value; spanne must be positive, which callers
  // ensure by adding 1.
  uint64_t h = 1469598103934665603ull;
  for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return static_cast<int64_t>(h % static_cast<uint64_t>(spanne));
}

// Turns a folder name into an app slug. Letters are lower-cased, each run of other characters
// becomes one dash, and leading dashes and digits are stripped: "Mein Laden 2!" becomes
// "mein-laden-2", and "123 Shop" becomes "shop".
std::string kennungAus(std::string text) {
  std::string s;
  for (char c : text) {
    char k = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    bool gut = (k >= 'a' && k <= 'z') || (k >= '0' && k <= '9');
    if (gut)
      s += k;
    else if (!s.empty() && s.back() != '-')
      s += '-';
  }
  while (!s.empty() && (s.back() == '-')) s.pop_back();
  while (!s.empty() && (s.front() == '-' || (s.front() >= '0' && s.front() <= '9')))
    s.erase(s.begin());
  // Cutting at 30 characters can leave a dash at the end, hence the second strip.
  if (s.size() > 30) s.resize(30);
  while (!s.empty() && s.back() == '-') s.pop_back();
  return s;
}

}  // namespace

// --- Rights --------------------------------------------------------------------------------------

std::string_view klassenwort(Klasse k) {
  // Wire word of a rights class; klasseAus is its inverse.
  switch (k) {
    case Klasse::lesen:
      return "read";
    case Klasse::verwalten:
      return "manage";
    case Klasse::loeschen:
      return "delete";
  }
  return "read";
}

// Unknown words give nullopt rather than a default class.
std::optional<Klasse> klasseAus(std::string_view wort) {
  if (wort == "read") return Klasse::lesen;
  if (wort == "manage") return Klasse::verwalten;
  if (wort == "delete") return Klasse::loeschen;
  return std::nullopt;
}

std::string Freigabe::schluessel() const {
  // Two grants with the same class, app and all-apps flag produce the same key.
  return fmt::format("{}|{}|{}", klassenwort(klasse), app, alleApps ? "true" : "false");
}

std::string Freigabe::text() const {
  // A grant for all apps is described by its class alone; the app name is not used.
  if (alleApps) {
    switch (klasse) {
      case Klasse::lesen:
        return "alle Apps des Kontos sehen";
      case Klasse::verwalten:
        return "das Konto verwalten, zum Beispiel das Paket wechseln";
      case Klasse::loeschen:
        return "Apps des Kontos löschen oder vom Netz nehmen";
    }
  }
  switch (klasse) {
    case Klasse::lesen:
      return fmt::format("die App «{}» sehen", app);
    case Klasse::verwalten:
      return fmt::format("die App «{}» ausrollen und ändern", app);
    case Klasse::loeschen:
      return fmt::format("die App «{}» löschen oder vom Netz nehmen", app);
  }
  return "";
}

// --- Project files -------------------------------------------------------------------------------

std::string Prozess::art() const {
  // Precedence: an explicit release type wins, then a schedule makes a cron, then a port below 1
  // makes a worker. A process with port 8080 and a schedule is therefore a cron.
  if (type == "release") return "release";
  if (!schedule.empty()) return "cron";
  if (port < 1) return "worker";
  return "web";
}

// A project-wide image means nothing is built. Otherwise a build is needed when there are no
// processes or when any process lacks its own image.
bool Projekt::brauchtBuild() const {
  if (!image.empty()) return false;
  if (prozesse.empty()) return true;
  return std::any_of(prozesse.begin(), prozesse.end(),
                     [](const Prozess& p) { return p.image.empty(); });
}

// Reads a parsed tavik.json into a Projekt and fills defaults. The first unreadable field returns
// an error that names the file, and, for process fields, the process.
Result<Projekt> projektLesen(const Json& roh) {
  using basis::leseFlag;
  using basis::leseGanz;
  using basis::leseText;
  auto kaputt = [](const Error& e) {
    return fehlschlag(fmt::format("die tavik.json ist nicht lesbar: {}", e.nachricht()));
  };
  Projekt p;
  // Any non-object root except null is rejected.
  if (!roh.is_null() && !roh.is_object()) return fehlschlag("die tavik.json ist kein JSON-Objekt");
  // A file holding only null counts as an empty object.
  const Json leer = Json::object();
  const Json& config = roh.is_null() ? leer : roh;
  // Each text field is read by its key and written through the paired pointer into the project.
  for (auto [feld, ziel] : {std::pair{"app", &p.app},
                            {"id", &p.id},
                            {"size", &p.size},
                            {"access_mode", &p.accessMode},
                            {"image", &p.image}}) {
    auto w = leseText(config, feld, std::string("Config.") + feld);
    if (!w) return kaputt(w.error());
    *ziel = *w;
  }
  // An absent or null egress leaves the list empty. Otherwise every entry must be a string.
  if (const Json* e = basis::feldSuchen(config, "egress"); e != nullptr && !e->is_null()) {
    if (!e->is_array())
      return kaputt(basis::typFehler(basis::jsonTypwort(*e), "Config.egress", "[]string"));
    for (const Json& z : *e) {
      if (!z.is_string())
        return kaputt(basis::typFehler(basis::jsonTypwort(z), "Config.egress", "string"));
      p.egress.push_back(z.get<std::string>());
    }
  }
  auto pr = config.find("processes");
  if (pr != config.end() && !pr->is_null()) {
    if (!pr->is_object()) return fehlschlag("processes muss ein Objekt sein, Name auf Prozess");
    // Each key of the processes object becomes a process name, and that process is appended in the
    // order items() yields.
    for (const auto& [name, wert] : pr->items()) {
      Prozess z;
      z.name = name;
      auto fehler = [&](const Error& e) {
        return fehlschlag(fmt::format("Prozess «{}» ist nicht lesbar: {}", name, e.nachricht()));
      };
      // A null process value is allowed and keeps every field at its default.
      if (!wert.is_null() && !wert.is_object())
        return fehler(Error("der Wert ist kein JSON-Objekt"));
      if (wert.is_object()) {
        for (auto [feld, ziel] : {std::pair{"command", &z.command},
                                  {"type", &z.type},
                                  {"path", &z.path},
                                  {"image", &z.image},
                                  {"volume", &z.volume},
                                  {"volume_size", &z.volumeSize},
                                  {"max_body", &z.maxBody},
                                  {"memory", &z.memory},
                                  {"health", &z.health},
                                  {"schedule", &z.schedule},
                                  {"timezone", &z.timezone},
                                  {"concurrency", &z.concurrency}}) {
          auto w = leseText(wert, feld, std::string("Process.") + feld);
          if (!w) return fehler(w.error());
          *ziel = *w;
        }
        for (auto [feld, ziel] : {std::pair{"port", &z.port}, {"replicas", &z.replicas}}) {
          auto w = leseGanz(wert, feld, std::string("Process.") + feld);
          if (!w) return fehler(w.error());
          *ziel = *w;
        }
        for (auto [feld, ziel] :
             {std::pair{"internal", &z.internal}, {"streaming", &z.streaming}}) {
          auto w = leseFlag(wert, feld, std::string("Process.") + feld);
          if (!w) return fehler(w.error());
          *ziel = *w;
        }
      }
      p.prozesse.push_back(std::move(z));
    }
  }
  // A project without processes gets one web process on port 8080 at path "/".
  if (p.prozesse.empty()) {
    Prozess web;
    web.name = "web";
    web.path = "/";
    web.port = 8080;
    p.prozesse.push_back(std::move(web));
  }
  if (p.size.empty()) p.size = "s";
  // Web processes are counted before any defaults change, so the "/" default below applies only
  // when exactly one web process exists.
  int web = 0;
  for (const Prozess& z : p.prozesse) web += z.art() == "web";
  for (Prozess& z : p.prozesse) {
    if (z.replicas < 1) z.replicas = 1;
    // Only a public web process that is the sole web process gets "/"; with two web processes each
    // must name its own path.
    if (z.art() == "web" && z.path.empty() && !z.internal && web == 1) z.path = "/";
    // Cron processes without a timezone or concurrency get Europe/Zurich and forbid.
    if (z.art() == "cron") {
      if (z.timezone.empty()) z.timezone = "Europe/Zurich";
      if (z.concurrency.empty()) z.concurrency = "forbid";
    }
  }
  return p;
}

// Linear search by release number; returns nullptr when no release has that number. The non-const
// overload below does the same.
const Release* App::release(int seq) const {
  for (const Release& r : releases)
    if (r.seq == seq) return &r;
  return nullptr;
}

Release* App::release(int seq) {
  for (Release& r : releases)
    if (r.seq == seq) return &r;
  return nullptr;
}

// Built once on first call and shared by every later caller.
const std::vector<Paket>& pakete() {
  static const std::vector<Paket> p = {{"start", 0, 2, 0, 1},
                                       {"klein", 12, 5, 2, 10},
                                       {"team", 39, 20, 10, 50},
                                       {"gross", 129, 100, 50, 250}};
  return p;
}

// Unknown package names give nullptr, and callers skip the package-dependent output.
const Paket* paketNamens(std::string_view name) {
  for (const Paket& p : pakete())
    if (p.name == name) return &p;
  return nullptr;
}

// --- The platform --------------------------------------------------------------------------------

Plattform::Plattform(Optionen o)
    : opt(std::move(o)), takt(opt.takt), paket(opt.paket), geheimnis(zufallsHex(32)) {}

// The counter is incremented before formatting, so the first id after a reset is L-000001,
// zero-padded to six digits.
std::string Plattform::vorgang() { return fmt::format("L-{:06d}", ++vorgaenge); }

int Plattform::phaseBei(const Release& r, Zeitpunkt t) const {
  // The last phase this release can reach: one past its scripted failure phase, or the ready
  // phase. A hang with a phase but no duration caps it at that phase instead.
  int letzte = r.fehlschlag ? stufeVon(r.fehlschlag->phase) + 1 : kPhaseBereit;
  if (r.haenger && !r.haenger->phase.empty() && !gehalten(r)) letzte = stufeVon(r.haenger->phase);
  // With no takt and no hold, the release sits at its last phase from the start.
  if (r.takt.count() <= 0 && !gehalten(r)) return letzte;
  if (t < r.start) return 0;
  // Counts the phases whose start has passed. Example: takt 10s, 25s after start, phases 1 and 2
  // have begun and phase 3 (at 30s) has not, so the result is 2, migrating.
  int i = 0;
  while (i < letzte && phasenBeginn(r, i + 1) <= t) ++i;
  return i;
}

std::string Plattform::stand(const Release& r) const {
  // Superseded takes precedence over every phase. A failed release stays at one past its failure
  // phase, which reads as failed rather than as that phase's word.
  if (r.abgeloest) return "superseded";
  int i = phaseBei(r, uhr.jetzt());
  if (r.fehlschlag && i == stufeVon(r.fehlschlag->phase) + 1) return "failed";
  return std::string(kStufen[i]);
}

Zeitpunkt Plattform::standSeit(const Release& r) const {
  int i = phaseBei(r, uhr.jetzt());
  // Both active phases count as one state since the switch.
  if (!r.fehlschlag && i == kPhaseBereit) i = kPhaseAktiv;
  return phasenBeginn(r, i);
}

void Plattform::loggen(App& app, Zeitpunkt t, std::string prozess, std::string replica,
                       std::string text) {
  // The log is capped at kLogGrenze entries; the oldest are dropped first.
  app.log.push_back({t, std::move(prozess), std::move(replica), std::move(text)});
  while (app.log.size() > kLogGrenze) app.log.pop_front();
}

// Catches each release up to its current phase. It is called lazily on access, so log lines appear
// when an app is read but carry the time their phase was reached.
void Plattform::fortschreiben(App& app) {
  Zeitpunkt jetzt = uhr.jetzt();
  for (Release& r : app.releases) {
    int ziel = phaseBei(r, jetzt);
    while (r.erreicht < ziel) {
      // erreicht only grows, so each phase is logged exactly once, however often this runs.
      int k = ++r.erreicht;
      Zeitpunkt t = phasenBeginn(r, k);
      std::string rep = fmt::format("r{}", r.seq);
      // The failure phase logs the error and the code instead of its normal lines, and phaseBei
      // never goes further, so no switch follows.
      if (r.fehlschlag && k == stufeVon(r.fehlschlag->phase) + 1) {
        std::string wo = k <= 2 ? "build" : k == 3 ? "release" : "probe";
        loggen(app, t, wo, rep, "FEHLER: " + r.fehlschlag->error);
        loggen(app, t, wo, rep,
               fmt::format("Release r{} ist gescheitert ({}).", r.seq, r.fehlschlag->errorCode));
        continue;
      }
      switch (k) {
        case 0:
          // A release without a bundle was either started from a folder or uses a ready image.
          if (r.bundleKey.empty()) {
            loggen(app, t, "build", rep,
                   r.projekt.brauchtBuild() ? "Ohne Bündel übernommen (tavik-lokal --app)."
                                            : "Fertiges Abbild — es gibt nichts zu bauen.");
          } else {
            const Buendel& b = buendel[r.bundleKey];
            loggen(app, t, "build", rep,
                   fmt::format("Bündel angenommen: {} Dateien, {} Bytes gepackt.", b.dateien,
                               b.bytes));
          }
          break;
        case 1:
          loggen(app, t, "build", rep,
                 fmt::format("Abbild gebaut: sha256:{}", r.digest.substr(0, 12)));
          break;
        case 2: {
          bool schritt = false;
          for (const Prozess& p : r.projekt.prozesse) {
            if (p.art() != "release") continue;
            schritt = true;
            loggen(app, t, p.name, fmt::format("{}-r{}", p.name, r.seq), "$ " + p.command);
            loggen(app, t, p.name, fmt::format("{}-r{}", p.name, r.seq), "beendet mit Exit 0");
          }
          if (!schritt)
            loggen(app, t, "release", rep, "Kein Freigabeschritt — weiter zum Probelauf.");
          break;
        }
        case 3:
          for (const Prozess& p : r.projekt.prozesse) {
            if (p.art() != "web") continue;
            std::string pfad = !p.health.empty() ? p.health : p.path.empty() ? "/" : p.path;
            loggen(app, t, "probe", rep,
                   fmt::format("Probelauf: {} antwortet auf GET {} mit 200.", p.name, pfad));
          }
          break;
        // The switch marks the previously active release superseded, makes this one active, and
        // logs a start for each replica of every lasting process.
        case kPhaseAktiv: {
          if (Release* alt = app.release(app.aktiv); alt != nullptr && alt != &r)
            alt->abgeloest = true;
          app.aktiv = r.seq;
          r.warAktiv = true;
          for (const Prozess& p : r.projekt.prozesse) {
            if (!p.dauerhaft()) continue;
            // At most ten replicas per process are logged, whatever replicas says.
            for (int i = 0; i < std::min<int64_t>(p.replicas, 10); ++i) {
              std::string replica = fmt::format("{}-r{}-{}", p.name, r.seq, i);
              loggen(app, t, p.name, replica, fmt::format("gestartet (Release r{})", r.seq));
              if (p.art() == "web")
                loggen(app, t, p.name, replica, fmt::format("horcht auf :{}", p.port));
            }
          }
          break;
        }
        case kPhaseBereit:
          // The process named by the release's hang reports no ready line; appAussen shows it as
          // not ready with the hang's reason.
          for (const Prozess& p : r.projekt.prozesse)
            if (p.dauerhaft() && !(r.haenger && r.haenger->prozess == p.name))
              loggen(app, t, p.name, fmt::format("{}-r{}-0", p.name, r.seq), "bereit");
          break;
      }
    }
  }
  // Runs once the grace period has passed. endgueltig makes it run only once, and it frees the
  // app's public name and its domains.
  if (app.loeschung && !app.endgueltig && jetzt >= app.loeschung->frist) {
    app.endgueltig = true;
    if (!app.name.empty()) namen.erase(app.name);
    for (const Domain& d : app.domains) domainsVon.erase(d.name);
  }
}

// Every lookup brings the app up to now before returning it; an unknown slug gives nullptr.
App* Plattform::app(std::string_view slug) {
  auto it = apps.find(std::string(slug));
  if (it == apps.end()) return nullptr;
  fortschreiben(it->second);
  return &it->second;
}

Release& Plattform::releaseStarten(App& app, Json config, Projekt projekt, std::string bundleKey,
                                   std::string von) {
  Release r;
  // Numbers follow the last release, so the first release is 1.
  r.seq = app.releases.empty() ? 1 : app.releases.back().seq + 1;
  std::string bundleDigest = bundleKey.empty() ? "" : buendel[bundleKey].sha256;
  // The digest covers the config text and the bundle's hash, so the same config with the same
  // bundle gives the same digest.
  r.digest = sha256Hex(basis::jsonText(config) + "\n" + bundleDigest);
  r.config = std::move(config);
  r.projekt = std::move(projekt);
  r.bundleKey = std::move(bundleKey);
  r.von = std::move(von);
  r.start = uhr.jetzt();
  r.takt = takt;
  // A scripted failure or hang is moved from the app to this release and cleared, so it applies to
  // exactly one release.
  if (app.naechsterFehlschlag) {
    r.fehlschlag = std::move(app.naechsterFehlschlag);
    app.naechsterFehlschlag.reset();
  }
  r.haenger = std::move(app.naechsterHaenger);
  app.naechsterHaenger.reset();
  app.releases.push_back(std::move(r));
  // The reference points to the release just appended.
  return app.releases.back();
}

std::string Plattform::url(const App& app) const {
  // The host name joins the slug with the first six characters of the app id.
  return fmt::format("https://{}-{}.{}", app.slug, app.id.substr(0, 6), kAppDomain);
}

std::string Plattform::oeffentlicheUrl(const App& app) const {
  // Empty when the app has no public name.
  return app.name.empty() ? "" : fmt::format("https://{}.{}", app.name, kNamensDomain);
}

std::string Plattform::zugangsmodus(const App& app) const {
  // The app's own setting wins, then the active release's access_mode, then link.
  if (!app.zugang.empty()) return app.zugang;
  if (const Release* r = app.aktivesRelease(); r != nullptr && !r->projekt.accessMode.empty())
    return r->projekt.accessMode;
  return "link";
}

std::pair<int64_t, std::string> Plattform::volumen(const App& app, const Prozess& p) const {
  // Declared volume size rounded up to whole GiB, at least 1. Example: "1536Mi" gives 2 GiB with
  // origin project_config. An unparsable size reads as 0, giving 1 GiB with origin minimum.
  int64_t erklaert = p.volumeSize.empty() ? 0 : mengeLesen(p.volumeSize).value_or(0);
  int64_t gib = std::max<int64_t>(1, (erklaert + 1024 * kMi - 1) / (1024 * kMi));
  std::string herkunft = p.volumeSize.empty()    ? "default"
                         : erklaert < 1024 * kMi ? "minimum"
                                                 : "project_config";
  // A recorded grown size is used only when it exceeds the computed one.
  if (auto g = app.volumenGiB.find(p.name); g != app.volumenGiB.end() && g->second > gib)
    return {g->second, "grown"};
  return {gib, herkunft};
}

bool Plattform::oeffentlich(const App& app) const {
  // A public name is shown as a public URL only for an app that is online, not being deleted, and
  // in public mode.
  return !app.offline && !app.loeschung && zugangsmodus(app) == "public";
}

Json Plattform::appAussen(const App& app) {
  Zeitpunkt jetzt = uhr.jetzt();
  Json a = Json::object();
  a["id"] = app.id;
  a["slug"] = app.slug;
  a["created_at"] = zeitText(app.angelegt);
  a["url"] = url(app);
  // Without public visibility the name is still reported, as a bare host rather than a URL.
  if (!app.name.empty()) {
    a["public_name"] = app.name;
    if (oeffentlich(app))
      a["public_url"] = oeffentlicheUrl(app);
    else
      a["public_host"] = fmt::format("{}.{}", app.name, kNamensDomain);
  }
  const Release* aktiv = app.aktivesRelease();
  // Unlike zugangsmodus, this has no link default, so an app with no setting and no release
  // reports an empty mode.
  std::string modus = app.zugang;
  if (modus.empty() && aktiv != nullptr) modus = aktiv->projekt.accessMode;
  a["access_mode"] = modus;
  a["offline"] = app.offline;
  if (app.offline) a["offline_reason"] = app.offlineGrund;
  // App override, then the active release's size, then s. The memory budget below is derived from
  // this size.
  std::string size = !app.groesse.empty() ? app.groesse : aktiv ? aktiv->projekt.size : "s";
  a["size"] = size;

  const Release* neu = app.neuestes();
  std::string status = neu ? stand(*neu) : "";
  // A superseded newest release is reported as active.
  if (status == "superseded") status = "active";
  bool laeuft = neu && (status == "building" || status == "built" || status == "migrating" ||
                        status == "smoking");
  bool gescheitert = neu && status == "failed";
  if (neu) {
    a["status"] = status;
    a["status_since"] = zeitText(standSeit(*neu));
  }

  // Processes of the live release: ready once the release reached its last phase and no
  // restart is under way.
  Json prozesse = Json::array();
  bool alleBereit = true, angehalten = false;
  int64_t benutzt = 0, zugeteilt = 0;
  if (aktiv != nullptr) {
    // Processes count as starting until the active release reaches its ready phase, and during a
    // restart window.
    bool startet = phaseBei(*aktiv, jetzt) < kPhaseBereit || jetzt < app.neustartBis;
    int dauerhafte = 0;
    int64_t fest = 0;
    for (const Prozess& p : aktiv->projekt.prozesse) {
      if (!p.dauerhaft()) continue;
      // Processes with a parsable memory setting reserve that amount; the rest share what remains.
      if (auto m = mengeLesen(p.memory); m && !p.memory.empty())
        fest += *m;
      else
        ++dauerhafte;
    }
    int64_t budget = budgetFuer(size);
    // Example: size s (512Mi), one process at 256Mi and two without a setting: each of the two
    // gets 128Mi. With 450Mi fixed, the share would be 31Mi, so it is raised to 128Mi.
    int64_t anteil =
        dauerhafte > 0 ? std::max<int64_t>(128 * kMi, (budget - fest) / dauerhafte) : 0;
    for (const Prozess& p : aktiv->projekt.prozesse) {
      if (!p.dauerhaft()) continue;
      Json e = {{"name", p.name}, {"stale", false}};
      auto m = p.memory.empty() ? std::nullopt : mengeLesen(p.memory);
      int64_t speicher = m ? *m : anteil;
      zugeteilt += speicher;
      // The reasons are checked in order: paused, then starting, then the hang's process; only a
      // process past all of these is ready and gets metrics.
      if (app.angehalten.count(p.name)) {
        e["ready"] = false;
        e["reason"] = "angehalten";
        angehalten = true;
        alleBereit = false;
      } else if (startet) {
        e["ready"] = false;
        e["reason"] = jetzt < app.neustartBis ? "startet neu"
                                              : fmt::format("startet (Release r{})", aktiv->seq);
        alleBereit = false;
      } else if (aktiv->haenger && aktiv->haenger->prozess == p.name) {
        e["ready"] = false;
        e["reason"] = aktiv->haenger->grund;
        alleBereit = false;
      } else {
        e["ready"] = true;
        // Pseudo usage between a fifth and roughly 45% of the process's share. It stays fixed per
        // process name, so repeated reads agree.
        int64_t belegt = speicher / 5 + streuung(p.name, speicher / 4 + 1);
        benutzt += belegt;
        e["metrics"] = {{"cpu_millis", 3 + streuung(p.name + "cpu", 60)},
                        {"memory_bytes", belegt},
                        {"measured_at", zeitText(jetzt - std::chrono::seconds(20))}};
      }
      prozesse.push_back(std::move(e));
    }
    // While processes are starting, used_bytes stays 0 and used_measured is false.
    a["budget"] = {
        {"size", size},          {"budget_bytes", budget},    {"allocated_bytes", zugeteilt},
        {"used_bytes", benutzt}, {"used_measured", !startet}, {"unmeasured", Json::array()}};
  }
  a["processes"] = prozesse;

  std::string health;
  // Deletion and offline take precedence over release state. A failed newest release is degraded
  // if an older release still runs, otherwise failed.
  if (app.loeschung)
    health = "deleting";
  else if (app.offline)
    health = "offline";
  else if (!neu)
    health = "never_deployed";
  else if (laeuft)
    health = "working";
  else if (gescheitert)
    health = aktiv ? "degraded" : "failed";
  else if (!alleBereit)
    health = angehalten ? "degraded" : "working";
  else
    health = "running";
  a["health"] = health;

  Json hinweise = Json::array();
  // Only one next step is set: the failure's, the first deploy's, or the offline one, in that
  // order.
  if (gescheitert) {
    const Fehlschlag& f = *neu->fehlschlag;
    a["error"] = f.error;
    a["error_code"] = f.errorCode;
    a["next_step"] = f.nextStep;
    a["next"] = {{"code", f.errorCode}, {"text", f.nextStep}};
  } else if (!neu) {
    a["next"] = {
        {"code", "deploy"},
        {"text", "`tavik_deploy` mit dem Pfad des Projekts rollt die App das erste Mal aus."}};
  } else if (app.offline) {
    a["next"] = {{"code", "offline"},
                 {"text", "`tavik_access_mode` mit `modus: link` bringt die App zurück ans Netz."}};
  }
  // Each paused process and each paused schedule adds its own note.
  for (const std::string& p : app.angehalten)
    hinweise.push_back(
        {{"code", "PROCESS_PAUSED"},
         {"process", p},
         {"text", "angehalten — `tavik_process_pause` mit `starten: true` startet ihn wieder."}});
  for (const std::string& p : app.cronAngehalten)
    hinweise.push_back(
        {{"code", "CRON_PAUSED"},
         {"process", p},
         {"text",
          "Zeitplan angehalten — `tavik_cron_pause` mit `fortsetzen: true` setzt ihn fort."}});
  a["notes"] = hinweise;

  Json volumes = Json::array(), grenzen = Json::array(), zeitplaene = Json::array();
  if (aktiv != nullptr) {
    // max_gib is reported only when the current package is known.
    const Paket* pk = paketNamens(paket);
    for (const Prozess& p : aktiv->projekt.prozesse) {
      if (!p.volume.empty()) {
        auto [gib, herkunft] = volumen(app, p);
        Json v = {{"process", p.name},
                  {"path", p.volume},
                  {"requested", fmt::format("{}Gi", gib)},
                  {"declared", p.volumeSize},
                  {"origin", herkunft},
                  {"backed_up", false}};
        if (pk != nullptr) v["max_gib"] = pk->volumeGiB;
        volumes.push_back(std::move(v));
      }
      // Internal web processes have no public request limit and are left out.
      if (p.art() == "web" && !p.internal) {
        int64_t grenze = 10 * kMi;
        std::string herkunft = "default";
        if (p.streaming) {
          herkunft = "streaming";
          grenze = 0;
        } else if (!p.maxBody.empty()) {
          // An unparsable max_body keeps the 10Mi default but still reports project_config as its
          // origin.
          grenze = mengeLesen(p.maxBody).value_or(grenze);
          herkunft = "project_config";
        }
        grenzen.push_back({{"process", p.name},
                           {"max_body_bytes", grenze},
                           {"max_body", p.streaming ? "unbegrenzt" : mengeText(grenze)},
                           {"origin", herkunft},
                           {"max_body_limit_bytes", 100 * kMi}});
      }
      if (p.art() == "cron") {
        Json z = {{"name", p.name}, {"schedule", p.schedule}, {"timezone", p.timezone}};
        // A paused or unparsable schedule gets no next_run.
        if (auto c = cronLesen(p.schedule); c && !app.cronAngehalten.count(p.name))
          if (auto n = naechsterLauf(*c, p.timezone, jetzt)) z["next_run"] = zeitText(*n);
        auto c2 = app.crons.find(p.name);
        // A cron that has no recorded state yet reports never_run as true.
        CronStand s = c2 == app.crons.end() ? CronStand{} : c2->second;
        z["never_run"] = !s.letzterLauf.has_value();
        if (s.letzterLauf) {
          z["last_run"] = zeitText(*s.letzterLauf);
          z["last_ok"] = s.ok;
          if (!s.fehler.empty()) z["last_error"] = s.fehler;
        }
        zeitplaene.push_back(std::move(z));
      }
    }
  }
  a["volumes"] = volumes;
  a["request_limits"] = grenzen;
  a["schedules"] = zeitplaene;
  return a;
}

// Creates an app from a folder's tavik.json and deploys it at once without a bundle. It fails if
// the file is unreadable, its JSON or project is invalid, the slug is too short, or an app with
// that slug exists.
Result<std::string> Plattform::appAusOrdner(const std::string& ordner) {
  namespace fs = std::filesystem;
  fs::path datei = fs::path(ordner) / "tavik.json";
  std::ifstream in(datei, std::ios::binary);
  if (!in) return fehlschlag(fmt::format("{} ist nicht lesbar", datei.string()));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto json = basis::jsonLesen(text);
  if (!json) return fehlschlag(Error::mitPrefix(datei.string(), json.error()));
  auto projekt = projektLesen(*json);
  if (!projekt) return fehlschlag(Error::mitPrefix(datei.string(), projekt.error()));
  std::error_code fehler;
  // Resolving the path first makes "." yield the real folder name.
  fs::path absolut = fs::weakly_canonical(fs::absolute(ordner, fehler), fehler);
  // The config's app field wins; otherwise "/srv/Mein Laden" gives "mein-laden".
  std::string slug = !projekt->app.empty() ? projekt->app : kennungAus(absolut.filename().string());
  if (slug.size() < 3) return fehlschlag(fmt::format("{}: kein brauchbarer App-Name", ordner));
  if (apps.count(slug)) return fehlschlag(fmt::format("die App {} gibt es schon", slug));
  App& a = apps[slug];
  a.slug = slug;
  a.id = uuid();
  a.angelegt = uhr.jetzt();
  Release& r = releaseStarten(a, *json, *projekt, "", "tavik-lokal --app");
  // A zero takt puts the release at its last phase immediately (unless held), so the fortschreiben
  // call right after logs every phase and switches it live.
  r.takt = milliseconds(0);
  fortschreiben(a);
  return slug;
}

void Plattform::verbindungEntfernen(std::string id) {
  // Removes the connection together with every access, renewal and extension that refers to it.
  verbindungen.erase(id);
  std::erase_if(zugaenge, [&](const auto& z) { return z.second.verbindung == id; });
  std::erase_if(erneuerungen, [&](const auto& e) { return e.second.verbindung == id; });
  std::erase_if(erweiterungen, [&](const auto& e) { return e.second.verbindung == id; });
}

void Plattform::zuruecksetzen() {
  // Clears the collections, the operation counter and the clock, and restores takt and package
  // from the options. geheimnis is kept.
  apps.clear();
  buendel.clear();
  namen.clear();
  domainsVon.clear();
  verbindungen.clear();
  zugaenge.clear();
  erneuerungen.clear();
  geraete.clear();
  erweiterungen.clear();
  rueckmeldungen.clear();
  stoerungen.clear();
  protokoll.clear();
  vorgaenge = 0;
  takt = opt.takt;
  paket = opt.paket;
  uhr.zurueck();
}

// --- Helpers -------------------------------------------------------------------------------------

std::string zeitText(Zeitpunkt t) {
  // UTC, whole seconds only; fractions are dropped.
  std::time_t s = std::chrono::system_clock::to_time_t(t);
  std::tm u{};
  gmtime_r(&s, &u);
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z", u.tm_year + 1900, u.tm_mon + 1,
                     u.tm_mday, u.tm_hour, u.tm_min, u.tm_sec);
}

// Parses an RFC 3339 timestamp with fixed positions for date and time, an optional fraction, and Z
// or a ±hh:mm offset; anything else gives nullopt.
std::optional<Zeitpunkt> zeitLesen(std::string_view t) {
  auto zahl = [&](size_t pos, size_t n) -> std::optional<int> {
    if (pos + n > t.size()) return std::nullopt;
    int v = 0;
    for (size_t i = pos; i < pos + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return std::nullopt;
      v = v * 10 + (t[i] - '0');
    }
    return v;
  };
  if (t.size() < 20 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != 't') ||
      t[13] != ':' || t[16] != ':')
    return std::nullopt;
  auto j = zahl(0, 4), mo = zahl(5, 2), ta = zahl(8, 2), h = zahl(11, 2), mi = zahl(14, 2),
       s = zahl(17, 2);
  // The clock counts nanoseconds in 64 bits, which ends in 2262; later times cannot be held.
  if (!j || !mo || !ta || !h || !mi || !s || *j < 1900 || *j > 2200 || *mo < 1 || *mo > 12 ||
      *ta < 1 || *ta > 31 || *h > 23 || *mi > 59 || *s > 60)
    return std::nullopt;
  // Only the first nine fraction digits count: after them the factor reaches 0. A dot without
  // digits is rejected.
  size_t pos = 19;
  int64_t nanos = 0;
  if (pos < t.size() && t[pos] == '.') {
    size_t anfang = ++pos;
    int64_t faktor = 100000000;
    while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') {
      nanos += (t[pos] - '0') * faktor;
      faktor /= 10;
      ++pos;
    }
    if (pos == anfang) return std::nullopt;
  }
  int versatz = 0;
  // The offset is subtracted to reach UTC: 12:00:00+02:00 yields 10:00 UTC.
  if (pos < t.size() && (t[pos] == 'Z' || t[pos] == 'z') && pos + 1 == t.size()) {
    versatz = 0;
  } else if (pos + 6 == t.size() && (t[pos] == '+' || t[pos] == '-') && t[pos + 3] == ':') {
    auto oh = zahl(pos + 1, 2), om = zahl(pos + 4, 2);
    if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
    versatz = (t[pos] == '-' ? -1 : 1) * (*oh * 60 + *om);
  } else {
    return std::nullopt;
  }
  std::tm u{};
  u.tm_year = *j - 1900;
  u.tm_mon = *mo - 1;
  u.tm_mday = *ta;
  u.tm_hour = *h;
  u.tm_min = *mi;
  u.tm_sec = *s;
  // timegm normalises out-of-range parts, so a second of 60 rolls into the next minute and day 31
  // of a shorter month rolls into the following month.
  std::time_t sek = timegm(&u);
  return std::chrono::system_clock::from_time_t(sek) - std::chrono::minutes(versatz) +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(
             std::chrono::nanoseconds(nanos));
}

// Parses a quantity such as "1.5Gi" (1610612736) or "100m" into a whole number, rounding up. The
// suffix must match exactly and is case-sensitive.
std::optional<int64_t> mengeLesen(std::string_view t) {
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  size_t ziffern = i;
  while (i < t.size() && ((t[i] >= '0' && t[i] <= '9') || t[i] == '.')) ++i;
  if (i == ziffern) return std::nullopt;
  long double zahl = std::strtold(std::string(t.substr(0, i)).c_str(), nullptr);
  std::string_view rest = t.substr(i);
  long double faktor = 1;
  static const std::vector<std::pair<std::string_view, long double>> suffixe = {
      {"Ki", 1024.0L},
      {"Mi", 1048576.0L},
      {"Gi", 1073741824.0L},
      {"Ti", 1099511627776.0L},
      {"Pi", 1125899906842624.0L},
      {"Ei", 1152921504606846976.0L},
      {"n", 1e-9L},
      {"u", 1e-6L},
      {"m", 1e-3L},
      {"", 1.0L},
      {"k", 1e3L},
      {"M", 1e6L},
      {"G", 1e9L},
      {"T", 1e12L},
      {"P", 1e15L},
      {"E", 1e18L}};
  bool gefunden = false;
  for (const auto& [s, f] : suffixe) {
    if (rest == s) {
      faktor = f;
      gefunden = true;
      break;
    }
  }
  // A bare exponent such as "1e3" (1000) is accepted for -18 to 18. "1e" on its own matches no
  // suffix and fails.
  if (!gefunden && (rest.starts_with('e') || rest.starts_with('E')) && rest.size() > 1) {
    char* ende = nullptr;
    std::string exp(rest.substr(1));
    long e = std::strtol(exp.c_str(), &ende, 10);
    if (*ende != '\0' || e > 18 || e < -18) return std::nullopt;
    faktor = std::pow(10.0L, static_cast<long double>(e));
    gefunden = true;
  }
  if (!gefunden) return std::nullopt;
  // Rounding up means "100m" (0.1) becomes 1, not 0.
  long double bytes = std::ceil(zahl * faktor);
  // Values beyond the int64 range are rejected before the cast.
  if (bytes > 9.2e18L || bytes < -9.2e18L) return std::nullopt;
  return static_cast<int64_t>(bytes);
}

// Uses the largest binary unit that divides exactly: 10485760 gives "10Mi", 1572864 gives
// "1536Ki", and 1536 stays "1536". Zero is printed raw.
std::string mengeText(int64_t bytes) {
  static const std::vector<std::pair<std::string_view, int64_t>> einheiten = {
      {"Ti", 1024 * 1024 * kMi}, {"Gi", 1024 * kMi}, {"Mi", kMi}, {"Ki", 1024}};
  for (const auto& [e, f] : einheiten)
    if (bytes != 0 && bytes % f == 0) return fmt::format("{}{}", bytes / f, e);
  return std::to_string(bytes);
}

// Lower-case hex digest of the bytes, two characters per byte.
std::string sha256Hex(std::string_view daten) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(daten.data(), daten.size(), d, &n, EVP_sha256(), nullptr);
  std::string s;
  for (unsigned int i = 0; i < n; ++i) s += fmt::format("{:02x}", d[i]);
  return s;
}

// Concatenates call ids until the string is long enough, then cuts it to two characters per
// requested byte.
std::string zufallsHex(size_t bytes) {
  std::string s;
  while (s.size() < 2 * bytes) s += basis::aufrufkennung();
  return s.substr(0, 2 * bytes);
}

// Formats a call id in the 8-4-4-4-12 layout with the version digit set to 4. The id must have at
// least 32 characters.
std::string uuid() {
  std::string h = basis::aufrufkennung();
  h[12] = '4';
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
         "-" + h.substr(20, 12);
}

namespace {
// Four random bytes read big-endian, reduced modulo grenze, which must be nonzero. The process
// aborts if the random source fails.
unsigned zufall(unsigned grenze) {
  unsigned char b[4];
  if (RAND_bytes(b, sizeof b) != 1) std::abort();
  uint32_t v = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
  return v % grenze;
}
}  // namespace

// Four letters from the 20 consonants, a dash, then four digits, for example "BKTR-0381".
std::string nutzercode() {
  static constexpr std::string_view konsonanten = "BCDFGHJKLMNPQRSTVWXZ";
  std::string s;
  for (int i = 0; i < 4; ++i) s += konsonanten[zufall(konsonanten.size())];
  s += '-';
  for (int i = 0; i < 4; ++i) s += static_cast<char>('0' + zufall(10));
  return s;
}

// Always four digits, 1000 to 9999.
std::string abgleichnummer() { return std::to_string(1000 + zufall(9000)); }

// An empty name is rejected before cctz is asked.
bool zoneBekannt(const std::string& name) {
  cctz::time_zone z;
  return !name.empty() && cctz::load_time_zone(name, &z);
}

// Checks the expression and any zone prefix it has; a process's separate timezone field is not
// checked here.
bool cronGueltig(std::string_view ausdruck) {
  auto c = cronLesen(ausdruck);
  return c && (c->zone.empty() || zoneBekannt(c->zone));
}

// m and l have their own budgets; s and any other word get 512Mi.
int64_t budgetFuer(std::string_view size) {
  if (size == "m") return 2048 * kMi;
  if (size == "l") return 4096 * kMi;
  return 512 * kMi;
}

// Next-step text for an error code, shown to users.
std::string schrittFuer(std::string_view code) {
  static const std::map<std::string_view, std::string_view> schritte = {
      {"TVK_BUILD_FAILED",
       "Die Fehlerzeilen des Builds stehen bei der Meldung, den Zusammenhang zeigt das ganze "
       "Build-Protokoll. Behebe die Stelle in deinem Projekt und roll neu aus."},
      {"TVK_BUILD_NODE_VERSION",
       "Der Build kennt Node 16 bis 22 und nimmt ohne passende Angabe 18. Setz `engines.node` auf "
       "eine dieser Hauptversionen — oder leg ein Dockerfile mit dem Node-Abbild bei, das du "
       "brauchst. Dann roll neu aus."},
      {"TVK_BUILD_DOCKERFILE_INVALID",
       "Das Dockerfile braucht eine `FROM`-Zeile mit dem Abbild, auf dem gebaut wird. Ergänze sie "
       "und roll neu aus."},
      {"TVK_BUILD_BUDGET_EXCEEDED",
       "Nimm die nächste Stufe mit `tavik_scale` — oder gib einzelnen Prozessen in der tavik.json "
       "mit `memory` weniger. Was nur zeitgesteuert läuft, zählt nicht mit."},
      {"TVK_BUILD_INVALID_SIZE",
       "Erlaubt sind die Grössen aus der Preisliste, klein geschrieben: s, m oder l."},
      {"TVK_APP_INVALID_ACCESS_MODE",
       "Erlaubt ist `link` (nicht verlinkt, aber erreichbar) oder `public`."},
      {"TVK_APP_ACCESS_MODE_NOT_AVAILABLE",
       "Nimm bis dahin `link`: nicht verlinkt, aber erreichbar. Eine App mit `login` wäre trotzdem "
       "öffentlich erreichbar — deshalb die Absage statt einer Zusage, die niemand einhält."},
      {"TVK_APP_INVALID_IMAGE",
       "Nenn das Abbild mit Tag oder Digest, zum Beispiel `postgres:16`, damit jeder Deploy "
       "dasselbe Abbild bekommt."},
      {"TVK_BUILD_NO_START_COMMAND",
       "Trag bei diesem Prozess `command` ein. Bei `web` und `worker` darf er fehlen — dort kommt "
       "er aus dem Build."},
      {"TVK_BUILD_INVALID_PORT",
       "Erlaubt ist 0 bis 65535. Meist ist es der Port, auf dem deine App horcht."},
      {"TVK_BUILD_INVALID_VOLUME",
       "`volume` braucht einen absoluten Pfad wie /var/lib/postgresql/data. `/` und `/tmp` sind "
       "belegt, und `volume_size` ist eine Grösse wie 1Gi."},
      {"TVK_BUILD_INVALID_MAX_BODY",
       "`max_body` ist eine Grösse wie 50Mi, mindestens 10Mi und höchstens 100Mi, und sie gilt nur "
       "an einem Prozess mit `port` und `path` ohne `streaming`."},
      {"TVK_BUILD_MAX_BODY_TOO_LARGE",
       "Mehr als 100Mi nimmt `max_body` nicht an. Lade grosse Dateien direkt in den Objektspeicher "
       "(`tavik_storage_provision`)."},
      {"TVK_BUILD_INVALID_SCHEDULE",
       "`schedule` ist ein Cron-Ausdruck wie `0 3 * * *`, `timezone` eine Zeitzone wie "
       "`Europe/Zurich`."},
      {"TVK_BUILD_INVALID_CONCURRENCY",
       "Erlaubt ist `forbid` (warten), `allow` (parallel) oder `replace` (den laufenden "
       "abbrechen)."},
      {"TVK_BUILD_MISSING_ROUTE_PATH",
       "Trag `path` ein — oder `internal: true`, wenn ihn nur andere Prozesse erreichen sollen."},
      {"TVK_BUILD_DUPLICATE_ROUTE_PATH", "Gib jedem Prozess seinen eigenen `path`."},
      {"TVK_INTERNAL_WITH_PATH",
       "Entweder `internal: true` ohne `path`, oder ein `path` ohne `internal`."},
      {"TVK_RELEASE_INVALID_PROJECT_CONFIG",
       "Korrigiere die genannte Stelle in der tavik.json und roll neu aus."},
      {"TVK_MIGRATION_FAILED",
       "Sieh mit `tavik_logs` und dem Namen des Freigabeschritts nach, woran die Migration "
       "scheiterte. Dein bisheriger Stand läuft unverändert weiter."},
      {"TVK_SMOKE_PROBE_FAILED",
       "Die App hat beim Probelauf nicht geantwortet. `tavik_logs` zeigt, was sie beim Start "
       "sagt; meist fehlt eine Umgebungsvariable oder sie horcht auf einem anderen Port."},
  };
  auto it = schritte.find(code);
  // Codes not in the table get a generic pointer to the logs.
  return it == schritte.end() ? "`tavik_logs` zeigt, was dabei geschah." : std::string(it->second);
}

}  // namespace tavik::lokal
