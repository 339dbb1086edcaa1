/*
 * Tests the runtime tools against a scripted test control plane. A table drives the main test:
 * each row scripts one 200 answer, calls the tool with raw JSON arguments, and checks the returned
 * text together with the single request the server recorded, that is its method, target, body and
 * whether a Content-Type header went with it. Further tests check four more things: unreadable
 * answers only drop the note; bad or conflicting arguments stop the call before any request;
 * hostile names become one escaped path segment while the command goes out byte for byte; refusals
 * and time-outs come back as the call layer's text.
 */
#include "mcp/werkzeuge/laufzeit.h"

#include <gtest/gtest.h>

#include <functional>

#include "mcp/steuerung/steuerung.h"
#include "mcp/steuerung/steuerung_testserver.h"

namespace tavik::mcp {
namespace {

using test::TestSteuerebene;
using Werkzeug = std::function<basis::Result<std::string>(const Dienst&, const basis::RohJSON&)>;

// Closing paragraph of a restart text when the answer has no note; the restart case with a note
// shows that the note takes the place of this paragraph.
const std::string kRollend =
    "Die Prozesse werden rollend neu gestartet — bei einer Replica mit einer Lücke von etwa einer "
    "Sekunde. Daten und Konfiguration bleiben.\n";
// Appended to every cron-run text, with or without a note; it begins with a newline and ends
// without one.
const std::string kBehaelter =
    "\nEs laeuft derselbe Behaelter mit derselben Umgebung wie zur geplanten Zeit — Tavik schreibt "
    "die Vorlage ab und baut sie nicht neu.";

// One table row: the tool, its raw argument JSON, the one request it must send, the body the
// server answers with status 200, and the exact text expected back.
struct Fall {
  std::string name;
  Werkzeug werkzeug;
  std::string argumente;
  std::string methode, ziel;  // the one request, as sent
  std::string gesendet;       // its body ("" for none)
  std::string antwort;        // the body answered with 200
  std::string text;
};

TEST(Laufzeit, EachToolSendsItsOneRequestAndWritesItsText) {
  // Rows worth reading closely: "read an unset size" shows that a false `freigeben` and an empty
  // `groesse` count as absent, so the call reads with GET. "set the size with a note" shows that
  // the text takes the size the control plane answered ("L"), not the argument ("l"). "read the
  // size" shows that the answer's note is not shown when reading. An empty note in "run a
  // schedule" leaves three newlines before the logs hint.
  const std::vector<Fall> faelle = {
      {"restart all", neustart, R"({"app":"shop"})", "POST", "/v1/apps/shop/restart", "",
       R"({"note":""})", "Der Neustart von shop ist angefordert.\n\n" + kRollend},
      {"restart one process with a note", neustart, R"({"app":"shop","prozess":"web"})", "POST",
       "/v1/apps/shop/processes/web/restart", "", R"({"note":"Zwei Replicas, keine Lücke."})",
       "Der Neustart von web in shop ist angefordert.\n\nZwei Replicas, keine Lücke.\n"},
      {"stop a process", prozessPause, R"({"app":"shop","prozess":"worker"})", "POST",
       "/v1/apps/shop/processes/worker/pause", "", R"({"note":"Er war schon angehalten."})",
       "worker ist angehalten.\nEr war schon angehalten."},
      {"start a process again", prozessPause, R"({"app":"shop","prozess":"worker","starten":true})",
       "DELETE", "/v1/apps/shop/processes/worker/pause", "", "{}", "worker läuft wieder.\n"},
      {"pause a schedule", zeitplanPause, R"({"app":"shop","prozess":"nacht"})", "POST",
       "/v1/apps/shop/cron/nacht/pause", "", R"({"note":"Nächster Lauf entfällt."})",
       "Der Zeitplan nacht ist angehalten.\n\nNächster Lauf entfällt.\n"},
      {"resume a schedule", zeitplanPause, R"({"app":"shop","prozess":"nacht","fortsetzen":true})",
       "DELETE", "/v1/apps/shop/cron/nacht/pause", "", "{}", "Der Zeitplan nacht läuft wieder.\n"},
      {"run a schedule", cronLauf, R"({"app":"shop","prozess":"nacht"})", "POST",
       "/v1/apps/shop/cron/nacht/run", "", R"({"process":"nacht","note":""})",
       "Der Lauf von nacht ist angefordert.\n\n\nWas er tut, zeigt `tavik_logs` mit `prozess: "
       "nacht`.\n" +
           kBehaelter},
      {"run a schedule with a note", cronLauf, R"({"app":"shop","prozess":"nacht"})", "POST",
       "/v1/apps/shop/cron/nacht/run", "", R"({"note":"Läuft schon."})",
       "Der Lauf von nacht ist angefordert.\n\nLäuft schon.\n" + kBehaelter},
      // The command goes out untrimmed; the text names what the control plane accepted.
      {"run a command", einmalbefehl, R"({"app":"shop","befehl":"  manage.py migrate"})", "POST",
       "/v1/apps/shop/run", R"({"command":"  manage.py migrate","process":""})",
       R"({"process":"web","command":"manage.py migrate"})",
       "Der Befehl ist angefordert und läuft gleich in der Umgebung von web:\n\n  manage.py "
       "migrate\n\nEr läuft EINMAL und endet. Was er ausgibt, zeigt `tavik_logs` mit `prozess: "
       "web` — gib ihm ein paar Sekunden.\n"},
      {"read the size", groesse, R"({"app":"shop"})", "GET", "/v1/apps/shop/size", "",
       R"({"size":"m","by":"Schlüssel","since":"2026-09-05T10:00:00Z","origin":"override",
           "available":["s","m","l"],"note":"nie gezeigt"})",
       "Eingestellte Grösse: m.\nGesetzt von Schlüssel am 2026-09-05T10:00:00Z.\n\nMöglich sind: "
       "s, m, l.\n"},
      {"read an unset size", groesse, R"({"app":"shop","freigeben":false,"groesse":""})", "GET",
       "/v1/apps/shop/size", "", R"({"by":"x","available":[]})",
       "Für diese App ist keine Grösse eingestellt — es gilt die aus der tavik.json.\n"},
      {"set the size", groesse, R"({"app":"shop","groesse":"xl"})", "PUT", "/v1/apps/shop/size",
       R"({"size":"xl"})", "{}",
       "Die App läuft jetzt auf Grösse xl.\n\nDie Prozesse werden dafür rollend neu gestartet — "
       "bei einer Replica mit einer Lücke von etwa einer Sekunde.\n"},
      {"set the size with a note", groesse, R"({"app":"shop","groesse":"l"})", "PUT",
       "/v1/apps/shop/size", R"({"size":"l"})", R"({"size":"L","note":"Teurer."})",
       "Die App läuft jetzt auf Grösse L.\n\nTeurer.\n"},
      {"release the size", groesse, R"({"app":"shop","freigeben":true})", "DELETE",
       "/v1/apps/shop/size", "", "{}",
       "Die Übersteuerung ist aufgehoben — es gilt wieder die Grösse aus der tavik.json."},
      {"release the size with a note", groesse, R"({"app":"shop","freigeben":true})", "DELETE",
       "/v1/apps/shop/size", "", R"({"note":"Es gilt s."})",
       "Die Übersteuerung ist aufgehoben.\n\nEs gilt s."},
  };
  // A fresh server per row, so the recorded requests hold only this tool's one call.
  for (const Fall& f : faelle) {
    TestSteuerebene srv;
    srv.antworte(f.methode, f.ziel, 200, f.antwort);
    // Dereferencing the parse result relies on every row's argument string being valid JSON.
    auto text = f.werkzeug(srv.dienst(), *basis::RohJSON::aus(f.argumente));
    ASSERT_TRUE(text.has_value()) << f.name << ": " << text.error().nachricht();
    EXPECT_EQ(*text, f.text) << f.name;
    auto g = srv.gesehen();
    ASSERT_EQ(g.size(), 1u) << f.name;
    EXPECT_EQ(g[0].methode + " " + g[0].ziel, f.methode + " " + f.ziel) << f.name;
    EXPECT_EQ(g[0].rumpf, f.gesendet) << f.name;
    // Content-Type is expected exactly when a body was sent, so the bodiless POST and DELETE
    // requests go out without it.
    EXPECT_EQ(g[0].hatKopf("Content-Type"), !f.gesendet.empty()) << f.name;
  }
}

