/*
 * Table-driven checks of the compose rules. Each test lists inputs with the expected result and
 * runs them in a loop, printing the input that failed. The cases aim at edges: udp entries and
 * ranges, signs and overflow, drive letters and /tmp targets, quoting of list words, loops inside
 * quoted -c scripts, and seconds that divide an hour or a day only in part.
 */
#include "compose/internal/regeln.h"

#include <gtest/gtest.h>

namespace tavik::compose {
namespace {

using basis::Json;

TEST(PortAus, TakesContainerPortOfFirstUsableEntry) {
  struct Fall {
    std::vector<std::string> ports, expose;
    std::optional<int64_t> port;
  } faelle[] = {
      {{"8080:80"}, {}, 80},
      {{"127.0.0.1:8080:80/tcp"}, {}, 80},
      {{"[::1]:8080:80"}, {}, 80},
      {{"53:53/udp", "3000-3005:3000-3005", "9000"}, {}, 9000},
      {{"53:53/udp"}, {"8080/tcp"}, 8080},
      {{"8080:0"}, {"+90"}, 90},
      {{"80:abc"}, {"-1", "3000-3005", ""}, std::nullopt},
      {{"99999999999999999999"}, {}, std::nullopt},
      {{}, {}, std::nullopt},
  };
  for (const auto& f : faelle)
    EXPECT_EQ(portAus(f.ports, f.expose), f.port) << testing::PrintToString(f.ports);
}

TEST(Einhaengung, SplitsSourceAndTargetAndKnowsHostPaths) {
  struct Fall {
    const char* eintrag;
    std::optional<std::string> quelle, ziel;
    bool bindung;
  } faelle[] = {
      {"pgdata:/var/lib/postgresql/data", "pgdata", "/var/lib/postgresql/data", false},
      {"pgdata:/data:ro", "pgdata", "/data", false},
      {"./data:/app/data", "./data", "/app/data", true},
      {"~/cache:/cache:rw", "~/cache", "/cache", true},
      {"$HOME/x:/x", "$HOME/x", "/x", true},
      {"/srv/www:/usr/share/nginx/html:ro", "/srv/www", "/usr/share/nginx/html", true},
      {"D:\\data:/data", "D:\\data", "/data", true},
      {":/leer", "", "/leer", true},
      {"/tmp/x:/tmp", std::nullopt, std::nullopt, false},
      {"cache:/tmpfiles", std::nullopt, std::nullopt, false},
      {"daten:/", std::nullopt, std::nullopt, false},
      {"daten:relativ", std::nullopt, std::nullopt, false},
      {"/anonym", std::nullopt, std::nullopt, false},
  };
  for (const auto& f : faelle) {
    auto e = einhaengung(f.eintrag);
    ASSERT_EQ(e.has_value(), f.ziel.has_value()) << f.eintrag;
    if (!e) continue;
    EXPECT_EQ(e->quelle, *f.quelle) << f.eintrag;
    EXPECT_EQ(e->ziel, *f.ziel) << f.eintrag;
    EXPECT_EQ(istBindung(e->quelle), f.bindung) << f.eintrag;
  }
  // The binding "./src" and the bare "/anonym" are passed over, and the first named volume wins
  // over "mehr".
  EXPECT_EQ(volumePfad({"./src:/app", "/anonym", "daten:/var/data", "mehr:/mehr"}), "/var/data");
  EXPECT_EQ(volumePfad({"./src:/app", "/tmp/x:/tmp"}), std::nullopt);
}

TEST(BefehlAus, QuotesListWordsForAPosixShell) {
  struct Fall {
    const char* json;
    const char* text;
  } faelle[] = {
      {R"("npm run start")", "npm run start"},
      {R"(["echo", "it's"])", R"(echo 'it'\''s')"},
      {R"(["python", "-m", "app.main", "--port=8000"])", "python -m app.main --port=8000"},
      {R"(["sh", "-c", "a && b"])", "sh -c 'a && b'"},
      {R"(["echo", "", null, "$HOME", "a*b", "x~", "tab\there", "ä"])",
       R"(echo '' '' '$HOME' 'a*b' 'x~' 'tab	here' ä)"},
      {R"(["echo", 1])", ""},
      {R"(["echo", ["x"]])", ""},
      {R"({"a": 1})", ""},
      {"null", ""},
      {"[]", ""},
  };
  for (const auto& f : faelle) EXPECT_EQ(befehlAus(Json::parse(f.json)), f.text) << f.json;
}

TEST(SchleifenZeitplan, TurnsSleepingLoopsIntoSchedules) {
  struct Fall {
    const char* befehl;
    std::optional<std::string> koerper, zeitplan;
    std::optional<int> sekunden;  // set when a loop is found
  } faelle[] = {
      {"sh -c 'while true; do python job.py; sleep 3600; done'", "python job.py", "0 * * * *",
       3600},
      {"while :; do ./sync.sh\n  sleep 1800\ndone", "./sync.sh", "*/30 * * * *", 1800},
      {"bash -c \"while true; do echo \\\"hi\\\" $$X; sleep 60; done\"", "echo \"hi\" $$X",
       "* * * * *", 60},
      {"sh -c 'while true; do echo '\\''hi'\\''; sleep 86400; done'", "echo 'hi'", "0 0 * * *",
       86400},
      {"sh -c 'while true; do python job.py; sleep 45; done'", std::nullopt, std::nullopt, 45},
      {"sh -c 'while true; do python job.py; sleep 0; done'", std::nullopt, std::nullopt, 0},
      {"while true; do sleep 60; done", std::nullopt, std::nullopt, std::nullopt},
      {"while true; do x; sleep 99999999999999999999; done", std::nullopt, std::nullopt,
       std::nullopt},
      {"until false; do x; sleep 60; done", std::nullopt, std::nullopt, std::nullopt},
      {"python app.py", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& f : faelle) {
    auto s = schleifenZeitplan(f.befehl);
    ASSERT_EQ(s.has_value(), f.sekunden.has_value()) << f.befehl;
    if (!s) continue;
    EXPECT_EQ(s->befehl, f.koerper) << f.befehl;
    EXPECT_EQ(s->zeitplan, f.zeitplan) << f.befehl;
    // `f.sekunden` is set whenever `s` is, as the ASSERT above requires, so it may be dereferenced
    // here.
    std::string sleep = "`sleep " + std::to_string(*f.sekunden) + "`";
    EXPECT_NE(s->hinweis.find(sleep), std::string::npos) << s->hinweis;
  }
  // The exact wording is pinned for both notes: the one without a schedule and the one naming the
  // cron plan.
  EXPECT_EQ(schleifenZeitplan("while true; do python job.py; sleep 45; done")->hinweis,
            "der Befehl ist eine Warteschleife mit `sleep 45`. Das ist ein Zeitplan und kein "
            "Dauerläufer — 45 Sekunden fallen aber auf keinen sauberen Plan. Trag `schedule` "
            "selbst nach, sonst zahlst du rund um die Uhr Speicher fürs Schlafen.");
  EXPECT_EQ(schleifenZeitplan("while true; do python job.py; sleep 7200; done")->hinweis,
            "der Befehl war eine Warteschleife mit `sleep 7200`. Daraus wurde der Zeitplan `0 */2 "
            "* * *` — als Dauerläufer zahlst du rund um die Uhr Speicher fürs Schlafen, und ein "
            "Absturz im Schlaf fällt niemandem auf.");
}

TEST(ZeitplanFuer, OnlyCleanDivisionsOfDayAndHour) {
  struct Fall {
    int64_t sekunden;
    std::optional<std::string> plan;
  } faelle[] = {
      {0, std::nullopt},      {30, std::nullopt},      {60, "* * * * *"},     {300, "*/5 * * * *"},
      {1800, "*/30 * * * *"}, {2700, std::nullopt},    {3600, "0 * * * *"},   {5400, std::nullopt},
      {7200, "0 */2 * * *"},  {43200, "0 */12 * * *"}, {25200, std::nullopt}, {86400, "0 0 * * *"},
      {172800, std::nullopt},
  };
  for (const auto& f : faelle) EXPECT_EQ(zeitplanFuer(f.sekunden), f.plan) << f.sekunden;
}

TEST(Abbild, ShortNameDefaultPortAndData) {
  // Registry host and path are dropped and the tag is cut off.
  EXPECT_EQ(kurzname("registry.example.org/library/postgres:16"), "postgres");
  EXPECT_EQ(kurzname("localhost:5000/team/redis@sha256:abc"), "redis");
  // A different image name gets its own short name and no default port.
  EXPECT_EQ(kurzname("bitnami/postgresql"), "postgresql");
  EXPECT_EQ(portFuerAbbild("postgis"), 5432);
  EXPECT_EQ(portFuerAbbild("postgresql"), std::nullopt);
  EXPECT_TRUE(istZustandsbehaftet("mariadb"));
  EXPECT_FALSE(istZustandsbehaftet("redis"));
}

}  // namespace
}  // namespace tavik::compose
