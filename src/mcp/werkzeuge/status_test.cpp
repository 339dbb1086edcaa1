/*
 * Tests the status and app-list tools at three levels. The word helpers are checked against the
 * fixed clock `kJetzt`. `statustext` is checked against a golden file and a table of single
 * features. The tools themselves run against a `TestSteuerebene`, which serves answers registered
 * with `antworte` beforehand and records every request in `gesehen`, so each test can check both
 * the text and how many requests were made.
 */
#include "mcp/werkzeuge/status.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "basis/rfc3339.h"
#include "basis/zeitzonen.h"
#include "mcp/steuerung/steuerung.h"
#include "mcp/steuerung/steuerung_testserver.h"
#include "mcp/verteilung/golden_testhilfe.h"

namespace tavik::mcp {
namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;
using test::TestSteuerebene;

// Every relative word in the text-level tests is counted from this instant; for example, a release
// `status_since` 09:40:00Z has been in its phase for 20 minutes.
const system_clock::time_point kJetzt = *basis::rfc3339Lesen("2026-09-05T10:00:00Z");

using test::golden;

// Sets only name, state and the public flag; the DNS fields stay empty because the status text
// does not use them.
DomainAussen domain(std::string name, std::string zustand, std::optional<bool> online = {}) {
  DomainAussen e;
  e.Domain = std::move(name);
  e.State = std::move(zustand);
  e.AppOnline = online;
  return e;
}

// A reading failure is recorded as a test failure but still returns an empty app, so the remaining
// cases of a table keep running.
AppAussen lesen(const std::string& json) {
  auto a = appAussenLesen(*basis::jsonLesen(json));
  EXPECT_TRUE(a.has_value()) << a.error().nachricht();
  return a.value_or(AppAussen{});
}

TEST(Status, WordsForDurationsAgesAndTimes) {
  // The boundaries show that whole minutes and hours are truncated: 119 s is still "einer Minute",
  // and 100000 s is 27.7 h, shown as "über 27 Stunden".
  const std::pair<int, std::string> dauer[] = {
      {0, "weniger als einer Minute"},
      {59, "weniger als einer Minute"},
      {60, "einer Minute"},
      {119, "einer Minute"},
      {120, "2 Minuten"},
      {3599, "59 Minuten"},
      {3600, "über einer Stunde"},
      {7199, "über einer Stunde"},
      {7200, "über 2 Stunden"},
      {100000, "über 27 Stunden"},
  };
  for (const auto& [s, wort] : dauer) EXPECT_EQ(dauerwort(std::chrono::seconds(s)), wort) << s;

  // Ages are truncated too: 09:59:48.5 is 11.5 s before `kJetzt`, giving "11 s". The offset time
  // 11:00:01+02:00 is 09:00:01Z, which is 3599 s or "59 min". A stamp one second in the future
  // gives an empty text.
  const std::pair<std::string, std::string> alter[] = {
      {"2026-09-05T10:00:00Z", "gemessen vor 0 s"},
      {"2026-09-05T09:59:48.5Z", "gemessen vor 11 s"},
      {"2026-09-05T09:59:00Z", "gemessen vor 1 min"},
      {"2026-09-05T11:00:01+02:00", "gemessen vor 59 min"},
      {"2026-09-05T09:00:00Z", "gemessen vor 1 h"},
      {"2026-09-04T10:00:00Z", "gemessen vor 24 h"},
      {"2026-09-05T10:00:01Z", ""},
      {"gestern", ""},
      {"", ""},
  };
  for (const auto& [am, wort] : alter) EXPECT_EQ(gemessenVor(am, kJetzt), wort) << am;

  // 08:00Z in September is 10:00 in Zurich (UTC+2), but in January it is 09:00 (UTC+1).
  // 23:30-01:00 is 00:30Z on New Year's Day, which is 09:30 in Tokyo, so the date rolls over. An
  // unknown zone falls back to UTC, and an unreadable time is shown as given.
  const std::tuple<std::string, std::string, std::string> zeiten[] = {
      {"2026-09-05T08:00:00Z", "", "05.09. 10:00 (Europe/Zurich)"},
      {"2026-01-05T08:00:00Z", "Europe/Zurich", "05.01. 09:00 (Europe/Zurich)"},
      {"2026-09-05T08:00:00Z", "America/New_York", "05.09. 04:00 (America/New_York)"},
      {"2026-12-31T23:30:00-01:00", "Asia/Tokyo", "01.01. 09:30 (Asia/Tokyo)"},
      {"2026-09-05T08:00:00Z", "Mars/Base", "05.09. 08:00 UTC"},
      {"morgen früh", "Europe/Zurich", "morgen früh"},
  };
  for (const auto& [zeit, zone, text] : zeiten) EXPECT_EQ(kurzeZeit(zeit, zone), text) << zeit;

  // Unknown codes are passed through unchanged, and a settled release state such as "active" has
  // no progress word.
  EXPECT_EQ(ampelwort("degraded"), "läuft eingeschränkt");
  EXPECT_EQ(ampelwort("sleeping"), "sleeping");
  EXPECT_EQ(domainzustandswort("certificate_pending"), "bestätigt, Zertifikat fehlt noch");
  EXPECT_EQ(domainzustandswort("revoked"), "revoked");
  EXPECT_FALSE(phasenwort("active").has_value());
}

// Every element of the status text at once, against the golden file.
TEST(Status, FullTextMatchesTheGoldenFile) {
  // One answer that exercises every section. It includes a process with an unreadable measurement
  // time, a stale process, an unbounded streaming limit, schedules with and without a zone, and an
  // unknown top-level key that must not break reading.
  AppAussen a = lesen(R"({
    "slug": "shop", "health": "degraded", "status": "building",
    "status_since": "2026-09-05T09:40:00Z",
    "url": "https://shop-1a2b3c.apps.tavik.example", "public_url": "https://shop.tavik.example",
    "error": "Der Probelauf fand keinen offenen Port.", "error_code": "TVK_SMOKE_PROBE_FAILED",
    "processes": [
      {"name": "web", "ready": true, "metrics": {"cpu_millis": 120, "memory_bytes": 314572800,
                                                 "measured_at": "2026-09-05T09:59:30Z"}},
      {"name": "worker", "ready": false, "reason": "CrashLoopBackOff",
       "metrics": {"cpu_millis": 3, "memory_bytes": 1536, "measured_at": "kaputt"}},
      {"name": "db", "ready": true, "stale": true}
    ],
    "volumes": [
      {"process": "db", "path": "/var/lib/postgresql/data", "requested": "1Gi",
       "declared": "500Mi", "origin": "minimum", "backed_up": false, "max_gib": 50},
      {"process": "web", "path": "/data", "requested": "5Gi", "declared": "5Gi",
       "origin": "project_config", "backed_up": true}
    ],
    "request_limits": [
      {"process": "web", "max_body_bytes": 10485760, "max_body": "10Mi", "origin": "default",
       "max_body_limit_bytes": 104857600},
      {"process": "api", "max_body_bytes": 52428800, "max_body": "50Mi",
       "origin": "project_config", "max_body_limit_bytes": 104857600},
      {"process": "upload", "max_body_bytes": 0, "max_body": "unbegrenzt",
       "origin": "streaming", "max_body_limit_bytes": 209715200}
    ],
    "budget": {"size": "s", "budget_bytes": 1073741824, "allocated_bytes": 805306368,
               "used_bytes": 429496730, "used_measured": true, "unmeasured": ["db"]},
    "schedules": [
      {"name": "bericht", "schedule": "0 3 * * *", "timezone": "",
       "next_run": "2026-09-06T01:00:00Z", "last_run": "2026-09-05T01:00:00Z"},
      {"name": "aufraeumen", "schedule": "*/15 * * * *", "timezone": "America/New_York",
       "next_run": "2026-09-05T10:15:00Z", "last_run": "2026-09-05T09:45:00Z",
       "last_ok": false, "last_error": "exit 1"},
      {"name": "neu", "schedule": "0 0 1 * *", "timezone": "Europe/Berlin",
       "next_run": "2026-10-01T00:00:00+02:00", "never_run": true}
    ],
    "notes": [
      {"code": "TVK_VOLUME_NOT_BACKED_UP", "text": "Das Volume von db wird nicht gesichert.",
       "process": "db"},
      {"code": "TVK_MULTIPLE_REPLICAS", "text": "Zwei Replicas teilen sich nichts."}
    ],
    "next": {"code": "TVK_SMOKE_PROBE_FAILED", "text": "Setz `health` am Prozess web."},
    "zukunft": {"was": "unbekannte Felder stören nicht"}
  })");
  // The domains cover an active one, one whose app is not public, a wrong DNS state, and an
  // unknown state that is shown as it is.
  std::vector<DomainAussen> domains = {
      domain("shop.example", "active"),
      domain("www.shop.example", "active", false),
      domain("alt.shop.example", "dns_wrong"),
      domain("neu.shop.example", "irgendwas"),
  };
  std::string ist = statustext(a, domains, kJetzt);
  // The expected text lives in the golden file; setting TAVIK_GOLDEN_NEU=1 rewrites that file from
  // the current output.
  EXPECT_EQ(ist, golden("status_voll.txt", ist)) << "regenerate on purpose with TAVIK_GOLDEN_NEU=1";
}