// Answers are a courtesy: whatever comes back with success gives the text without a note.
TEST(Laufzeit, AnswersThatDoNotReadGiveTheTextWithoutANote) {
  // Four success bodies that give no usable note: empty, HTML, a JSON array, and an object whose
  // `note` has the wrong type; none may turn the call into a failure.
  for (std::string rumpf : {"", "<html>Wartung</html>", "[1]", R"({"note":7})"}) {
    TestSteuerebene srv;
    // The restart route answers as text/html, so the content type of a success answer is not
    // judged either.
    srv.antworte("POST", "/v1/apps/shop/restart", 200, rumpf, "text/html");
    srv.antworte("POST", "/v1/apps/shop/run", 200, rumpf);
    srv.antworte("GET", "/v1/apps/shop/size", 200, rumpf);
    auto text = neustart(srv.dienst(), *basis::RohJSON::aus(R"({"app":"shop"})"));
    ASSERT_TRUE(text.has_value()) << rumpf;
    EXPECT_EQ(*text, "Der Neustart von shop ist angefordert.\n\n" + kRollend) << rumpf;
    text = einmalbefehl(srv.dienst(), *basis::RohJSON::aus(R"({"app":"shop","befehl":"ls"})"));
    ASSERT_TRUE(text.has_value()) << rumpf;
    // With an unreadable answer, the process and command taken from the answer are empty, so the
    // text reads "von :" with a blank indented command instead of falling back to the arguments.
    EXPECT_TRUE(
        text->starts_with("Der Befehl ist angefordert und läuft gleich in der Umgebung "
                          "von :\n\n  \n\nEr läuft EINMAL"))
        << *text;
  }
  // A mistyped field is left empty, the others are kept.
  TestSteuerebene srv;
  // `available` is a string and `by` a number, both mistyped, so the "set by" and "possible sizes"
  // lines vanish while the readable `size` stays.
  srv.antworte("GET", "/v1/apps/shop/size", 200, R"({"size":"m","available":"s, m, l","by":5})");
  auto text = groesse(srv.dienst(), *basis::RohJSON::aus(R"({"app":"shop"})"));
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "Eingestellte Grösse: m.\n");
}

