/*
 * Checks the account tools against a test control plane that answers one method and path with a
 * canned status and body and records each request it sees. `zahl` must print numbers in their
 * shortest exact decimal form. `ressourcen` and `plan` must turn usage and plan answers into fixed
 * German text. Malformed answers and arguments must fail with precise messages. Plan switches and
 * feedback must send exactly the expected request body. Each case builds a fresh server, so canned
 * answers and recorded requests never carry over between cases.
 */
#include "mcp/werkzeuge/konto.h"

#include <gtest/gtest.h>

#include "mcp/server.h"
#include "mcp/steuerung/steuerung_testserver.h"
#include "version/version.h"

namespace tavik::mcp {
namespace {

using test::TestSteuerebene;

// Dereferences the parse result without checking it, so it is only used on JSON literals written
// in the tests.
basis::RohJSON roh(const std::string& text) { return *basis::RohJSON::aus(text); }

TEST(Konto, NumbersAreShortestDecimalsWithoutExponent) {
  // 1e21 is written out in full and 1e-7 as seven decimal places, since exponents never appear.
  // 0.30000000000000004 keeps all 17 digits because "0.3" would read back as a different double.
  const std::pair<double, std::string> faelle[] = {
      {0, "0"},
      {10, "10"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {-1, "-1"},
      {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"},
      {123.456, "123.456"},
      {0.30000000000000004, "0.30000000000000004"},
  };
  // The expected text is streamed as the failure label so a broken case names itself.
  for (const auto& [wert, text] : faelle) EXPECT_EQ(zahl(wert), text) << text;
}

TEST(Konto, ResourcesTextWithFullQuotasVisibilityAndWhoUsesWhat) {
  // The usage answer mixes edge cases: app is at exactly its quota (free 0), gpu is over it (used
  // 2 of 1, free -1), and domain is nearly full (free 0.01). The by_app entries have missing
  // fields, and unmeasured holds a key the tool does not know.
  const std::string kopf =
      R"("package":"klein","resources":[
           {"resource":"app","purchased":5,"used":5,"free":0},
           {"resource":"volume","purchased":10,"used":2.5,"free":7.5},
           {"resource":"domain","purchased":2,"used":1.99,"free":0.01},
           {"resource":"gpu","purchased":1,"used":2,"free":-1}],
         "by_app":[{"app":"laden","domains":2,"volume_gib":1.5},{"app":"hallo"},
                   {"app":"bücher","volume_gib":3}],
         "unmeasured":["egress","kekse"])";
  // Known resources get German labels and units, while the unknown "gpu" keeps its raw name. "—
  // voll" marks app (free 0) and gpu (free -1) but not domain (free 0.01), so a free value of zero
  // or below counts as full.
  const std::string zeilen =
      "Paket klein\n"
      "  Apps             5 von 5   — voll\n"
      "  Speicher         2.5 von 10 GiB\n"
      "  Eigene Domains   1.99 von 2\n"
      "  gpu              2 von 1   — voll\n";
  // An app with no numbers still gets its padded row. The known key "egress" gets a German name,
  // while "kekse" passes through unchanged.
  const std::string rest =
      "\nWer belegt was:\n"
      "  laden                    2 Domains · 1.5 GiB\n"
      "  hallo                    \n"
      "  bücher                   3 GiB\n"
      "\nNicht im Paket und nicht gemessen: Ausgehendes Volumen, kekse.\n";
  const std::string konto = "; die Zahlen des Pakets gelten für das ganze Konto.\n";
  // Pairs a visible_apps fragment with the sentence expected between the quota rows and the by-app
  // list. An absent key and null both give no sentence. An empty list says no app is seen, and one
  // app versus several switches "App" to "Apps".
  struct Fall {
    std::string sichtbar;
    std::string satz;
  } faelle[] = {
      {"", ""},
      {R"(,"visible_apps":null)", ""},
      {R"(,"visible_apps":[])", "\nDiese Verbindung sieht keine App" + konto},
      {R"(,"visible_apps":["laden"])", "\nDiese Verbindung sieht nur die App laden" + konto},
      {R"(,"visible_apps":["laden","hallo"])",
       "\nDiese Verbindung sieht nur die Apps laden, hallo" + konto},
  };
  for (const Fall& f : faelle) {
    TestSteuerebene srv;
    srv.antworte("GET", "/v1/usage", 200, "{" + kopf + f.sichtbar + "}");
    // Empty arguments, since the resources tool takes none.
    auto text = ressourcen(srv.dienst(), {});
    ASSERT_TRUE(text.has_value()) << text.error().nachricht();
    EXPECT_EQ(*text, zeilen + f.satz + rest) << f.sichtbar;
  }

  // Each body reaches the decoder with status 200. Non-JSON, a string where a list belongs, and a
  // string where a number belongs all fail. Messages name the field path under the record
  // "ressourcenAussen".
  const std::pair<std::string, std::string> kaputt[] = {
      {"<html>",
       "die Antwort von Tavik ist nicht lesbar: invalid character '<' looking for "
       "beginning of value"},
      {R"({"visible_apps":"laden"})",
       "die Antwort von Tavik ist nicht lesbar: json: cannot unmarshal string into field "
       "ressourcenAussen.visible_apps of type list"},
      {R"({"resources":[{"resource":"app","free":"0"}]})",
       "die Antwort von Tavik ist nicht lesbar: json: cannot unmarshal string into field "
       "ressourcenAussen.resources.free of type float64"},
  };
  for (const auto& [rumpf, fehler] : kaputt) {
    TestSteuerebene srv;
    srv.antworte("GET", "/v1/usage", 200, rumpf);
    auto text = ressourcen(srv.dienst(), {});
    ASSERT_FALSE(text.has_value()) << rumpf;
    EXPECT_EQ(text.error().nachricht(), fehler);
  }
}

// The current package carries a blocked_by text that must not appear in the output. Usage volume
// 2.5 shows as "2 GiB" in the expected text below.
const std::string kPlan = R"({"package":"klein","price_chf":12,
    "usage":{"apps":3,"domains":1,"volume_gib":2.5},
    "visible_apps":["laden"],
    "catalog":[
      {"name":"start","price_chf":0,"apps":1,"domains":0,"volume_gib":1,"current":false,
       "available":false,"blocked_by":"3 Apps, das Paket erlaubt 1"},
      {"name":"klein","price_chf":12,"apps":5,"domains":1,"volume_gib":10,"current":true,
       "available":false,"blocked_by":"nie gezeigt"},
      {"name":"größer","price_chf":129,"apps":100,"domains":50,"volume_gib":250,"current":false,
       "available":true}]})";

