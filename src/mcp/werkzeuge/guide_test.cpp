/*
 * Drives `guide` against a scripted control plane (`TestSteuerebene`) that records every request,
 * and against a context whose port refuses connections. The tests pin the exact reply text for
 * each path: the server's page, the built-in page under the warning, and the topic list from the
 * server or from the built-in topics. They also check which requests were sent and that only
 * arguments that do not decode fail. The last test checks that the built-in pages name only
 * bundles and tools that exist.
 */
#include "mcp/werkzeuge/guide.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "buendel/buendel.h"
#include "mcp/steuerung/steuerung_testserver.h"
#include "mcp/verteilung/katalog.h"
#include "runbook/runbook.h"

namespace tavik::mcp {
namespace {

using test::TestSteuerebene;

// Holds the two newlines `guide` puts between the warning and the page, so an expected reply is
// this plus the built-in page.
constexpr std::string_view kWarnung =
    "⚠️ Aus der **eingebauten** Fassung — die Steuerebene war nicht erreichbar. Sie kann "
    "älter "
    "sein als das, was heute gilt.\n\n";
// Starts with the blank line `themenliste` adds after the last topic line, so an expected list is
// heading, "\n\n", topic lines, then this.
constexpr std::string_view kSchluss =
    "\nJedes nennt die Werkzeuge, die es braucht, und die Grenzen, die Tavik wirklich erzwingt.";

// A parse failure is reported but `guide` still runs, with an empty `RohJSON`, which asks for the
// list.
basis::Result<std::string> rufen(const Dienst& d, std::string_view argumente) {
  auto roh = basis::RohJSON::aus(argumente);
  EXPECT_TRUE(roh.has_value()) << argumente;
  return guide(d, roh ? *roh : basis::RohJSON());
}

// The recorded requests as "METHOD target", in the order sent, so a test can assert both which
// calls were made and their sequence.
std::vector<std::string> ziele(const TestSteuerebene& srv) {
  std::vector<std::string> z;
  for (const auto& g : srv.gesehen()) z.push_back(g.methode + " " + g.ziel);
  return z;
}

// Same "  topic\n" lines `themenliste` builds from the built-in topics.
std::string eingebauteListe() {
  std::string t;
  for (const std::string& thema : runbook::Themen()) t += "  " + thema + "\n";
  return t;
}

// Dereferences without a check, so it is only called with built-in topic names.
std::string eingebaut(const std::string& thema) { return std::string(*runbook::Text(thema)); }

// A call context whose control plane refuses connections: a port that was bound and given up.
Dienst ohneSteuerebene() {
  // The address is zeroed, so port 0 lets the kernel pick a free port, and `getsockname` reads it
  // back; the socket is closed without `listen`, so connecting there is refused.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in adresse{};
  adresse.sin_family = AF_INET;
  adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t laenge = sizeof adresse;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&adresse), laenge), 0);
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&adresse), &laenge), 0);
  ::close(fd);
  Dienst d;
  d.Basis = "http://127.0.0.1:" + std::to_string(ntohs(adresse.sin_port));
  d.Token = "k-test";
  return d;
}

// The page comes back byte for byte with no warning, from one request that carries the context's
// token as a bearer header.
TEST(Guide, AnswersWithTheControlPlanesPageExactly) {
  TestSteuerebene srv;
  const std::string seite = "# Statische Website\n\nNeu vom Server.\n";
  srv.antworte("GET", "/v1/runbooks/statische-website", 200,
               basis::jsonText({{"topic", "statische-website"}, {"text", seite}}));
  auto text = rufen(srv.dienst(), R"({"thema": "statische-website"})");
  ASSERT_TRUE(text) << text.error().nachricht();
  EXPECT_EQ(*text, seite);
  EXPECT_EQ(ziele(srv), std::vector<std::string>{"GET /v1/runbooks/statische-website"});
  EXPECT_EQ(srv.gesehen()[0].kopfwert("Authorization"), "Bearer k-test");
}

