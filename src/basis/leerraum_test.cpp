/*
 * Checks that the white-space test, trimming and word splitting follow the Go rules, including
 * spaces outside Latin-1, format characters that look empty, and bytes that are not UTF-8.
 */
#include "basis/leerraum.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik::basis {
namespace {

// U+1680 and the characters from U+2000 upward reach the category lookup. U+001C is below U+00FF
// and not in the explicit list, so it is rejected without a lookup.
TEST(Leerraum, CountsGoWhiteSpaceOnly) {
  for (char32_t r : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680',
                     U'\u2000', U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'})
    EXPECT_TRUE(istLeerraum(r)) << static_cast<uint32_t>(r);
  // Zero-width space and the byte-order mark look empty but are format characters.
  for (char32_t r : {U'a', U'\0', U'\u001C', U'\u200B', U'\uFEFF', U'\u00AD', char32_t{0x110000}})
    EXPECT_FALSE(istLeerraum(r)) << static_cast<uint32_t>(r);
}

// Invalid and truncated bytes decode as U+FFFD, which counts as content, so trimming stops at them
// and keeps them.
TEST(Leerraum, TrimsBothEndsAndStopsAtInvalidBytes) {
  struct Fall {
    std::string ein, aus;
  } faelle[] = {
      {"", ""},
      {" \t\n", ""},
      {"  a b  ", "a b"},
      {"\u00A0\u3000Grüße\u2029", "Grüße"},
      {"\u200Bx\u200B", "\u200Bx\u200B"},
      {" \xff ", "\xff"},
      {"\xe2\x80 x", "\xe2\x80 x"},  // a truncated sequence is content, not space
  };
  for (const auto& f : faelle) EXPECT_EQ(ohneLeerraumRand(f.ein), f.aus) << f.ein;
}

TEST(Leerraum, SplitsIntoWordsAtAnyWhiteSpace) {
  EXPECT_EQ(woerter("  Das Deploy\u00A0ist\n\tgescheitert "),
            (std::vector<std::string_view>{"Das", "Deploy", "ist", "gescheitert"}));
  EXPECT_TRUE(woerter(" \u3000 ").empty());
  // The byte \xff is not white space, so it stays part of the word "a" that comes before it.
  EXPECT_EQ(woerter("a\xff b"), (std::vector<std::string_view>{"a\xff", "b"}));
}

}  // namespace
}  // namespace tavik::basis
