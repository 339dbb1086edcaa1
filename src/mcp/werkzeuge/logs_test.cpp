/*
 * Tests the log and diagnosis tools against a TestSteuerebene, which answers registered method and
 * path pairs with canned bodies and records every request it sees. Each case builds its own server
 * and registers the exact target the tool must request. It then calls the tool through rufen and
 * compares the rendered text or error, often also the recorded requests. Tests that render times
 * use MitZone, which pins TZ to Europe/Zurich, so 10:00:01Z in September shows as 12:00:01.
 */
#include "mcp/werkzeuge/logs.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "basis/quote.h"
#include "basis/rfc3339.h"
#include "mcp/steuerung/steuerung.h"
#include "mcp/steuerung/steuerung_testserver.h"

namespace tavik::mcp {
namespace {

using test::TestSteuerebene;

// The unfiltered log query for app shop. It matches the 40 lines the large-answer test expects to
// see.
constexpr const char* kLogPfad = "/v1/apps/shop/logs?limit=40";

// Log times are shown in the zone TZ names; the tests fix it.
class MitZone : public ::testing::Test {
 protected:
  // Remembers whether TZ was set, so TearDown can restore an unset TZ as unset. To ortszone an
  // empty TZ means UTC, so "unset" and "empty" are not the same.
  void SetUp() override {
    const char* alt = std::getenv("TZ");
    if (alt != nullptr) alt_ = alt;
    gesetzt_ = alt != nullptr;
    setenv("TZ", "Europe/Zurich", 1);
  }
  void TearDown() override {
    if (gesetzt_) {
      setenv("TZ", alt_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
  }

 private:
  // alt_ holds the prior value only when gesetzt_ is true.
  std::string alt_;
  bool gesetzt_ = false;
};

// An empty argument text becomes a default RohJSON, which the log tool reports as unexpected end
// of JSON input. Any other text is parsed and dereferenced, so it must be well-formed JSON.
basis::Result<std::string> rufen(const TestSteuerebene& srv,
                                 basis::Result<std::string> (*w)(const Dienst&,
                                                                 const basis::RohJSON&),
                                 const std::string& argumente) {
  return w(srv.dienst(), argumente.empty() ? basis::RohJSON() : *basis::RohJSON::aus(argumente));
}

// Lists the requests in order as "METHOD target", so a test can check both which calls happened
// and that nothing else was sent.
std::vector<std::string> anfragen(const TestSteuerebene& srv) {
  std::vector<std::string> l;
  for (const auto& g : srv.gesehen()) l.push_back(g.methode + " " + g.ziel);
  return l;
}

// zeit and text are pasted in raw, so they must not contain quotes or backslashes.
std::string zeile(const std::string& zeit, const std::string& text) {
  return R"({"process":"web","replica":"web-0","time":")" + zeit + R"(","text":")" + text + "\"}";
}

using LogsTest = MitZone;

// The server sends the newest line first, and the tool reverses the order. Fractional seconds are
// dropped (10:00:01.9Z shows as 12:00:01). The non-time text kaputt stays as it is. omitted 5 adds
// the closing hint after a blank line.
TEST_F(LogsTest, OldestLineFirstInLocalTimeWithTheCountOfTheRest) {
  TestSteuerebene srv;
  srv.antworte("GET", kLogPfad, 200,
               R"({"lines":[)" + zeile("2026-09-05T10:00:02Z", "drei") + "," +
                   zeile("2026-09-05T10:00:01.9Z", "zwei") + "," + zeile("kaputt", "eins") +
                   R"(],"omitted":5})");
  auto text = rufen(srv, logs, R"({"app":"shop"})");
  ASSERT_TRUE(text.has_value()) << text.error().nachricht();
  EXPECT_EQ(*text,
            "kaputt web/web-0 | eins\n"
            "12:00:01 web/web-0 | zwei\n"
            "12:00:02 web/web-0 | drei\n"
            "\n… 5 weitere Zeilen. Grenz sie ein: `prozess`, `suche` oder `seit` (z.B. `30m`).");

  // praefix false prints only the texts. null counts as not given, so the prefix stays.
  TestSteuerebene bar;
  bar.antworte("GET", kLogPfad, 200,
               R"({"lines":[)" + zeile("2026-09-05T10:00:02Z", "b") + "," +
                   zeile("2026-09-05T10:00:01Z", "a") + R"(],"omitted":0})");
  EXPECT_EQ(*rufen(bar, logs, R"({"app":"shop","praefix":false})"), "a\nb\n");
  EXPECT_EQ(*rufen(bar, logs, R"({"app":"shop","praefix":null})"),
            "12:00:01 web/web-0 | a\n12:00:02 web/web-0 | b\n");
}

// The app becomes one escaped path segment ("/" as %2F, while & and = are kept). The query keys
// come sorted. suche turns a space into + and ä into its UTF-8 bytes. seit is trimmed and sent in
// UTC, so 12:00+02:00 becomes 10:00:00Z.
TEST_F(LogsTest, FiltersGoIntoOneSortedQueryAndTheAppIntoOnePathSegment) {
  TestSteuerebene srv;
  const std::string ziel =
      "/v1/apps/..%2Fx&q=/logs?limit=40&process=a%2Fb%26q%3D..&q=Fehler+500+%C3%A4"
      "&since=2026-09-05T10%3A00%3A00Z";
  srv.antworte("GET", ziel, 200, R"({"lines":[)" + zeile("2026-09-05T10:00:00Z", "x") + "]}");
  auto text = rufen(srv, logs,
                    R"({"app":"../x&q=","prozess":"a/b&q=..","suche":"Fehler 500 ä",)"
                    R"("seit":" 2026-09-05T12:00:00+02:00 "})");
  ASSERT_TRUE(text.has_value()) << text.error().nachricht();
  EXPECT_EQ(anfragen(srv), std::vector<std::string>{"GET " + ziel});

  // Blank filters add no query keys, and a line with an empty time is still accepted.
  TestSteuerebene leer;
  leer.antworte("GET", kLogPfad, 200, R"({"lines":[)" + zeile("", "x") + "]}");
  ASSERT_TRUE(rufen(leer, logs, R"({"app":"shop","seit":"  ","prozess":"","suche":""})"));
  EXPECT_EQ(anfragen(leer), std::vector<std::string>{std::string("GET ") + kLogPfad});
}

// Each refusal happens before any request. The text quoted in the seit message is trimmed, as the
// dropped newline after 1h-30m shows.
TEST_F(LogsTest, RefusedArgumentsSendNothing) {
  struct Fall {
    std::string argumente, fehler;
  } faelle[] = {
      {"", "Argumente nicht lesbar: unexpected end of JSON input"},
      {"[1]",
       "Argumente nicht lesbar: json: cannot unmarshal array into value of type "
       "logArgumente"},
      {R"({"app":"shop","praefix":"nein"})",
       "Argumente nicht lesbar: json: cannot unmarshal string into field logArgumente.praefix "
       "of type bool"},
      {"{}", "`app` fehlt"},
      {R"({"app":"shop","seit":"gestern"})",
       "`seit` versteht eine Dauer wie `30m` oder `2h` oder einen Zeitpunkt wie "
       "`2026-09-05T10:00:00Z` — \"gestern\" ist keins von beidem"},
      {R"({"app":"shop","seit":"1h-30m\n"})",
       "`seit` versteht eine Dauer wie `30m` oder `2h` oder einen Zeitpunkt wie "
       "`2026-09-05T10:00:00Z` — \"1h-30m\" ist keins von beidem"},
  };
  for (const auto& f : faelle) {
    TestSteuerebene srv;
    auto text = rufen(srv, logs, f.argumente);
    ASSERT_FALSE(text.has_value()) << f.argumente;
    EXPECT_EQ(text.error().nachricht(), f.fehler);
    EXPECT_TRUE(srv.gesehen().empty()) << f.argumente;
  }
}

// jetzt carries .75s, which every result drops: 0 and 1µs both give 10:00:00Z. A leading tab and a
// trailing no-break space are trimmed. Offsets are converted to UTC, so 12:00:00.999-00:30 gives
// 12:30:00Z.
TEST(SeitAls, DurationsCountBackFromNowAndTimesAreSentInUtc) {
  const auto jetzt = *basis::rfc3339Lesen("2026-09-05T10:00:00.75Z");
  struct Fall {
    std::string seit;
    std::optional<std::string> since;
  } faelle[] = {
      {"30m", "2026-09-05T09:30:00Z"},
      {"-30m", "2026-09-05T09:30:00Z"},
      {"\t1h30m \u00a0", "2026-09-05T08:30:00Z"},
      {".5h", "2026-09-05T09:30:00Z"},
      {"1\u00b5s", "2026-09-05T10:00:00Z"},
      {"0", "2026-09-05T10:00:00Z"},
      {"2562047h", "1734-05-27T11:00:00Z"},
      {"-2562047h47m16.854775808s", "1734-05-27T10:12:43Z"},
      {"2026-09-05T12:00:00+02:00", "2026-09-05T10:00:00Z"},
      {"2026-09-05T12:00:00.999-00:30", "2026-09-05T12:30:00Z"},
      {"", std::nullopt},
      {" \n ", std::nullopt},
  };
  for (const auto& f : faelle) {
    auto since = seitAls(f.seit, jetzt);
    ASSERT_TRUE(since.has_value()) << f.seit << ": " << since.error().nachricht();
    EXPECT_EQ(*since, f.since) << f.seit;
  }
  // Rejected inputs: one hour beyond 2562047h, exponent notation, a bare number other than 0, an
  // inner sign, a date alone, a day unit, an offset followed by Z, and a 1 MiB text. Each message
  // ends with the quoted input.
  for (std::string seit :
       std::vector<std::string>{"2562048h", "1e9h", "30", "1h-30m", "2026-09-05", "1d",
                                "2026-09-05T10:00:00+02:00Z", std::string(1 << 20, 'x')}) {
    auto since = seitAls(seit, jetzt);
    ASSERT_FALSE(since.has_value()) << seit.substr(0, 20);
    EXPECT_TRUE(since.error().nachricht().ends_with(basis::quote(seit) + " ist keins von beidem"));
  }
}

// A 10 MiB newest line is followed by 99,999 older ones, and omitted is at the int64 maximum. Only
// 40 lines show: 39 alt lines, then the big line untruncated. The count is printed unchanged.
TEST_F(LogsTest, AnAnswerWithFarMoreLinesShowsTheNewestAskedForAndCountsTheRest) {
  TestSteuerebene srv;
  std::string gross(10 << 20, 'x');
  std::string rumpf = R"({"omitted":9223372036854775807,"lines":[{"text":")" + gross + "\"}";
  for (int i = 1; i < 100'000; ++i) rumpf += R"(,{"text":"alt"})";
  rumpf += "]}";
  srv.antworte("GET", kLogPfad, 200, rumpf);
  auto text = rufen(srv, logs, R"({"app":"shop","praefix":false})");
  ASSERT_TRUE(text.has_value()) << text.error().nachricht();
  std::string erwartet;
  for (int i = 0; i < 39; ++i) erwartet += "alt\n";
  erwartet += gross +
              "\n\n… 9223372036854775807 weitere Zeilen. Grenz sie ein: `prozess`, `suche` oder "
              "`seit` (z.B. `30m`).";
  EXPECT_TRUE(*text == erwartet) << text->substr(0, 200);
}

// In January 10:00:01Z behaves as follows. A known TZ wins with or without a leading colon. An
// empty TZ means UTC. An unknown or absent TZ falls back to the link target (Tokyo, or New York
// through the relative posix link). A plain file or a missing path gives UTC.
TEST(Ortszone, TzNamesTheZoneElseTheLocaltimeLinkElseUtc) {
  const auto ordner =
      std::filesystem::temp_directory_path() / ("ortszone-" + std::to_string(::getpid()));
  std::filesystem::create_directories(ordner);
  const auto link = ordner / "localtime";
  std::filesystem::create_symlink("/usr/share/zoneinfo/Asia/Tokyo", link);
  const auto posix = ordner / "posix";
  std::filesystem::create_symlink("../usr/share/zoneinfo/posix/America/New_York", posix);
  const auto datei = ordner / "datei";
  std::ofstream(datei) << "TZif";
  struct Fall {
    const char* tz;
    std::filesystem::path lokal;
    std::string zeit;
  } faelle[] = {
      {"Europe/Zurich", link, "11:00:01"},
      {":Europe/Zurich", link, "11:00:01"},
      {"", link, "10:00:01"},
      {"Mars/Base", link, "19:00:01"},
      {nullptr, link, "19:00:01"},
      {nullptr, posix, "05:00:01"},
      {nullptr, datei, "10:00:01"},
      {nullptr, ordner / "fehlt", "10:00:01"},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(kurzzeit("2026-01-05T10:00:01Z", ortszone(f.tz, f.lokal)), f.zeit)
        << (f.tz ? f.tz : "(ohne)") << " " << f.lokal;
  }
  EXPECT_EQ(kurzzeit("gestern", basis::Zeitzone()), "gestern");
  std::filesystem::remove_all(ordner);
}

// An empty log triggers a second request, for the release history. The text follows the release
// with the highest seq; of the two seq 2 entries the earlier, active one counts. For a release
// still in progress, an older failed release's error follows, labelled as not belonging to it. The
// omitted count is not shown.
TEST(Fehlerprotokoll, AnEmptyLogIsExplainedFromTheLatestRelease) {
  struct Fall {
    std::string argumente, verlauf, text;
  } faelle[] = {
      {R"({"app":"shop"})", R"({"releases":[]})",
       "Noch keine Protokollzeilen für diese App — und kein Release. `tavik_deploy` rollt sie das "
       "erste Mal aus."},
      {R"({"app":"shop","prozess":"worker"})",
       R"({"releases":[{"seq":3,"status":"failed","error":"Exit 1 in migrate","error_code":"TVK_MIGRATION_FAILED"},
                       {"seq":2,"status":"active"}]})",
       "Keine Laufzeitzeilen für den Prozess worker. r3 ist das jüngste Release und gescheitert "
       "(TVK_MIGRATION_FAILED):\n\nExit 1 in migrate"},
      {R"({"app":"shop"})",
       R"({"releases":[{"seq":1,"status":"superseded"},{"seq":2,"status":"active"},
                       {"seq":2,"status":"failed","error":"später"}]})",
       "Keine Protokollzeilen für diese App. r2 ist aktiv — der Prozess läuft also, hat aber noch "
       "nichts geschrieben (oder nichts, das zum Filter passt). Ohne `prozess` und ohne `suche` "
       "siehst du die ganze Zeitachse."},
      {R"({"app":"shop"})",
       R"({"releases":[{"seq":4,"status":"building","active":"egal"},
                       {"seq":3,"status":"failed","error":"Port falsch","error_code":"TVK_X"},
                       {"seq":2,"status":"failed","error":"älter","error_code":"TVK_Y"}]})",
       "Keine Laufzeitzeilen für diese App. r4 ist noch nicht durch (building).\n"
       "\nDie folgenden Zeilen gehören zu r3 und NICHT zu r4 (TVK_X):\n\nPort falsch\n"},
      {R"({"app":"shop"})", R"({"releases":[{"seq":4,"status":"migrating"}]})",
       "Keine Laufzeitzeilen für diese App. r4 ist noch nicht durch (migrating).\n"},
  };
  for (const auto& f : faelle) {
    TestSteuerebene srv;
    const std::string ziel = f.argumente.find("worker") != std::string::npos
                                 ? "/v1/apps/shop/logs?limit=40&process=worker"
                                 : kLogPfad;
    srv.antworte("GET", ziel, 200, R"({"lines":[],"omitted":3})");
    srv.antworte("GET", "/v1/apps/shop/releases", 200, f.verlauf);
    auto text = rufen(srv, logs, f.argumente);
    ASSERT_TRUE(text.has_value()) << f.verlauf << ": " << text.error().nachricht();
    EXPECT_EQ(*text, f.text);
    EXPECT_EQ(anfragen(srv),
              (std::vector<std::string>{"GET " + ziel, "GET /v1/apps/shop/releases"}));
  }
}

