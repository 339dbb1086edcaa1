/*
 * Checks the stored entry format: times read and written back character for character, malformed
 * times refused with one fixed message, the compact and indented entry texts with their key order,
 * escaping and optional `api`, and lenient reading that ignores case, unknown members and nulls
 * while refusing wrong types.
 */
#include "anmeldung/eintrag.h"

#include <gtest/gtest.h>

namespace tavik::anmeldung {
namespace {

using namespace std::chrono;

TEST(Zeit, ReadsAndWritesTheStoredFormsBackAsTheyWere) {
  // The cases cover the zero time, fractions, a negative offset with minutes, an instant just
  // before 1970 that needs floor division, year 9999 and a leap day.
  const char* faelle[] = {
      "0001-01-01T00:00:00Z",           "2026-09-05T10:00:00Z",
      "2026-09-05T12:00:00.5+02:00",    "2026-09-05T12:00:00.123456789-07:30",
      "1969-12-31T23:59:59.000000001Z", "9999-12-31T23:59:59Z",
      "2024-02-29T00:00:00Z",
  };
  for (const char* text : faelle) {
    auto z = zeitLesen(text);
    ASSERT_TRUE(z) << text;
    auto zurueck = zeitText(*z);
    ASSERT_TRUE(zurueck) << text;
    EXPECT_EQ(*zurueck, text);
  }
  // The default value must be the zero time and must print in the short form.
  EXPECT_TRUE(Zeitpunkt{}.istNull());
  EXPECT_EQ(*zeitText(Zeitpunkt{}), "0001-01-01T00:00:00Z");
  // Fractions are cut to nanoseconds, trailing zeros and "+00:00" written in the short form.
  EXPECT_EQ(*zeitText(*zeitLesen("2026-09-05T10:00:00.1000000009+00:00")),
            "2026-09-05T10:00:00.1Z");
  // The same instant with another offset.
  EXPECT_EQ(*zeitLesen("2026-09-05T12:00:00+02:00"), *zeitLesen("2026-09-05T10:00:00Z"));
}

TEST(Zeit, RefusesWhatIsNotRfc3339WithoutQuotingIt) {
  // Each case must fail with exactly the same message, so no part of the input can appear in it.
  const char* faelle[] = {"",
                          "2026-09-05",
                          "2026-09-05 10:00:00Z",
                          "2026-09-05T10:00:00",
                          "2026-09-05T10:00:00z",
                          "2026-13-05T10:00:00Z",
                          "2025-02-29T10:00:00Z",
                          "2026-09-05T24:00:00Z",
                          "2026-09-05T10:60:00Z",
                          "2026-09-05T10:00:60Z",
                          "2026-09-05T10:00:00,5Z",
                          "2026-09-05T10:00:00.Z",
                          "2026-09-05T10:00:00+24:00",
                          "2026-09-05T10:00:00+02:60",
                          "2026-09-05T10:00:00+0200",
                          "+2026-09-05T10:00:00Z",
                          "geheim-2026-09-05T10:00:00Z"};
  for (const char* text : faelle) {
    auto z = zeitLesen(text);
    ASSERT_FALSE(z) << text;
    EXPECT_EQ(z.error().nachricht(), "keine RFC-3339-Zeit");
  }
  // Year 10000 is reachable as a `Zeitpunkt` but not writable in four digits.
  Zeitpunkt fern;
  fern.sekunden = sys_days{year{10000} / 1 / 1};
  EXPECT_FALSE(zeitText(fern));
}

TEST(Eintrag, CompactFormKeepsTheTabledKeyOrderAndLeavesOutAnEmptyApi) {
  Eintrag e{.Zugang = "a<b",
            .Erneuerung = "r",
            .ZugangBis = *zeitLesen("2026-09-05T10:00:00Z"),
            .VerbindungID = "",
            .Konto = "k",
            .Email = "e@x",
            .Geraet = "Claude Code \u00B7 laptop",
            .Projekt = "hallo",
            .Host = ""};
  EXPECT_EQ(*eintragKompakt(e),
            R"({"access_token":"a\u003cb","refresh_token":"r","expiry":"2026-09-05T10:00:00Z",)"
            R"("connection_id":"","account":"k","email":"e@x","device":"Claude Code · laptop",)"
            R"("project":"hallo"})");
  e.Host = "http://127.0.0.1:8080";
  // At level 1 members get 4 blanks and the closing brace 2, and `api` now appears last.
  EXPECT_EQ(*eintragEingerueckt(e, 1),
            "{\n    \"access_token\": \"a\\u003cb\",\n    \"refresh_token\": \"r\",\n"
            "    \"expiry\": \"2026-09-05T10:00:00Z\",\n    \"connection_id\": \"\",\n"
            "    \"account\": \"k\",\n    \"email\": \"e@x\",\n"
            "    \"device\": \"Claude Code · laptop\",\n    \"project\": \"hallo\",\n"
            "    \"api\": \"http://127.0.0.1:8080\"\n  }");
  // Compact text parsed back must equal the entry, including the expiry.
  auto zurueck = eintragAus(*basis::jsonLesen(*eintragKompakt(e)));
  ASSERT_TRUE(zurueck);
  EXPECT_EQ(*zurueck, e);
}

TEST(Eintrag, ReadsKeysRegardlessOfCaseAndRefusesWrongTypes) {
  // Upper-case and mixed-case keys still match, null members leave fields empty and the unknown
  // `extra` is skipped.
  auto e = eintragAus(*basis::jsonLesen(
      R"({"ACCESS_TOKEN":"t","expiry":null,"account":null,"extra":[1],"Device":"d"})"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Zugang, "t");
  EXPECT_EQ(e->Geraet, "d");
  EXPECT_TRUE(e->ZugangBis.istNull());
  EXPECT_TRUE(eintragAus(basis::Json(nullptr)));

  // Wrong member types, an expiry that is not RFC 3339, and values that are not objects must all
  // fail.
  for (const char* text : {R"({"access_token":1})", R"({"expiry":"morgen"})", R"({"expiry":0})",
                           R"({"api":{}})", R"([])", R"("x")", R"(true)"}) {
    EXPECT_FALSE(eintragAus(*basis::jsonLesen(text))) << text;
  }
}

}  // namespace
}  // namespace tavik::anmeldung