TEST(Konto, PlanShowsPriceUsageAndTheCatalogueInColumns) {
  TestSteuerebene srv;
  // Only GET is answered, so the blank `paket` below must lead to a read, not a switch.
  srv.antworte("GET", "/v1/tenant/plan", 200, kPlan);
  // A name of blanks switches nothing.
  auto text = plan(srv.dienst(), roh(R"({"paket":"  "})"));
  ASSERT_TRUE(text.has_value()) << text.error().nachricht();
  // A price of 12 renders as "CHF 12.–" and 0 as "gratis". The arrow marks the current package,
  // and an unavailable one shows "geht nicht:" with its reason. Counts of one use the singular ("1
  // App", "1 Domain"), and the columns are padded to line up.
  EXPECT_EQ(*text,
            "Dein Paket: klein (CHF 12.\u2013 im Monat)\n"
            "  Apps 3 · eigene Domains 1 · Speicher 2 GiB belegt\n\n"
            "Diese Verbindung sieht nur die App laden; die Zahlen des Pakets gelten für das ganze "
            "Konto.\n\n"
            "  start    gratis    1 App   ·  0 Domains  ·   1 GiB  — geht nicht: 3 Apps, das "
            "Paket erlaubt 1\n"
            "\u2192 klein      12.\u2013    5 Apps  ·  1 Domain   ·  10 GiB\n"
            "  größer    129.\u2013   100 Apps  · 50 Domains  · 250 GiB\n"
            "\nWechseln: nochmal mit `paket: \"<name>\"`. Das darf nur der Eigentümer des "
            "Mandanten.");
  // The blank package name caused exactly one request, and it was a read.
  ASSERT_EQ(srv.gesehen().size(), 1u);
  EXPECT_EQ(srv.gesehen()[0].methode, "GET");

  // With no usage, visible_apps or catalog, usage shows as zeros and the catalogue block is empty.
  // The switching hint still follows.
  TestSteuerebene gratis;
  gratis.antworte("GET", "/v1/tenant/plan", 200, R"({"package":"start","price_chf":0})");
  text = plan(gratis.dienst(), {});
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            "Dein Paket: start (gratis)\n  Apps 0 · eigene Domains 0 · Speicher 0 GiB belegt\n\n"
            "\nWechseln: nochmal mit `paket: \"<name>\"`. Das darf nur der Eigentümer des "
            "Mandanten.");

  // Unlike the resources answer, the plan answer is decoded strictly. A string price, an empty
  // body and a fractional app count (1.5 into int64) each fail.
  const std::pair<std::string, std::string> kaputt[] = {
      {R"({"package":"klein","price_chf":"10"})",
       "die Paketauskunft ist nicht lesbar: json: cannot unmarshal string into field "
       "planAntwort.price_chf of type int64"},
      {"", "die Paketauskunft ist nicht lesbar: unexpected end of JSON input"},
      {R"({"catalog":[{"apps":1.5}]})",
       "die Paketauskunft ist nicht lesbar: json: cannot unmarshal number 1.5 into field "
       "planAntwort.catalog.apps of type int64"},
  };
  for (const auto& [rumpf, fehler] : kaputt) {
    TestSteuerebene s;
    s.antworte("GET", "/v1/tenant/plan", 200, rumpf);
    auto t = plan(s.dienst(), {});
    ASSERT_FALSE(t.has_value()) << rumpf;
    EXPECT_EQ(t.error().nachricht(), fehler);
  }
  // A non-string `paket` fails as an argument error, reusing the first server.
  auto t = plan(srv.dienst(), roh(R"({"paket":7})"));
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().nachricht(),
            "die Argumente sind kein gültiges JSON: json: cannot unmarshal number into field "
            "argumente.paket of type string");
}