TEST(Laufzeit, MissingOrContradictoryArgumentsAreRefusedBeforeTheAppAndAnyRequest) {
  // The expected errors differ by tool. Restart, process pause, cron pause and scale prefix type
  // errors with "argumente von <name>", and scale uses the name "scale". Cron run and run-command
  // say "die Argumente sind kein gültiges JSON" instead. An empty `prozess` in cron run gets its
  // own wording. The last row has valid arguments, so the app resolution failure is what surfaces.
  struct Fehlfall {
    Werkzeug werkzeug;
    std::string argumente;
    std::string fehler;
  };
  // No `app` and a folder without project file: each check must come before the app is resolved.
  const std::vector<Fehlfall> faelle = {
      {prozessPause, R"({"pfad":"/gibt/es/nicht"})",
       "tavik_process_pause braucht `prozess` — welcher Prozess angehalten werden soll, kann "
       "Tavik nicht raten"},
      {zeitplanPause, R"({"pfad":"/gibt/es/nicht","fortsetzen":true})",
       "tavik_cron_pause braucht `prozess` — welcher Zeitplan angehalten werden soll, kann Tavik "
       "nicht raten"},
      {cronLauf, R"({"pfad":"/gibt/es/nicht","prozess":""})",
       "es fehlt der `prozess` — der Name des Cron-Prozesses aus deiner tavik.json"},
      {einmalbefehl, R"({"pfad":"/gibt/es/nicht","befehl":" \t\n "})",
       "es fehlt der `befehl` — schreib ihn so, wie du ihn in eine Shell schreiben würdest, z.B. "
       "`manage.py createsuperuser`"},
      {groesse, R"({"pfad":"/gibt/es/nicht","groesse":"m","freigeben":true})",
       "scale: `groesse` und `freigeben` zugleich — entscheide dich: eine Stufe setzen ODER die "
       "Übersteuerung aufheben"},
      {neustart, R"({"prozess":7})",
       "argumente von tavik_restart: json: cannot unmarshal number into field argumente.prozess "
       "of type string"},
      {prozessPause, R"({"prozess":"w","starten":"ja"})",
       "argumente von tavik_process_pause: json: cannot unmarshal string into field "
       "argumente.starten of type bool"},
      {zeitplanPause, "[]",
       "argumente von tavik_cron_pause: json: cannot unmarshal array into value of type "
       "argumente"},
      {cronLauf, R"("nacht")",
       "die Argumente sind kein gültiges JSON: json: cannot unmarshal string into value of type "
       "argumente"},
      {einmalbefehl, R"({"befehl":["ls"]})",
       "die Argumente sind kein gültiges JSON: json: cannot unmarshal array into field "
       "argumente.befehl of type string"},
      {groesse, R"({"freigeben":1})",
       "argumente von scale: json: cannot unmarshal number into field argumente.freigeben of type "
       "bool"},
      {neustart, R"({"pfad":"/gibt/es/nicht"})",
       "keine App genannt und keine tavik.json in \"/gibt/es/nicht\" gefunden -- nenne die App "
       "oder lege eine tavik.json mit dem Feld `app` an"},
  };
  for (const auto& f : faelle) {
    TestSteuerebene srv;
    auto text = f.werkzeug(srv.dienst(), *basis::RohJSON::aus(f.argumente));
    ASSERT_FALSE(text.has_value()) << f.argumente;
    EXPECT_EQ(text.error().nachricht(), f.fehler) << f.argumente;
    // No request may have been recorded: each of these refusals is decided before anything is
    // sent.
    EXPECT_TRUE(srv.gesehen().empty()) << f.argumente;
  }
}