TEST(Guide, TopicIsOneEscapedPathSegment) {
  // The topic must stay one path segment: '/', ' ', '?' and '#' are escaped, and a bare "." or
  // ".." becomes escaped dots, while '=' and the dots in "..%2Fapps" stay as they are.
  const std::pair<std::string_view, std::string_view> faelle[] = {
      {"a/b c", "/v1/runbooks/a%2Fb%20c"},
      {"../apps", "/v1/runbooks/..%2Fapps"},
      {"..", "/v1/runbooks/%2E%2E"},
      {".", "/v1/runbooks/%2E"},
      {"web?x=1#y", "/v1/runbooks/web%3Fx=1%23y"},
  };
  for (const auto& [thema, ziel] : faelle) {
    // A fresh server per case keeps the request log at exactly one entry.
    TestSteuerebene srv;
    srv.antworte("GET", std::string(ziel), 200, R"({"text": "vom Server"})");
    auto text = rufen(srv.dienst(), basis::jsonText({{"thema", thema}}));
    ASSERT_TRUE(text) << thema;
    EXPECT_EQ(*text, "vom Server") << thema;
    EXPECT_EQ(ziele(srv), std::vector<std::string>{"GET " + std::string(ziel)});
  }
}

TEST(Guide, BuiltInPageUnderTheWarningWhenTheControlPlaneCannotDeliver) {
  struct Fall {
    int status;
    std::string rumpf;
  };
  // Each body fails a different step of `runbookVomServer`: error status, body not JSON, empty
  // body, not an object, no "text", or "text" empty, null or not a string; all must yield the same
  // reply.
  const Fall faelle[] = {
      {503, R"({"code": "TVK_INTERNAL", "message": "kaputt"})"},
      {404, R"({"code": "TVK_RUNBOOK_NOT_FOUND", "message": "gibt es nicht"})"},
      {401, R"({"code": "TVK_UNAUTHENTICATED", "message": "wer bist du"})"},
      {200, "<html><body>Wartung</body></html>"},
      {200, ""},
      {200, R"({"text": ""})"},
      {200, R"({"text": null})"},
      {200, R"({"text": ["# Seite"]})"},
      {200, R"(["# Seite"])"},
      {200, R"({"seite": "# Seite"})"},
  };
  const std::string erwartet = std::string(kWarnung) + eingebaut("statische-website");
  for (const Fall& f : faelle) {
    TestSteuerebene srv;
    srv.antworte("GET", "/v1/runbooks/statische-website", f.status, f.rumpf);
    auto text = rufen(srv.dienst(), R"({"thema": "statische-website"})");
    ASSERT_TRUE(text) << f.rumpf;
    EXPECT_EQ(*text, erwartet) << f.status << " " << f.rumpf;
  }

  // A refused connection yields the same reply as a failed response.
  auto text = rufen(ohneSteuerebene(), R"({"thema": "statische-website"})");
  ASSERT_TRUE(text) << text.error().nachricht();
  EXPECT_EQ(*text, erwartet);
}

TEST(Guide, UnknownTopicListsTheTopicsUnderItsName) {
  TestSteuerebene srv;
  srv.antworte("GET", "/v1/runbooks", 200,
               R"({"runbooks": ["neu-vom-server", "statische-website"]})");
  // Built-in pages are found only by their exact name.
  auto text = rufen(srv.dienst(), R"({"thema": "Statische-Website"})");
  ASSERT_TRUE(text) << text.error().nachricht();
  EXPECT_EQ(*text,
            "Das Thema \"Statische-Website\" gibt es nicht. Vorhanden:\n\n"
            "  neu-vom-server\n"
            "  statische-website\n" +
                std::string(kSchluss));
  // The page request for the topic comes first; only after it fails is the list fetched.
  EXPECT_EQ(ziele(srv),
            (std::vector<std::string>{"GET /v1/runbooks/Statische-Website", "GET /v1/runbooks"}));

  // With no control plane the list falls back to the built-in topics with no warning, and `quote`
  // escapes the newline in the heading as "\n".
  text = rufen(ohneSteuerebene(), R"({"thema": "gibt-es-nicht\n"})");
  ASSERT_TRUE(text) << text.error().nachricht();
  EXPECT_EQ(*text, "Das Thema \"gibt-es-nicht\\n\" gibt es nicht. Vorhanden:\n\n" +
                       eingebauteListe() + std::string(kSchluss));
}

TEST(Guide, ListWithoutTopicFallsBackToTheBuiltInTopicsWithoutWarning) {
  TestSteuerebene srv;
  srv.antworte("GET", "/v1/runbooks", 200, R"({"runbooks": ["b-thema", "a-thema"]})");
  // Argument text "" is not valid JSON, so that case calls `guide` directly with an empty
  // `RohJSON`; "null", a missing key, an empty topic and "THEMA" (keys are matched
  // case-sensitively) all give the list.
  for (std::string_view argumente : {"", "{}", "null", R"({"thema": ""})", R"({"THEMA": null})"}) {
    auto text =
        argumente.empty() ? guide(srv.dienst(), basis::RohJSON()) : rufen(srv.dienst(), argumente);
    ASSERT_TRUE(text) << argumente;
    // The control plane's order is kept.
    EXPECT_EQ(*text, "Runbooks:\n\n  b-thema\n  a-thema\n" + std::string(kSchluss)) << argumente;
  }

  // Error status, empty list, null, a non-array, non-string entries and a body that is not JSON
  // must all fall back to the built-in topics.
  const std::pair<int, std::string> versager[] = {
      {500, R"({"code": "TVK_INTERNAL", "message": "kaputt"})"},
      {200, R"({"runbooks": []})"},
      {200, R"({"runbooks": null})"},
      {200, R"({"runbooks": "statische-website"})"},
      {200, R"({"runbooks": [1, 2]})"},
      {200, "Wartung"},
  };
  const std::string erwartet = "Runbooks:\n\n" + eingebauteListe() + std::string(kSchluss);
  for (const auto& [status, rumpf] : versager) {
    TestSteuerebene kaputt;
    kaputt.antworte("GET", "/v1/runbooks", status, rumpf);
    auto text = rufen(kaputt.dienst(), "{}");
    ASSERT_TRUE(text) << rumpf;
    EXPECT_EQ(*text, erwartet) << rumpf;
  }
  auto text = rufen(ohneSteuerebene(), "{}");
  ASSERT_TRUE(text) << text.error().nachricht();
  EXPECT_EQ(*text, erwartet);
}

TEST(Guide, OnlyUndecodableArgumentsFail) {
  TestSteuerebene srv;
  // A wrong type for "thema", or arguments that are not an object, fail with a message naming
  // `guideArgumente`.
  const std::pair<std::string_view, std::string_view> faelle[] = {
      {R"({"thema": 5})",
       "json: cannot unmarshal number into field guideArgumente.thema of type string"},
      {R"({"thema": ["statische-website"]})",
       "json: cannot unmarshal array into field guideArgumente.thema of type string"},
      {R"(["statische-website"])",
       "json: cannot unmarshal array into value of type guideArgumente"},
      {R"("statische-website")", "json: cannot unmarshal string into value of type guideArgumente"},
  };
  for (const auto& [argumente, meldung] : faelle) {
    auto text = rufen(srv.dienst(), argumente);
    ASSERT_FALSE(text) << argumente;
    EXPECT_EQ(text.error().nachricht(), meldung);
  }
  // Only the readable call below reaches the control plane.
  srv.antworte("GET", "/v1/runbooks", 200, R"({"runbooks": ["a"]})");
  // A null "Thema" and the unknown key "frage" are ignored, so this returns the list; the log then
  // proves the failing calls sent nothing.
  EXPECT_TRUE(rufen(srv.dienst(), R"({"Thema": null, "frage": 1})"));
  EXPECT_EQ(ziele(srv), std::vector<std::string>{"GET /v1/runbooks"});
}

TEST(Guide, AHugeTopicEndsInTheListUnderItsName) {
  TestSteuerebene srv;
  srv.antworte("GET", "/v1/runbooks", 200, R"({"runbooks": ["statische-website"]})");
  // A 1 MiB topic (1 << 20 bytes) is not capped: it is sent as the path, finds no page, and the
  // list comes back under its quoted name, so only the start and end are checked.
  const std::string riesig(1 << 20, 'x');
  auto text = rufen(srv.dienst(), basis::jsonText({{"thema", riesig}}));
  ASSERT_TRUE(text) << text.error().nachricht();
  EXPECT_TRUE(text->starts_with("Das Thema \"xxxx")) << text->substr(0, 80);
  EXPECT_TRUE(text->ends_with("  statische-website\n" + std::string(kSchluss)));
}

// The pages send the agent to tools and bundles; those must exist, and each tool of the page's
// tools line must be reachable through the bundles the page names.
TEST(Guide, BuiltInPagesAgreeWithTheBundlesAndTheCatalog) {
  // Every bundle's runbook must be a built-in topic.
  const auto& alle = buendel::Alle();
  std::set<std::string> themen;
  for (const std::string& t : runbook::Themen()) themen.insert(t);
  for (const buendel::Buendel& b : alle) {
    EXPECT_TRUE(themen.contains(b.Runbook)) << b.Name << " names the runbook " << b.Runbook;
  }

  // Returns the first bundle that lists the tool in `Tools` or among its `Zentral` names, or ""
  // when none does.
  auto buendelVon = [&](const std::string& werkzeug) -> std::string {
    for (const buendel::Buendel& b : alle) {
      if (std::find(b.Tools.begin(), b.Tools.end(), werkzeug) != b.Tools.end()) return b.Name;
      for (const auto& z : b.Zentral) {
        if (z.Name == werkzeug) return b.Name;
      }
    }
    return "";
  };
  // Pairs backticks left to right and moves past each closing one, so "`a` und `b`" gives {"a",
  // "b"}; a backtick with no partner ends the scan.
  auto inBackticks = [](std::string_view zeile) {
    std::vector<std::string> namen;
    for (size_t a = zeile.find('`'); a != std::string_view::npos; a = zeile.find('`', a + 1)) {
      size_t e = zeile.find('`', a + 1);
      if (e == std::string_view::npos) break;
      namen.emplace_back(zeile.substr(a + 1, e - a - 1));
      a = e;
    }
    return namen;
  };

  for (const std::string& thema : runbook::Themen()) {
    SCOPED_TRACE(thema);
    std::string text = eingebaut(thema);
    std::vector<std::string> z;
    // Splits the page into lines; a final newline adds no empty last line, because `a` then equals
    // the size.
    for (size_t a = 0, e; a < text.size(); a = e + 1) {
      e = text.find('\n', a);
      if (e == std::string::npos) e = text.size();
      z.push_back(text.substr(a, e - a));
    }
    ASSERT_GT(z.size(), 4u);
    // The page's third line names its bundles and the fourth its tools.
    std::vector<std::string> buendel = inBackticks(z[2]);
    ASSERT_FALSE(buendel.empty());
    buendel.pop_back();  // `tavik_activate_skill`
    for (const std::string& b : buendel) EXPECT_NE(buendel::finde(alle, b), nullptr) << b;
    // Each tool on the tools line must sit in one of the bundles named on the page; only the first
    // bundle holding it is compared.
    for (const std::string& w : inBackticks(z[3])) {
      std::string von = buendelVon(w);
      EXPECT_NE(std::find(buendel.begin(), buendel.end(), von), buendel.end())
          << w << " is in bundle \"" << von << "\"";
    }
    // Every tool named anywhere on the page exists.
    for (size_t i = text.find("`tavik_"); i != std::string::npos; i = text.find("`tavik_", i + 1)) {
      // Takes the name between this backtick and the next one.
      std::string w = text.substr(i + 1, text.find('`', i + 1) - i - 1);
      EXPECT_FALSE(buendelVon(w).empty()) << w;
    }
  }
}

}  // namespace
}  // namespace tavik::mcp
