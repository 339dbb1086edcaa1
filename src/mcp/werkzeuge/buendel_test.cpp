/*
 * Tests the bundle tools against TestSteuerebene, a test control plane that answers each method
 * and path with canned status codes and bodies. The cases cover matching the list to a question,
 * activating a bundle (first and repeated), the refusals, the fallback to the embedded
 * declarations when a call is bound to no project, the fetching of replacement descriptions, and
 * the forwarding of central tools. Sitzung values come from NeueSitzung, and WerkzeugeFuer turns
 * them into the JSON tool list the tests inspect.
 */
#include "mcp/werkzeuge/buendel.h"

#include <gtest/gtest.h>

#include "mcp/steuerung/steuerung_testserver.h"

namespace tavik::mcp {
namespace {

using basis::RohJSON;

// The embedded declarations as the control plane would serve them, with one replacement
// description and the central tool of `konto`.
std::string skillsRumpf() {
  // The list is built from buendel::Alle(), so the served bundles match the embedded ones exactly.
  // The only difference is the replacement description for tavik_status in the platform bundle.
  basis::Json liste = basis::Json::array();
  for (const auto& b : buendel::Alle()) {
    basis::Json j = buendel::alsJson(b);
    if (b.Name == "platform") j["beschreibungen"] = {{"tavik_status", "Eigener Text."}};
    liste.push_back(j);
  }
  return basis::jsonText({{"skills", liste}});
}

std::string buendelRumpf(const std::string& name) {
  // finde's result is dereferenced unchecked, so `name` must name an embedded bundle.
  return basis::jsonText(buendel::alsJson(*buendel::finde(buendel::Alle(), name)));
}

// The argument text must be valid JSON, because the result of RohJSON::aus is dereferenced
// directly.
RohJSON args(const std::string& t) { return *RohJSON::aus(t); }

TEST(BuendelListe, MatchesWordsAndFallsBackToAll) {
  test::TestSteuerebene s;
  s.antworte("GET", "/v1/skills", 200, skillsRumpf());
  // The words of this question pick the lifecycle bundle as the first match.
  auto t = buendelListe(s.dienst(), args(R"({"frage":"Das Deploy ist gescheitert"})"));
  ASSERT_TRUE(t) << t.error().nachricht();
  EXPECT_TRUE(t->starts_with("Passende Bündel:\n  lifecycle — Bestand und Rueckwege")) << *t;
  // No bundle matches "app db neu", so the text names the question and then lists every bundle,
  // platform among them.
  auto alle = buendelListe(s.dienst(), args(R"({"frage":"app db neu"})"));
  EXPECT_TRUE(alle->starts_with("Auf \"app db neu\" passt keines der Bündel — hier sind alle:\n"));
  EXPECT_NE(alle->find("  platform — Tavik Grundfunktionen\n"), std::string::npos);
}

TEST(BuendelAktivieren, AddsToolsOnceAndNamesRunbook) {
  test::TestSteuerebene s;
  s.antworte("GET", "/v1/skills/konto", 200, buendelRumpf("konto"));
  Sitzung sitzung = NeueSitzung();
  // buendelAktivieren reports geaendert by comparing the session's tool count before and after
  // activation.
  auto a = buendelAktivieren(s.dienst(), sitzung, args(R"({"name":"konto"})"));
  ASSERT_TRUE(a) << a.error().nachricht();
  EXPECT_TRUE(a->geaendert);
  EXPECT_EQ(a->text,
            "Bündel konto ist aktiv: tavik_resources, tavik_plan, tavik_feedback, "
            "tavik_verbindung.\n\n`tavik_guide` mit `konto-und-zugriffe` erklärt, wie man es "
            "benutzt.\n");
  EXPECT_TRUE(sitzung.Erlaubt("tavik_verbindung"));
  EXPECT_TRUE(sitzung.Zentral("tavik_support_zugriffe"));
  basis::Json liste = *basis::jsonLesen(WerkzeugeFuer(sitzung));
  // The central tool of konto shows up last in the session's tool list.
  EXPECT_EQ(liste.back()["name"], "tavik_support_zugriffe");

  // The second activation adds no tools, so the count is unchanged, geaendert is false, and the
  // text carries the "already active" line.
  auto nochmal = buendelAktivieren(s.dienst(), sitzung, args(R"({"name":"konto"})"));
  EXPECT_FALSE(nochmal->geaendert);
  EXPECT_TRUE(nochmal->text.ends_with("\n(Es war schon aktiv — es hat sich nichts geändert.)\n"));
}

TEST(BuendelAktivieren, Refusals) {
  test::TestSteuerebene s;
  s.antworte("GET", "/v1/skills/gibtsnicht", 404,
             R"({"code":"TVK_SKILL_UNKNOWN","message":"Das Bündel gibt es nicht."})");
  s.antworte("GET", "/v1/skills/kaputt", 200, "[1]");
  Sitzung sitzung = NeueSitzung();
  // An empty object reads as no name, which gives the fixed hint that points to tavik_list_skills.
  EXPECT_EQ(buendelAktivieren(s.dienst(), sitzung, args("{}")).error().nachricht(),
            "tavik_activate_skill braucht `name` — `tavik_list_skills` zeigt, welche es gibt");
  // A number for `name` fails the type check, and the error is prefixed with the tool's argument
  // context.
  EXPECT_TRUE(buendelAktivieren(s.dienst(), sitzung, args(R"({"name":7})"))
                  .error()
                  .nachricht()
                  .starts_with("argumente von tavik_activate_skill: "));
  // For a 404, the control plane's own message is passed through to the caller.
  auto unbekannt = buendelAktivieren(s.dienst(), sitzung, args(R"({"name":"gibtsnicht"})"));
  EXPECT_NE(unbekannt.error().nachricht().find("Das Bündel gibt es nicht."), std::string::npos);
  // A 200 answer whose body is "[1]" is not a bundle, so the error says it is unreadable.
  EXPECT_TRUE(buendelAktivieren(s.dienst(), sitzung, args(R"({"name":"kaputt"})"))
                  .error()
                  .nachricht()
                  .starts_with("das Bündel ist nicht lesbar: "));
  // None of the refusals changed the session's tools.
  EXPECT_EQ(sitzung.werkzeuge.size(), 6u);
}

// Several stored connections and no project named: no connection to ask with, so the bundles
// come from the embedded declarations instead of failing with the project question.
TEST(BuendelOhneProjekt, ListAndActivationNeedNoConnection) {
  // An empty token together with a set ProjektFehler makes the call unbound. Neither listing nor
  // activation touches a server here.
  Dienst d;
  d.ProjektFehler = basis::Error("Ich weiss nicht, für welches Projekt das ist");
  auto liste = buendelListe(d, args(R"({"frage":"konto wechseln"})"));
  ASSERT_TRUE(liste) << liste.error().nachricht();
  EXPECT_TRUE(liste->starts_with("Passende Bündel:\n  konto — ")) << *liste;
  Sitzung sitzung = NeueSitzung();
  auto a = buendelAktivieren(d, sitzung, args(R"({"name":"konto"})"));
  ASSERT_TRUE(a) << a.error().nachricht();
  EXPECT_TRUE(a->geaendert);
  EXPECT_TRUE(sitzung.Erlaubt("tavik_verbindung"));
  EXPECT_TRUE(sitzung.Zentral("tavik_support_zugriffe"));
  // An unknown name gets the error catalog's entry, formatted as sentence, code in parentheses,
  // newline, arrow and next step.
  EXPECT_EQ(buendelAktivieren(d, sitzung, args(R"({"name":"gibtsnicht"})")).error().nachricht(),
            "Dieses Bündel gibt es nicht. (TVK_SKILL_NOT_FOUND)\n→ `tavik_list_skills` zeigt, was "
            "verfügbar ist.");
}

// Two answers are registered for the same path: a 503 HTML page and a good list.
TEST(Beschreibungen, ReplacedOnceFetchedAndEmbeddedFallbackForNotActive) {
  test::TestSteuerebene s;
  s.antworte("GET", "/v1/skills", 503, "<html>down</html>", "text/html");
  s.antworte("GET", "/v1/skills", 200, skillsRumpf());
  Sitzung sitzung = NeueSitzung();
  beschreibungenHolen(s.dienst(), sitzung);
  // After the 503 failure, geholt stays false, so the next tools/list fetches again.
  // nichtAktivText still names the bundle of tavik_logs.
  EXPECT_FALSE(sitzung.geholt);  // a failure leaves it for the next tools/list
  EXPECT_NE(nichtAktivText(s.dienst(), "tavik_logs").find("Bündel observability"),
            std::string::npos);
  beschreibungenHolen(s.dienst(), sitzung);
  EXPECT_TRUE(sitzung.geholt);
  // Once the list is fetched, tavik_status carries the replacement description from skillsRumpf.
  basis::Json liste = *basis::jsonLesen(WerkzeugeFuer(sitzung));
  for (const auto& e : liste) {
    if (e["name"] == "tavik_status") {
      EXPECT_EQ(e["description"], "Eigener Text.");
    }
  }

  Dienst ohne;  // no key, no connector: falls back to the embedded declarations
  // With neither a key nor a connector, buendelHolen cannot give a list, so nichtAktivText names
  // konto from the embedded declarations.
  EXPECT_EQ(nichtAktivText(ohne, "tavik_verbindung"),
            "TVK_SKILL_NOT_ACTIVE: tavik_verbindung gehört zum Bündel konto, und das ist in "
            "dieser Sitzung nicht aktiv.\n\nRuf `tavik_activate_skill` mit `name: konto` auf, "
            "dann steht es zur Verfügung.");
}

TEST(ZentralAufrufen, ForwardsArgumentsAndChecksAnswer) {
  test::TestSteuerebene s;
  s.antworte("POST", "/v1/tools/tavik_support_zugriffe", 200, R"({"text":"Niemand."})");
  s.antworte("POST", "/v1/tools/leer", 200, R"({"text":""})");
  s.antworte("POST", "/v1/tools/kaputt", 200, "nein");
  // Empty arguments are sent as an empty arguments object, as the recorded request body shows.
  auto t = zentralAufrufen(s.dienst(), "tavik_support_zugriffe", RohJSON(), false);
  EXPECT_EQ(*t, "Niemand.");
  EXPECT_EQ(s.gesehen().back().rumpf, R"({"arguments":{}})");
  // An empty "text" field counts as no answer.
  EXPECT_EQ(zentralAufrufen(s.dienst(), "leer", RohJSON(), false).error().nachricht(),
            "die Steuerebene hat auf leer nichts geantwortet");
  // A body that is not JSON is reported with the tool's name in front of the error.
  EXPECT_TRUE(zentralAufrufen(s.dienst(), "kaputt", RohJSON(), false)
                  .error()
                  .nachricht()
                  .starts_with("die Antwort von kaputt ist nicht lesbar: "));
  size_t vorher = s.gesehen().size();
  // A writing call without a justification fails in mitBegruendung before any request. That is why
  // the count of seen requests does not change.
  EXPECT_FALSE(zentralAufrufen(s.dienst(), "leer", args(R"({"x":1})"), true));  // no justification
  EXPECT_EQ(s.gesehen().size(), vorher);
}

}  // namespace
}  // namespace tavik::mcp
