#include "basis/quote.h"

#include <gtest/gtest.h>

namespace tavik::basis {
namespace {

TEST(Quote, MatchesGoStrconvQuote) {
  struct Fall {
    std::string ein, aus;
  } faelle[] = {
      {"tools/call", R"("tools/call")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"Grüße €", "\"Grüße €\""},
      {"\xc2\xa0", R"("\u00a0")"},      // no-break space is not printable in Go's sense
      {"\xe2\x80\x8b", R"("\u200b")"},  // zero-width space (Cf)
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // emoji is a symbol
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},       // language tag (Cf)
      {"a\xffz", R"("a\xffz")"},
      {"\xe2\x28\xa1", R"("\xe2(\xa1")"},
  };
  for (const auto& f : faelle) EXPECT_EQ(quote(f.ein), f.aus) << f.aus;
}

// A log line keeps its wording: only what could break it or steer a terminal is written out, in
// the escapes of `quote`; a tab, a backslash and other invisible characters stay as they are.
TEST(SteuerzeichenSichtbar, WritesOutControlsAndLineSeparatorsOnly) {
  struct Fall {
    std::string ein, aus;
  } faelle[] = {
      {"GET /health 200\tok \"x\"", "GET /health 200\tok \"x\""},
      {"a\r\nb\a\b\f\v", R"(a\r\nb\a\b\f\v)"},
      {std::string("\x00\x1b[2J\x7f", 6), R"(\x00\x1b[2J\x7f)"},
      {"a\u0085b\u009bc\u2028d\u2029", R"(a\u0085b\u009bc\u2028d\u2029)"},
      {R"(C:\neu\x1b)", R"(C:\neu\x1b)"},
      {"a\u200b\u00a0b", "a\u200b\u00a0b"},
      {"a\xffz", "a\uFFFDz"},
  };
  for (const auto& f : faelle) EXPECT_EQ(steuerzeichenSichtbar(f.ein), f.aus) << f.aus;
}

}  // namespace
}  // namespace tavik::basis
