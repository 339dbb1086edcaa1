/*
 * Tests appAus and deckel. A table of cases covers the named app, the file's field and each error
 * message. Further tests cover a directory or FIFO named tavik.json, an empty folder meaning the
 * working folder, and paths holding a NUL byte. The last test pins how deckel counts lines at the
 * 30-line cap, including a final line break.
 */
#include "mcp/steuerung/app.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "basis/quote.h"

namespace tavik::mcp {
namespace {

namespace fs = std::filesystem;

// Each Ordner makes a fresh temporary folder and removes it with its contents on destruction.
// schreiben writes tavik.json byte for byte.
struct Ordner {
  fs::path pfad;
  Ordner() {
    // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array, not a
    // literal.
    char muster[] = "/tmp/tavik-app-XXXXXX";
    pfad = mkdtemp(muster);
  }
  ~Ordner() { fs::remove_all(pfad); }
  void schreiben(const std::string& inhalt) const {
    std::ofstream(pfad / "tavik.json", std::ios::binary) << inhalt;
  }
};

TEST(AppAus, NamedAppWinsAndTheProjectFileIsReadOtherwise) {
  const std::string keine =
      "keine App genannt und keine tavik.json in {} gefunden -- nenne die "
      "App oder lege eine tavik.json mit dem Feld `app` an";
  const std::string ohneFeld =
      "die tavik.json in {} hat kein Feld `app` -- ohne Kennung weiss "
      "Tavik nicht, welche App gemeint ist";
  const std::string keinJson = "die tavik.json in {} ist kein gültiges JSON: ";
  struct Fall {
    std::string name;
    std::optional<std::string> datei;  // nothing: no tavik.json
    std::string app;
    std::string ergebnis;  // the app, or the message with {} for the quoted folder
    bool ok;
  };
  // The key-case, null and array rows pin the behaviour of the JSON helpers as seen through
  // appAus. "APP" matches the field, null falls through to the missing-field message, and an array
  // is refused with its type word.
  const std::vector<Fall> faelle = {
      {"named app, no file", std::nullopt, "shop", "shop", true},
      {"named app beats the file", R"({"app":"andere"})", "shop", "shop", true},
      {"from the file", R"({"app":"hallo","processes":{}})", "", "hallo", true},
      {"key case ignored", R"({"APP":"hallo"})", "", "hallo", true},
      {"no file", std::nullopt, "", keine, false},
      {"empty app", R"({"app":""})", "", ohneFeld, false},
      {"no app key", R"({"name":"hallo"})", "", ohneFeld, false},
      {"null document", "null", "", ohneFeld, false},
      {"broken JSON", R"({"app":)", "", keinJson + "unexpected end of JSON input", false},
      {"app not a text", R"({"app":5})", "",
       keinJson + "json: cannot unmarshal number into field Config.app of type string", false},
      {"array", R"(["hallo"])", "",
       keinJson + "json: cannot unmarshal array into value of type Config", false},
  };
  for (const auto& f : faelle) {
    // A new folder per case keeps one case's tavik.json from reaching the next.
    Ordner o;
    if (f.datei) o.schreiben(*f.datei);
    auto r = appAus(f.app, o.pfad.string());
    std::string erwartet = f.ergebnis;
    // Only the first {} is replaced, with the folder quoted the way appAus quotes it.
    if (auto stelle = erwartet.find("{}"); stelle != std::string::npos) {
      erwartet.replace(stelle, 2, basis::quote(o.pfad.string()));
    }
    // ASSERT ends the test before *r could be read on a failed result.
    ASSERT_EQ(r.has_value(), f.ok) << f.name;
    EXPECT_EQ(f.ok ? *r : r.error().nachricht(), erwartet) << f.name;
  }
}

TEST(AppAus, OnlyARegularFileCountsAndAnEmptyFolderMeansTheWorkingFolder) {
  Ordner verzeichnis;
  // A directory named tavik.json is not a regular file and must read as no file at all.
  fs::create_directory(verzeichnis.pfad / "tavik.json");
  auto r = appAus("", verzeichnis.pfad.string());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().nachricht().starts_with("keine App genannt")) << r.error().nachricht();

  // A FIFO would block a plain read forever.
  Ordner fifo;
  // mkfifo returns 0 on success. The test then passes only if appAus returns instead of waiting on
  // the FIFO.
  ASSERT_EQ(mkfifo((fifo.pfad / "tavik.json").c_str(), 0600), 0);
  r = appAus("", fifo.pfad.string());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().nachricht().starts_with("keine App genannt")) << r.error().nachricht();

  Ordner hier;
  hier.schreiben(R"({"app":"hier"})");
  const fs::path vorher = fs::current_path();
  fs::current_path(hier.pfad);
  r = appAus("", "");
  // The working folder is restored before any ASSERT, because an early return would leave later
  // tests in the temporary folder.
  fs::current_path(vorher);
  ASSERT_TRUE(r.has_value()) << r.error().nachricht();
  EXPECT_EQ(*r, "hier");

  // With an empty folder, the message quotes the empty string as given, not ".".
  fs::current_path(verzeichnis.pfad);
  r = appAus("", "");
  fs::current_path(vorher);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().nachricht(),
            "keine App genannt und keine tavik.json in \"\" gefunden -- nenne die App oder lege "
            "eine tavik.json mit dem Feld `app` an");
}

TEST(AppAus, APathWithANulByteNamesNoFolder) {
  // Cut at the NUL, these paths would open /etc/passwd and a file not named tavik.json.
  Ordner o;
  std::ofstream(o.pfad / "x.json", std::ios::binary) << R"({"app":"fremd"})";
  for (const std::string& pfad :
       {std::string("/etc/passwd\0", 12), (o.pfad / "x.json").string() + std::string(1, '\0')}) {
    auto r = appAus("", pfad);
    ASSERT_FALSE(r.has_value()) << *r;
    EXPECT_EQ(r.error().nachricht(),
              "keine App genannt und keine tavik.json in " + basis::quote(pfad) +
                  " gefunden -- nenne die App oder lege eine tavik.json mit dem Feld `app` an");
    // The quoted path shows the NUL escaped as \x00, so the message reveals the cut.
    EXPECT_NE(r.error().nachricht().find("\\x00"), std::string::npos);
  }
}

// Gives "1\n2\n…\nn" without a final line break; zeilen(0) is the empty string.
std::string zeilen(int n) {
  std::string text;
  for (int i = 1; i <= n; ++i) text += (i > 1 ? "\n" : "") + std::to_string(i);
  return text;
}

TEST(Deckel, CapsAtThirtyLinesCountingAFinalLineBreak) {
  // The empty text is one empty line and comes back unchanged.
  EXPECT_EQ(deckel(""), "");
  EXPECT_EQ(deckel(zeilen(30)), zeilen(30));
  EXPECT_EQ(deckel(zeilen(31)), zeilen(29) + "\n… 2 weitere Zeilen weggelassen.");
  EXPECT_EQ(deckel(zeilen(40)), zeilen(29) + "\n… 11 weitere Zeilen weggelassen.");
  // 30 lines and a final line break are 31 pieces.
  EXPECT_EQ(deckel(zeilen(30) + "\n"), zeilen(29) + "\n… 2 weitere Zeilen weggelassen.");
  // Twenty-nine lines and a final break make 30 pieces, which stays within the cap.
  EXPECT_EQ(deckel(zeilen(29) + "\n"), zeilen(29) + "\n");
}

}  // namespace
}  // namespace tavik::mcp
