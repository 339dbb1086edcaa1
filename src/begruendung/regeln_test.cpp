#include "begruendung/regeln.h"

#include <gtest/gtest.h>

#include <string>

namespace tavik::begruendung {
namespace {

using basis::Json;

TEST(Regeln, TableCoversTheCatalogWithTheRightClasses) {
  EXPECT_EQ(bekannteWerkzeuge().size(), 30u);
  struct Fall {
    const char* werkzeug;
    Einordnung art;
  } faelle[] = {
      {"tavik_deploy", Einordnung::schreibt},
      {"tavik_storage_provision", Einordnung::schreibt},
      {"tavik_cron_run", Einordnung::schreibt},
      {"tavik_status", Einordnung::liest},
      {"tavik_activate_skill", Einordnung::liest},
      {"tavik_verbindung", Einordnung::liest},
      {"tavik_config", Einordnung::bedingt},
      {"tavik_delete_app", Einordnung::bedingt},
  };
  for (const auto& f : faelle) {
    const Regel* r = regelFuer(f.werkzeug);
    ASSERT_NE(r, nullptr) << f.werkzeug;
    EXPECT_EQ(r->art, f.art) << f.werkzeug;
    EXPECT_EQ(r->aendert != nullptr, f.art == Einordnung::bedingt) << f.werkzeug;
  }
  EXPECT_EQ(regelFuer("tavik_support_zugriffe"), nullptr);
}

TEST(Regeln, DecideFromTheArguments) {
  struct Fall {
    const char* werkzeug;
    std::string argumente;
    bool schreibt;
  } faelle[] = {
      {"tavik_deploy", "", true},
      {"tavik_deploy", "[1]", true},  // the class alone decides
      {"tavik_status", R"({"app":"x","begruendung":"weil es sein muss"})", false},
      {"tavik_unbekannt", R"({"wert":"x"})", false},
      {"tavik_config", "", false},
      {"tavik_config", "null", false},
      {"tavik_config", R"({"name":"DATABASE_URL"})", false},
      {"tavik_config", R"({"name":"A","wert":"b"})", true},
      {"tavik_config", R"({"Wert":"b"})", true},  // keys match without regard to case
      {"tavik_config", R"({"name":"A","entfernen":true})", true},
      {"tavik_config", R"({"anlegen":true})", false},
      {"tavik_config", R"({"wert":""})", false},
      {"tavik_config", R"({"wert":"b","app":5})", false},  // unreadable: the tool reports it
      {"tavik_config", R"({"wert":"b","entfernen":"ja"})", false},
      {"tavik_config", R"({"wert":"b"} x)", false},
      {"tavik_config", R"(["wert"])", false},
      {"tavik_config", R"({"wert":"b","fremd":[1,{}]})", true},  // other fields are not read
      {"tavik_volume", R"({"prozess":"db"})", false},
      {"tavik_volume", R"({"prozess":"db","groesse":"5Gi"})", true},
      {"tavik_plan", R"({"paket":"  \t "})", false},
      {"tavik_plan", R"({"paket":"\u3000"})", false},
      {"tavik_plan", R"({"paket":" team "})", true},
      {"tavik_scale", R"({"freigeben":true})", true},
      {"tavik_scale", R"({"groesse":"m"})", true},
      {"tavik_scale", R"({"app":"x"})", false},
      {"tavik_public_name", R"({"app":"x"})", false},
      {"tavik_public_name", R"({"name":"laden"})", true},
      {"tavik_public_name", R"({"freigeben":true})", true},
      {"tavik_delete_app", R"({"app":"x"})", false},
      {"tavik_delete_app", R"({"bestaetigung":"x"})", true},
      {"tavik_delete_app", R"({"widerrufen":true})", true},
      {"tavik_delete_app", R"({"widerrufen":false,"bestaetigung":null})", false},
  };
  for (const auto& f : faelle)
    EXPECT_EQ(schreibend(f.werkzeug, f.argumente), f.schreibt) << f.werkzeug << " " << f.argumente;
}

TEST(MitBegruendung, TakesTheTrimmedTextOnlyForWritingCalls) {
  auto lesend = mitBegruendung(false, R"({"begruendung":"  Port auf 8080  "})");
  ASSERT_TRUE(lesend);
  EXPECT_EQ(*lesend, "");

  auto schreibend = mitBegruendung(true, R"({"app":"x","begruendung":"  Port auf 8080  "})");
  ASSERT_TRUE(schreibend);
  EXPECT_EQ(*schreibend, "Port auf 8080");

  // Any other field may be malformed: only the justification is looked at.
  EXPECT_TRUE(mitBegruendung(true, R"({"app":5,"begruendung":"weil kaputt"})"));
}

TEST(MitBegruendung, RefusesEveryUnfitJustificationWithOneText) {
  for (const std::string& argumente : std::initializer_list<std::string>{
           "",
           "null",
           "{}",
           "[]",
           R"("weil kaputt")",
           "{nicht json",
           R"({"begruendung":null})",
           R"({"begruendung":42})",
           R"({"begruendung":"ab"})",
           R"({"begruendung":"zwei\nZeilen"})",
           R"({"begruendung":"null\u200bbreit"})",
           R"({"begruendung":")" + std::string(201, 'x') + "\"}",
       }) {
    auto r = mitBegruendung(true, argumente);
    ASSERT_FALSE(r) << argumente;
    EXPECT_TRUE(r.error().ist(begruendungFehlt()));
    EXPECT_EQ(r.error().nachricht(),
              "Gib in `begruendung` in einer Zeile an, warum du das tust (3–200 Zeichen, keine "
              "Werte oder Schlüssel). Sie erscheint im Protokoll des Kontos.");
  }
}

TEST(BegruendungEinsetzen, AddsThePropertyByWriteClassWithoutTouchingTheInput) {
  const Json katalog = Json::parse(R"([
    {"name":"tavik_deploy","description":"d","inputSchema":{"type":"object","properties":{
      "pfad":{"type":"string","description":"p"}}}},
    {"name":"tavik_domain_add","description":"d","inputSchema":{"type":"object","properties":{
      "domain":{"type":"string","description":"x"}},"required":["domain"]}},
    {"name":"tavik_config","description":"d","inputSchema":{"type":"object","properties":{}}},
    {"name":"tavik_status","description":"d","inputSchema":{"type":"object","properties":{},
      "required":["app"]}},
    {"name":"tavik_resources","description":"d","inputSchema":{"type":"object"}},
    {"name":"tavik_run","description":"d","inputSchema":{"type":"object"}},
    {"name":"tavik_support_zugriffe","description":"d","inputSchema":{"type":"object"}}
  ])");
  const Json vorher = katalog;
  Json aus = begruendungEinsetzen(katalog);
  EXPECT_EQ(katalog, vorher);

