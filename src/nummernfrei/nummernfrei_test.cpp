/*
 * Table-driven checks of the nummernfrei rules. Each Bereinigen case gives an input, a limit, the
 * expected text and the expected digit count. The Unsichtbar and Ziffern tests list code points on
 * both sides of each rule.
 */
#include "nummernfrei/nummernfrei.h"

#include <gtest/gtest.h>

namespace tavik::nummernfrei {
namespace {

// The cases show that limits apply per run. In "1234 5" the four-digit run is dropped while the
// later single digit still fits. "agent-2024-beta-7" keeps its inner "--" because trimming touches
// only the ends.
TEST(Bereinigen, KeepsDigitRunsWholeWithinTheLimitAndDropsInvisibles) {
  struct Fall {
    std::string text;
    int grenze;
    std::string aus;
    int ziffern;
  } faelle[] = {
      {"Build 12345 v2", 3, "Build v2", 1},
      {"agent-2024-beta-7", 3, "agent--beta-7", 1},
      {"LAPTOP-1234", 3, "LAPTOP", 0},
      {"abc123", 3, "abc123", 3},
      {"a1 b22 c333", 3, "a1 b22 c", 3},
      {"1234 5", 3, "5", 1},
      // Category N counts: superscripts, fractions, roman numerals.
      {"\u00B2\u00BD Raum", 3, "\u00B2\u00BD Raum", 2},
      {"Raum \u216B 1234", 3, "Raum \u216B", 1},
      {"Raum \u216B1234", 3, "Raum", 0},
      // Invisible characters go first, so the digits around them form one run.
      {"x\u200B1\u200B2\u200B3\u200B4", 3, "x", 0},
      {"  spaced  ", 3, "spaced", 0},
      {"-_.\u00B7 name 99999 \u00B7", 3, "name", 0},
      {"Zeile\u00ADneu\u202E\uE000\u0378\u3164\u115F\u2800!", 3, "Zeileneu!", 0},
      {"a\xff"
       "b",
       3, "a\uFFFDb", 0},
      {"v1", 0, "v", 0},
      {"", 3, "", 0},
  };
  for (const auto& f : faelle) {
    Bereinigt b = Bereinigen(f.text, f.grenze);
    EXPECT_EQ(b.text, f.aus) << f.text;
    EXPECT_EQ(b.ziffern, f.ziffern) << f.text;
  }
}

// U+FFFD, U+0000 and the middle dot must stay visible: they are neither format, private-use nor
// unassigned characters.
TEST(Unsichtbar, FormatPrivateUseUnassignedAndTheFillers) {
  for (char32_t r :
       {U'\u200B', U'\u00AD', U'\u202E', U'\uFEFF', U'\uE000', U'\U000F0000', U'\u0378',
        U'\U000E0001', U'\u115F', U'\u1160', U'\u180E', U'\u2800', U'\u3164', U'\uFFA0'}) {
    EXPECT_TRUE(Unsichtbar(r)) << static_cast<uint32_t>(r);
  }
  for (char32_t r :
       {U'a', U' ', U'\u00B7', U'\uFFFD', U'\u0000', U'\u00E4', U'\u4E2D', U'\U0001F600'}) {
    EXPECT_FALSE(Unsichtbar(r)) << static_cast<uint32_t>(r);
  }
}

// Five in total: "1", "²", "½", the roman twelve and the Arabic-Indic three each count once.
TEST(Ziffern, CountsEveryCharacterOfCategoryN) {
  EXPECT_EQ(Ziffern({"a1", "\u00B2\u00BD", "\u216B", "\u0663"}), 5);
  EXPECT_EQ(Ziffern({}), 0);
}

}  // namespace
}  // namespace tavik::nummernfrei