TEST(Laufzeit, HostileNamesStayOnePathSegmentAndTheCommandGoesOutUnchanged) {
  struct Name {
    std::string roh, segment;
  } namen[] = {
      {"../x", "..%2Fx"}, {"a/b", "a%2Fb"},          {"..", "%2E%2E"},
      {"%00", "%2500"},   {"bücher", "b%C3%BCcher"}, {"a b?c#d", "a%20b%3Fc%23d"},
  };
  // For each name, `app` and `prozess` carry the same hostile string, and each of five tools must
  // put it into the path as one percent-encoded segment. For example, "../x" becomes "..%2Fx" and
  // ".." becomes "%2E%2E". The tools' results are discarded; only the recorded targets are
  // compared.
  for (const Name& n : namen) {
    TestSteuerebene srv;
    basis::Json args = {{"app", n.roh}, {"prozess", n.roh}};
    (void)neustart(srv.dienst(), basis::RohJSON::von(args));
    (void)prozessPause(srv.dienst(), basis::RohJSON::von(args));
    (void)zeitplanPause(srv.dienst(), basis::RohJSON::von(args));
    (void)cronLauf(srv.dienst(), basis::RohJSON::von(args));
    (void)groesse(srv.dienst(), basis::RohJSON::von(args));
    std::vector<std::string> ziele;
    for (const auto& g : srv.gesehen()) ziele.push_back(g.ziel);
    const std::string app = "/v1/apps/" + n.segment;
    // The expected targets follow the order of the calls above; scale only reads here, so its
    // target has no process segment.
    EXPECT_EQ(ziele, (std::vector<std::string>{app + "/processes/" + n.segment + "/restart",
                                               app + "/processes/" + n.segment + "/pause",
                                               app + "/cron/" + n.segment + "/pause",
                                               app + "/cron/" + n.segment + "/run", app + "/size"}))
        << n.roh;
  }
  // A name of 10 KB makes an address the server refuses; the refusal is the tool's answer.
  TestSteuerebene weit;
  // 10 << 10 gives 10240 characters of 'n'; the answer with status 414 (URI too long) must come
  // back as the tool's error, not as a success.
  auto abgewiesen =
      neustart(weit.dienst(), basis::RohJSON::von({{"app", std::string(10 << 10, 'n')}}));
  ASSERT_FALSE(abgewiesen.has_value());
  EXPECT_EQ(abgewiesen.error().nachricht(), "Tavik antwortete mit 414");

  TestSteuerebene srv;
  // The command mixes double and single quotes, a newline, a tab, a printf format and a backslash,
  // then adds 64 << 10 = 65536 'x' characters; `prozess` is 10240 'p' characters.
  const std::string befehl = "echo \"a'b\"\n\tprintf '%s' $X\\n " + std::string(64 << 10, 'x');
  const std::string lang(10 << 10, 'p');
  auto text = einmalbefehl(
      srv.dienst(), basis::RohJSON::von({{"app", "shop"}, {"befehl", befehl}, {"prozess", lang}}));
  ASSERT_FALSE(text.has_value());  // unscripted: the test server refuses
  auto g = srv.gesehen();
  ASSERT_EQ(g.size(), 1u);
  // The body is compared as parsed JSON, so only the characters count, not how they were escaped;
  // command and process sit in the body, not the path, so their length does not stop the one
  // request.
  EXPECT_EQ(*basis::jsonLesen(g[0].rumpf), (basis::Json{{"command", befehl}, {"process", lang}}));
}

