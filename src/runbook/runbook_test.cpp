/*
 * Checks the runbook module against the embedded pages themselves: topic listing and exact lookup,
 * short-name cutting, archetype ranking, and then the form and content of every page. Helpers
 * split a page into lines, pull out the one-line limit blocks and the json code fences. The page
 * tests compare these with the outlines in umrisse, the error catalog, the project-file parser and
 * the measured memory needs. A page edit that drifts from the code therefore fails here. seite
 * records a failure for a missing topic and returns an empty text, which the later checks then
 * flag as well.
 */
#include "runbook/runbook.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fehlerkatalog/katalog.h"
#include "projekt/config.h"
#include "projekt/speicher.h"

namespace tavik::runbook {
namespace {

using ::testing::TestWithParam;

// EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning void.
std::string seite(const std::string& thema) {
  auto t = Text(thema);
  EXPECT_TRUE(t) << thema;
  return t ? std::string(*t) : std::string();
}

// getline strips each newline, and a trailing newline adds no final empty line, so "a\nb\n" gives
// two lines.
std::vector<std::string> zeilen(const std::string& text) {
  std::vector<std::string> z;
  std::istringstream in(text);
  for (std::string zeile; std::getline(in, zeile);) z.push_back(zeile);
  return z;
}

// One limit block: "> **Grenze** `CODE` — sentence."
struct Grenze {
  std::string code;
  std::string satz;
};

// A limit line must begin with exactly this text, so any other quote style is ignored by grenzen
// and rejected by the form test.
constexpr std::string_view kGrenzeAnfang = "> **Grenze** `";
constexpr std::string_view kStrich = "` — ";

std::vector<Grenze> grenzen(const std::string& text) {
  std::vector<Grenze> g;
  for (const std::string& z : zeilen(text)) {
    if (!z.starts_with(kGrenzeAnfang)) continue;
    // The search starts after the prefix, so the code is whatever lies between the opening
    // backtick and "` — ". For example, "> **Grenze** `TVK_X` — Text." gives code "TVK_X" and
    // sentence "Text.". A line with the prefix but no dash is skipped without an error.
    size_t ende = z.find(kStrich, kGrenzeAnfang.size());
    if (ende == std::string::npos) continue;
    g.push_back({z.substr(kGrenzeAnfang.size(), ende - kGrenzeAnfang.size()),
                 z.substr(ende + kStrich.size())});
  }
  return g;
}

std::vector<std::string> jsonBeispiele(const std::string& text) {
  std::vector<std::string> beispiele;
  std::string aktuell;
  bool drin = false;
  for (const std::string& z : zeilen(text)) {
    // Only a fence that is exactly "```json" opens a block. Other fences, and everything between
    // them, are passed over because drin stays false.
    if (!drin && z == "```json") {
      drin = true;
      aktuell.clear();
    } else if (drin && z == "```") {
      drin = false;
      beispiele.push_back(aktuell);
    } else if (drin) {
      // Each line keeps a newline, so the collected block is one multi-line document for the
      // parser.
      aktuell += z + "\n";
    }
  }
  // A fence left open at the end would otherwise drop its last example without notice.
  EXPECT_FALSE(drin) << "unclosed code fence";
  return beispiele;
}

TEST(Themen, AreTheSixBuiltInPagesInByteOrder) {
  // Exactly six topics, so any new page file must also be added here and in umrisse.
  EXPECT_EQ(Themen(), (std::vector<std::string>{"ai-app-mit-inferenz", "api-mit-workern-und-cron",
                                                "interne-app-hinter-login", "konto-und-zugriffe",
                                                "statische-website", "web-app-mit-datenbank"}));
}

TEST(Text, FindsOnlyTheExactTopic) {
  ASSERT_TRUE(Text("statische-website"));
  EXPECT_TRUE(Text("statische-website")->starts_with("# Statische Website\n"));
  // Each variant differs from a real topic only by case, trailing space, the suffix, the folder or
  // emptiness, and all of them must fail with the shared error.
  for (std::string_view falsch : {"Statische-Website", "", "statische-website ",
                                  "statische-website.md", "texte/statische-website", "texte"}) {
    auto t = Text(falsch);
    ASSERT_FALSE(t) << falsch;
    EXPECT_TRUE(t.error().ist(kNichtEingebaut())) << falsch;
  }
  EXPECT_EQ(Text("Statische-Website").error().nachricht(),
            "kein eingebautes Runbook: \"Statische-Website\"");
}

TEST(Kurzname, CutsRegistryPathTagAndDigest) {
  // The cases are checked against the order of cuts in kurzname. The last "/" is cut first, so a
  // registry port never reaches the ":" cut. In "llama-cpp:server@sha256:ff" the first ":" wins
  // over "@". "abbild/" leaves nothing.
  const std::pair<std::string_view, std::string_view> faelle[] = {
      {"postgres:16", "postgres"},
      {"docker.io/library/postgres:16", "postgres"},
      {"registry.example.org:5000/team/postgres:16", "postgres"},
      {"ollama/ollama@sha256:0123abcd", "ollama"},
      {"ghcr.io/ggerganov/llama-cpp:server@sha256:ff", "llama-cpp"},
      {"redis", "redis"},
      {"localhost:5000/app", "app"},
      {"", ""},
      {"abbild/", ""},
  };
  for (const auto& [image, kurz] : faelle) EXPECT_EQ(kurzname(image), kurz) << image;
}

struct ArchetypFall {
  std::string_view datei;
  std::string_view thema;
};

class ArchetypTest : public TestWithParam<ArchetypFall> {};

TEST_P(ArchetypTest, FirstMatchingRuleDecides) {
  // The cases go through the real project parser, so each one must also be a valid project file.
  auto c = projekt::ParseProjectConfig(GetParam().datei);
  ASSERT_TRUE(c) << c.error().nachricht();
  EXPECT_EQ(Archetyp(*c), GetParam().thema) << GetParam().datei;
}

INSTANTIATE_TEST_SUITE_P(
    Projekte, ArchetypTest,
    ::testing::Values(
        // No project file at all: one web process.
        ArchetypFall{"{}", "statische-website"},
        ArchetypFall{R"({"access_mode": "login"})", "interne-app-hinter-login"},
        ArchetypFall{R"({"access_mode": "link"})", "statische-website"},
        ArchetypFall{R"({"access_mode": "public"})", "statische-website"},
        // Workers and schedules rank before data.
        ArchetypFall{R"({"processes": {"db": {"image": "postgres:16", "port": 5432,
            "internal": true}, "web": {"port": 8080, "path": "/"}, "worker": {}}})",
                     "api-mit-workern-und-cron"},
        ArchetypFall{R"({"processes": {"web": {"port": 8080}, "nacht": {"command": "x",
            "schedule": "0 3 * * *"}}})",
                     "api-mit-workern-und-cron"},
        // A release process alone is neither worker nor schedule.
        ArchetypFall{R"({"processes": {"web": {"port": 8080}, "m": {"type": "release",
            "command": "migrate"}}})",
                     "statische-website"},
        ArchetypFall{R"({"processes": {"modell": {"image": "ollama/ollama:latest"}}})",
                     "ai-app-mit-inferenz"},
        // Inference ranks before a worker: the model server here has no port.
        ArchetypFall{R"({"processes": {"llm": {"image": "registry.example.org/ki/vllm:0.6.3"},
            "web": {"port": 8080, "path": "/"}}})",
                     "ai-app-mit-inferenz"},
        ArchetypFall{R"({"processes": {"db": {"image": "registry.example.org/db/mariadb:11",
            "port": 3306, "internal": true}, "web": {"port": 80, "path": "/"}}})",
                     "web-app-mit-datenbank"},
        // A volume alone means data, whatever the image.
        ArchetypFall{R"({"access_mode": "login", "processes": {"web": {"port": 8080,
            "volume": "/daten"}}})",
                     "web-app-mit-datenbank"},
        // A similar name is not the same image.
        ArchetypFall{R"({"processes": {"web": {"port": 8080, "image": "postgresql-client:16"}}})",
                     "statische-website"}));