  const Json pflicht = {
      {"type", "string"},
      {"description",
       "Warum du das tust, in einer Zeile aus Sicht des Benutzers (3–200 Zeichen, "
       "keine Werte, Schlüssel oder Personendaten). Steht im Protokoll des "
       "Kontos. Pflicht."}};
  const Json bedingt = {
      {"type", "string"},
      {"description",
       "Warum du das tust, in einer Zeile aus Sicht des Benutzers (3–200 Zeichen, "
       "keine Werte, Schlüssel oder Personendaten). Steht im Protokoll des "
       "Kontos. Pflicht, sobald du etwas änderst; zum Lesen nicht nötig."}};

  EXPECT_EQ(aus[0]["inputSchema"]["properties"]["begruendung"], pflicht);
  EXPECT_EQ(aus[0]["inputSchema"]["properties"]["pfad"],
            vorher[0]["inputSchema"]["properties"]["pfad"]);
  EXPECT_EQ(aus[0]["inputSchema"]["required"], Json::array({"begruendung"}));
  EXPECT_EQ(aus[1]["inputSchema"]["required"], Json::array({"domain", "begruendung"}));
  EXPECT_EQ(aus[2]["inputSchema"]["properties"]["begruendung"], bedingt);
  EXPECT_FALSE(aus[2]["inputSchema"].contains("required"));
  EXPECT_EQ(aus[3], vorher[3]);
  EXPECT_EQ(aus[4], vorher[4]);
  EXPECT_EQ(aus[5]["inputSchema"]["properties"], Json({{"begruendung", pflicht}}));
  EXPECT_EQ(aus[6], vorher[6]);  // central tools keep their schema as declared
}

}  // namespace
}  // namespace tavik::begruendung
