/*
 * Checks `Passt` against a table of texts, each with its expected verdict and a reason. The reason
 * is printed when a verdict differs. The cases cover the 3-to-200 limit counted in code points
 * after trimming, Unicode white space at the ends, any script or symbol in between, forbidden Cc
 * and Cf characters and line or paragraph separators, and malformed UTF-8.
 */
#include "begruendung/begruendung.h"

#include <gtest/gtest.h>

#include <string>

namespace tavik::begruendung {
namespace {

// Repeats `teil` n times. With a two-byte UTF-8 piece such as ä, 200 repetitions give 200 code
// points in 400 bytes, which shows that the limit counts code points, not bytes.
std::string mal(std::string_view teil, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += teil;
  return s;
}

TEST(Passt, JudgesLengthAndCharacters) {
  struct Fall {
    std::string text;
    bool passt;
    const char* warum;
  } faelle[] = {
      {"", false, "empty"},
      {"ab", false, "two characters"},
      {"abc", true, "exactly three"},
      {"  ab \t", false, "white space at the ends does not count"},
      {"\u00A0\u3000abc\u2029 ", true, "Unicode white space is trimmed too"},
      {mal("x", 200), true, "exactly 200"},
      {mal("x", 201), false, "201 code points"},
      {mal("ä", 200), true, "200 code points in 400 bytes"},
      {mal("😀", 201), false, "201 emoji"},
      {" " + mal("x", 200) + " ", true, "trimmed before counting"},
      {"Port auf 8080, weil der Healthcheck fehlschlug", true, "plain sentence"},
      {"Grüße «Umzug» → neue Größe 😀", true, "umlauts, guillemets, arrow, emoji"},
      {"a\u00A0b", true, "inner no-break space"},
      {"\u05E9\u05DC\u05D5\u05DD", true, "any script"},
      {"\uE000\uE001\uE002", true, "private use"},
      {"zeile\nzwei", false, "line feed"},
      {"mit\ttab", false, "tab"},
      {"mit\rwagen", false, "carriage return"},
      {std::string("nul\0x", 5), false, "NUL"},
      {"del\x7fx", false, "DEL"},
      {"c1\u0085x", false, "NEL inside (Cc, though white space)"},
      {"c1\u0090x", false, "C1 control"},
      {"null\u200Bbreit", false, "zero-width space"},
      {"weich\u00ADtrenn", false, "soft hyphen"},
      {"ab\u200Fcd", false, "right-to-left mark"},
      {"ab\u202Ecd", false, "bidi override"},
      {"ab\u2066cd", false, "bidi isolate"},
      {"ab\uFEFFcd", false, "byte-order mark"},
      {"ab\u2028cd", false, "line separator"},
      {"ab\u2029cd", false, "paragraph separator"},
      {"ab\u0600cd", false, "Arabic number sign (Cf)"},
      {"ab\U000E0001cd", false, "language tag (Cf)"},
      {"ab\U00013439cd", false, "Egyptian format control new in Unicode 15 (Cf)"},
      {"ab\xffx", false, "not UTF-8"},
      {"ab\xed\xa0\x80x", false, "encoded surrogate"},
      {"ab\xc0\xafx", false, "overlong encoding"},
  };
  // EXPECT_EQ does not stop the loop, so every failing case is reported with its `warum`.
  for (const auto& f : faelle) EXPECT_EQ(Passt(f.text), f.passt) << f.warum;
}

}  // namespace
}  // namespace tavik::begruendung
