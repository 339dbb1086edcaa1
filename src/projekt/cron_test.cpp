/*
 * Checks cronLesen against expressions the scheduler accepts and refuses. Masks are compared bit
 * by bit and refusals by their exact German text.
 */
#include "projekt/cron.h"

#include <gtest/gtest.h>

namespace tavik::projekt {
namespace {

// Sets bit w for each listed value, the same layout as CronPlan's fields.
uint64_t bits(std::initializer_list<int> werte) {
  uint64_t b = 0;
  for (int w : werte) b |= uint64_t{1} << w;
  return b;
}

TEST(Cron, ReadsFieldsRangesStepsListsAndNames) {
  // One bad element anywhere refuses the whole expression.
  auto p = cronLesen("*/15 9-17/4 1,15,L31 * *");
  EXPECT_FALSE(p);  // L is no number
  p = cronLesen("*/15 9-17/4 1,15,31 jan-MAR,Dec mon-FRI");
  ASSERT_TRUE(p) << p.error().nachricht();
  EXPECT_EQ(p->minuten, bits({0, 15, 30, 45}));
  EXPECT_EQ(p->stunden, bits({9, 13, 17}));
  EXPECT_EQ(p->tage, bits({1, 15, 31}));
  EXPECT_EQ(p->monate, bits({1, 2, 3, 12}));
  EXPECT_EQ(p->wochentage, bits({1, 2, 3, 4, 5}));
  EXPECT_EQ(p->zeitzone, "");

  // A single value with a step runs to the end of the field; ? is *.
  p = cronLesen("50/5 ? ? ? SUN");
  ASSERT_TRUE(p);
  // 50/5 runs to the end of the field: 50, then 55, and 60 would pass 59.
  EXPECT_EQ(p->minuten, bits({50, 55}));
  // ? sets all 24 hour bits, 0 through 23.
  EXPECT_EQ(p->stunden, (uint32_t{1} << 24) - 1);
  EXPECT_EQ(p->wochentage, bits({0}));
}

TEST(Cron, AcceptsWhatTheSchedulerAccepts) {
  // "*-7" passes because text after * and a hyphen is ignored. "+5 03" passes because a sign and a
  // leading zero are allowed, and a step of INT64_MAX passes because the loop stops before adding
  // it.
  for (std::string_view gut : {"0 3 * * *", "CRON_TZ=Europe/Berlin 0 3 * * *", "TZ=UTC   0 3 * * *",
                               "  0 3 * * *  ", "0\t3\u00a0* * *", "+5 03 * * *", "*-7 * * * *",
                               "0 0 31 12 6", "0 3/9223372036854775807 * * *"}) {
    auto p = cronLesen(gut);
    EXPECT_TRUE(p) << gut << ": " << (p ? "" : p.error().nachricht());
  }
  // The zone text is kept as written.
  EXPECT_EQ(cronLesen("CRON_TZ=Europe/Berlin 0 3 * * *")->zeitzone, "Europe/Berlin");
}

TEST(Cron, RefusesWithAGermanReason) {
  struct Fall {
    const char* ausdruck;
    const char* grund;
  };
  // "-5" splits at the hyphen into an empty start, and the twenty nines exceed 64 bits, so both
  // fail as not a number.
  for (auto [ausdruck, grund] : {
           Fall{"@daily",
                "benannte Zeitplaene wie \"@daily\" gibt es nicht -- schreib die 5 "
                "Felder aus, etwa 0 3 * * *"},
           {"TZ=UTC @hourly",
            "benannte Zeitplaene wie \"@hourly\" gibt es nicht -- schreib die "
            "5 Felder aus, etwa 0 3 * * *"},
           {"0 0 3 * * *",
            "erwartet werden 5 Felder (Minute Stunde Tag Monat Wochentag), gefunden 6"},
           {"0 3 * *", "erwartet werden 5 Felder (Minute Stunde Tag Monat Wochentag), gefunden 4"},
           {"TZ=Mars/Base 0 3 * * *", "die Zeitzone \"Mars/Base\" ist unbekannt"},
           {"CRON_TZ= 0 3 * * *", "die Zeitzone \"\" ist unbekannt"},
           {"TZ=Europe/Zurich",
            "nach \"TZ=Europe/Zurich\" fehlen ein Leerzeichen und die 5 Felder"},
           {"60 * * * *", "Minute \"60\": 60 liegt ueber dem groessten Wert 59"},
           {"* 24 * * *", "Stunde \"24\": 24 liegt ueber dem groessten Wert 23"},
           {"* * 0 * *", "Tag \"0\": 0 liegt unter dem kleinsten Wert 1"},
           {"* * * 13 *", "Monat \"13\": 13 liegt ueber dem groessten Wert 12"},
           {"* * * * 7", "Wochentag \"7\": 7 liegt ueber dem groessten Wert 6"},
           {"* * * * Sunday", "Wochentag \"Sunday\": \"Sunday\" ist keine Zahl und kein Name"},
           {"* 5-2 * * *", "Stunde \"5-2\": der Bereich beginnt bei 5 nach seinem Ende 2"},
           {"*/0 * * * *", "Minute \"*/0\": die Schrittweite muss groesser als 0 sein"},
           {"*/-5 * * * *", "Minute \"*/-5\": negative Zahl -5 ist nicht erlaubt"},
           {"1/2/3 * * * *", "Minute \"1/2/3\": zu viele Schraegstriche"},
           {"1-2-3 * * * *", "Minute \"1-2-3\": zu viele Bindestriche"},
           {"1,,2 * * * *", "Minute \"1,,2\": \"\" ist keine Zahl"},
           {"-5 * * * *", "Minute \"-5\": \"\" ist keine Zahl"},
           {"99999999999999999999 * * * *",
            "Minute \"99999999999999999999\": \"99999999999999999999\" ist keine Zahl"},
       }) {
    auto p = cronLesen(ausdruck);
    // ASSERT ends the case before error() would be read from a success.
    ASSERT_FALSE(p) << ausdruck;
    EXPECT_EQ(p.error().nachricht(), grund) << ausdruck;
  }
}

}  // namespace
}  // namespace tavik::projekt