// A refused log request stops the tool before the history request, and its message and code start
// the error. A null lines list counts as empty. The history's 502 with a non-JSON body becomes a
// bare status message.
TEST(Fehlerprotokoll, ARefusedLogOrHistoryIsTheFailure) {
  TestSteuerebene srv;
  srv.antworte("GET", kLogPfad, 404, R"({"code":"TVK_APP_NOT_FOUND","message":"Gibt es nicht."})");
  auto text = rufen(srv, logs, R"({"app":"shop"})");
  ASSERT_FALSE(text.has_value());
  EXPECT_TRUE(text.error().nachricht().starts_with("Gibt es nicht. (TVK_APP_NOT_FOUND)"));
  EXPECT_EQ(anfragen(srv).size(), 1u);

  TestSteuerebene verlauf;
  verlauf.antworte("GET", kLogPfad, 200, R"({"lines":null})");
  verlauf.antworte("GET", "/v1/apps/shop/releases", 502, "<html>");
  text = rufen(verlauf, logs, R"({"app":"shop"})");
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().nachricht(), "Tavik antwortete mit 502");

  // A server that never answers, combined with a 200 ms client timeout, is reported as
  // unreachable, naming its base address.
  TestSteuerebene still;
  still.schweige("GET", kLogPfad);
  Dienst d = still.dienst();
  d.Klient = std::make_shared<basis::Klient>(
      basis::KlientEinstellungen{.zeitlimit = std::chrono::milliseconds(200)});
  text = logs(d, *basis::RohJSON::aus(R"({"app":"shop"})"));
  ASSERT_FALSE(text.has_value());
  EXPECT_TRUE(text.error().nachricht().starts_with("Tavik ist nicht erreichbar (" + still.basis()))
      << text.error().nachricht();

  TestSteuerebene unlesbar;
  unlesbar.antworte("GET", kLogPfad, 200, "");
  text = rufen(unlesbar, logs, R"({"app":"shop"})");
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().nachricht(),
            "die Antwort von Tavik ist nicht lesbar: unexpected end of JSON input");
}

