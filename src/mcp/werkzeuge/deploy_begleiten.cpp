/*
 * Follows a started release by polling `GET /v1/apps/<app>` and turns each answer into a phase
 * and, at the end, one of three closing texts. `standLesen` reads the answer strictly. `phaseFuer`
 * maps its status to a phase number through a fixed table. `begleiten` runs the loop: poll, read,
 * stop on failure, a missing status or phase 6, and otherwise pause. The loop and its `pause`
 * lambda share `hoechste`, `phaseSeit` and `wieder`. Through them the last phase sent is repeated
 * via `d.PhaseDauert` while it lasts.
 */
#include "mcp/werkzeuge/deploy_begleiten.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "basis/quote.h"
#include "basis/url.h"
#include "mcp/steuerung/steuerung.h"
#include "mcp/werkzeuge/aussen.h"

namespace tavik::mcp {
namespace {

// Number of phases, and the size of the `kWoerter` table in `phaseFuer`; the texts read "n/6".
constexpr int64_t kPhasen = 6;

// Reads one element of the state's "processes" list; a missing or wrongly typed field is left to
// the reader's strict rules.
basis::Result<ProzessStand> prozessStandLesen(const basis::Json& w, const std::string& ort) {
  return datensatz<ProzessStand>(w, ort, "prozessStand", [](AussenLeser& l, ProzessStand& p) {
    l.text("name", p.Name);
    l.flag("ready", p.Bereit);
    l.text("reason", p.Grund);
  });
}

// The state read strictly: a field of the wrong type means an answer this program does not
// understand, and following then stops rather than guess.
basis::Result<StandAussen> standLesen(std::string_view rumpf) {
  auto objekt = aussenObjekt(rumpf, "standAussen");
  if (!objekt) return basis::fehlschlag(objekt.error());
  StandAussen s;
  AussenLeser l(*objekt, "standAussen");
  l.text("status", s.Status);
  l.text("url", s.URL);
  l.text("public_url", s.PublicURL);
  l.text("error", s.Fehler);
  l.text("error_code", s.Fehlercode);
  l.text("next_step", s.Schritt);
  l.liste("processes", s.Prozesse, prozessStandLesen);
  if (auto ok = l.ergebnis(); !ok) return basis::fehlschlag(ok.error());
  return s;
}

// An empty list counts as not ready, so "active" without any processes stays at phase 5.
bool alleBereit(const std::vector<ProzessStand>& prozesse) {
  return !prozesse.empty() &&
         std::all_of(prozesse.begin(), prozesse.end(), [](const auto& p) { return p.Bereit; });
}

}  // namespace

// Example: "migrating" matches index 2, so the phase is 3 and the text is "3/6 Migration".
// Matching is exact, so "Active" or "failed" give nothing.
std::optional<Phasenstand> phaseFuer(const StandAussen& stand) {
  static constexpr std::pair<std::string_view, std::string_view> kWoerter[] = {
      {"building", "Bündel angenommen, Abbild wird gebaut"},
      {"built", "Abbild gebaut"},
      {"migrating", "Migration"},
      {"smoking", "Probelauf"},
      {"active", "umgeschaltet, Prozesse werden bereit"},
      {"active", "läuft"},
  };
  int64_t nummer = 0;
  for (size_t i = 0; i < 4 && nummer == 0; ++i)
    if (stand.Status == kWoerter[i].first) nummer = static_cast<int64_t>(i) + 1;
  if (stand.Status == "active") nummer = alleBereit(stand.Prozesse) ? 6 : 5;
  if (nummer == 0) return std::nullopt;
  // `nummer - 1` indexes the table, so 5 and 6 pick the first and second "active" text.
  return Phasenstand{nummer, fmt::format("{}/{} {}", nummer, kPhasen, kWoerter[nummer - 1].second)};
}

// Pointers keep the sort cheap. `stable_sort` keeps the input order for equal names. Only one
// trailing dot is dropped, so "Punkt.." shows as "Punkt.".
std::string warteDetail(const std::vector<ProzessStand>& prozesse) {
  std::vector<const ProzessStand*> wartend;
  for (const ProzessStand& p : prozesse)
    if (!p.Bereit) wartend.push_back(&p);
  std::stable_sort(wartend.begin(), wartend.end(),
                   [](const auto* a, const auto* b) { return a->Name < b->Name; });
  std::string detail;
  for (const ProzessStand* p : wartend) {
    if (!detail.empty()) detail += " \u00b7 ";
    detail += p->Name;
    if (!p->Grund.empty()) {
      std::string_view grund = p->Grund;
      if (grund.ends_with('.')) grund.remove_suffix(1);
      detail += fmt::format(": {}", grund);
    }
  }
  return detail;
}

// The public address is preferred over the plain one; without either, no address line is added.
std::string erfolgstext(int64_t seq, const std::string& app, const StandAussen& stand) {
  std::string t = fmt::format("Release r{} von {} läuft.\n", seq, basis::quote(app));
  if (!stand.PublicURL.empty())
    t += fmt::format("Adresse: {}\n", stand.PublicURL);
  else if (!stand.URL.empty())
    t += fmt::format("Adresse: {}\n", stand.URL);
  return t;
}

// The error text gets a newline only when it lacks one. Code and next step are added only when
// set, and the pointers to `tavik_fix` and `tavik_feedback` are always added.
std::string fehlschlagtext(int64_t seq, const std::string& app, const StandAussen& stand) {
  std::string t = fmt::format("Release r{} von {} ist gescheitert.\n", seq, basis::quote(app));
  if (!stand.Fehler.empty()) {
    t += stand.Fehler;
    if (!stand.Fehler.ends_with('\n')) t += '\n';
  }
  if (!stand.Fehlercode.empty()) t += fmt::format("({})\n", stand.Fehlercode);
  if (!stand.Schritt.empty()) t += fmt::format("\nNächster Schritt: {}\n", stand.Schritt);
  t += "\n`tavik_fix` sagt, was zu tun ist.";
  t += "\n\nHat dich das Zeit gekostet? Sag es uns: `tavik_feedback` mit deinen eigenen Worten — "
       "vorher `tavik_activate_skill` mit `name: konto`. Tavik wird aus diesen Fällen besser, und "
       "aus keiner anderen Quelle so genau.";
  return t;
}

std::string abbruchtext(int64_t seq, const std::string& app, std::string_view grund,
                        std::string_view zuletzt) {
  std::string t = fmt::format("Release r{} von {} läuft noch", seq, basis::quote(app));
  if (!grund.empty()) t += fmt::format(" — {}", grund);
  t += ".\n";
  if (!zuletzt.empty()) t += fmt::format("Zuletzt gesehen: {}.\n", zuletzt);
  t += "\nDer Deploy läuft im Cluster weiter. `tavik_status` sagt, wie es ausgegangen ist.";
  return t;
}

// The lambda holds its own copy of `d.Kontext`, so the pause ends early when the call ends, as the
// header describes.
Begleitung echteBegleitung(const Dienst& d) {
  return Begleitung{
      .jetzt = [] { return basis::Uhr::now(); },
      .warten = [k = d.Kontext](basis::Uhr::duration dauer) { return k.schlafe(dauer); },
  };
}

// Rounds to whole seconds by adding 500 ms before dividing, and clamps negatives to 0. Example:
// 59,500 ms gives 60 s, which prints "seit 1 min"; 80,000 ms gives 80 s, which prints "seit 1 min
// 20 s".
std::string seitText(basis::Uhr::duration dauer) {
  auto s = std::chrono::duration_cast<std::chrono::milliseconds>(dauer).count();
  s = std::max<int64_t>(0, (s + 500) / 1000);
  if (s < 60) return fmt::format("seit {} s", s);
  if (s % 60 == 0) return fmt::format("seit {} min", s / 60);
  return fmt::format("seit {} min {} s", s / 60, s % 60);
}

std::string begleiten(const Dienst& d, const std::string& app, int64_t seq, const Begleitung& b) {
  // The deadline is fixed once at the start, so time spent in slow polls counts against the ten
  // minutes.
  const basis::Uhr::time_point frist = b.jetzt() + kBegleitFrist;
  const std::string pfad = "/v1/apps/" + basis::pfadSegment(app);
  // `d.Takt` is used only when it is positive; otherwise phases repeat every 10 s.
  const basis::Uhr::duration takt =
      d.Takt > std::chrono::milliseconds::zero() ? basis::Uhr::duration(d.Takt) : kBegleitTakt;
  // `letzte` is the phase of the previous poll, and `hoechste` the highest phase reached so far,
  // which is the only kind that is sent.
  int64_t letzte = 0, hoechste = 0;
  std::string zuletzt;
  basis::Uhr::time_point phaseSeit{}, wieder{};  // when the sent phase began, when it is repeated
  // The pause between two polls. While a sent phase lasts, it is sent again every Takt with how
  // long it has lasted: a client that gives up after a silent minute would end a long build.
  auto pause = [&] {
    // Without a repeat callback, or before any phase was sent, this is a plain 3 s pause.
    if (!d.PhaseDauert || hoechste == 0) return b.warten(kBegleitPause);
    const basis::Uhr::time_point ende = b.jetzt() + kBegleitPause;
    // Each turn sleeps until the earlier of the pause end and the next repeat. Example with `takt`
    // 10 s: a phase sent at 0 s gives `wieder` = 10 s. A pause from 9 s to 12 s wakes at 10 s,
    // sends "seit 10 s", and then sleeps on to 12 s.
    for (;;) {
      const basis::Uhr::time_point jetzt = b.jetzt();
      if (jetzt >= wieder) {
        // The agent may have cancelled while the pause ended; nothing goes out after that.
        if (d.Kontext.beendet()) return false;
        // Afterwards `wieder` jumps past now in whole steps of `takt`, so repeats missed during a
        // slow poll are not sent in a burst.
        d.PhaseDauert(seitText(jetzt - phaseSeit));
        while (wieder <= jetzt) wieder += takt;
      }
      if (jetzt >= ende) return true;
      // A false return from `warten` means the call ended; `pause` returns false and the loop ends
      // with the still-running text.
      if (!b.warten(std::min(ende, wieder) - jetzt)) return false;
    }
  };
  for (;;) {
    // Any failed request ends following with the still-running text rather than failing the tool
    // call.
    auto antwort = rufMitStatus(d, "GET", pfad);
    if (!antwort)
      return abbruchtext(seq, app, "die Steuerebene ist gerade nicht erreichbar", zuletzt);
    auto stand = standLesen(antwort->rumpf);
    if (!stand)
      return abbruchtext(seq, app, "die Antwort der Steuerebene war nicht lesbar", zuletzt);
    // "failed" is checked before the phase table, where it has no entry.
    if (stand->Status == "failed") return fehlschlagtext(seq, app, *stand);
    if (stand->Status.empty())
      return abbruchtext(seq, app, "die Steuerebene nennt keinen Releasezustand", zuletzt);
    if (auto phase = phaseFuer(*stand)) {
      // A status that repeats updates nothing. Example 3 → 2 → 3: at 2, `zuletzt` becomes the
      // phase-2 text but nothing is sent. Back at 3, `zuletzt` changes again, but 3 does not
      // exceed `hoechste`, so it is not sent again.
      if (phase->nummer != letzte) {
        zuletzt = phase->text;
        // A progress value must rise; a phase that falls back is remembered but not sent.
        if (phase->nummer > hoechste) {
          hoechste = phase->nummer;
          if (d.Phase)
            d.Phase(phase->nummer, kPhasen, phase->text,
                    phase->nummer == 5 ? warteDetail(stand->Prozesse) : "");
          // The duration restarts only when a phase is actually sent, so repeats count from that
          // moment.
          phaseSeit = b.jetzt();
          wieder = phaseSeit + takt;
        }
      }
      // Phase 6 ends the loop even when it was reached earlier without being sent.
      if (phase->nummer == kPhasen) return erfolgstext(seq, app, *stand);
      letzte = phase->nummer;
    }
    // At the deadline itself following ends, so ten minutes take at most 201 polls.
    if (b.jetzt() >= frist || !pause()) return abbruchtext(seq, app, "", zuletzt);
  }
}

}  // namespace tavik::mcp