TEST(Konto, PlanSwitchNamesOnlyAPriceTheAnswerStated) {
  // The fallback text used whenever the answer does not state both a package and a numeric price.
  const std::string angenommen =
      "Der Wechsel auf team ist angenommen. `tavik_plan` zeigt Preis und Belegung.";
  // Only the first two answers name a price, and a catalog of the wrong type does not stop the
  // confirmation. An empty body, HTML, a missing package, a missing price or a string price all
  // fall back to the neutral text.
  struct Fall {
    std::string antwort;
    std::string text;
  } faelle[] = {
      {R"({"package":"team","price_chf":39,"previous":"klein"})",
       "Paket gewechselt: klein \u2192 team. Das kostet ab jetzt CHF 39.\u2013 im Monat.\n\n"
       "`tavik_resources` zeigt, was du damit hast."},
      {R"({"package":"start","price_chf":0,"previous":"klein","catalog":"kaputt"})",
       "Paket gewechselt: klein \u2192 start. Das kostet ab jetzt gratis.\n\n"
       "`tavik_resources` zeigt, was du damit hast."},
      {"", angenommen},
      {"<html>ok</html>", angenommen},
      {R"({"previous":"klein","price_chf":39})", angenommen},
      {R"({"package":"team","previous":"klein"})", angenommen},
      {R"({"package":"team","price_chf":"39"})", angenommen},
  };
  for (const Fall& f : faelle) {
    TestSteuerebene srv;
    srv.antworte("POST", "/v1/tenant/plan", 200, f.antwort);
    // The name "  team " is trimmed before sending, and each case must send exactly one POST with
    // body {"package":"team"}.
    auto text = plan(srv.dienst(), roh(R"({"paket":"  team "})"));
    ASSERT_TRUE(text.has_value()) << text.error().nachricht();
    EXPECT_EQ(*text, f.text) << f.antwort;
    ASSERT_EQ(srv.gesehen().size(), 1u);
    EXPECT_EQ(srv.gesehen()[0].rumpf, R"({"package":"team"})");
  }

  // A 409 with code and message surfaces as the message followed by the code in parentheses.
  TestSteuerebene srv;
  srv.antworte("POST", "/v1/tenant/plan", 409,
               R"({"code":"TVK_PACKAGE_TOO_SMALL","message":"Das Paket ist zu klein."})");
  auto text = plan(srv.dienst(), roh(R"({"paket":"start"})"));
  ASSERT_FALSE(text.has_value());
  EXPECT_TRUE(
      text.error().nachricht().starts_with("Das Paket ist zu klein. (TVK_PACKAGE_TOO_SMALL)"));
}

