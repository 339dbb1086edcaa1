/*
 * Tests the pure helpers of following: the phase table, the waiting detail, `seitText` rounding
 * and the closing texts. The polling loop itself is not exercised here. Each table case carries
 * its own status or duration as the failure message.
 */
#include "mcp/werkzeuge/deploy_begleiten.h"

#include <gtest/gtest.h>

namespace tavik::mcp {
namespace {

// Covers "active" without processes staying at 5, one unready process keeping 5, and exact,
// case-sensitive matching: "Active", "queued" and "failed" give nothing.
TEST(PhaseFuer, TableOfStatesAndReadiness) {
  struct Fall {
    std::string status;
    std::vector<ProzessStand> prozesse;
    std::optional<std::string> text;
  } faelle[] = {
      {"building", {}, "1/6 Bündel angenommen, Abbild wird gebaut"},
      {"built", {}, "2/6 Abbild gebaut"},
      {"migrating", {}, "3/6 Migration"},
      {"smoking", {}, "4/6 Probelauf"},
      {"active", {}, "5/6 umgeschaltet, Prozesse werden bereit"},
      {"active",
       {{"web", true, ""}, {"worker", false, ""}},
       "5/6 umgeschaltet, Prozesse werden bereit"},
      {"active", {{"web", true, ""}}, "6/6 läuft"},
      {"queued", {}, std::nullopt},
      {"failed", {}, std::nullopt},
      {"Active", {}, std::nullopt},
  };
  for (const Fall& f : faelle) {
    StandAussen s;
    s.Status = f.status;
    s.Prozesse = f.prozesse;
    auto p = phaseFuer(s);
    EXPECT_EQ(p ? std::optional<std::string>(p->text) : std::nullopt, f.text) << f.status;
  }
}

TEST(WarteDetail, WaitingProcessesByNameWithTheirReason) {
  // Ready "web" is left out whatever its reason. The rest sort to cron, db, worker; "Punkt.."
  // loses one dot only, and "db" without a reason shows its name alone.
  EXPECT_EQ(warteDetail({{"web", true, "egal"},
                         {"worker", false, "wartet auf db."},
                         {"db", false, ""},
                         {"cron", false, "Punkt.."}}),
            "cron: Punkt. \u00b7 db \u00b7 worker: wartet auf db");
  EXPECT_EQ(warteDetail({{"web", true, ""}}), "");
}

// 59,499 ms rounds down to 59 s and 59,500 ms rounds up to a whole minute; 120,200 ms rounds to
// 120 s, which prints "seit 2 min".
TEST(SeitText, WholeSecondsRoundedThenMinutes) {
  using std::chrono::milliseconds;
  struct Fall {
    milliseconds dauer;
    std::string text;
  } faelle[] = {
      {milliseconds(0), "seit 0 s"},
      {milliseconds(40'000), "seit 40 s"},
      {milliseconds(59'499), "seit 59 s"},
      {milliseconds(59'500), "seit 1 min"},
      {milliseconds(80'000), "seit 1 min 20 s"},
      {milliseconds(120'200), "seit 2 min"},
      {milliseconds(599'000), "seit 9 min 59 s"},
  };
  for (const Fall& f : faelle) EXPECT_EQ(seitText(f.dauer), f.text) << f.dauer.count();
}

TEST(Ausgangstexte, NamesAreQuotedAndOptionalPartsLeftOut) {
  StandAussen s;
  // The app name's quote and newline come out escaped inside the quotes.
  EXPECT_EQ(erfolgstext(3, "a\"b\n", s), "Release r3 von \"a\\\"b\\n\" läuft.\n");
  EXPECT_EQ(abbruchtext(3, "x", "", ""),
            "Release r3 von \"x\" läuft noch.\n\nDer Deploy läuft im Cluster weiter. "
            "`tavik_status` sagt, wie es ausgegangen ist.");
  s.Fehler = "kaputt";
  // Only the first 45 characters are compared, up to the backtick that opens the `tavik_fix` line.
  EXPECT_EQ(fehlschlagtext(3, "x", s).substr(0, 45),
            "Release r3 von \"x\" ist gescheitert.\nkaputt\n\n`");
}

}  // namespace
}  // namespace tavik::mcp