// What the outline of each page promises: title, bundles, tools and the limits it names.
struct Umriss {
  std::string thema;
  std::string titel;
  // The part of the third line after "dazu ", compared word for word.
  std::string buendel;
  std::string werkzeuge;
  // The exact set of codes the page's limit blocks must name; an empty set means the page has no
  // limit block at all.
  std::set<std::string> grenzen;
};

const std::vector<Umriss>& umrisse() {
  static const std::vector<Umriss> u = {
      {"ai-app-mit-inferenz",
       "AI-App mit Inferenz",
       "`observability`",
       "`tavik_deploy`, `tavik_status`, `tavik_logs`",
       {"TVK_BUILD_INVALID_VOLUME"}},
      {"api-mit-workern-und-cron",
       "API mit Workern und Cron",
       "`compute`, `lifecycle`, `observability`",
       "`tavik_deploy`, `tavik_status`, `tavik_logs`, `tavik_rollback`, `tavik_cron_run`",
       {"TVK_BUILD_INVALID_SCHEDULE", "TVK_BUILD_NO_START_COMMAND",
        "TVK_BUILD_DUPLICATE_ROUTE_PATH", "TVK_BUILD_MISSING_ROUTE_PATH",
        "TVK_BUILD_INVALID_CONCURRENCY"}},
      {"interne-app-hinter-login",
       "Interne App hinter Login",
       "`lifecycle`",
       "`tavik_deploy`, `tavik_status`, `tavik_apps`",
       {"TVK_APP_ACCESS_MODE_NOT_AVAILABLE", "TVK_APP_INVALID_ACCESS_MODE",
        "TVK_INTERNAL_WITH_PATH"}},
      {"konto-und-zugriffe",
       "Dein Konto und wer hineingeschaut hat",
       "`konto`",
       "`tavik_support_zugriffe`",
       {}},
      {"statische-website",
       "Statische Website",
       "`lifecycle`",
       "`tavik_deploy`, `tavik_status`, `tavik_apps`, `tavik_rollback`",
       {"TVK_BUILD_NO_START_COMMAND", "TVK_BUILD_INVALID_PORT"}},
      {"web-app-mit-datenbank",
       "Web-App mit Datenbank",
       "`lifecycle`, `observability`",
       "`tavik_deploy`, `tavik_status`, `tavik_logs`, `tavik_rollback`",
       {"TVK_INTERNAL_WITH_PATH", "TVK_BUILD_INVALID_VOLUME", "TVK_DEPENDENCY_NOT_READY",
        "TVK_BUILD_MAX_BODY_TOO_LARGE", "TVK_BUILD_INVALID_MAX_BODY"}},
  };
  return u;
}

