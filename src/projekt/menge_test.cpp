/*
 * Checks Menge's reader, canonical printer, rounding, caps and addition against literal texts and
 * byte counts.
 */
#include "projekt/menge.h"

#include <gtest/gtest.h>

#include <string>

#include "projekt/internal/testhilfe.h"

namespace tavik::projekt {

namespace {

// Returns the error message after FEHLER, so a failed read shows its reason in the mismatch.
std::string text(std::string_view eingabe) {
  auto m = Menge::lesen(eingabe);
  return m ? m->text() : "FEHLER " + m.error().nachricht();
}

Ganz128 bytes(std::string_view eingabe) { return Menge::lesen(eingabe).value().bytes(); }

TEST(Menge, PrintsTheCanonicalForm) {
  struct Fall {
    const char* eingabe;
    const char* kanonisch;
  };
  // 1.5Gi is not a whole Gi, so it prints as 1536Mi. 0.5Ki is below 1024 and 1.1Ki is not whole
  // bytes, so both fall back to decimal. 12e-1 lowers its exponent to a multiple of three.
  for (auto [eingabe, kanonisch] : {
           Fall{"0", "0"},
           {"1.5Gi", "1536Mi"},
           {"1000Mi", "1000Mi"},
           {"1024Mi", "1Gi"},
           {"0.5", "500m"},
           {"1.5", "1500m"},
           {"512Mi", "512Mi"},
           {"1023Ki", "1023Ki"},
           {"0.5Ki", "512"},
           {"1.1Ki", "1126400m"},
           {"100M", "100M"},
           {"1000", "1k"},
           {"1500k", "1500k"},
           {"1000000", "1M"},
           {"1e3", "1e3"},
           {"1E3", "1e3"},
           {"1.5e3", "1500"},
           {"12e-1", "1200e-3"},
           {"100m", "100m"},
           {"0.1n", "1n"},
           {"-1.5Gi", "-1536Mi"},
           {"+5Mi", "5Mi"},
           {"05Mi", "5Mi"},
           {"1.G", "1G"},
           {"1E", "1E"},
           {"0.000000000000000000001Ei", "1152922n"},
           // The reader's exact-number path takes a missing number as zero.
           {"Mi", "0"},
           {"-", "0"},
           {".", "0"},
           // Only the low 32 bits of an exponent count.
           {"1e4294967296", "1"},
       }) {
    // 0.000000000000000000001Ei is 2^60 times 10^-21, about 1152921.5 billionths, which rounds up
    // to 1152922n.
    EXPECT_EQ(text(eingabe), kanonisch) << eingabe;
  }
}

TEST(Menge, CapsHugeAndRoundsTinyValuesWithoutOverflow) {
  const std::string hundertZiffern = "1" + std::string(99, '0');
  for (std::string_view gross : {std::string_view("1e999"), std::string_view(hundertZiffern),
                                 std::string_view("99999999999999999999Ei")}) {
    // Each value caps at 2^63-1 whole units; that number ends in 7, so it prints with no suffix.
    EXPECT_EQ(text(gross), "9223372036854775807") << gross;
    EXPECT_EQ(bytes(gross), INT64_MAX) << gross;
  }
  EXPECT_EQ(bytes("-1e999"), -INT64_MAX);
  // 10^-99 rounds away from zero to one billionth, and 10^99e-99 reads as 1.
  EXPECT_EQ(text("0." + std::string(98, '0') + "1"), "1n");
  EXPECT_EQ(text(hundertZiffern + "e-99"), "1");
}

TEST(Menge, CountsWholeBytesRoundingFractionsAwayFromZero) {
  EXPECT_EQ(bytes("512Mi"), 536870912);
  EXPECT_EQ(bytes("100M"), 100000000);
  // 0.1 rounds up to one byte, -0.5 rounds to -1, and 1.1Ki, which is 1126.4 bytes, rounds to
  // 1127.
  EXPECT_EQ(bytes("100m"), 1);
  EXPECT_EQ(bytes("1n"), 1);
  EXPECT_EQ(bytes("1.1Ki"), 1127);
  EXPECT_EQ(bytes("-0.5"), -1);
  EXPECT_EQ(bytes("Mi"), 0);
}

TEST(Menge, RefusesWhatTheNotationRefuses) {
  for (std::string_view falsch :
       {"",    " 1", "1 ",     "1.1.M",   "1+1.0M", "0.1mi", "0.1am", "aoeu",
        ".5i", "1i", "-3.01i", "-3.01e-", "1e",     "1Mi5",  "1K",    "1e99999999999999999999",
        "Pi",  "Ei", "e-10",   "512MB",   "١٢"}) {
    EXPECT_FALSE(Menge::lesen(falsch)) << falsch;
  }
  // A NUL inside the text is refused like any other stray character.
  EXPECT_FALSE(Menge::lesen(std::string("1\0Mi", 4)));
  EXPECT_EQ(Menge::lesen("1.1.M").error().nachricht(),
            "die Form passt nicht: erwartet wird eine Zahl mit Einheit wie 512Mi");
  EXPECT_EQ(Menge::lesen("1mi").error().nachricht(), "unbekannte Einheit \"mi\"");
  EXPECT_EQ(Menge::lesen("Pi").error().nachricht(), "die Zahl ist nicht lesbar");
}

TEST(Menge, ComparesAndAddsByValue) {
  auto m = [](std::string_view t) { return Menge::lesen(t).value(); };
  EXPECT_EQ(m("1Ki"), m("1024"));
  EXPECT_LT(m("100M"), m("100Mi"));
  // 7Ei stays below the cap, while 8Ei is 2^63 units and caps to the same value as 1e999.
  EXPECT_GT(m("1e999"), m("7Ei"));
  EXPECT_EQ(m("1e999"), m("8Ei"));
  EXPECT_EQ((m("1Gi") + m("512Mi")).text(), "1536Mi");
  // The sum keeps the first notation unless the first is zero.
  EXPECT_EQ((m("1k") + m("24")).text(), "1024");
  EXPECT_EQ((Menge() + m("1Gi") + m("1Gi")).text(), "2Gi");
  // Adding capped values goes beyond 2^63-1 instead of wrapping around.
  EXPECT_EQ((m("1e999") + m("1e999")).bytes(), Ganz128{INT64_MAX} * 2);
  // 536870910 is not a multiple of 1024, so it prints with no binary suffix. 2560Mi cannot be
  // divided by 1024 again.
  EXPECT_EQ(Menge::ausBytes(3 * Ganz128{178956970}).text(), "536870910");
  EXPECT_EQ(Menge::ausBytes(Ganz128{2560} << 20).text(), "2560Mi");
}

}  // namespace
}  // namespace tavik::projekt
