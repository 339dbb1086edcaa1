/*
 * Tests that `mitBegruendung` returns the trimmed justification only for writing calls and refuses
 * every unfit argument text with the one shared error. Also tests how `begruendungEinsetzen` adds
 * the property according to write class.
 */
#include "begruendung/regeln.h"

#include <gtest/gtest.h>

#include <string>

namespace tavik::begruendung {
namespace {

using basis::Json;

TEST(MitBegruendung, TakesTheTrimmedTextOnlyForWritingCalls) {
  // A reading call gets the empty text even though its arguments carry a fit justification.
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
  // The list spans missing arguments, non-object JSON, broken JSON, a missing, null or numeric
  // field, and texts that fail Passt. All of them must give the identical error and message.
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
    // The shared error is recognised with `ist` as well as by its exact text.
    EXPECT_TRUE(r.error().ist(begruendungFehlt()));
    EXPECT_EQ(r.error().nachricht(),
              "Gib in `begruendung` in einer Zeile an, warum du das tust (3–200 Zeichen, keine "
              "Werte oder Schlüssel). Sie erscheint im Protokoll des Kontos.");
  }
}

TEST(BegruendungEinsetzen, AddsThePropertyByWriteClass) {
  const Json pfad =
      Json::parse(R"({"type":"object","properties":{"pfad":{"type":"string","description":"p"}}})");
  const Json domain =
      Json::parse(R"({"type":"object","properties":{"domain":{"type":"string","description":"x"}},)"
                  R"("required":["domain"]})");
  const Json ohne = Json::parse(R"({"type":"object"})");

  const Json pflicht = {
      {"type", "string"},
      {"description",
       "Warum du das tust, in einer Zeile aus Sicht des Benutzers (3–200 Zeichen, "
       "keine Werte, Schlüssel oder Personendaten). Steht im Protokoll des "
       "Kontos. Pflicht."}};
  const Json bedingtPflicht = {
      {"type", "string"},
      {"description",
       "Warum du das tust, in einer Zeile aus Sicht des Benutzers (3–200 Zeichen, "
       "keine Werte, Schlüssel oder Personendaten). Steht im Protokoll des "
       "Kontos. Pflicht, sobald du etwas änderst; zum Lesen nicht nötig."}};

  Json aus = begruendungEinsetzen(pfad, kSchreibt);
  EXPECT_EQ(aus["properties"]["begruendung"], pflicht);
  EXPECT_EQ(aus["properties"]["pfad"], pfad["properties"]["pfad"]);
  EXPECT_EQ(aus["required"], Json::array({"begruendung"}));
  // An existing required list keeps its order and gets "begruendung" at the end.
  EXPECT_EQ(begruendungEinsetzen(domain, kSchreibt)["required"],
            Json::array({"domain", "begruendung"}));
  // For `bedingt` the property is added but no `required` list is created, so reading calls
  // without a justification still fit the schema.
  Json b = begruendungEinsetzen(ohne, bedingt(konfigAendert));
  EXPECT_EQ(b["properties"]["begruendung"], bedingtPflicht);
  EXPECT_FALSE(b.contains("required"));
  EXPECT_EQ(begruendungEinsetzen(domain, kLiest), domain);
  EXPECT_EQ(begruendungEinsetzen(ohne, kSchreibt)["properties"], Json({{"begruendung", pflicht}}));
  // A schema that is not an object comes back unchanged, even for `schreibt`.
  EXPECT_EQ(begruendungEinsetzen(Json::array(), kSchreibt), Json::array());
}

}  // namespace
}  // namespace tavik::begruendung
