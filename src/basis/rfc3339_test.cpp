/*
 * Checks rfc3339Lesen against tables. Accepted texts must give an exact count of nanoseconds since
 * the Unix epoch, covering both offset signs, fractions longer than nine digits, a leap day and a
 * second before 1970. Refused texts must yield the exact error message.
 */
#include "basis/rfc3339.h"

#include <gtest/gtest.h>

namespace tavik::basis {
namespace {

using namespace std::chrono;

TEST(Rfc3339, ReadsZuluOffsetsAndFractions) {
  struct Fall {
    std::string text;
    int64_t unixNanos;
  } faelle[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2026-09-05T10:00:00Z", 1788602400LL * 1'000'000'000},
      {"2026-09-05T12:00:00+02:00", 1788602400LL * 1'000'000'000},
      {"2026-09-05T04:30:00-05:30", 1788602400LL * 1'000'000'000},
      {"2026-09-05T10:00:00.5Z", 1788602400LL * 1'000'000'000 + 500'000'000},
      {"2026-09-05T10:00:00.1234567891234Z", 1788602400LL * 1'000'000'000 + 123'456'789},
      {"2024-02-29T23:59:59Z", 1709251199LL * 1'000'000'000},
      {"1969-12-31T23:59:59Z", -1'000'000'000},
  };
  for (const auto& f : faelle) {
    auto t = rfc3339Lesen(f.text);
    ASSERT_TRUE(t.has_value()) << f.text;
    // Converting to nanoseconds compares one count whatever tick the system clock uses.
    EXPECT_EQ(duration_cast<nanoseconds>(t->time_since_epoch()).count(), f.unixNanos) << f.text;
  }
}

TEST(Rfc3339, RefusesMalformedAndUnrepresentableTimes) {
  for (std::string text :
       {"", "2026-09-05", "2026-09-05 10:00:00Z", "2026-09-05t10:00:00Z", "2026-09-05T10:00:00",
        "2026-09-05T10:00:00z", "2026-13-05T10:00:00Z", "2023-02-29T10:00:00Z",
        "2026-09-05T24:00:00Z", "2026-09-05T10:60:00Z", "2026-09-05T10:00:00+0200",
        "2026-09-05T10:00:00+24:00", "2026-09-05T10:00:00.Z", "2026-09-05T10:00:00Z ",
        "+026-09-05T10:00:00Z", "9999-12-31T23:59:59Z"}) {
    auto t = rfc3339Lesen(text);
    ASSERT_FALSE(t.has_value()) << text;
    // The expected message assumes quote wraps these plain texts in double quotes unchanged.
    EXPECT_EQ(t.error().nachricht(), "keine RFC-3339-Zeit: \"" + text + "\"");
  }
}

}  // namespace
}  // namespace tavik::basis
