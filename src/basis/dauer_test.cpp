/*
 * Table-driven tests of dauerLesen. Accepted texts are checked against their exact nanosecond
 * counts, and refused texts against their exact error messages. A final test feeds in a
 * mebibyte-long number.
 */
#include "basis/dauer.h"

#include <gtest/gtest.h>

#include <string>

namespace tavik::basis {
namespace {

TEST(Dauer, ReadsTheGrammarToTheNanosecond) {
  // Notable rows: "1.0000000001h" adds 1 × 3.6e12 / 1e10 = 360 ns to one hour, and
  // "2562047h47m16.854775807s" lands exactly on INT64_MAX.
  struct Fall {
    std::string text;
    int64_t nanos;
  } faelle[] = {
      {"0", 0},
      {"-0", 0},
      {"+0", 0},
      {"0s", 0},
      {"30m", 1'800'000'000'000},
      {"-30m", -1'800'000'000'000},
      {"+5s", 5'000'000'000},
      {"1h30m", 5'400'000'000'000},
      {".5h", 1'800'000'000'000},
      {"1.5h", 5'400'000'000'000},
      {"1.s", 1'000'000'000},
      {"1.0000000001h", 3'600'000'000'360},
      {"300ms", 300'000'000},
      {"1us", 1'000},
      {"1\u00b5s", 1'000},  // micro sign
      {"1\u03bcs", 1'000},  // Greek mu
      {"0.1ns", 0},
      {"1h1h", 7'200'000'000'000},
      {"0.000000000000000000000000000000001s", 0},
      {"2562047h47m16.854775807s", INT64_MAX},
      {"9223372036854775807ns", INT64_MAX},
      {"-9223372036854775808ns", INT64_MIN},
      {"-2562047h47m16.854775808s", INT64_MIN},
  };
  for (const auto& f : faelle) {
    auto d = dauerLesen(f.text);
    // ASSERT stops at the first refused text and prints its error message alongside it.
    ASSERT_TRUE(d.has_value()) << f.text << ": " << d.error().nachricht();
    EXPECT_EQ(d->count(), f.nanos) << f.text;
  }
}

// The unit is the whole run of bytes up to the next digit or point, so "1h-30m" reports "h-" as
// the unit; in "1.5.5s" that run is empty after "1.5", hence the missing-unit message.
TEST(Dauer, RefusesWhatTheGrammarDoesNotAllowAndOverflowWithItsReason) {
  struct Fall {
    std::string text, fehler;
  } faelle[] = {
      {"", R"(time: invalid duration "")"},
      {"-", R"(time: invalid duration "-")"},
      {"30", R"(time: missing unit in duration "30")"},
      {"1.5.5s", R"(time: missing unit in duration "1.5.5s")"},
      {"1e9h", R"(time: unknown unit "e" in duration "1e9h")"},
      {"1h-30m", R"(time: unknown unit "h-" in duration "1h-30m")"},
      {"3h 2m", R"(time: unknown unit "h " in duration "3h 2m")"},
      {"1d", R"(time: unknown unit "d" in duration "1d")"},
      {"1H", R"(time: unknown unit "H" in duration "1H")"},
      {".s", R"(time: invalid duration ".s")"},
      {"h", R"(time: invalid duration "h")"},
      {"--1s", R"(time: invalid duration "--1s")"},
      {" 1s", R"(time: invalid duration " 1s")"},
      {"2562048h", R"(time: invalid duration "2562048h")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"-9223372036854775809ns", R"(time: invalid duration "-9223372036854775809ns")"},
      {"2562047h48m", R"(time: invalid duration "2562047h48m")"},
      {"99999999999999999999s", R"(time: invalid duration "99999999999999999999s")"},
  };
  for (const auto& f : faelle) {
    auto d = dauerLesen(f.text);
    ASSERT_FALSE(d.has_value()) << f.text;
    EXPECT_EQ(d.error().nachricht(), f.fehler);
  }
}

TEST(Dauer, AMebibyteWordIsRefusedInOnePass) {
  // The whole part overflows after a few digits and is refused at once. The fraction keeps only
  // the digits that fit, which gives just under one second, so the bounds accept either result of
  // the double rounding.
  std::string wort(1 << 20, '9');
  EXPECT_FALSE(dauerLesen(wort + "s").has_value());
  std::string bruch = "0." + wort + "s";
  auto d = dauerLesen(bruch);
  ASSERT_TRUE(d.has_value());
  EXPECT_GE(d->count(), 999'999'999);
  EXPECT_LE(d->count(), 1'000'000'000);
}

}  // namespace
}  // namespace tavik::basis