// A healthy diagnosis ignores every other field. Otherwise cause, action and code follow in that
// order, and absent parts are left out. ours true appends a line saying the fault is not the
// user's.
TEST(Fix, HealthyAppsGetTheHealthyTextAndOthersTheirPartsInOrder) {
  struct Fall {
    std::string rumpf, text;
  } faelle[] = {
      {R"({"healthy":true,"cause":"x","action":"y","code":"z","ours":true})",
       "shop läuft — alle Prozesse sind bereit.\n\nEs gibt nichts zu beheben. Wenn dir trotzdem "
       "etwas fehlt, zeigt `tavik_status` den Stand und `tavik_logs` das Protokoll.\n"},
      {R"({"code":"TVK_OOM","process":"worker","cause":"Der Speicher reicht nicht.",
           "action":"Gib worker mehr memory.","ours":false})",
       "Der Speicher reicht nicht.\n\nGib worker mehr memory.\n\n(TVK_OOM)\n"},
      {R"({"code":"TVK_NODE_DOWN","cause":"Ein Knoten fiel aus.","ours":true})",
       "Ein Knoten fiel aus.\n\n(TVK_NODE_DOWN)\n\nDas liegt bei Mirovanta, nicht bei dir — "
       "ändere nichts an deiner App.\n"},
      {R"({"code":"nur_code"})", "\n(nur_code)\n"},
  };
  for (const auto& f : faelle) {
    TestSteuerebene srv;
    srv.antworte("GET", "/v1/apps/shop/fix", 200, f.rumpf);
    auto text = rufen(srv, fix, R"({"app":"shop"})");
    ASSERT_TRUE(text.has_value()) << text.error().nachricht();
    EXPECT_EQ(*text, f.text);
  }
}