TEST(Status, ConditionalLines) {
  struct Fall {
    std::string name;
    std::string json;
    std::string text;
  };
  // Each case checks one line that appears or disappears. At 20 minutes the progress line adds the
  // "länger als üblich" hint and at 14 minutes it does not, so the threshold lies after 14 and no
  // later than 20 minutes. A phase start after `kJetzt` or an unreadable start drops the progress
  // line entirely. An empty health leaves "a: " with a trailing space.
  const std::vector<Fall> faelle = {
      {"not yet public", R"({"slug":"a","health":"running","url":"https://a.x",
                            "public_host":"a.tavik.example"})",
       "a: läuft\nAdresse: https://a.x (gilt immer)\n"
       "Adresse: https://a.tavik.example — noch nicht online.\n"
       "  Sie antwortet mit «noch nicht online», bis die App öffentlich ist: "
       "`tavik_access_mode` mit `modus: public`.\n"},
      {"migrating 20 minutes", R"({"slug":"a","health":"working","status":"migrating",
                                  "status_since":"2026-09-05T09:40:00Z"})",
       "a: wird ausgerollt (Release migrating)\n  Release-Lauf läuft seit 20 Minuten. Das ist "
       "länger als üblich — `tavik_logs` zeigt, woran er gerade arbeitet.\n"},
      {"migrating 14 minutes", R"({"slug":"a","health":"working","status":"migrating",
                                  "status_since":"2026-09-05T09:46:00Z"})",
       "a: wird ausgerollt (Release migrating)\n  Release-Lauf läuft seit 14 Minuten.\n"},
      {"active release", R"({"slug":"a","health":"running","status":"active",
                             "status_since":"2026-09-05T09:00:00Z"})",
       "a: läuft (Release active)\n"},
      {"phase starting later", R"({"slug":"a","status":"smoking",
                                   "status_since":"2026-09-05T10:00:01Z"})",
       "a:  (Release smoking)\n"},
      {"phase with bad time", R"({"slug":"a","status":"built","status_since":"gleich"})",
       "a:  (Release built)\n"},
      {"stale beats ready", R"({"slug":"a","health":"running",
                                "processes":[{"name":"web","ready":true,"stale":true}]})",
       "a: läuft\n  web: unbekannt, Meldung ist zu alt\n"},
      {"limits without room", R"({"slug":"a","request_limits":[
           {"process":"up","max_body_bytes":0,"max_body":"-","origin":"streaming",
            "max_body_limit_bytes":104857600},
           {"process":"web","max_body_bytes":104857600,"max_body":"100Mi",
            "origin":"project_config","max_body_limit_bytes":104857600}]})",
       "a: \n\nGrösste Anfrage am Gateway:\n  up: -\n  web: 100Mi (max_body in der tavik.json)\n"},
      {"zero budget", R"({"slug":"a","budget":{"size":"s","budget_bytes":0}})", "a: \n"},
      {"budget not measured", R"({"slug":"a","budget":{"size":"m","budget_bytes":2147483648,
                                  "allocated_bytes":512,"used_measured":false}})",
       "a: \nBudget (Stufe m): 2,0 GiB, zugeteilt 512 Bytes — Verbrauch noch nicht gemessen.\n"},
      {"schedules without last run", R"({"slug":"a","schedules":[
           {"name":"n","schedule":"@daily","never_run":true,"last_ok":false,
            "last_run":"2026-09-04T01:00:00Z"},
           {"name":"m","schedule":"0 * * * *","last_ok":null},
           {"name":"k","schedule":"0 * * * *","last_ok":false,"last_run":"bald"}]})",
       "a: \n\nZeitpläne:\n  n: @daily · noch nie gelaufen\n  m: 0 * * * *\n"
       "  k: 0 * * * * · letzter Lauf GESCHEITERT (bald)\n"},
      {"empty next step", R"({"slug":"a","next":{"code":"X","text":""}})", "a: \n"},
  };
  // No domains are passed, so none of these texts has a domain line.
  for (const auto& f : faelle) EXPECT_EQ(statustext(lesen(f.json), {}, kJetzt), f.text) << f.name;

  // An active domain of an app that is not public is shown only as "aktiv", with no extra hint.
  EXPECT_EQ(statustext(lesen(R"({"slug":"a"})"), {domain("a.example", "active", false)}, kJetzt),
            "a: \nDomain: a.example — aktiv\n");
}

