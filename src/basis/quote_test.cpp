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

}  // namespace
}  // namespace tavik::basis
