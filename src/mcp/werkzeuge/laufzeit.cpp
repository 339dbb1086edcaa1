/*
 * Implements the tools that act on one running app: restart, pausing or resuming a process or a
 * schedule, triggering a cron job, running a one-off command, and reading, setting or clearing a
 * size override. Each tool reads its arguments into `Ort` plus its own extras, then resolves the
 * app from `app` or `pfad` with `appAus`. It then sends one request to a path built from `appPfad`
 * with `rumpfVon`, choosing the HTTP method by its flags. The reply is German text, where a server
 * `note`, if present, replaces or adds to the default wording. All tools except the process pause
 * pass their text through `deckel`.
 */
#include "mcp/werkzeuge/laufzeit.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <vector>

#include "basis/leerraum.h"
#include "basis/url.h"
#include "mcp/steuerung/app.h"
#include "mcp/steuerung/steuerung.h"
#include "mcp/werkzeuge/aussen.h"
#include "mcp/werkzeuge/hilfen.h"

namespace tavik::mcp {
namespace {

// Shared wording for the default text after a restart and after setting a size.
constexpr std::string_view kRollend =
    "rollend neu gestartet — bei einer Replica mit einer Lücke von etwa einer Sekunde";

// The fields every tool of this family reads: the app, or the project folder naming it.
struct Ort {
  std::string App;
  std::string Pfad;
  // Optional for a restart, where empty means the whole app. Required for both pauses and the cron
  // run, and sent as-is, possibly empty, with a one-off command.
  std::string Prozess;
  void lesen(AussenLeser& l) {
    l.text("app", App);
    l.text("pfad", Pfad);
    l.text("prozess", Prozess);
  }
};

// The size answer (`groesseAntwort`), read leniently.
struct GroesseAntwort {
  std::string Size;
  std::string By;
  std::string Origin;
  std::string Since;
  std::vector<std::string> Available;
  std::string Note;
};

// Reads in the lenient mode, so this has no failure path. Any field the reader does not fill keeps
// its empty default.
GroesseAntwort groesseLesen(std::string_view rumpf) {
  GroesseAntwort g;
  const basis::Json antwort = aussenObjektNachsichtig(rumpf);
  AussenLeser l(antwort, "groesseAntwort", Lesart::nachsichtig);
  l.text("size", g.Size);
  l.text("by", g.By);
  l.text("origin", g.Origin);
  l.text("since", g.Since);
  l.texte("available", g.Available);
  l.text("note", g.Note);
  return g;
}

// Falls back to the requested level when the answer names no size. For example, request "m" with
// an empty answer gives "Die App läuft jetzt auf Grösse m." followed by the rolling-restart
// sentence. A server note replaces that sentence.
std::string setzText(const GroesseAntwort& g, const std::string& verlangt) {
  std::string t =
      fmt::format("Die App läuft jetzt auf Grösse {}.\n", g.Size.empty() ? verlangt : g.Size);
  if (!g.Note.empty()) return t + "\n" + g.Note + "\n";
  return t + fmt::format("\nDie Prozesse werden dafür {}.\n", kRollend);
}

// "Gesetzt von" appears only when `By` is set, and the date only inside it. Without a size, the
// text says the tavik.json value applies. The list of possible sizes is appended in either case.
std::string lesText(const GroesseAntwort& g) {
  std::string t;
  if (!g.Size.empty()) {
    t = fmt::format("Eingestellte Grösse: {}.\n", g.Size);
    if (!g.By.empty()) {
      t += "Gesetzt von " + g.By;
      if (!g.Since.empty()) t += " am " + g.Since;
      t += ".\n";
    }
  } else {
    t = "Für diese App ist keine Grösse eingestellt — es gilt die aus der tavik.json.\n";
  }
  if (!g.Available.empty()) t += fmt::format("\nMöglich sind: {}.\n", fmt::join(g.Available, ", "));
  return t;
}

}  // namespace

// Argument and app errors return before any request is sent.
basis::Result<std::string> neustart(const Dienst& d, const basis::RohJSON& argumente) {
  Ort o;
  auto ok =
      argumenteLesen(argumente, "argumente von tavik_restart", [&](AussenLeser& l) { o.lesen(l); });
  if (!ok) return basis::fehlschlag(ok.error());
  auto app = appAus(o.App, o.Pfad);
  if (!app) return basis::fehlschlag(app.error());
  // For example, prozess "web" gives appPfad(app) + "/processes/web/restart". The name goes
  // through `pfadSegment` before it becomes one path segment.
  std::string pfad = o.Prozess.empty() ? appPfad(*app) + "/restart"
                                       : appPfad(*app) + "/processes/" +
                                             basis::pfadSegment(o.Prozess) + "/restart";
  auto rumpf = rumpfVon(d, "POST", pfad);
  if (!rumpf) return basis::fehlschlag(rumpf.error());
  std::string t = o.Prozess.empty() ? fmt::format("Der Neustart von {} ist angefordert.\n", *app)
                                    : fmt::format("Der Neustart von {} in {} ist angefordert.\n",
                                                  o.Prozess, *app);
  if (std::string note = textAus(*rumpf, "note"); !note.empty()) {
    t += "\n" + note + "\n";
  } else {
    t += fmt::format("\nDie Prozesse werden {}. Daten und Konfiguration bleiben.\n", kRollend);
  }
  return deckel(t);
}

// One path serves both directions: POST pauses, and `starten` switches to DELETE to resume.
basis::Result<std::string> prozessPause(const Dienst& d, const basis::RohJSON& argumente) {
  Ort o;
  bool starten = false;
  auto ok = argumenteLesen(argumente, "argumente von tavik_process_pause", [&](AussenLeser& l) {
    o.lesen(l);
    l.flag("starten", starten);
  });
  if (!ok) return basis::fehlschlag(ok.error());
  // Checked before resolving the app, so a missing process sends nothing.
  if (o.Prozess.empty()) {
    return basis::fehlschlag(
        "tavik_process_pause braucht `prozess` — welcher Prozess angehalten werden soll, kann "
        "Tavik nicht raten");
  }
  auto app = appAus(o.App, o.Pfad);
  if (!app) return basis::fehlschlag(app.error());
  auto rumpf = rumpfVon(d, starten ? "DELETE" : "POST",
                        appPfad(*app) + "/processes/" + basis::pfadSegment(o.Prozess) + "/pause");
  if (!rumpf) return basis::fehlschlag(rumpf.error());
  // The note is appended as received, without a line break before it; an empty note adds nothing.
  return o.Prozess + (starten ? " läuft wieder.\n" : " ist angehalten.\n") +
         textAus(*rumpf, "note");
}

// Same shape as the process pause, but under /cron/ and with `fortsetzen` choosing DELETE.
basis::Result<std::string> zeitplanPause(const Dienst& d, const basis::RohJSON& argumente) {
  Ort o;
  bool fortsetzen = false;
  auto ok = argumenteLesen(argumente, "argumente von tavik_cron_pause", [&](AussenLeser& l) {
    o.lesen(l);
    l.flag("fortsetzen", fortsetzen);
  });
  if (!ok) return basis::fehlschlag(ok.error());
  if (o.Prozess.empty()) {
    return basis::fehlschlag(
        "tavik_cron_pause braucht `prozess` — welcher Zeitplan angehalten werden soll, kann Tavik "
        "nicht raten");
  }
  auto app = appAus(o.App, o.Pfad);
  if (!app) return basis::fehlschlag(app.error());
  auto rumpf = rumpfVon(d, fortsetzen ? "DELETE" : "POST",
                        appPfad(*app) + "/cron/" + basis::pfadSegment(o.Prozess) + "/pause");
  if (!rumpf) return basis::fehlschlag(rumpf.error());
  std::string t =
      "Der Zeitplan " + o.Prozess + (fortsetzen ? " läuft wieder.\n" : " ist angehalten.\n");
  if (std::string note = textAus(*rumpf, "note"); !note.empty()) t += "\n" + note + "\n";
  return deckel(t);
}

basis::Result<std::string> cronLauf(const Dienst& d, const basis::RohJSON& argumente) {
  Ort o;  // the arguments record `cronArgumente`
  auto ok = argumenteLesen(argumente, "die Argumente sind kein gültiges JSON",
                           [&](AussenLeser& l) { o.lesen(l); });
  if (!ok) return basis::fehlschlag(ok.error());
  // Triggering a schedule needs its name; without one, no request is sent.
  if (o.Prozess.empty()) {
    return basis::fehlschlag(
        "es fehlt der `prozess` — der Name des Cron-Prozesses aus deiner tavik.json");
  }
  auto app = appAus(o.App, o.Pfad);
  if (!app) return basis::fehlschlag(app.error());
  auto rumpf =
      rumpfVon(d, "POST", appPfad(*app) + "/cron/" + basis::pfadSegment(o.Prozess) + "/run");
  if (!rumpf) return basis::fehlschlag(rumpf.error());
  std::string t = fmt::format("Der Lauf von {} ist angefordert.\n\n", o.Prozess);
  if (std::string note = textAus(*rumpf, "note"); !note.empty()) {
    t += note + "\n";
  } else {
    t += fmt::format("\nWas er tut, zeigt `tavik_logs` mit `prozess: {}`.\n", o.Prozess);
  }
  t += "\nEs laeuft derselbe Behaelter mit derselben Umgebung wie zur geplanten Zeit — Tavik "
       "schreibt die Vorlage ab und baut sie nicht neu.";
  return deckel(t);
}

basis::Result<std::string> einmalbefehl(const Dienst& d, const basis::RohJSON& argumente) {
  Ort o;
  std::string befehl;
  auto ok = argumenteLesen(argumente, "die Argumente sind kein gültiges JSON", [&](AussenLeser& l) {
    o.lesen(l);
    l.text("befehl", befehl);
  });
  if (!ok) return basis::fehlschlag(ok.error());
  // Only a blank check; the command is sent with its original spacing.
  if (basis::ohneLeerraumRand(befehl).empty()) {
    return basis::fehlschlag(
        "es fehlt der `befehl` — schreib ihn so, wie du ihn in eine Shell schreiben würdest, z.B. "
        "`manage.py createsuperuser`");
  }
  auto app = appAus(o.App, o.Pfad);
  if (!app) return basis::fehlschlag(app.error());
  auto rumpf = rumpfVon(d, "POST", appPfad(*app) + "/run",
                        basis::Json{{"command", befehl}, {"process", o.Prozess}});
  if (!rumpf) return basis::fehlschlag(rumpf.error());
  std::string prozess, angenommen;
  // Read leniently, so the text shows the process and command as the answer reports them, not as
  // requested. They are empty if the answer lacks them.
  const basis::Json antwort = aussenObjektNachsichtig(*rumpf);
  AussenLeser l(antwort, "laufAntwort", Lesart::nachsichtig);
  l.text("process", prozess);
  l.text("command", angenommen);
  return deckel(fmt::format(
      "Der Befehl ist angefordert und läuft gleich in der Umgebung von {}:\n\n  {}\n\nEr läuft "
      "EINMAL und endet. Was er ausgibt, zeigt `tavik_logs` mit `prozess: {}` — gib ihm ein paar "
      "Sekunden.\n",
      prozess, angenommen, prozess));
}

// Three modes on one path: `freigeben` sends DELETE, `groesse` sends PUT with the size, and
// neither sends GET to read the current setting.
basis::Result<std::string> groesse(const Dienst& d, const basis::RohJSON& argumente) {
  Ort o;
  std::string stufe;
  bool freigeben = false;
  auto ok = argumenteLesen(argumente, "argumente von scale", [&](AussenLeser& l) {
    o.lesen(l);
    l.text("groesse", stufe);
    l.flag("freigeben", freigeben);
  });
  if (!ok) return basis::fehlschlag(ok.error());
  // Both at once fail before the app is resolved, so nothing is sent.
  if (!stufe.empty() && freigeben) {
    return basis::fehlschlag(
        "scale: `groesse` und `freigeben` zugleich — entscheide dich: eine Stufe setzen ODER die "
        "Übersteuerung aufheben");
  }
  auto app = appAus(o.App, o.Pfad);
  if (!app) return basis::fehlschlag(app.error());
  const std::string pfad = appPfad(*app) + "/size";
  if (freigeben) {
    auto rumpf = rumpfVon(d, "DELETE", pfad);
    if (!rumpf) return basis::fehlschlag(rumpf.error());
    std::string note = textAus(*rumpf, "note");
    if (note.empty()) {
      return deckel(
          "Die Übersteuerung ist aufgehoben — es gilt wieder die Grösse aus der tavik.json.");
    }
    return deckel("Die Übersteuerung ist aufgehoben.\n\n" + note);
  }
  if (!stufe.empty()) {
    auto rumpf = rumpfVon(d, "PUT", pfad, basis::Json{{"size", stufe}});
    if (!rumpf) return basis::fehlschlag(rumpf.error());
    return deckel(setzText(groesseLesen(*rumpf), stufe));
  }
  auto rumpf = rumpfVon(d, "GET", pfad);
  if (!rumpf) return basis::fehlschlag(rumpf.error());
  return deckel(lesText(groesseLesen(*rumpf)));
}

}  // namespace tavik::mcp