TEST(Seiten, FollowThePageForm) {
  // Equal counts plus a successful lookup for each outline mean every built-in page is covered by
  // exactly one outline.
  ASSERT_EQ(umrisse().size(), Themen().size());
  for (const Umriss& u : umrisse()) {
    SCOPED_TRACE(u.thema);
    std::vector<std::string> z = zeilen(seite(u.thema));
    ASSERT_GT(z.size(), 5u);
    EXPECT_EQ(z[0], "# " + u.titel);
    EXPECT_EQ(z[1], "");
    EXPECT_EQ(z[2], "**Bündel:** `platform` (immer aktiv) — dazu " + u.buendel +
                        " über `tavik_activate_skill`.");
    EXPECT_EQ(z[3], "**Werkzeuge:** " + u.werkzeuge);
    bool abschnitt = false;
    for (size_t i = 0; i < z.size(); ++i) {
      abschnitt = abschnitt || z[i].starts_with("## ");
      EXPECT_FALSE(i > 0 && z[i].starts_with("# ")) << "second title: " << z[i];
      if (!z[i].starts_with(">")) continue;
      // Every quote is a limit block of its own: one line between empty lines, one sentence.
      EXPECT_TRUE(z[i].starts_with(kGrenzeAnfang)) << z[i];
      // Requiring empty neighbours keeps each block on one line, which is all that grenzen reads.
      EXPECT_EQ(z[i - 1], "") << z[i];
      EXPECT_TRUE(i + 1 == z.size() || z[i + 1].empty()) << z[i];
    }
    EXPECT_TRUE(abschnitt) << "no sections";
    std::set<std::string> genannt;
    for (const Grenze& g : grenzen(seite(u.thema))) {
      genannt.insert(g.code);
      EXPECT_TRUE(g.satz.ends_with(".")) << g.satz;
      // A ". " inside the sentence marks a second sentence, while the final period with nothing
      // after it passes.
      EXPECT_EQ(g.satz.find(". "), std::string::npos) << "more than one sentence: " << g.satz;
    }
    // An exact set comparison, so a page that names an extra code fails as surely as one that
    // leaves a code out.
    EXPECT_EQ(genannt, u.grenzen);
  }
}

TEST(Seiten, NameOnlyCodesOfTheCatalog) {
  auto katalog =
      fehlerkatalog::Katalog::bauen({"https://portal.example", "https://portal.example/mcp"});
  ASSERT_TRUE(katalog);
  for (const std::string& thema : Themen()) {
    std::string text = seite(thema);
    for (size_t i = text.find("TVK_"); i != std::string::npos; i = text.find("TVK_", i + 1)) {
      // A code ends at the first character that is not a capital or underscore, so "TVK_X1" is
      // checked as "TVK_X". A code at the very end leaves ende at npos, and substr then takes the
      // rest.
      size_t ende = text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_", i + 4);
      std::string code = text.substr(i, ende - i);
      EXPECT_NE(katalog->suchen(code), nullptr) << thema << ": " << code;
    }
  }
}

