/*
 * Builds the fixed table of tools that the server offers. Each row joins a tool name with its
 * rule, its handler, a bundle name, a description for the agent and a JSON input schema.
 * `zeilen()` builds every row through the local `neu` lambda. That lambda sorts each handler into
 * one of two slots by its call signature and runs the schema through `begruendungEinsetzen` with
 * the row's rule. `Zeilen()` builds the table once and keeps it for the life of the program, so
 * the lookups `zeileFuer` and `regelFuer` can hand out pointers into it. `eintrag` turns one row
 * into the name, description and inputSchema object of a tool listing.
 */
#include "mcp/werkzeuge/tabelle.h"

#include <fmt/format.h>

#include <type_traits>

#include "begruendung/regeln.h"
#include "mcp/steuerung/einstellungen.h"
#include "mcp/werkzeuge/deploy.h"
#include "mcp/werkzeuge/guide.h"
#include "mcp/werkzeuge/konfig.h"
#include "mcp/werkzeuge/konto.h"
#include "mcp/werkzeuge/laufzeit.h"
#include "mcp/werkzeuge/loeschen.h"
#include "mcp/werkzeuge/logs.h"
#include "mcp/werkzeuge/netz.h"
#include "mcp/werkzeuge/releases.h"
#include "mcp/werkzeuge/speicher.h"
#include "mcp/werkzeuge/status.h"
#include "mcp/werkzeuge/verbindung.h"

