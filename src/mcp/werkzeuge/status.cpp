/*
 * Renders an app's state and the list of apps as readable text for the tools `status` and `apps`.
 * `status` reads the app from `einApp` and fetches and strictly decodes the app object. Decoding
 * errors get an "nicht lesbar" prefix. The domains come from a second request whose failure only
 * drops the domain lines. `statustext` then calls the section helpers in a fixed order. Each
 * helper appends to the same string and adds nothing when its data is empty. Code tables turn
 * control-plane codes into words, and unknown codes pass through on one line. Time helpers work in
 * whole seconds and ignore timestamps in the future.
 */
#include "mcp/werkzeuge/status.h"

#include <fmt/format.h>

#include <cmath>
#include <map>

#include "basis/rfc3339.h"
#include "basis/text.h"
#include "basis/url.h"
#include "basis/zeitzonen.h"
#include "bundle/packen.h"
#include "mcp/steuerung/app.h"
#include "mcp/steuerung/steuerung.h"
#include "mcp/werkzeuge/aussen.h"

namespace tavik::mcp {
namespace {

using basis::einzeilig;
using std::chrono::system_clock;

// A release that sits in one phase this long is worth a look at its log.
constexpr std::chrono::seconds kLaengerAlsUeblich{900};

// A code the table does not know is shown as the control plane sent it, on one line.
std::string wortAus(const std::map<std::string_view, std::string_view>& tabelle,
                    std::string_view code) {
  // A code that is mapped to an empty word also falls back to the code itself.
  auto it = tabelle.find(code);
  if (it == tabelle.end() || it->second.empty()) return einzeilig(code);
  return std::string(it->second);
}

// Whole seconds from `von` to `bis`, rounded toward the past; computed in seconds so that times
// centuries apart cannot overflow the clock's nanoseconds.
std::chrono::seconds sekundenZwischen(system_clock::time_point von, system_clock::time_point bis) {
  using std::chrono::floor;
  using std::chrono::seconds;
  // Example: from 10.7 s to 12.2 s, the floor difference is 12 − 10 = 2. The sub-second rests give
  // 0.2 − 0.7 < 0, so one second is taken off, which gives 1 s, the floor of 1.5 s.
  seconds s = floor<seconds>(bis) - floor<seconds>(von);
  auto rest = (bis - floor<seconds>(bis)) - (von - floor<seconds>(von));
  if (rest.count() < 0) s -= seconds(1);
  return s;
}

// A control-plane answer that does not decode; the decoder says why.
basis::Error unlesbar(const basis::Error& grund) {
  return basis::Error::mitPrefix("die Antwort von Tavik ist nicht lesbar", grund);
}

// The `app` argument of the two tools that take their app only from it. Absent arguments are
// decoded like any other input and so are not valid JSON.
basis::Result<std::string> einApp(const basis::RohJSON& argumente) {
  auto wert = basis::jsonLesen(argumente.text());
  if (!wert) return basis::fehlschlag(wert.error());
  std::string app;
  // `null` leaves `app` empty and ends in the question below. Any non-object, non-null value, such
  // as an array, fails with its JSON type word.
  if (wert->is_object()) {
    auto feld = basis::leseText(*wert, "app", "argumente.app");
    if (!feld) return basis::fehlschlag(feld.error());
    app = std::move(*feld);
  } else if (!wert->is_null()) {
    return basis::fehlschlag(fmt::format("json: cannot unmarshal {} into value of type object",
                                         basis::jsonTypwort(*wert)));
  }
  // `"app":""` is treated the same as a missing app.
  if (app.empty()) {
    return basis::fehlschlag(
        "welche App? Nenne die Kennung, z.B. `hallo`. `tavik_apps` listet alle");
  }
  return app;
}

// The custom domains of the app for the status text; any failure leaves the list empty, since
// the status is worth more than its domain lines.
std::vector<DomainAussen> domainsVon(const Dienst& d, const std::string& app) {
  auto antwort = rufMitStatus(d, "GET", "/v1/apps/" + basis::pfadSegment(app) + "/domains");
  if (!antwort) return {};
  auto objekt = aussenObjekt(antwort->rumpf, "domains");
  if (!objekt) return {};
  std::vector<DomainAussen> domains;
  AussenLeser l(*objekt, "domains");
  l.liste("domains", domains, domainAussenLesen);
  // A single unreadable entry discards every domain, not just that entry.
  if (!l.ergebnis()) return {};
  return domains;
}

// Only the building phases (building, built, migrating, smoking) get a line. An unparsable or
// future start time skips it. For example, 900 s gives "15 Minuten" plus the log hint, and 899 s
// gives "14 Minuten" without it.
void fortschrittszeile(std::string& t, const AppAussen& a, system_clock::time_point jetzt) {
  auto phase = phasenwort(a.Status);
  if (!phase) return;
  auto seit = basis::rfc3339Lesen(a.StatusSeit);
  if (!seit || *seit > jetzt) return;
  const auto vergangen = sekundenZwischen(*seit, jetzt);
  t += fmt::format("  {} läuft seit {}.", *phase, dauerwort(vergangen));
  if (vergangen >= kLaengerAlsUeblich) {
    t += " Das ist länger als üblich — `tavik_logs` zeigt, woran er gerade arbeitet.";
  }
  t += '\n';
}

void adressenzeilen(std::string& t, const AppAussen& a, const std::vector<DomainAussen>& domains) {
  if (!a.URL.empty()) t += fmt::format("Adresse: {} (gilt immer)\n", einzeilig(a.URL));
  // A public URL takes precedence over a bare public host. A host without a URL means the app is
  // not public yet, so the access-mode hint is added.
  if (!a.PublicURL.empty()) {
    t += fmt::format("Adresse: {}\n", einzeilig(a.PublicURL));
  } else if (!a.PublicHost.empty()) {
    t += fmt::format("Adresse: https://{} — noch nicht online.\n", einzeilig(a.PublicHost));
    t += "  Sie antwortet mit «noch nicht online», bis die App öffentlich ist: "
         "`tavik_access_mode` mit `modus: public`.\n";
  }
  for (const auto& e : domains) {
    // A domain counts as a reachable address only when it is active and `AppOnline` is absent or
    // true. An active domain of an offline app is listed under its state word instead.
    if (e.State == "active" && e.AppOnline.value_or(true)) {
      t += fmt::format("Adresse: https://{} (eigene Domain)\n", einzeilig(e.Domain));
    } else {
      t += fmt::format("Domain: {} — {}\n", einzeilig(e.Domain), domainzustandswort(e.State));
    }
  }
}

void prozesszeilen(std::string& t, const AppAussen& a, system_clock::time_point jetzt) {
  for (const auto& p : a.Prozesse) {
    t += fmt::format("  {}: ", einzeilig(p.Name));
    // Stale takes precedence over Ready: an outdated report is never shown as ready.
    if (p.Stale) {
      t += "unbekannt, Meldung ist zu alt";
    } else if (p.Ready) {
      t += "bereit";
    } else {
      t += "nicht bereit";
      if (!p.Reason.empty()) t += " — " + einzeilig(p.Reason);
    }
    if (p.Metrics) {
      t += fmt::format(" · {} mCPU, {}", p.Metrics->CPUMillis,
                       bundle::GroesseText(p.Metrics->MemoryBytes));
      // An empty age (unparsable or in the future) leaves out the parentheses.
      std::string alter = gemessenVor(p.Metrics->MeasuredAt, jetzt);
      if (!alter.empty()) t += fmt::format(" ({})", alter);
    }
    t += '\n';
  }
}

void volumenzeilen(std::string& t, const AppAussen& a) {
  if (a.Volumes.empty()) return;
  t += "\nDauerhafte Verzeichnisse:\n";
  for (const auto& v : a.Volumes) {
    t += fmt::format("  {}: {} ({} angefordert", einzeilig(v.Process), einzeilig(v.Path),
                     einzeilig(v.Requested));
    // The same rule as the volume list: the declaration is shown only for sizes from the minimum
    // rule.
    if (v.Origin == "minimum" && !v.Declared.empty()) {
      t += fmt::format(", die tavik.json sagt {}", einzeilig(v.Declared));
    }
    if (!v.BackedUp) t += ", nicht gesichert";
    t += ")\n";
  }
}

void anfragegrenzzeilen(std::string& t, const AppAussen& a) {
  if (a.Anfragegrenzen.empty()) return;
  t += "\nGrösste Anfrage am Gateway:\n";
  std::optional<int64_t> erhoehbarBis;
  for (const auto& g : a.Anfragegrenzen) {
    t += fmt::format("  {}: {}", einzeilig(g.Process), einzeilig(g.MaxBody));
    if (g.Origin == "default") t += " (Vorgabe)";
    if (g.Origin == "project_config") t += " (max_body in der tavik.json)";
    t += '\n';
    // The hint limit is taken from the last process in list order that does not stream and is
    // still below its limit. It is printed in MiB by integer division, so 104857600 bytes gives
    // "100Mi". The hint is written at most once.
    if (g.Origin != "streaming" && g.MaxBodyBytes < g.MaxBodyLimitBytes) {
      erhoehbarBis = g.MaxBodyLimitBytes;
    }
  }
  if (erhoehbarBis) {
    t += fmt::format(
        "  Grössere Anfragen weist das Gateway mit 413 ab. Erhöhen: `max_body` am Prozess in der "
        "tavik.json (bis {}Mi); grössere Dateien direkt in den Objektspeicher "
        "(`tavik_storage_provision`).\n",
        *erhoehbarBis / 1048576);
  }
}

void budgetzeile(std::string& t, const AppAussen& a) {
  // A budget below 1 byte is skipped, which also keeps the percentage from dividing by zero.
  if (!a.Budget || a.Budget->BudgetBytes < 1) return;
  const BudgetAussen& b = *a.Budget;
  t += fmt::format("Budget (Stufe {}): {}, zugeteilt {}", einzeilig(b.Size),
                   bundle::GroesseText(b.BudgetBytes), bundle::GroesseText(b.AllocatedBytes));
  if (!b.UsedMeasured) {
    t += " — Verbrauch noch nicht gemessen.";
  } else {
    // The percentage is rounded to whole numbers; for example, 256 MiB used of a 1 GiB budget
    // gives "25%".
    t += fmt::format(", benutzt {} ({:.0f}% des Budgets).", bundle::GroesseText(b.UsedBytes),
                     static_cast<double>(b.UsedBytes) / static_cast<double>(b.BudgetBytes) * 100);
  }
  t += '\n';
}

void zeitplanzeilen(std::string& t, const AppAussen& a) {
  if (a.Zeitplaene.empty()) return;
  t += "\nZeitpläne:\n";
  for (const auto& z : a.Zeitplaene) {
    t += fmt::format("  {}: {}", einzeilig(z.Name), einzeilig(z.Schedule));
    if (!z.NextRun.empty()) t += " · nächster Lauf " + kurzeZeit(z.NextRun, z.Timezone);
    // "never run" is checked first. An absent `LastOk` is treated as success, and only an explicit
    // false shows the failure with its time and error.
    if (z.NeverRun) {
      t += " · noch nie gelaufen";
    } else if (z.LastOk.value_or(true)) {
      if (!z.LastRun.empty()) t += " · zuletzt gelaufen " + kurzeZeit(z.LastRun, z.Timezone);
    } else {
      t += fmt::format(" · letzter Lauf GESCHEITERT ({})", kurzeZeit(z.LastRun, z.Timezone));
      if (!z.LastError.empty()) t += ": " + einzeilig(z.LastError);
    }
    t += '\n';
  }
}

void hinweiszeilen(std::string& t, const AppAussen& a) {
  if (a.Hinweise.empty()) return;
  t += "\nDas solltest du wissen:\n";
  for (const auto& h : a.Hinweise) {
    // With a process, a hint reads "process (code): text"; without one, it reads "code: text".
    if (!h.Process.empty()) {
      t += fmt::format("  {} ({}): {}\n", einzeilig(h.Process), einzeilig(h.Code),
                       einzeilig(h.Text));
    } else {
      t += fmt::format("  {}: {}\n", einzeilig(h.Code), einzeilig(h.Text));
    }
  }
}

}  // namespace

std::string ampelwort(std::string_view code) {
  static const std::map<std::string_view, std::string_view> kWoerter = {
      {"running", "läuft"},
      {"working", "wird ausgerollt"},
      {"failed", "gescheitert"},
      {"never_deployed", "nie ausgerollt"},
      {"unreachable", "nicht erreichbar"},
      {"offline", "vom Netz genommen"},
      {"deleting", "zum Löschen vorgemerkt"},
      {"degraded", "läuft eingeschränkt"},
      {"unknown", "unbekannt"},
  };
  // An unknown health code is shown as sent, on one line.
  return wortAus(kWoerter, code);
}

// Unlike the other tables, there is no fallback here. The `nullopt` result for any other status is
// how `fortschrittszeile` knows to skip its line.
std::optional<std::string_view> phasenwort(std::string_view code) {
  static const std::map<std::string_view, std::string_view> kWoerter = {
      {"building", "Bau"},
      {"built", "Release-Lauf"},
      {"migrating", "Release-Lauf"},
      {"smoking", "Probelauf"},
  };
  auto it = kWoerter.find(code);
  if (it == kWoerter.end()) return std::nullopt;
  return it->second;
}

std::string domainzustandswort(std::string_view code) {
  static const std::map<std::string_view, std::string_view> kWoerter = {
      {"dns_missing", "DNS zeigt noch nicht auf Tavik"},
      {"dns_wrong", "DNS zeigt woandershin"},
      {"verification_pending", "wartet auf den TXT-Eintrag"},
      {"certificate_pending", "bestätigt, Zertifikat fehlt noch"},
      {"active", "aktiv"},
  };
  return wortAus(kWoerter, code);
}

// The wording fits after "seit": 59 s gives "weniger als einer Minute", 90 s gives "einer Minute",
// and 600 s gives "10 Minuten". Anything from 3600 to 7199 s gives "über einer Stunde", and 7200 s
// gives "über 2 Stunden".
std::string dauerwort(std::chrono::seconds d) {
  using namespace std::chrono;
  if (d < seconds(60)) return "weniger als einer Minute";
  if (d < seconds(120)) return "einer Minute";
  if (d < hours(1)) return fmt::format("{} Minuten", duration_cast<minutes>(d).count());
  if (d < hours(2)) return "über einer Stunde";
  return fmt::format("über {} Stunden", duration_cast<hours>(d).count());
}

// Minutes and hours are truncated, so 150 s gives "gemessen vor 2 min" and 5400 s gives "1 h". An
// unparsable or future time gives "".
std::string gemessenVor(std::string_view gemessenAm, system_clock::time_point jetzt) {
  using namespace std::chrono;
  auto am = basis::rfc3339Lesen(gemessenAm);
  if (!am || *am > jetzt) return "";
  const seconds alter = sekundenZwischen(*am, jetzt);
  if (alter < seconds(60)) return fmt::format("gemessen vor {} s", alter.count());
  if (alter >= hours(1))
    return fmt::format("gemessen vor {} h", duration_cast<hours>(alter).count());
  return fmt::format("gemessen vor {} min", duration_cast<minutes>(alter).count());
}

// An unparsable time is returned as given, on one line. An empty zone means Europe/Zurich. If the
// zone cannot be loaded, the time is shown in UTC, in the same day.month. hour:minute form with no
// year.
std::string kurzeZeit(std::string_view zeit, std::string_view zone) {
  auto t = basis::rfc3339Lesen(zeit);
  if (!t) return einzeilig(zeit);
  const std::string_view name = zone.empty() ? std::string_view("Europe/Zurich") : zone;
  if (auto z = basis::Zeitzone::laden(name); z) {
    return z->formatieren("%d.%m. %H:%M", *t) + " (" + std::string(name) + ")";
  }
  return basis::Zeitzone().formatieren("%d.%m. %H:%M", *t) + " UTC";
}

std::string statustext(const AppAussen& a, const std::vector<DomainAussen>& domains,
                       system_clock::time_point jetzt) {
  // The header line is "slug: health word", with the release status in parentheses when one is
  // set.
  std::string t = fmt::format("{}: {}", einzeilig(a.Slug), ampelwort(a.Health));
  if (!a.Status.empty()) t += fmt::format(" (Release {})", einzeilig(a.Status));
  t += '\n';
  fortschrittszeile(t, a, jetzt);
  adressenzeilen(t, a, domains);
  if (!a.Fehler.empty()) {
    t += fmt::format("Grund: {} ({})\n", einzeilig(a.Fehler), einzeilig(a.Fehlercode));
  }
  prozesszeilen(t, a, jetzt);
  volumenzeilen(t, a);
  anfragegrenzzeilen(t, a);
  budgetzeile(t, a);
  zeitplanzeilen(t, a);
  hinweiszeilen(t, a);
  // A next step without text is left out entirely.
  if (a.Naechstes && !a.Naechstes->Text.empty()) {
    t += fmt::format("\nNächster Schritt: {}", einzeilig(a.Naechstes->Text));
  }
  return t;
}

// Errors are checked in this order: the argument, then the request, then decoding. The domains are
// fetched only after the app decoded, and the current time is read once, so every time-based line
// shares it.
basis::Result<std::string> status(const Dienst& d, const basis::RohJSON& argumente) {
  auto app = einApp(argumente);
  if (!app) return basis::fehlschlag(app.error());
  auto antwort = rufMitStatus(d, "GET", "/v1/apps/" + basis::pfadSegment(*app));
  if (!antwort) return basis::fehlschlag(antwort.error());
  auto objekt = aussenObjekt(antwort->rumpf, "appAussen");
  if (!objekt) return basis::fehlschlag(unlesbar(objekt.error()));
  auto aussen = appAussenLesen(*objekt);
  if (!aussen) return basis::fehlschlag(unlesbar(aussen.error()));
  return deckel(statustext(*aussen, domainsVon(d, *app), system_clock::now()));
}

// Arguments are ignored. Unlike the domain list, one undecodable app fails the whole call with the
// "nicht lesbar" prefix.
basis::Result<std::string> apps(const Dienst& d, const basis::RohJSON&) {
  auto antwort = rufMitStatus(d, "GET", "/v1/apps");
  if (!antwort) return basis::fehlschlag(antwort.error());
  auto objekt = aussenObjekt(antwort->rumpf, "appsAussen");
  if (!objekt) return basis::fehlschlag(unlesbar(objekt.error()));
  std::vector<AppAussen> liste;
  AussenLeser l(*objekt, "appsAussen");
  l.liste("apps", liste,
          [](const basis::Json& w, const std::string& ort) { return appAussenLesen(w, ort); });
  if (auto ok = l.ergebnis(); !ok) return basis::fehlschlag(unlesbar(ok.error()));
  if (liste.empty()) {
    return std::string(
        "Hier gibt es noch keine App. `tavik_deploy` mit dem Pfad deines Projekts legt die erste "
        "an — einen Namen schlägt Tavik vor, wenn du keinen nennst.");
  }
  std::string t;
  for (const auto& a : liste) {
    // Each line shows the public URL when there is one and the fixed URL otherwise.
    t += fmt::format("{} — {} — {}\n", einzeilig(a.Slug), ampelwort(a.Health),
                     einzeilig(a.PublicURL.empty() ? a.URL : a.PublicURL));
  }
  return deckel(t);
}

}  // namespace tavik::mcp