TEST(Seiten, ExamplesAreProjectFilesTheDeployAccepts) {
  size_t anzahl = 0;
  for (const std::string& thema : Themen()) {
    for (const std::string& beispiel : jsonBeispiele(seite(thema))) {
      ++anzahl;
      auto c = projekt::ParseProjectConfig(beispiel);
      EXPECT_TRUE(c) << thema << ":\n" << beispiel << (c ? "" : c.error().nachricht());
    }
  }
  // At least six examples in total, so that losing the fences cannot leave this test with nothing
  // to check.
  EXPECT_GE(anzahl, 6u);
}

// A figure a page states and the project-file rule behind it: the refused file breaks the rule
// with the code, the accepted one sits exactly at the edge the figure names.
struct Zahlbeleg {
  std::string code;
  std::string beleg;  // text that every limit sentence of `code` contains
  // Must fail with exactly `code`.
  std::string abgelehnt;
  // Must parse, and sits right at the edge the figure states.
  std::string angenommen;
};

// Appends the given members to a routed web process, so felder must be non-empty JSON members. For
// example, einWeb(R"("volume": "/daten")") gives {"processes": {"web": {"port": 8080, "path": "/",
// "volume": "/daten"}}}.
std::string einWeb(std::string_view felder) {
  return R"({"processes": {"web": {"port": 8080, "path": "/", )" + std::string(felder) + "}}}";
}
// Does the same for a process named "nacht" with a command; every use here also passes a schedule.
std::string einCron(std::string_view felder) {
  return R"({"processes": {"nacht": {"command": "x", )" + std::string(felder) + "}}}";
}