TEST(Status, AsksForTheAppAndItsDomainsWithTheNameAsOnePathSegment) {
  TestSteuerebene srv;
  // `status` uses the real clock, so the start is set 20 min 30 s back; truncation still reads 20
  // minutes even if the test runs for a few seconds.
  const system_clock::time_point vor20 = system_clock::now() - 20min - 30s;
  // The stamp ends in a literal Z, so it is read back as UTC.
  const std::string seit = basis::Zeitzone().formatieren("%Y-%m-%dT%H:%M:%SZ", vor20);
  // The registered paths carry the encoded name: the space becomes %20 and the slash %2F, so the
  // whole name stays one path segment.
  srv.antworte("GET", "/v1/apps/mein%20shop%2Fx", 200,
               R"({"slug":"mein shop/x","health":"working","status":"building",
                        "status_since":")" +
                   seit + R"(","url":"https://m.x"})");
  srv.antworte("GET", "/v1/apps/mein%20shop%2Fx/domains", 200,
               R"({"domains":[{"domain":"m.example","state":"verification_pending"}]})");
  auto text = status(srv.dienst(), *basis::RohJSON::aus(R"({"app":"mein shop/x"})"));
  ASSERT_TRUE(text.has_value()) << text.error().nachricht();
  EXPECT_EQ(*text,
            "mein shop/x: wird ausgerollt (Release building)\n"
            "  Bau läuft seit 20 Minuten. Das ist länger als üblich — `tavik_logs` zeigt, woran "
            "er gerade arbeitet.\n"
            "Adresse: https://m.x (gilt immer)\n"
            "Domain: m.example — wartet auf den TXT-Eintrag\n");
  // Exactly two requests are made, the app first and then its domains.
  ASSERT_EQ(srv.gesehen().size(), 2u);
  EXPECT_EQ(srv.gesehen()[1].ziel, "/v1/apps/mein%20shop%2Fx/domains");
}

