/*
 * Tests Zeitzone and the free functions over the compiled-in zone database. A suite fixture points
 * TZDIR at a temporary folder that holds only a made-up zone, so any name that passes must come
 * from the compiled-in table and not from the machine. The cases check which names are known and
 * conversion across a daylight-saving change and the date line. They also check that cctz's own
 * loader is redirected, that link names work, and that the list of names comes out sorted.
 */
#include "basis/zeitzonen.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

namespace tavik::basis {
namespace {

using namespace std::chrono;

// Builds a UTC instant from calendar fields. Month and day are unsigned because std::chrono's
// month and day types take unsigned values.
sys_seconds utc(int j, unsigned m, unsigned t, int h, int min) {
  return sys_days(year(j) / month(m) / day(t)) + hours(h) + minutes(min);
}

// Every test runs with the machine's zone folder replaced by one that holds only a fake
// "Mars/Base" (a copy of real zone bytes where the machine has them): what passes or fails must
// come from the compiled-in database alone.
class Zeitzonen : public ::testing::Test {
 protected:
  // Runs once before the suite's first test. The TZDIR it sets stays in the environment of the
  // whole test process.
  static void SetUpTestSuite() {
    // ctest runs each test in its own process, several at once: each gets its own folder.
    std::string muster =
        (std::filesystem::temp_directory_path() / "tavik-zeitzonen-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in muster's own buffer, which is why ordner_ is taken
    // from muster afterwards.
    ASSERT_NE(mkdtemp(muster.data()), nullptr);
    ordner_ = muster;
    std::filesystem::create_directories(ordner_ / "Mars");
    std::error_code fehler;
    std::filesystem::copy_file("/usr/share/zoneinfo/Europe/Zurich", ordner_ / "Mars" / "Base",
                               std::filesystem::copy_options::overwrite_existing, fehler);
    // Where the machine has no such file, a short file beginning "TZif2" is written instead.
    // Either way Mars/Base exists on disk but is absent from the compiled table.
    if (fehler) std::ofstream(ordner_ / "Mars" / "Base") << "TZif2";
    setenv("TZDIR", ordner_.c_str(), 1);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(ordner_); }
  static inline std::filesystem::path ordner_;
};

// Accepted names include link names and Etc forms. Rejected ones are the zone that exists only on
// disk, a wrong case, the empty name, "Local", a fixed-offset form, a relative path, a bare
// directory prefix and a non-zone file name. For each accepted name the stored name equals the
// requested one.
TEST_F(Zeitzonen, KnowsDatabaseNamesOnlyAndExactly) {
  struct Fall {
    const char* name;
    bool bekannt;
  };
  for (auto [name, bekannt] :
       {Fall{"Europe/Zurich", true}, Fall{"Europe/Vaduz", true},
        Fall{"America/Argentina/Buenos_Aires", true}, Fall{"UTC", true}, Fall{"Etc/GMT-14", true},
        Fall{"Mars/Base", false}, Fall{"europe/zurich", false}, Fall{"", false},
        Fall{"Local", false}, Fall{"localtime", false}, Fall{"Fixed/UTC+01:00:00", false},
        Fall{"../zoneinfo/Europe/Zurich", false}, Fall{"Europe/", false}, Fall{"zone.tab", false},
        Fall{"posix/Europe/Zurich", false}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(zeitzoneBekannt(name), bekannt);
    auto z = Zeitzone::laden(name);
    EXPECT_EQ(z.has_value(), bekannt);
    if (z) {
      EXPECT_EQ(z->name(), name);
    }
  }
  auto fehler = Zeitzone::laden("Mars/Base");
  ASSERT_FALSE(fehler);
  EXPECT_EQ(fehler.error().nachricht(), "unbekannte Zeitzone \"Mars/Base\"");
  // The 15-byte name contains an embedded NUL. It must not be cut at the NUL and accepted as
  // Europe/Zurich, and the message shows the byte escaped as \x00.
  EXPECT_EQ(Zeitzone::laden(std::string("Europe/Zurich\0x", 15)).error().nachricht(),
            "unbekannte Zeitzone \"Europe/Zurich\\x00x\"");
}

TEST_F(Zeitzonen, ConvertsToLocalTimeAcrossDaylightSaving) {
  // Zurich jumps from 01:59 CET (+3600) straight to 03:00 CEST (+7200) at 01:00 UTC. In Auckland,
  // 20:30 UTC plus 13 hours is 09:30 on the next day. The extra 999 ms are floored away, so the
  // seconds stay 0.
  auto zuerich = Zeitzone::laden("Europe/Zurich");
  ASSERT_TRUE(zuerich);
  // Summer time began on 2024-03-31 at 01:00 UTC.
  auto vorher = zuerich->ortszeit(utc(2024, 3, 31, 0, 59));
  EXPECT_EQ(vorher.stunde, 1);
  EXPECT_EQ(vorher.minute, 59);
  EXPECT_EQ(vorher.versatz, 3600);
  EXPECT_FALSE(vorher.sommerzeit);
  EXPECT_EQ(vorher.kuerzel, "CET");
  auto nachher = zuerich->ortszeit(utc(2024, 3, 31, 1, 0));
  EXPECT_EQ(nachher.stunde, 3);
  EXPECT_EQ(nachher.versatz, 7200);
  EXPECT_TRUE(nachher.sommerzeit);
  EXPECT_EQ(nachher.kuerzel, "CEST");

  // Across the date line: already the next day in Auckland.
  auto auckland = Zeitzone::laden("Pacific/Auckland");
  ASSERT_TRUE(auckland);
  auto a = auckland->ortszeit(utc(2024, 1, 15, 20, 30) + milliseconds(999));
  EXPECT_EQ(a.jahr, 2024);
  EXPECT_EQ(a.monat, 1);
  EXPECT_EQ(a.tag, 16);
  EXPECT_EQ(a.stunde, 9);
  EXPECT_EQ(a.sekunde, 0);
  EXPECT_EQ(auckland->formatieren("%Y-%m-%d %H:%M %Ez %Z", utc(2024, 1, 15, 20, 30)),
            "2024-01-16 09:30 +13:00 NZDT");
  EXPECT_EQ(Zeitzone().formatieren("%H:%M %Z", utc(2024, 1, 15, 20, 30)), "20:30 UTC");
}

TEST_F(Zeitzonen, TheLibraryNeverFallsBackToTheMachinesZones) {
  // Calls cctz directly: even its own loader refuses Mars/Base, which exists only under TZDIR,
  // while it still finds a compiled-in zone.
  cctz::time_zone zone;
  EXPECT_FALSE(cctz::load_time_zone("Mars/Base", &zone));
  EXPECT_TRUE(cctz::load_time_zone("Europe/Zurich", &zone));
}

TEST_F(Zeitzonen, LinkNamesReadTheirTargetsData) {
  // Vaduz is a link, and in July it shows +7200, the offset of the zone it points to.
  auto vaduz = Zeitzone::laden("Europe/Vaduz");
  ASSERT_TRUE(vaduz);
  EXPECT_EQ(vaduz->ortszeit(utc(2024, 7, 1, 12, 0)).versatz, 7200);
}

TEST_F(Zeitzonen, ListsTheWholeDatabaseSorted) {
  // binary_search relies on the sort order checked just before it.
  auto namen = zeitzonenNamen();
  EXPECT_GT(namen.size(), 400u);
  EXPECT_TRUE(std::is_sorted(namen.begin(), namen.end()));
  EXPECT_TRUE(std::binary_search(namen.begin(), namen.end(), "Asia/Kolkata"));
  EXPECT_FALSE(std::binary_search(namen.begin(), namen.end(), "Mars/Base"));
}

}  // namespace
}  // namespace tavik::basis
