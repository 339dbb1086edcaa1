/*
 * Tests normalization, ranking over the embedded bundles from Alle(), and the exact texts of the
 * tool answers. The ranking cases rely on the keywords, situations and titles in the embedded
 * declarations, so editing those can change the expected names. kKlein is a small fixed list used
 * for exact list texts.
 */
#include "buendel/suche.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik::buendel {
namespace {

// The bundle names of a selection in result order, for comparing rankings.
std::vector<std::string> namen(const Auswahl& a) {
  std::vector<std::string> aus;
  for (const auto& b : a.buendel) aus.push_back(b.Name);
  return aus;
}

// Covers umlauts, ß and capital ẞ, non-Latin lower-casing, an invalid byte turning into U+FFFD,
// and empty input.
TEST(Normal, LowersAndSpellsOutUmlauts) {
  struct Fall {
    std::string ein, aus;
  } faelle[] = {
      {"Läuft NICHT", "laeuft nicht"},
      {"ÄÖÜ äöü", "aeoeue aeoeue"},
      {"Straße STRASSE \u1E9E", "strasse strasse ss"},
      {"ΣΟΦΙΑ", "σοφια"},
      {"a\xffz", "a\uFFFDz"},
      {"", ""},
  };
  for (const auto& f : faelle) EXPECT_EQ(normal(f.ein), f.aus) << f.ein;
}

TEST(PassendZu, ScoresTheEmbeddedBundles) {
  struct Fall {
    const char* frage;
    bool passend;
    std::vector<std::string> namen;
  } faelle[] = {
      {"Das Deploy ist gescheitert", true, {"lifecycle"}},
      {"Läuft nicht", true, {"observability"}},
      // Words under four characters never count.
      {"app db neu", false, {}},
      {"", false, {}},
      {"   ", false, {}},
      // Equal scores come in name order.
      {"speicher", true, {"compute", "konto", "observability", "storage"}},
      // A word given twice counts twice.
      {"cron cron speicher", true, {"compute", "konto", "observability", "storage"}},
      {"speicher speicher platz uploads", true, {"storage", "konto", "compute", "observability"}},
      // Title and description count only when nothing matches through the explaining words.
      {"Belegung", true, {"konto"}},
      {"Belegung cron", true, {"compute"}},
      // The base bundle is never a match.
      {"skills status", false, {}},
  };
  // When nothing matches, the very same list must come back, in its original order.
  for (const auto& f : faelle) {
    Auswahl a = passendZu(Alle(), f.frage);
    EXPECT_EQ(a.passend, f.passend) << f.frage;
    if (f.passend)
      EXPECT_EQ(namen(a), f.namen) << f.frage;
    else
      EXPECT_EQ(a.buendel, Alle()) << f.frage;
  }
}

// Unsorted on purpose, with platform in the middle. This shows that the list text sorts by name
// and leaves out platform's situations.
const std::vector<Buendel> kKlein = {
    {.Name = "zwei",
     .Title = "Zweites",
     .Description = "Macht das Zweite.",
     .Keywords = {"beta"},
     .Tools = {"tavik_b"},
     .SuggestedFor = {"zweitens", "noch was"}},
    {.Name = "platform", .Title = "Basis", .Keywords = {"gamma"}, .SuggestedFor = {"alles"}},
    {.Name = "eins", .Keywords = {"alpha"}, .Tools = {"tavik_a"}},
};

// "beta" matches only zwei, through its keyword. In the last question, "was" is too short and
// "ganz" and "anderes" occur nowhere, so the text falls back to all bundles and quotes the
// question with escapes.
TEST(BuendellisteText, WritesHeaderEntriesAndHint) {
  EXPECT_EQ(buendellisteText(kKlein, ""),
            "Verfügbare Bündel:\n"
            "  eins\n"
            "  platform — Basis\n"
            "  zwei — Zweites  (nimm es bei: zweitens, noch was)\n"
            "    Macht das Zweite.\n"
            "\n`tavik_activate_skill` mit `name` schaltet eines dazu. Die Aktivierung gilt für "
            "diese Sitzung.");
  EXPECT_EQ(buendellisteText(kKlein, "beta"),
            "Passende Bündel:\n"
            "  zwei — Zweites  (nimm es bei: zweitens, noch was)\n"
            "    Macht das Zweite.\n"
            "\n`tavik_activate_skill` mit `name` schaltet eines dazu. Die Aktivierung gilt für "
            "diese Sitzung.");
  std::string keins = buendellisteText(kKlein, "was \"ganz\"\nanderes");
  EXPECT_TRUE(keins.starts_with(
      "Auf \"was \\\"ganz\\\"\\nanderes\" passt keines der Bündel — hier sind alle:\n  eins\n"))
      << keins;
}

// A question of about one megabyte with invalid bytes must still produce a ranked result headed by
// storage.
TEST(BuendellisteText, SurvivesAHugeQuestion) {
  std::string frage;
  while (frage.size() < (1u << 20)) frage += "Speicher\xff voll ";
  std::string text = buendellisteText(Alle(), frage);
  EXPECT_TRUE(text.starts_with("Passende Bündel:\n  storage")) << text.substr(0, 100);
}

// Covers the runbook line, which is left out once Runbook is empty, and the note added for a
// repeated activation.
TEST(AktiviertText, NamesToolsRunbookAndRepeatedActivation) {
  Buendel b{.Name = "network",
            .Tools = {"tavik_public_name", "tavik_access_mode"},
            .Runbook = "statische-website"};
  EXPECT_EQ(aktiviertText(b, true),
            "Bündel network ist aktiv: tavik_public_name, tavik_access_mode.\n"
            "\n`tavik_guide` mit `statische-website` erklärt, wie man es benutzt.\n");
  b.Runbook.clear();
  EXPECT_EQ(aktiviertText(b, false),
            "Bündel network ist aktiv: tavik_public_name, tavik_access_mode.\n"
            "\n(Es war schon aktiv — es hat sich nichts geändert.)\n");
}

// The second tool is in no embedded bundle, so the fallback text points to the list instead.
TEST(NichtAktivText, NamesTheCarryingBundleOrPointsToTheList) {
  EXPECT_EQ(nichtAktivText("tavik_verbindung", Alle()),
            "TVK_SKILL_NOT_ACTIVE: tavik_verbindung gehört zum Bündel konto, und das ist in dieser "
            "Sitzung nicht aktiv.\n\nRuf `tavik_activate_skill` mit `name: konto` auf, dann steht "
            "es zur Verfügung.");
  EXPECT_EQ(nichtAktivText("tavik_support_zugriffe", Alle()),
            "TVK_SKILL_NOT_ACTIVE: das Werkzeug tavik_support_zugriffe gehört zu einem Bündel, das "
            "in dieser Sitzung nicht aktiv ist. `tavik_list_skills` zeigt, welche es gibt.");
}

}  // namespace
}  // namespace tavik::buendel
