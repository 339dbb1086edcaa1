/*
 * Runs the log and fix tools against the control plane. logs reads its arguments, turns `seit`
 * into a UTC timestamp, asks the app's logs endpoint for kLogZeilen lines, and prints them oldest
 * first with a local-time prefix, followed by how many lines were left out. When no lines come
 * back, fehlerprotokoll uses the release history to explain why. fix fetches the app's diagnosis
 * and prints its cause, action and code, or a short all-clear when the app is healthy.
 */
#include "mcp/werkzeuge/logs.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <utility>

#include "basis/dauer.h"
#include "basis/leerraum.h"
#include "basis/quote.h"
#include "basis/rfc3339.h"
#include "basis/text.h"
#include "basis/url.h"
#include "mcp/steuerung/app.h"
#include "mcp/steuerung/steuerung.h"
#include "mcp/werkzeuge/aussen.h"
#include "mcp/werkzeuge/releases.h"

namespace tavik::mcp {
namespace {

using basis::einzeilig;
using std::chrono::system_clock;

// Praefix stays empty when the argument is absent; logs then falls back to true.
struct LogArgumente {
  std::string App;
  std::string Prozess;
  std::string Suche;
  std::string Seit;
  std::optional<bool> Praefix;
};

// Errors from the individual fields are only checked once, through ergebnis, and every failure
// gets the same prefix.
basis::Result<LogArgumente> logArgumenteLesen(const basis::RohJSON& roh) {
  auto falsch = [](const basis::Error& grund) {
    return basis::fehlschlag(basis::Error::mitPrefix("Argumente nicht lesbar", grund));
  };
  auto objekt = aussenObjekt(roh.text(), "logArgumente");
  if (!objekt) return falsch(objekt.error());
  LogArgumente a;
  AussenLeser l(*objekt, "logArgumente");
  l.text("app", a.App);
  l.text("prozess", a.Prozess);
  l.text("suche", a.Suche);
  l.text("seit", a.Seit);
  l.flag("praefix", a.Praefix);
  if (auto ok = l.ergebnis(); !ok) return falsch(ok.error());
  return a;
}

// Holds the members of the /fix answer; the two flags stay false when absent.
struct Diagnose {
  std::string Code;
  std::string Prozess;
  std::string Ursache;
  std::string Handlung;
  bool UnsereSache = false;
  bool AllesInOrdnung = false;
};

// The app name goes through pfadSegment before it becomes a path segment.
std::string appPfad(const std::string& app) { return "/v1/apps/" + basis::pfadSegment(app); }

// `jetzt` minus the length of `d`, whichever its sign, without overflow for every length a
// duration can have (the length of the most negative one has no positive counterpart).
system_clock::time_point vorher(system_clock::time_point jetzt, std::chrono::nanoseconds d) {
  using std::chrono::nanoseconds;
  // Works in signed nanoseconds since the epoch, so both directions can be checked for overflow.
  const int64_t j = std::chrono::duration_cast<nanoseconds>(jetzt.time_since_epoch()).count();
  int64_t ergebnis = 0;
  // A negative d is added and a positive one subtracted, so both subtract its length: d = -30m and
  // d = 30m both give 30 minutes before jetzt. The most negative d is never negated.
  bool ueber = d.count() < 0 ? __builtin_add_overflow(j, d.count(), &ergebnis)
                             : __builtin_sub_overflow(j, d.count(), &ergebnis);
  // An overflow can only go below the range, so it clamps to the earliest representable instant.
  if (ueber) ergebnis = std::numeric_limits<int64_t>::min();
  return system_clock::time_point(
      std::chrono::duration_cast<system_clock::duration>(nanoseconds(ergebnis)));
}

}  // namespace

// Blank or whitespace-only `seit` means no `since` filter at all. Otherwise a duration is tried
// before a timestamp, and either result is printed with a literal Z suffix; "30m" at 10:30:00
// gives 10:00:00.
basis::Result<std::optional<std::string>> seitAls(std::string_view seit,
                                                  system_clock::time_point jetzt) {
  const std::string_view text = basis::ohneLeerraumRand(seit);
  if (text.empty()) return std::optional<std::string>();
  system_clock::time_point zeit;
  if (auto dauer = basis::dauerLesen(text)) {
    zeit = vorher(jetzt, *dauer);
  } else if (auto punkt = basis::rfc3339Lesen(text)) {
    zeit = *punkt;
  } else {
    return basis::fehlschlag(
        fmt::format("`seit` versteht eine Dauer wie `30m` oder `2h` oder einen Zeitpunkt wie "
                    "`2026-09-05T10:00:00Z` — {} ist keins von beidem",
                    basis::quote(text)));
  }
  return std::optional<std::string>(basis::Zeitzone().formatieren("%Y-%m-%dT%H:%M:%SZ", zeit));
}

// A set TZ wins: empty means the default zone, and a leading ':' is dropped before loading. A TZ
// that does not load falls through to the symlink, and so does an unset TZ. Any failure there also
// ends in the default zone.
basis::Zeitzone ortszone(const char* tz, const std::filesystem::path& lokal) {
  if (tz != nullptr) {
    std::string_view name = tz;
    if (name.empty()) return basis::Zeitzone();
    if (name.starts_with(':')) name.remove_prefix(1);
    if (auto zone = basis::Zeitzone::laden(name)) return *zone;
  }
  std::error_code fehler;
  const std::string ziel = std::filesystem::read_symlink(lokal, fehler).string();
  if (fehler) return basis::Zeitzone();
  const size_t stelle = ziel.rfind("zoneinfo/");
  if (stelle == std::string::npos) return basis::Zeitzone();
  // 9 skips "zoneinfo/", so "/usr/share/zoneinfo/posix/Europe/Berlin" yields "Europe/Berlin" once
  // "posix/" is stripped below.
  std::string_view name = std::string_view(ziel).substr(stelle + 9);
  if (name.starts_with("posix/")) name.remove_prefix(6);
  if (auto zone = basis::Zeitzone::laden(name)) return *zone;
  return basis::Zeitzone();
}

// A time that does not parse as RFC 3339 is shown as sent rather than dropped.
std::string kurzzeit(std::string_view zeit, const basis::Zeitzone& zone) {
  auto t = basis::rfc3339Lesen(zeit);
  if (!t) return std::string(zeit);
  return zone.formatieren("%H:%M:%S", *t);
}

// Runs only when the log answer had no lines, and explains the silence from the release history.
basis::Result<std::string> fehlerprotokoll(const Dienst& d, const std::string& app,
                                           const std::string& prozess) {
  auto liste = verlauf(d, app, ReleaseFelder::fehler);
  if (!liste) return basis::fehlschlag(liste.error());
  if (liste->empty()) {
    return std::string(
        "Noch keine Protokollzeilen für diese App — und kein Release. `tavik_deploy` rollt sie "
        "das erste Mal aus.");
  }
  // The newest release is the one with the highest Seq, not the first in the list; front() is only
  // a starting point and is valid because the list is not empty.
  const ReleaseZeile* neu = &liste->front();
  for (const ReleaseZeile& r : *liste) {
    if (r.Seq > neu->Seq) neu = &r;
  }
  const std::string wen = prozess.empty() ? "diese App" : "den Prozess " + prozess;
  if (!neu->Fehler.empty()) {
    return deckel(fmt::format(
        "Keine Laufzeitzeilen für {}. r{} ist das jüngste Release und gescheitert ({}):\n\n{}", wen,
        neu->Seq, einzeilig(neu->Fehlercode), einzeilig(neu->Fehler)));
  }
  if (neu->Status == "active") {
    return deckel(fmt::format(
        "Keine Protokollzeilen für {}. r{} ist aktiv — der Prozess läuft also, hat aber noch "
        "nichts geschrieben (oder nichts, das zum Filter passt). Ohne `prozess` und ohne `suche` "
        "siehst du die ganze Zeitachse.",
        wen, neu->Seq));
  }
  std::string t = fmt::format("Keine Laufzeitzeilen für {}. r{} ist noch nicht durch ({}).\n", wen,
                              neu->Seq, einzeilig(neu->Status));
  // Only the first earlier failed release in list order is quoted, labelled so its lines are not
  // taken for the newest one's.
  for (const ReleaseZeile& r : *liste) {
    if (r.Seq < neu->Seq && !r.Fehler.empty()) {
      t += fmt::format("\nDie folgenden Zeilen gehören zu r{} und NICHT zu r{} ({}):\n\n{}\n",
                       r.Seq, neu->Seq, einzeilig(r.Fehlercode), einzeilig(r.Fehler));
      break;
    }
  }
  return deckel(t);
}

basis::Result<std::string> logs(const Dienst& d, const basis::RohJSON& argumente) {
  auto a = logArgumenteLesen(argumente);
  if (!a) return basis::fehlschlag(a.error());
  if (a->App.empty()) return basis::fehlschlag("`app` fehlt");
  auto seit = seitAls(a->Seit, system_clock::now());
  if (!seit) return basis::fehlschlag(seit.error());

  // The limit matches the default grenze of logAntwortLesen, so Weitere counts only lines the
  // server sent beyond what was asked for.
  std::vector<std::pair<std::string, std::string>> abfrage = {
      {"limit", std::to_string(kLogZeilen)}};
  if (!a->Prozess.empty()) abfrage.emplace_back("process", a->Prozess);
  if (!a->Suche.empty()) abfrage.emplace_back("q", a->Suche);
  if (*seit) abfrage.emplace_back("since", **seit);
  auto antwort =
      rufMitStatus(d, "GET", appPfad(a->App) + "/logs?" + basis::formKodieren(std::move(abfrage)));
  if (!antwort) return basis::fehlschlag(antwort.error());
  auto log = logAntwortLesen(antwort->rumpf);
  // The body is no longer needed once read; the text below may be as large again.
  antwort->rumpf = std::string();
  if (!log) return basis::fehlschlag(antwortUnlesbar(log.error()));
  // An empty result is not an error; the release history explains it.
  if (log->Zeilen.empty()) return fehlerprotokoll(d, a->App, a->Prozess);

  const basis::Zeitzone zone = ortszone(std::getenv("TZ"), "/etc/localtime");
  // Without `praefix` each line gets its time, process and replica.
  const bool praefix = a->Praefix.value_or(true);
  std::string t;
  // The answer lists the newest line first, so walking it backwards prints in time order.
  for (auto z = log->Zeilen.rbegin(); z != log->Zeilen.rend(); ++z) {
    if (praefix) {
      t += fmt::format("{} {}/{} | ", einzeilig(kurzzeit(z->Time, zone)), einzeilig(z->Process),
                       einzeilig(z->Replica));
    }
    // The line keeps the app's words; only what could break it or steer a terminal is written out.
    t += basis::steuerzeichenSichtbar(z->Text);
    t += '\n';
  }
  // Lines sent beyond the ones asked for were left out just like the ones the control plane
  // counted; a negative count means none.
  int64_t uebrig = std::max<int64_t>(log->Uebrig, 0);
  // Example: omitted 7 and 3 extra lines read gives "10 weitere Zeilen"; a sum past int64 is shown
  // as the maximum.
  if (__builtin_add_overflow(uebrig, log->Weitere, &uebrig)) {
    uebrig = std::numeric_limits<int64_t>::max();
  }
  if (uebrig > 0) {
    t += fmt::format(
        "\n… {} weitere Zeilen. Grenz sie ein: `prozess`, `suche` oder `seit` (z.B. `30m`).",
        uebrig);
  }
  return t;
}

// Arguments are optional. With none, app and pfad stay empty and appAus has to resolve the app
// alone.
basis::Result<std::string> fix(const Dienst& d, const basis::RohJSON& argumente) {
  std::string app, pfad;
  if (!argumente.leer()) {
    auto falsch = [](const basis::Error& grund) {
      return basis::fehlschlag(basis::Error::mitPrefix("argumente von tavik_fix", grund));
    };
    auto objekt = aussenObjekt(argumente.text(), "fixArgumente");
    if (!objekt) return falsch(objekt.error());
    AussenLeser l(*objekt, "fixArgumente");
    l.text("app", app);
    l.text("pfad", pfad);
    if (auto ok = l.ergebnis(); !ok) return falsch(ok.error());
  }
  auto kennung = appAus(app, pfad);
  if (!kennung) return basis::fehlschlag(kennung.error());
  auto antwort = rufMitStatus(d, "GET", appPfad(*kennung) + "/fix");
  if (!antwort) return basis::fehlschlag(antwort.error());

  auto unlesbar = [](const basis::Error& grund) {
    return basis::fehlschlag(basis::Error::mitPrefix("die Diagnose ist nicht lesbar", grund));
  };
  auto objekt = aussenObjekt(antwort->rumpf, "diagnose");
  if (!objekt) return unlesbar(objekt.error());
  Diagnose g;
  AussenLeser l(*objekt, "diagnose");
  l.text("code", g.Code);
  l.text("process", g.Prozess);
  l.text("cause", g.Ursache);
  l.text("action", g.Handlung);
  l.flag("ours", g.UnsereSache);
  l.flag("healthy", g.AllesInOrdnung);
  if (auto ok = l.ergebnis(); !ok) return unlesbar(ok.error());

  // A healthy diagnosis ends here, and its other members are not shown.
  if (g.AllesInOrdnung) {
    return deckel(fmt::format(
        "{} läuft — alle Prozesse sind bereit.\n\nEs gibt nichts zu beheben. Wenn dir trotzdem "
        "etwas fehlt, zeigt `tavik_status` den Stand und `tavik_logs` das Protokoll.\n",
        *kennung));
  }
  // Each part appears only when the diagnosis fills it, flattened to one line by einzeilig.
  std::string t;
  if (!g.Ursache.empty()) t += einzeilig(g.Ursache) + "\n";
  if (!g.Handlung.empty()) t += "\n" + einzeilig(g.Handlung) + "\n";
  if (!g.Code.empty()) t += "\n(" + einzeilig(g.Code) + ")\n";
  if (g.UnsereSache) {
    t += "\nDas liegt bei Mirovanta, nicht bei dir — ändere nichts an deiner App.\n";
  }
  return deckel(t);
}

}  // namespace tavik::mcp