TEST(Status, FailuresOfTheAppRequestAndItsArguments) {
  struct Fall {
    std::string name;
    std::optional<std::string> argumente;  // nothing: absent
    int status;
    std::string rumpf;
    std::string fehler;
    size_t anfragen;
  };
  const std::string nichtLesbar = "die Antwort von Tavik ist nicht lesbar: ";
  // `anfragen` counts the requests. Argument errors stop before any request is made. App failures
  // stop after the first request, so the domains are never asked for. Absent arguments are an
  // empty raw value and fail as an unexpected end of input.
  const std::vector<Fall> faelle = {
      {"absent arguments", std::nullopt, 200, "{}", "unexpected end of JSON input", 0},
      {"no app", "{}", 200, "{}",
       "welche App? Nenne die Kennung, z.B. `hallo`. `tavik_apps` listet alle", 0},
      {"app not a text", R"({"app":["a"]})", 200, "{}",
       "json: cannot unmarshal array into field argumente.app of type string", 0},
      {"unknown app", R"({"app":"a"})", 404,
       R"({"code":"TVK_APP_NOT_FOUND","message":"Die App a gibt es nicht."})",
       "Die App a gibt es nicht. (TVK_APP_NOT_FOUND)\n→ `tavik_apps` listet alle Apps mit ihrer "
       "Kennung. Eine neue legt `tavik_deploy` an.",
       1},
      {"HTML with 200", R"({"app":"a"})", 200, "<html>Wartung</html>",
       nichtLesbar + "invalid character '<' looking for beginning of value", 1},
      {"empty body", R"({"app":"a"})", 200, "", nichtLesbar + "unexpected end of JSON input", 1},
      {"wrong type", R"({"app":"a"})", 200, R"({"slug":"a","processes":[{"ready":"ja"}]})",
       nichtLesbar + "json: cannot unmarshal string into field appAussen.processes.ready of "
                     "type bool",
       1},
      {"fraction for an integer", R"({"app":"a"})", 200, R"({"budget":{"budget_bytes":1.5}})",
       nichtLesbar + "json: cannot unmarshal number 1.5 into field appAussen.budget.budget_bytes "
                     "of type int64",
       1},
      {"list is an object", R"({"app":"a"})", 200, R"({"volumes":{}})",
       nichtLesbar + "json: cannot unmarshal object into field appAussen.volumes of type list", 1},
  };
  // Each case gets a fresh server, so `gesehen` counts only that case's requests.
  for (const auto& f : faelle) {
    TestSteuerebene srv;
    srv.antworte("GET", "/v1/apps/a", f.status, f.rumpf);
    basis::RohJSON argumente = f.argumente ? *basis::RohJSON::aus(*f.argumente) : basis::RohJSON();
    auto text = status(srv.dienst(), argumente);
    ASSERT_FALSE(text.has_value()) << f.name;
    EXPECT_EQ(text.error().nachricht(), f.fehler) << f.name;
    EXPECT_EQ(srv.gesehen().size(), f.anfragen) << f.name;
  }
}