namespace tavik::mcp {

using basis::Json;
using begruendung::bedingt;
using begruendung::kLiest;
using begruendung::kSchreibt;

namespace {

// One property of an input schema.
struct Eigenschaft {
  std::string name;
  // A JSON Schema type name, written as is into `type`. The table uses "string", "boolean" and
  // "integer".
  std::string typ;
  // The agent reads this text. Rules that the schema cannot express stand only here, for example
  // that `grund` is needed with `modus: offline`.
  std::string beschreibung;
  // When this list is not empty, `schema()` writes it as the property's `enum`. Only `art` in
  // tavik_config and `aktion` in tavik_verbindung use it. Every other property accepts any value
  // of its type.
  std::vector<std::string> auswahl = {};
};

// Builds a JSON Schema of type object whose `properties` are keyed by each entry's name. If two
// entries share a name, the later one replaces the earlier one. The `pflicht` names are copied
// into `required` without checking them against the properties. For example, `schema({})` gives
// `{"type":"object","properties":{}}` with no `required` key at all.
Json schema(const std::vector<Eigenschaft>& eigenschaften,
            const std::vector<std::string>& pflicht = {}) {
  Json props = Json::object();
  for (const auto& e : eigenschaften) {
    Json p = {{"type", e.typ}, {"description", e.beschreibung}};
    if (!e.auswahl.empty()) p["enum"] = e.auswahl;
    props[e.name] = std::move(p);
  }
  Json s = {{"type", "object"}, {"properties", std::move(props)}};
  // `required` is left out entirely rather than written as an empty array, so tools with no
  // mandatory input have no such key.
  if (!pflicht.empty()) s["required"] = pflicht;
  return s;
}

// Shared by tools that can take the app from tavik.json. Those tools never list `app` as required,
// because leaving it empty is a valid call.
const Eigenschaft kAppLeer{"app", "string",
                           "Kennung der App. Leer heisst: das Feld `app` aus der tavik.json."};
// Goes together with `kAppLeer`. It tells where to look for tavik.json when no `app` is given.
const Eigenschaft kPfadFallsApp{"pfad", "string", "Projektverzeichnis, falls `app` fehlt."};

// Rows are appended in the order of the calls below, and `Zeilen()` keeps that order. `zeileFuer`
// returns the first row with a matching name, so if a name appeared twice the later row could
// never be found.
std::vector<Zeile> zeilen() {
  std::vector<Zeile> w;
  // `funktion` is `auto`, so each handler reaches the lambda with its own type. This lets the `if
  // constexpr` below decide at compile time which slot it goes into.
  auto neu = [&](std::string name, begruendung::Regel regel, auto funktion, std::string buendel,
                 std::string beschreibung, Json s) {
    // Both handler slots start empty and exactly one is filled below. The stored schema is not the
    // one passed in: `begruendungEinsetzen` has already combined it with the row's rule.
    Zeile z{.name = std::move(name),
            .regel = regel,
            .funktion = {},
            .mitSitzung = {},
            .buendel = std::move(buendel),
            .beschreibung = std::move(beschreibung),
            .schema = begruendung::begruendungEinsetzen(std::move(s), regel)};
    // A handler that can be called with (const Dienst&, Sitzung&, const RohJSON&) goes into
    // `mitSitzung`, and every other handler goes into `funktion`. For example, the tests call
    // `status(d, app)` and `verbindung(d, ...)` with two arguments, so handlers like these are
    // stored in `funktion`.
    if constexpr (std::is_invocable_v<decltype(funktion), const Dienst&, Sitzung&,
                                      const basis::RohJSON&>) {
      z.mitSitzung = funktion;
    } else {
      z.funktion = funktion;
    }
    // `z` is moved into the vector, so every row is built fresh and only once.
    w.push_back(std::move(z));
  };

  // Has a fixed writing rule and nothing required: both `pfad` and `app` have defaults.
  // `uebernehmen` and `ersetzen` only matter after the answer codes named in their descriptions.
  neu("tavik_deploy", kSchreibt, deploy, "platform",
      "Packt ein Projektverzeichnis und rollt es bei Tavik aus. Nimm es, wenn der Benutzer "
      "veröffentlichen, ausrollen oder Code live stellen will. Die Antwort nennt die Adresse, "
      "unter "
      "der die App antwortet.",
      schema(
          {{"pfad", "string", "Projektverzeichnis. Leer heisst: das aktuelle."},
           {"app", "string",
            "Kennung der App. Leer heisst: das Feld `app` aus der tavik.json — und wenn es die "
            "nicht gibt, schlägt Tavik einen Namen aus dem Projekt vor (`TVK_APP_NAME_PENDING`). "
            "Den Vorschlag übernimmst du, indem du ihn hier einträgst."},
           {"uebernehmen", "boolean",
            "Nur nach einer TVK_COMPOSE_IMPORT_PENDING-Antwort: schreibt den vorgeschlagenen "
            "tavik.json ins Projekt und rollt dann aus. Frag den Benutzer VORHER, ob der "
            "Vorschlag passt — es wird eine Datei in seinem Verzeichnis angelegt."},
           {"ersetzen", "boolean",
            "Nur nach einer TVK_APP_EXISTS-Antwort: bestätigt, dass die bestehende App dieses "
            "Namens gemeint ist und ersetzt werden darf. Nur nötig, wenn das Projekt keine "
            "tavik.json mit Kennung (`id`) hat und es im Konto schon eine App dieses Namens "
            "gibt. Frag den Benutzer VORHER — sonst überschreibst du vielleicht eine fremde "
            "App."}}));

  // Unlike the tools built on `kAppLeer`, this one lists `app` as required, so an empty call does
  // not match the schema.
  neu("tavik_status", kLiest, status, "platform",
      "Sagt, wie es einer App geht: Ampel, Adresse, Zustand je Prozess und die EINE Handlung, die "
      "als nächstes ansteht. Nimm es, wenn der Benutzer fragt, ob etwas läuft oder warum nicht.",
      schema({{"app", "string", "Kennung der App, z.B. `hallo`."}}, {"app"}));

  // Its rule comes from `bedingt(...)` instead of the fixed `kLiest` or `kSchreibt`. The same
  // holds for tavik_scale, tavik_volume, tavik_delete_app, tavik_plan and tavik_config, whose
  // descriptions all mix reading and changing in one tool.
  neu("tavik_public_name", bedingt(begruendung::nameAendert), oeffentlicherName, "network",
      "Beansprucht einen merkbaren Namen für eine App (plattformweit einmalig) — und sagt OHNE "
      "`name`, welcher Name für die App schon reserviert ist. Nimm es, wenn der Benutzer einen "
      "eigenen Namen oder eine schönere Adresse will oder wissen möchte, welcher Name ihm gehört. "
      "Der Name macht die App NICHT öffentlich — dafür braucht es danach `tavik_access_mode` mit "
      "`modus: public`.",
      schema({{"app", "string", "Kennung der App."},
              {"name", "string",
               "3 bis 30 Zeichen, klein geschrieben, keine Bindestriche am Rand. Weglassen heisst: "
               "nur nachsehen, was reserviert ist."},
              {"freigeben", "boolean", "Gibt den Namen wieder frei, statt einen zu beanspruchen."}},
             {"app"}));

  // `fmt::format` fills in `kAppDomain` and `kBeispielDomain` once, when the table is built, so
  // the descriptions show whatever those settings hold then. Only `domain` is required; the app
  // may come from tavik.json.
  neu("tavik_domain_add", kSchreibt, domainAnlegen, "network",
      fmt::format(
          "Points a customer's own domain at an app. Use it when the user wants the app under an "
          "own address instead of the platform address (*.{}). The answer gives the two DNS "
          "records the user has to set: a CNAME that points the domain at the app and a TXT "
          "record that proves ownership. The platform address keeps working; the own domain is "
          "an additional way in, not a replacement.",
          einstellungen::kAppDomain),
      schema(
          {kAppLeer,
           kPfadFallsApp,
           {"domain", "string",
            fmt::format("Die eigene Domain, etwa `{}`. Pflicht.", einstellungen::kBeispielDomain)}},
          {"domain"}));

  // Has no required property. The app comes from `app`, or from tavik.json under `pfad` or the
  // default directory.
  neu("tavik_domain_status", kLiest, domainZustand, "network",
      "Says what is missing for a customer's own domain: DNS not set, DNS pointing elsewhere, "
      "verification pending, certificate pending, or active. Use it when the user asks why the "
      "own domain does not work yet; it names the open step and repeats the DNS records.",
      schema({kAppLeer, kPfadFallsApp}));

  // Writes out its own `app` property instead of `kAppLeer`, so the description does not mention
  // the tavik.json fallback, although `app` is still not required.
  neu("tavik_domain_remove", kSchreibt, domainEntfernen, "network",
      fmt::format("Removes a customer's own domain from an app. The platform address (*.{}) stays "
                  "as it was.",
                  einstellungen::kAppDomain),
      schema({{"app", "string", "Kennung der App."},
              kPfadFallsApp,
              {"domain", "string", "Die Domain, die gelöst werden soll. Pflicht."}},
             {"domain"}));

  // Only `app` is required at the schema level. That `grund` must come with `modus: offline` is
  // stated only in the text, so the handler has to enforce it.
  neu("tavik_access_mode", kSchreibt, zugangsmodus, "network",
      "Entscheidet, wer die App erreicht: `offline` (unter KEINER Adresse erreichbar), `link` (nur "
      "wer die nicht erratbare Adresse kennt) oder `public` (öffentlich, unter dem beanspruchten "
      "Namen). Wirkt SOFORT, ohne neuen Deploy. Nimm es, wenn der Benutzer die App "
      "veröffentlichen, wieder schliessen oder abschalten will.",
      schema({{"app", "string", "Kennung der App."},
              {"modus", "string",
               "`offline`, `link` oder `public`. `link` und `public` holen eine abgeschaltete App "
               "zugleich zurück ans Netz."},
              {"grund", "string",
               "Warum. Pflicht bei `modus: offline` — der Grund steht danach im Portal, damit "
               "niemand raten muss, warum die App weg ist."},
              {"zuruecknehmen", "boolean",
               "Nimmt die Übersteuerung zurück — danach gilt wieder die tavik.json."}},
             {"app"}));

  // Takes no input, so its schema is an empty object. The tests call the handler with an empty
  // `basis::RohJSON()`.
  neu("tavik_resources", kLiest, ressourcen, "konto",
      "Zeigt das Paket des Mandanten: wie viele Apps, eigene Domains und wie viel Speicher gekauft "
      "sind, wie viel davon belegt ist und wer was belegt. Nimm es, BEVOR du eine App anlegst, "
      "eine "
      "Domain einträgst oder ein Volume vergrösserst — sonst erfährst du das Kontingent erst an "
      "der "
      "Absage.",
      schema({}));

  // Only `text` is required. Without `app` the report concerns the platform rather than one app.
  neu("tavik_feedback", kLiest, rueckmeldung, "konto",
      "Meldet einen Fall an den Betrieb: was schiefging, was gefehlt hat, was überrascht hat. Nimm "
      "es, wenn sich der Benutzer über Tavik ärgert, etwas vermisst, oder wenn du selbst in eine "
      "Falle gelaufen bist. Konto und App werden mitgeschickt, damit der Betrieb in den "
      "Protokollen "
      "nachsehen kann.",
      schema({{"text", "string",
               "Was passiert ist und was du erwartet hättest. Ein Satz reicht; die Fehlermeldung "
               "im Wortlaut hilft am meisten. Pflicht."},
              {"thema", "string",
               "Grobe Einordnung in deinen Worten, z.B. `erstdeploy`, `werkzeuge`, `doku`."},
              {"app", "string",
               "Kennung der App, falls es um eine geht. Ohne sie ist es eine Meldung über Tavik "
               "selbst — auch die ist willkommen."}},
             {"text"}));

  // Takes no input, like tavik_resources.
  neu("tavik_apps", kLiest, apps, "lifecycle", "Listet alle Apps des Mandanten mit ihrer Ampel.",
      schema({}));

  // `seq` is an optional integer. If it is left out, the description promises a step back by one
  // release.
  neu("tavik_rollback", kSchreibt, rollback, "lifecycle",
      "Stellt eine App auf einen früheren Stand zurück. Nimm es, wenn ein Deploy gescheitert ist "
      "oder der Benutzer zurück will.",
      schema({{"app", "string", "Kennung der App."},
              {"seq", "integer", "Nummer des Ziel-Releases. Leer heisst: ein Schritt zurück."}},
             {"app"}));

  // Requires `app`. Its description asks the agent to call it before tavik_rollback.
  neu("tavik_releases", kLiest, releases, "lifecycle",
      "Zeigt den Releaseverlauf einer App: welcher Stand läuft, worauf ein Rollback gehen kann, "
      "und woran ein gescheitertes Release lag. Nimm es VOR `tavik_rollback`.",
      schema({{"app", "string", "Kennung der App, z.B. `hallo`."}}, {"app"}));

  // Both release numbers are optional integers. With neither given, the newest release is compared
  // with its predecessor.
  neu("tavik_release_diff", kLiest, releaseDiff, "lifecycle",
      "Zeigt, was sich zwischen zwei Releases geändert hat — Konfiguration und Abbild, keine "
      "Manifeste. Ohne Nummern das neueste gegen seinen Vorgänger.",
      schema({{"app", "string", "Kennung der App."},
              {"seq", "integer", "Nummer des neueren Releases. Leer heisst: das neueste."},
              {"gegen", "integer", "Nummer des älteren Releases. Leer heisst: der Vorgänger."}},
             {"app"}));

  // `thema` is optional. An empty call returns the list of topics.
  neu("tavik_guide", kLiest, guide, "platform",
      "Liefert ein Runbook: wie man eine bestimmte Art von Projekt bei Tavik betreibt, mit den "
      "Grenzen, die Tavik wirklich erzwingt. Nimm es, wenn der Benutzer feststeckt, wenn eine "
      "Konfiguration abgelehnt wurde, oder BEVOR du eine tavik.json schreibst. Ohne Thema kommt "
      "die Liste.",
      schema({{"thema", "string",
               "Eines der Themen aus der Liste, z.B. `web-app-mit-datenbank`. Leer heisst: die "
               "Liste."}}));

  // Has no required property. Its description says a second call rotates the access key, so
  // repeating it is not free of effects.
  neu("tavik_storage_provision", kSchreibt, speicher, "storage",
      "Creates object storage for an app: a bucket area plus a scoped access key, delivered as "
      "environment variables. Use it when the app must store files that survive a deploy "
      "(uploads, exports, generated documents). Calling it again rotates the key.",
      schema({kAppLeer, kPfadFallsApp}));

  // Has a fixed reading rule even though the description tells the agent to use it first.
  neu("tavik_fix", kLiest, fix, "observability",
      "Diagnoses why an app is not running: gives ONE cause and ONE recommended change. It does "
      "not change anything itself. Take it FIRST whenever an app is unhealthy, before logs or "
      "status: it reads events, restart counts, exit codes and OOM kills that logs do not show.",
      schema({kAppLeer, kPfadFallsApp}));

  // Without `prozess` every process of the app is restarted.
  neu("tavik_restart", kSchreibt, neustart, "compute",
      "Restarts the processes of an app (rolling) — or a single process, with `prozess`. Use it "
      "when the app is stuck, hangs, or must pick up a change it cannot pick up by itself; data "
      "and configuration stay as they are.",
      schema({kAppLeer,
              kPfadFallsApp,
              {"prozess", "string", "Nur diesen Prozess neu starten. Leer heisst: alle."}}));

  // `prozess` is required. Whether the call stops or starts depends only on whether `starten` is
  // present, so a call without it always stops the process.
  neu("tavik_process_pause", kSchreibt, prozessPause, "compute",
      "Stops a single process of an app, or starts it again. Use it when one process misbehaves "
      "and should stand still without changing the project (a runaway worker, a database resting "
      "during maintenance); the process keeps its image, configuration and volume, and the other "
      "processes keep running.",
      schema(
          {kAppLeer,
           kPfadFallsApp,
           {"prozess", "string", "Name des Prozesses. Pflicht."},
           {"starten", "boolean", "Startet den Prozess wieder. Ohne dieses Feld wird angehalten."}},
          {"prozess"}));

  // Like tavik_process_pause, but here `fortsetzen` is the flag that resumes. Without it the
  // schedule is paused.
  neu("tavik_cron_pause", kSchreibt, zeitplanPause, "compute",
      "Pauses a scheduled process so it stops running on its schedule, or resumes it. Use it when "
      "a nightly job fails repeatedly and should stop until it is fixed.",
      schema({kAppLeer,
              kPfadFallsApp,
              {"prozess", "string", "Name des Cron-Prozesses. Pflicht."},
              {"fortsetzen", "boolean",
               "Setzt den Zeitplan wieder fort. Ohne dieses Feld wird angehalten."}},
             {"prozess"}));

  // Nothing is required, and the schema does not forbid sending `groesse` and `freigeben`
  // together. That exclusion lives only in the description.
  neu("tavik_scale", bedingt(begruendung::groesseAendert), groesse, "compute",
      "Setzt oder liest die Grösse (s, m, l) einer App — CPU, Speicher und die Obergrenze der "
      "Replicas. ACHTUNG: die Stufe bestimmt den Preis, frag also nach, bevor du sie erhöhst. Ohne "
      "`groesse` wird nur gelesen. Die Stufe gilt unabhängig von der tavik.json, bis jemand sie "
      "mit `freigeben` wieder aufhebt.",
      schema({kAppLeer,
              kPfadFallsApp,
              {"groesse", "string", "`s`, `m` oder `l`. Leer heisst: nur lesen, nichts ändern."},
              {"freigeben", "boolean",
               "Hebt die eingestellte Stufe auf, danach gilt wieder die tavik.json. Nicht zusammen "
               "mit `groesse`."}}));

  // `prozess` and `groesse` are both optional in the schema. That they belong together is stated
  // only in their descriptions.
  neu("tavik_volume", bedingt(begruendung::volumenAendert), volumen, "storage",
      "Zeigt den dauerhaften Speicher (Volumes) einer App oder vergrössert ihn — nimm es bei "
      "«Speicherplatz», «Volume vergrössern», «Datenbank voll», «disk full» oder «No space left on "
      "device». Ohne `groesse` wird nur gezeigt. Vergrössern geht ohne Datenverlust, aber NUR nach "
      "oben: ein Volume wird nie wieder kleiner, und der Platz zählt gegen das Paket — frag den "
      "Benutzer, bevor du vergrösserst.",
      schema({kAppLeer,
              kPfadFallsApp,
              {"prozess", "string",
               "Prozess, dessen Volume wachsen soll, z.B. `db`. Pflicht zusammen mit `groesse`."},
              {"groesse", "string",
               "Neue Grösse in ganzen Gibibyte, z.B. `5Gi` — grösser als die jetzige. Leer heisst: "
               "nur zeigen, nichts ändern."}}));

  // One tool both previews and deletes. Without `bestaetigung` it only reports what would be lost.
  // `widerrufen` and `bestaetigung` are documented as exclusive, but the schema does not enforce
  // it.
  neu("tavik_delete_app", bedingt(begruendung::loeschenAendert), loeschen, "lifecycle",
      "Löscht eine App — ODER zeigt ohne `bestaetigung` nur, was verloren gehen würde, und löscht "
      "NICHTS. Ruf es zuerst OHNE `bestaetigung` auf, zeig dem Benutzer die Aufstellung und FRAG "
      "IHN, ob das wirklich weg soll. Erst dann rufst du es mit `bestaetigung` gleich der Kennung "
      "der App auf. Danach ist die App sofort vom Netz; ihre Daten bleiben während einer Frist "
      "erhalten, in der `widerrufen: true` sie vollständig zurückholt. Nach Ablauf der Frist ist "
      "nichts mehr zurückzuholen.",
      schema({kAppLeer,
              kPfadFallsApp,
              {"bestaetigung", "string",
               "Die Kennung der App, nochmals — als Bestätigung. Leer heisst: NUR zeigen, was "
               "verloren ginge, nichts löschen. Erfinde diesen Wert nicht: hol ihn aus der Antwort "
               "des Aufrufs ohne Bestätigung und frag vorher den Benutzer."},
              {"widerrufen", "boolean",
               "Nimmt eine laufende Löschung zurück und stellt die App samt Daten wieder her. Geht "
               "nur innerhalb der Frist. Nicht zusammen mit `bestaetigung`."}}));

  // `prozess` is required and names a cron process from tavik.json.
  neu("tavik_cron_run", kSchreibt, cronLauf, "compute",
      "Löst einen Cron-Prozess SOFORT aus, statt auf seinen Zeitplan zu warten. Nimm es, wenn der "
      "Benutzer einen nächtlichen Lauf jetzt sehen oder prüfen will, ob er funktioniert; es läuft "
      "derselbe Container mit derselben Umgebung wie zur geplanten Zeit. Was er tut, zeigt "
      "`tavik_logs`.",
      schema({kAppLeer,
              kPfadFallsApp,
              {"prozess", "string",
               "Name des Cron-Prozesses aus der tavik.json, z.B. `nachtlauf`. Pflicht."}},
             {"prozess"}));

  // Without `paket` it only shows the plans. With it, it switches plans.
  neu("tavik_plan", bedingt(begruendung::planAendert), plan, "konto",
      "Zeigt das Paket des Mandanten, was davon belegt ist und welche Pakete es gibt — mit Preis "
      "pro Monat. Mit `paket` wechselt es. Nimm es, wenn ein Kontingent erreicht ist oder der "
      "Benutzer wissen will, was Tavik kostet. OHNE `paket` wird nur gezeigt und nichts gekauft. "
      "Wechseln darf nur der Eigentümer des Mandanten.",
      schema({{"paket", "string",
               "Name des Zielpakets, z.B. `team`. Leer heisst: nur zeigen. Nenne dem Benutzer den "
               "Betrag, BEVOR du wechselst."}}));

  // Only `befehl` is required. If `prozess` is empty, the web process's environment is used.
  neu("tavik_run", kSchreibt, einmalbefehl, "compute",
      "Führt EINEN Befehl in der Umgebung einer App aus — mit ihrem Abbild, ihren Werten und ihren "
      "Geheimnissen. Nimm es für das, was der Benutzer lokal mit `docker compose run` täte: "
      "`manage.py createsuperuser`, eine Migration von Hand, `rails db:seed`, ein einmaliges "
      "Skript. Der Befehl läuft EINMAL und endet; was er ausgegeben hat, zeigt `tavik_logs`. Für "
      "einen Zeitplan, der im Cluster steht, nimm `tavik_cron_run`.",
      schema({kAppLeer,
              kPfadFallsApp,
              {"befehl", "string",
               "Der Befehl, so wie du ihn in eine Shell schreiben würdest, z.B. `manage.py "
               "createsuperuser --noinput`. Pflicht."},
              {"prozess", "string",
               "Prozess, dessen Umgebung gilt. Leer heisst: der Web-Prozess — das ist fast immer "
               "richtig, weil dort die Anwendung selbst steht."}},
             {"befehl"}));

  // `frage` is optional and only changes the order of the returned bundles.
  neu("tavik_list_skills", kLiest, buendelListe, "platform",
      "Lists the tool bundles available for this token. Use it when the tool you need is not in "
      "your list, or when the user asks for something you cannot see. Pass `frage` with the "
      "user's own words to get the matching bundles first.",
      schema({{"frage", "string",
               "Was der Benutzer erreichen will, in seinen Worten — z.B. «das Deploy ist "
               "gescheitert» oder «meine App läuft nicht». Optional: ohne Angabe kommt die ganze "
               "Liste."}}));

  // `name` is required. The activation holds for the current session only.
  neu("tavik_activate_skill", kLiest, buendelAktivieren, "platform",
      "Activates a tool bundle for this session, which adds its tools to your list. Use it when a "
      "tool answered TVK_SKILL_NOT_ACTIVE, or after tavik_list_skills named the bundle you need. "
      "The activation lasts for this session only.",
      schema({{"name", "string",
               "Name of the bundle, e.g. `compute`. `tavik_list_skills` shows which exist."}},
             {"name"}));

  // `art` is the only property here with an `enum`. `wert` and `entfernen` are separate fields, so
  // a missing `wert` means reading rather than clearing.
  neu("tavik_config", bedingt(begruendung::konfigAendert), konfig, "platform",
      "Liest oder setzt die Konfiguration einer App — Umgebungswerte und Geheimnisse. Ohne `wert` "
      "wird nur gelesen: Namen und Art, nie die Werte selbst. Nimm es, wenn die App eine "
      "Datenbankadresse, einen Schlüssel oder eine Einstellung braucht. Eine Änderung startet die "
      "Prozesse neu. Mit `anlegen: true` geht es auch VOR dem ersten Deploy — nötig für Werte, die "
      "ein Datenbank-Abbild nur beim allerersten Start liest.",
      schema(
          {kAppLeer,
           kPfadFallsApp,
           {"name", "string",
            "Name des Eintrags, z.B. `DATABASE_URL`. Grossbuchstaben, Ziffern und "
            "Unterstriche."},
           {"wert", "string",
            "Der Wert. Weglassen heisst LESEN — ein leerer Wert setzt nichts auf leer."},
           {"art",
            "string",
            "`env` für einen gewöhnlichen Wert, `secret` für ein Geheimnis. Pflicht beim Setzen "
            "— es gibt absichtlich keine Vorgabe.",
            {"env", "secret"}},
           {"anlegen", "boolean",
            "Legt die App an, falls es sie noch nicht gibt — damit du Werte setzen kannst, BEVOR "
            "zum ersten Mal ausgerollt wird. Nötig für alles, was ein Datenbank-Abbild nur beim "
            "allerersten Start liest (`POSTGRES_USER`, `POSTGRES_PASSWORD`, "
            "`POSTGRES_INITDB_ARGS`, `MYSQL_*`). Die App zählt danach gegen dein Paket."},
           {"entfernen", "boolean",
            "Entfernt den Eintrag mit diesem `name`. Ein eigenes Feld, damit ein vergessener "
            "`wert` nichts löscht."}}));

  // `praefix` defaults to true. The tests show that `praefix: false` leaves only the text of each
  // line, with control characters written out.
  neu("tavik_logs", kLiest, logs, "observability",
      "Zeigt das Protokoll einer App: eine Zeitachse über alle Prozesse und Replicas, älteste "
      "Zeile oben. Nimm es, wenn die App sich seltsam verhält, wenn der Benutzer fragt, was sie "
      "gerade tut, oder nach einem gescheiterten Deploy — dann kommt das Build-Protokoll. Zeilen "
      "abgestürzter Pods bleiben 24 Stunden lesbar.",
      schema(
          {{"app", "string", "Kennung der App, z.B. `hallo`."},
           {"prozess", "string", "Nur dieser Prozess, z.B. `worker`. Leer heisst: alle."},
           {"suche", "string", "Nur Zeilen, die das enthalten. Gross- und Kleinschreibung egal."},
           {"seit", "string",
            "Eine Dauer wie `30m` oder `2h`, oder ein Zeitpunkt wie `2026-09-05T10:00:00Z`."},
           {"praefix", "boolean",
            "Zeit, Prozess und Replica vor jeder Zeile. Standard true; false liefert nur den "
            "Text — zum Weitergeben."}},
          {"app"}));

  // `aktion` is required and limited by the `enum` to zeigen, abmelden or wechseln.
  neu("tavik_verbindung", kLiest, verbindung, "konto",
      "Zeigt, trennt oder wechselt die Verbindung dieses Projekts zu Tavik: mit welchem Konto und "
      "welcher Adresse der Agent verbunden ist, was er darf und wann die Verbindung abläuft. Nimm "
      "es, wenn der Benutzer sich abmelden, die Verbindung trennen oder ein anderes Konto nehmen "
      "will.",
      schema({{"aktion",
               "string",
               "`zeigen`: Konto, Rechte, Apps, Ablauf. `abmelden`: die Verbindung trennen. "
               "`wechseln`: trennen und sofort neu verbinden — etwa mit einem anderen Konto.",
               {"zeigen", "abmelden", "wechseln"}},
              {"pfad", "string", "Projektverzeichnis. Leer heisst: das aktuelle."}},
             {"aktion"}));
  // Returns the finished rows in the order they were added.
  return w;
}

}  // namespace

// The function-local static is built on the first call, and C++11 makes that initialisation
// thread-safe. Its rows then live until the program ends, which is why pointers from `zeileFuer`
// and `regelFuer` stay valid.
const std::vector<Zeile>& Zeilen() {
  static const std::vector<Zeile> z = zeilen();
  return z;
}

// Scans the rows one by one and compares each name with the `string_view` given. It returns the
// first match, or nullptr for an unknown name.
const Zeile* zeileFuer(std::string_view name) {
  for (const auto& z : Zeilen())
    if (z.name == name) return &z;
  return nullptr;
}

// Returns nullptr when no tool has this name, and otherwise a pointer to the rule stored in the
// static row.
const begruendung::Regel* regelFuer(std::string_view werkzeug) {
  const Zeile* z = zeileFuer(werkzeug);
  return z == nullptr ? nullptr : &z->regel;
}

// Only the name, description and schema are written out, and the schema already has the rule
// merged in. The handler slots and `buendel` stay internal.
Json eintrag(const Zeile& z) {
  return {{"name", z.name}, {"description", z.beschreibung}, {"inputSchema", z.schema}};
}

}  // namespace tavik::mcp