TEST(Konto, FeedbackSendsAllFiveKeysAndTheProgramsVersion) {
  const std::string dank = "Danke — der Fall liegt beim Betrieb.\nMitgegangen sind: dein Mandant";
  const std::string rest =
      ", dein Text und die Tavik-Fassung — damit wir die Protokolle dazu ansehen und den Fall "
      "nachstellen können.\n";
  // A leading blank plus one MiB of text checks that the feedback is sent untrimmed and uncut.
  const std::string grosserText = " Fehler\n" + std::string(1 << 20, 'x');
  struct Fall {
    basis::Json argumente;
    std::string antwort;
    basis::Json gesendet;
    std::string text;
  };
  const std::string v(kVersion);
  // The first case gives only `text`: topic and app go out as empty strings, and the returned id
  // appears as "Kennung". The second case gets a non-JSON body with status 201, which still counts
  // as success but without an id line, and the thanks name the app.
  const std::vector<Fall> faelle = {
      {{{"text", " Der Deploy hing."}},
       R"({"id":"fb-000001"})",
       {{"source", "mcp"},
        {"text", " Der Deploy hing."},
        {"topic", ""},
        {"app", ""},
        {"version", v}},
       dank + rest + "Kennung: fb-000001"},
      {{{"text", grosserText}, {"thema", "werkzeuge"}, {"app", "laden"}},
       "kein json",
       {{"source", "mcp"},
        {"text", grosserText},
        {"topic", "werkzeuge"},
        {"app", "laden"},
        {"version", v}},
       dank + ", die App \"laden\"" + rest},
  };
  for (const Fall& f : faelle) {
    TestSteuerebene srv;
    srv.antworte("POST", "/v1/feedback", 201, f.antwort);
    auto text = rueckmeldung(srv.dienst(), basis::RohJSON::von(f.argumente));
    ASSERT_TRUE(text.has_value()) << text.error().nachricht();
    EXPECT_EQ(*text, f.text);
    ASSERT_EQ(srv.gesehen().size(), 1u);
    // Compares parsed JSON, so key order in the sent body does not matter.
    EXPECT_EQ(*basis::jsonLesen(srv.gesehen()[0].rumpf), f.gesendet);
  }

  // Whitespace-only text, empty arguments and a numeric `app` each fail before any request is
  // made, which the empty request record below confirms.
  for (const auto& [argumente, fehler] : std::vector<std::pair<basis::RohJSON, std::string>>{
           {roh(R"({"text":" \n\t"})"),
            "was ist passiert? Ohne Text gibt es nichts zu melden — ein Satz reicht, und die "
            "Fehlermeldung im Wortlaut hilft am meisten"},
           {basis::RohJSON(),
            "was ist passiert? Ohne Text gibt es nichts zu melden — ein Satz reicht, und die "
            "Fehlermeldung im Wortlaut hilft am meisten"},
           {roh(R"({"text":"x","app":1})"),
            "json: cannot unmarshal number into field argumente.app of type string"},
       }) {
    TestSteuerebene srv;
    auto text = rueckmeldung(srv.dienst(), argumente);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().nachricht(), fehler);
    EXPECT_TRUE(srv.gesehen().empty());
  }
}

}  // namespace
}  // namespace tavik::mcp