TEST(Status, AnAnswerOverTheClientsBoundNamesTheBound) {
  TestSteuerebene srv;
  // The note is 1 << 16 = 65536 characters long, far above the 4096-byte bound set below.
  srv.antworte("GET", "/v1/apps/a", 200,
               R"({"slug":"a","notes":[{"text":")" + std::string(1 << 16, 'n') + R"("}]})");
  Dienst d = srv.dienst();
  // Only this copy of the service gets the small client; the error names the bound (4,0 KiB) and
  // the HTTP status, and the body is not read.
  d.Klient = std::make_shared<basis::Klient>(basis::KlientEinstellungen{.maxAntwort = 4096});
  auto text = status(d, *basis::RohJSON::aus(R"({"app":"a"})"));
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().nachricht(),
            "die Antwort von Tavik (Status 200) ist größer als 4,0 KiB und wurde nicht gelesen");
}

TEST(Status, ADomainFailureOnlyDropsTheDomainLines) {
  // A server error, an unreadable body and a mistyped domain each drop only the domain lines; the
  // app text is still returned.
  for (const auto& [status, rumpf] : std::vector<std::pair<int, std::string>>{
           {500, R"({"code":"TVK_INTERNAL","message":"weg"})"},
           {200, "<html>"},
           {200, R"({"domains":[{"domain":7}]})"},
       }) {
    TestSteuerebene srv;
    srv.antworte("GET", "/v1/apps/a", 200, R"({"slug":"a","health":"running"})");
    srv.antworte("GET", "/v1/apps/a/domains", status, rumpf);
    auto text = mcp::status(srv.dienst(), *basis::RohJSON::aus(R"({"app":"a"})"));
    ASSERT_TRUE(text.has_value()) << rumpf;
    EXPECT_EQ(*text, "a: läuft\n") << rumpf;
  }
}