// Without app, the name comes from tavik.json in pfad and is escaped as one segment, so a/b is
// requested as a%2Fb. Argument errors carry the tool's prefix, and a mistyped or non-JSON body
// counts as an unreadable diagnosis.
TEST(Fix, TheAppComesFromTheProjectFileAndFailuresAreNamed) {
  const auto ordner =
      std::filesystem::temp_directory_path() / ("fix-" + std::to_string(::getpid()));
  std::filesystem::create_directories(ordner);
  std::ofstream(ordner / "tavik.json") << R"({"app":"a/b"})";
  TestSteuerebene srv;
  srv.antworte("GET", "/v1/apps/a%2Fb/fix", 200, R"({"healthy":true})");
  auto text = rufen(srv, fix, basis::jsonText({{"pfad", ordner.string()}}));
  ASSERT_TRUE(text.has_value()) << text.error().nachricht();
  EXPECT_TRUE(text->starts_with("a/b läuft"));
  std::filesystem::remove_all(ordner);

  struct Fall {
    std::string argumente, rumpf, fehler;
  } faelle[] = {
      {"[1]", "",
       "argumente von tavik_fix: json: cannot unmarshal array into value of type fixArgumente"},
      {R"({"app":["shop"]})", "",
       "argumente von tavik_fix: json: cannot unmarshal array into field fixArgumente.app of "
       "type string"},
      {R"({"app":"shop"})", R"({"healthy":"ja"})",
       "die Diagnose ist nicht lesbar: json: cannot unmarshal string into field diagnose.healthy "
       "of type bool"},
      {R"({"app":"shop"})", "<html>",
       "die Diagnose ist nicht lesbar: invalid character '<' looking for beginning of value"},
  };
  for (const auto& f : faelle) {
    TestSteuerebene s;
    s.antworte("GET", "/v1/apps/shop/fix", 200, f.rumpf);
    auto r = rufen(s, fix, f.argumente);
    ASSERT_FALSE(r.has_value()) << f.argumente;
    EXPECT_EQ(r.error().nachricht(), f.fehler);
  }
}

}  // namespace
}  // namespace tavik::mcp