TEST(Seiten, StatedFiguresAgreeWithTheProjectRules) {
  // Each pair sits one step across the edge. 10Mi is 10 × 1024 = 10240Ki, so 10239Ki falls just
  // below it. 100Mi is 102400Ki, so 102401Ki falls just above it. Five empty processes are refused
  // and four are accepted.
  const Zahlbeleg belege[] = {
      {"TVK_BUILD_INVALID_PORT", "zwischen 0 und 65535", R"({"processes": {"w": {"port": -1}}})",
       R"({"processes": {"w": {"port": 0}}})"},
      {"TVK_BUILD_INVALID_PORT", "zwischen 0 und 65535", R"({"processes": {"w": {"port": 65536}}})",
       R"({"processes": {"w": {"port": 65535}}})"},
      {"TVK_BUILD_INVALID_MAX_BODY", "mindestens 10Mi", einWeb(R"("max_body": "10239Ki")"),
       einWeb(R"("max_body": "10Mi")")},
      {"TVK_BUILD_INVALID_MAX_BODY", "weder `internal` noch `streaming`",
       einWeb(R"("max_body": "50Mi", "streaming": true)"), einWeb(R"("max_body": "50Mi")")},
      {"TVK_BUILD_MAX_BODY_TOO_LARGE", "mehr als 100Mi", einWeb(R"("max_body": "102401Ki")"),
       einWeb(R"("max_body": "100Mi")")},
      {"TVK_BUILD_INVALID_VOLUME", "mit `/tmp` beginnt", einWeb(R"("volume": "/tmpdaten")"),
       einWeb(R"("volume": "/daten")")},
      {"TVK_BUILD_INVALID_VOLUME", "weder `/`", einWeb(R"("volume": "/")"),
       einWeb(R"("volume": "/var/lib/postgresql/data", "volume_size": "20Gi")")},
      {"TVK_BUILD_INVALID_SCHEDULE", "genau fünf Feldern", einCron(R"("schedule": "0 0 3 * * *")"),
       einCron(R"("schedule": "0 3 * * *")")},
      {"TVK_BUILD_INVALID_SCHEDULE", "`Europe/Zurich`",
       einCron(R"("schedule": "0 3 * * *", "timezone": "Europe/Zuerich")"),
       einCron(R"("schedule": "0 3 * * *", "timezone": "Europe/Zurich")")},
      {"TVK_BUILD_INVALID_CONCURRENCY", "klein geschrieben",
       einCron(R"("schedule": "0 3 * * *", "concurrency": "Replace")"),
       einCron(R"("schedule": "0 3 * * *", "concurrency": "replace")")},
      {"TVK_BUILD_NO_START_COMMAND", "`type: release`",
       R"({"processes": {"m": {"type": "release"}}})",
       R"({"processes": {"m": {"type": "release", "command": "migrate"}}})"},
      {"TVK_BUILD_MISSING_ROUTE_PATH", "nur der einzige bekommt `/` von selbst",
       R"({"processes": {"a": {"port": 1}, "b": {"port": 2, "path": "/b"}}})",
       R"({"processes": {"a": {"port": 1}, "b": {"port": 2, "internal": true}}})"},
      {"TVK_BUILD_DUPLICATE_ROUTE_PATH", "denselben `path`",
       R"({"processes": {"a": {"port": 1, "path": "/x"}, "b": {"port": 2, "path": "/x"}}})",
       R"({"processes": {"a": {"port": 1, "path": "/x"}, "b": {"port": 2, "path": "/x/y"}}})"},
      {"TVK_INTERNAL_WITH_PATH", "keinen `path`",
       R"({"processes": {"a": {"port": 1, "internal": true, "path": "/a"}}})",
       R"({"processes": {"a": {"port": 1, "internal": true}}})"},
      {"TVK_APP_INVALID_ACCESS_MODE", "klein geschrieben", R"({"access_mode": "Link"})",
       R"({"access_mode": "login"})"},
      {"TVK_BUILD_BUDGET_EXCEEDED", "höchstens vier Dauerläufer in `s`",
       R"({"processes": {"a": {}, "b": {}, "c": {}, "d": {}, "e": {}}})",
       R"({"processes": {"a": {}, "b": {}, "c": {}, "d": {}}})"},
      {"TVK_BUILD_BUDGET_EXCEEDED", "`s` hat 512Mi",
       R"({"processes": {"a": {"memory": "512Mi"}, "b": {"memory": "1"}}})",
       R"({"processes": {"a": {"memory": "512Mi"}, "n": {"command": "x", "schedule": "* * * * *",
          "memory": "4Gi"}}})"},
  };
  for (const Zahlbeleg& b : belege) {
    SCOPED_TRACE(b.code + " / " + b.beleg);
    // Every limit sentence of the code states the figure, and some page states it at all.
    size_t gefunden = 0;
    for (const std::string& thema : Themen()) {
      std::string text = seite(thema);
      // This counts pages that mention the figure anywhere, even outside a limit block, while the
      // inner loop holds each limit sentence of the code to it.
      if (text.find(b.beleg) != std::string::npos) ++gefunden;
      for (const Grenze& g : grenzen(text)) {
        if (g.code == b.code) {
          EXPECT_NE(g.satz.find(b.beleg), std::string::npos) << thema << ": " << g.satz;
        }
      }
    }
    EXPECT_GT(gefunden, 0u) << "no page states it";

    auto nein = projekt::ParseProjectConfig(b.abgelehnt);
    ASSERT_FALSE(nein) << b.abgelehnt;
    const projekt::Error* e = nein.error().als<projekt::Error>();
    // The code lives on projekt::Error, and this stops the test before a null result is
    // dereferenced.
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Code, b.code) << e->text();
    auto ja = projekt::ParseProjectConfig(b.angenommen);
    EXPECT_TRUE(ja) << b.angenommen << ": " << (ja ? "" : ja.error().nachricht());
  }
}

TEST(Seiten, MeasuredNeedsAreThoseOfTheAllotment) {
  // The rows "| `image` | port | `volume` | braucht 64Mi ..." of the database table.
  size_t zeilenGeprueft = 0;
  for (const std::string& z : zeilen(seite("web-app-mit-datenbank"))) {
    size_t braucht = z.find("| braucht ");
    if (!z.starts_with("| `") || braucht == std::string::npos) continue;
    // The image is the text between the first pair of backticks. The need starts just past "|
    // braucht " (10 characters) and runs to the next ":", "|" or space. For example, "|
    // `postgres:16` | … | braucht 64Mi |" gives "postgres:16" and "64Mi".
    std::string image = z.substr(3, z.find('`', 3) - 3);
    size_t anfang = braucht + 10;
    std::string bedarf = z.substr(anfang, z.find_first_of(":| ", anfang) - anfang);
    // The short image is expanded to a full reference before the lookup, and the measured value
    // must be spelled exactly as the page spells it.
    auto gemessen = projekt::MindestspeicherFuer(projekt::vollstaendigeBildreferenz(image), "");
    ASSERT_TRUE(gemessen.has_value()) << image;
    EXPECT_EQ(gemessen->text(), bedarf) << image;
    ++zeilenGeprueft;
  }
  // Exactly seven rows, so a row whose layout no longer matches shows up as missing instead of
  // being skipped silently.
  EXPECT_EQ(zeilenGeprueft, 7u);
}

}  // namespace
}  // namespace tavik::runbook