TEST(Laufzeit, RefusalsAndTimeOutsAreTheCallLayersText) {
  TestSteuerebene srv;
  // A 409 with code, message and case: the error must start with the message, then code and case
  // in parentheses, then a line beginning with "→ ".
  srv.antworte("POST", "/v1/apps/shop/run", 409,
               R"({"code":"TVK_RUN_NO_RELEASE","message":"«shop» hat noch kein laufendes Release.",
                   "case":"L-7"})");
  srv.antworte("POST", "/v1/apps/shop/processes/db/pause", 404,
               R"({"code":"TVK_PROCESS_NOT_FOUND","message":"Kein Prozess db."})");
  // A non-JSON 502 answer reduces the error to the bare status text.
  srv.antworte("GET", "/v1/apps/shop/size", 502, "<html>Bad Gateway</html>", "text/html");
  // The restart route is left unanswered; with the 200 ms limit set below, the call ends as "not
  // reachable".
  srv.schweige("POST", "/v1/apps/shop/restart");
  Dienst d = srv.dienst();
  auto run = einmalbefehl(d, *basis::RohJSON::aus(R"({"app":"shop","befehl":"ls"})"));
  ASSERT_FALSE(run.has_value());
  EXPECT_TRUE(run.error().nachricht().starts_with(
      "«shop» hat noch kein laufendes Release. (TVK_RUN_NO_RELEASE, Vorgang L-7)\n→ "))
      << run.error().nachricht();
  auto pause = prozessPause(d, *basis::RohJSON::aus(R"({"app":"shop","prozess":"db"})"));
  ASSERT_FALSE(pause.has_value());
  EXPECT_TRUE(pause.error().nachricht().starts_with("Kein Prozess db. (TVK_PROCESS_NOT_FOUND)"));
  // Besides its text, the refusal keeps its SteuerFehler type.
  ASSERT_NE(pause.error().als<SteuerFehler>(), nullptr);
  auto size = groesse(d, *basis::RohJSON::aus(R"({"app":"shop"})"));
  ASSERT_FALSE(size.has_value());
  EXPECT_EQ(size.error().nachricht(), "Tavik antwortete mit 502");

  // Only this copy of the Dienst gets the short time limit; the calls above used the client that
  // srv.dienst() supplied.
  d.Klient = std::make_shared<basis::Klient>(
      basis::KlientEinstellungen{.zeitlimit = std::chrono::milliseconds(200)});
  auto restart = neustart(d, *basis::RohJSON::aus(R"({"app":"shop"})"));
  ASSERT_FALSE(restart.has_value());
  EXPECT_TRUE(restart.error().nachricht().starts_with("Tavik ist nicht erreichbar ("))
      << restart.error().nachricht();
}

}  // namespace
}  // namespace tavik::mcp