TEST(Status, LongTextIsCappedAtThirtyLines) {
  basis::Json prozesse = basis::Json::array();
  // Processes with only a name read as not ready, giving one line each.
  for (int i = 0; i < 38; ++i) prozesse.push_back({{"name", fmt::format("p{:02}", i)}});
  TestSteuerebene srv;
  srv.antworte("GET", "/v1/apps/a", 200,
               basis::jsonText({{"slug", "a"}, {"health", "running"}, {"processes", prozesse}}));
  auto text = status(srv.dienst(), *basis::RohJSON::aus(R"({"app":"a"})"));
  ASSERT_TRUE(text.has_value());
  // Head line, 38 processes and the empty piece after the last line break: 40 pieces.
  EXPECT_TRUE(text->ends_with("\n  p27: nicht bereit\n… 11 weitere Zeilen weggelassen.")) << *text;
}

TEST(Apps, OneLinePerAppOrTheFirstStep) {
  struct Fall {
    std::string rumpf;
    std::string text;
  };
  // A missing `apps` key reads like an empty list. Lines keep the server's order (b before a),
  // prefer `public_url` over `url`, and show an unknown health as it is. The first-step text has
  // no final line break, while list lines each end in one.
  const std::vector<Fall> faelle = {
      {R"({"apps":[]})",
       "Hier gibt es noch keine App. `tavik_deploy` mit dem Pfad deines Projekts legt die erste "
       "an — einen Namen schlägt Tavik vor, wenn du keinen nennst."},
      {"{}",
       "Hier gibt es noch keine App. `tavik_deploy` mit dem Pfad deines Projekts legt die erste "
       "an — einen Namen schlägt Tavik vor, wenn du keinen nennst."},
      {R"({"apps":[{"slug":"b","health":"never_deployed","url":"https://b.x"},
                   {"slug":"a","health":"winterschlaf","url":"https://a.x",
                    "public_url":"https://a.example"}]})",
       "b — nie ausgerollt — https://b.x\na — winterschlaf — https://a.example\n"},
  };
  for (const auto& f : faelle) {
    TestSteuerebene srv;
    srv.antworte("GET", "/v1/apps", 200, f.rumpf);
    // `apps` ignores its arguments, so an empty raw value is enough.
    auto text = apps(srv.dienst(), {});
    ASSERT_TRUE(text.has_value()) << text.error().nachricht();
    EXPECT_EQ(*text, f.text);
  }

  TestSteuerebene srv;
  // A number as a slug fails the whole list, with the error path rooted at `appsAussen`.
  srv.antworte("GET", "/v1/apps", 200, R"({"apps":[{"slug":1}]})");
  auto text = apps(srv.dienst(), {});
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().nachricht(),
            "die Antwort von Tavik ist nicht lesbar: json: cannot unmarshal number into field "
            "appsAussen.apps.slug of type string");
}

}  // namespace
}  // namespace tavik::mcp
