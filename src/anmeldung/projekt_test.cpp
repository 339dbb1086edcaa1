/*
 * Checks the project lookup and the name cleaning with table-driven cases. The name tests compare
 * GeraetVorschlag, angaben and sauber with exact expected texts, including invisible, control and
 * non-ASCII characters and overlong input. The path tests build folders, markers and links under
 * the fixture's root with std::filesystem. They then call ProjektFuer with the fixture's home
 * folder and compare the key and the name, or the full error message.
 */
#include "anmeldung/projekt.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "anmeldung/testhilfe.h"

namespace tavik::anmeldung {
namespace {

namespace fs = std::filesystem;

// Device names and the digit budget of the three names of a login, in one table each.
TEST(Geraetename, ProposalCarriesClientHostAndAtMostThreeDigits) {
  struct Fall {
    std::string client, rechner, aus;
  } faelle[] = {
      {"claude-code", "laptop", "Claude Code \u00B7 laptop"},
      {"claude-code", "", "Claude Code"},
      {"claude-ai", "777", "Claude Desktop \u00B7 777"},
      {"Zed", "a\u200Bb\ttab", "Zed \u00B7 abtab"},
      {"Visual Studio Code - Insiders", "box", "VS Code \u00B7 box"},
      {"V\u0130SUAL STUDIO CODE", "box", "VS Code \u00B7 box"},
      {"local-agent-mode-1a2b", "box", "Claude Desktop \u00B7 box"},
      // An unknown client: the four-digit run goes, the last digit stays, so two are left.
      {"agent-2024-beta-7", "host-123", "agent--beta-7 \u00B7 host"},
      {"agent-2024-beta-7", "pc42", "agent--beta-7 \u00B7 pc42"},
      {"", "LAPTOP-1234", "Agent \u00B7 LAPTOP"},
      {"\u202E\u200B", "", "Agent"},
      {"\u202Eevil", "h", "evil \u00B7 h"},
      {"Codex1234", "\u00B2\u00BD", "Codex \u00B7 \u00B2\u00BD"},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(GeraetVorschlag(f.client, f.rechner), f.aus) << f.client << " / " << f.rechner;
  }
  // A 10000-character host is cut to 80 - 6 - 3 = 71 characters after "Cursor" and the separator.
  std::string lang = GeraetVorschlag("cursor-vscode", std::string(10000, 'x'));
  EXPECT_EQ(lang, "Cursor \u00B7 " + std::string(71, 'x'));
  // An unknown client is cut to 40 characters before the host is added.
  EXPECT_EQ(GeraetVorschlag(std::string(10000, 'y'), "h"), std::string(40, 'y') + " \u00B7 h");
}

TEST(Geraetename, LoginNamesShareTheirDigitsDeviceFirstThenClientThenProject) {
  // Each case holds the three raw names and the Angaben they should clean to.
  struct Fall {
    std::string geraet, projekt, client;
    Angaben aus;
  } faelle[] = {
      {"Claude Code \u00B7 laptop-12",
       "projekt-2024",
       "claude-code",
       {"Claude Code \u00B7 laptop-12", "projekt", "claude-code"}},
      {"", "", "", {"Agent", "Projekt", ""}},
      {"pc", "app 1", "client-99", {"pc", "app 1", "client-99"}},
      {"pc", "app 12", "client-99", {"pc", "app", "client-99"}},
      {"pc123", "app 1", "client-9", {"pc123", "app", "client"}},
      {"\x01\u200B", " \t ", "\u00AD", {"Agent", "Projekt", ""}},
  };
  for (const auto& f : faelle) {
    Angaben a = angaben(f.geraet, f.projekt, f.client);
    EXPECT_EQ(a.geraet, f.aus.geraet) << f.geraet;
    EXPECT_EQ(a.projekt, f.aus.projekt) << f.projekt;
    EXPECT_EQ(a.client, f.aus.client) << f.client;
  }
}

TEST(Geraetename, SauberDropsControlsTrimsAndCutsByCharacters) {
  // The literals are split so that "\x01" does not take the following "b" into its hex escape.
  // \x01, \x7f and the C1 control U+0085 are dropped, and the spaces are trimmed.
  EXPECT_EQ(sauber("  a\x01"
                   "b\x7f\u0085"
                   "c  ",
                   80),
            "abc");
  // The text is trimmed to "ab cd", cut to "ab ", then trimmed again to "ab".
  EXPECT_EQ(sauber(" ab cd", 3), "ab");
  // The cut counts characters, not bytes: two of the four two-byte letters stay.
  EXPECT_EQ(sauber("\u00E4\u00F6\u00FC\u00DF", 2), "\u00E4\u00F6");
  // An invalid byte becomes U+FFFD.
  EXPECT_EQ(sauber("a\xff", 5), "a\uFFFD");
  EXPECT_EQ(sauber("abc", 0), "");
}

TEST(Geraetename, HostNameIsAskedOnceAndLosesLocal) {
  std::string n = Rechnername();
  EXPECT_FALSE(n.ends_with(".local"));
  // The second call must return the value cached by the first.
  EXPECT_EQ(Rechnername(), n);
}

TEST(Pfade, UnterhalbMeansStrictlyBelow) {
  struct Fall {
    std::string pfad, basis;
    bool ja;
  } faelle[] = {{"/a/b", "/a", true},   {"/a", "/a", false}, {"/ab", "/a", false},
                {"/a/..x", "/a", true}, {"/x", "/", true},   {"/", "/", false},
                {"/a", "/a/b", false},  {"/a/b", "", false}};
  // "/a/..x" is below "/a" because "..x" is a plain name. An empty base has nothing below it.
  for (const auto& f : faelle)
    EXPECT_EQ(unterhalb(f.pfad, f.basis), f.ja) << f.pfad << " " << f.basis;
}

class Projektbindung : public test::Umgebung {
 protected:
  // Creates the folder with all its parents and returns its full path.
  std::string ordner(const std::string& rel) {
    fs::create_directories(wurzel_ + "/" + rel);
    return wurzel_ + "/" + rel;
  }
  // Writes "{}" to the file, which is enough for a marker that only has to exist.
  void marke(const std::string& rel) { schreibe(wurzel_ + "/" + rel, "{}"); }
};

TEST_F(Projektbindung, MarkersUpToTheHomeFolderDecideTheProject) {
  ordner("heim/a/b/c");
  ordner("heim/p/q/r");
  marke("heim/p/tavik.json");
  ordner("heim/p/q/.git");
  // A plain file inside r, to check that a file path stands for its folder.
  marke("heim/p/q/r/datei.txt");
  // A link in the home folder that resolves to heim/p/q/r.
  fs::create_directory_symlink(wurzel_ + "/heim/p/q/r", heim_ + "/verweis");
  ordner("aussen/x");
  // A .git beside x, outside the home folder, which must not be found from x.
  ordner("aussen/.git");
  // The home folder's own marker, which is never looked at.
  ordner("heim/.git");
  ordner("heim/mit#raute");
  struct Fall {
    std::string pfad, schluessel, name;
  } faelle[] = {
      {heim_ + "/a/b/c", heim_ + "/a/b/c", "c"},
      // tavik.json two levels up wins over .git one level up.
      {heim_ + "/p/q/r", heim_ + "/p", "p"},
      {heim_ + "/p/q/r/datei.txt", heim_ + "/p", "p"},
      {heim_ + "/verweis", heim_ + "/p", "p"},
      {heim_ + "/p/q/r/../../q/./r/", heim_ + "/p", "p"},
      // Outside the home folder only the folder itself is looked at.
      {wurzel_ + "/aussen/x", wurzel_ + "/aussen/x", "x"},
      // The home folder's own .git does not make everything below it one project.
      {heim_ + "/a", heim_ + "/a", "a"},
      {heim_ + "/mit#raute", heim_ + "/mit#raute", "mit#raute"},
      {heim_, "ohne-projekt", "ohne Projekt"},
      {heim_ + "/.", "ohne-projekt", "ohne Projekt"},
      {"/", "ohne-projekt", "ohne Projekt"},
  };
  for (const auto& f : faelle) {
    auto p = ProjektFuer(f.pfad, heim_);
    // Stops at the first failing case, printing its path and the error message.
    ASSERT_TRUE(p) << f.pfad << ": " << p.error().nachricht();
    EXPECT_EQ(p->Schluessel, f.schluessel) << f.pfad;
    EXPECT_EQ(p->Name, f.name) << f.pfad;
  }
}

TEST_F(Projektbindung, HomeGivenThroughALinkOrMissingChangesTheBound) {
  ordner("heim/p/q");
  marke("heim/p/tavik.json");
  fs::create_directory_symlink(heim_, wurzel_ + "/heimlink");
  // The home given through a link is resolved before comparing, so the walk still reaches p.
  auto p = ProjektFuer(heim_ + "/p/q", wurzel_ + "/heimlink");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Schluessel, heim_ + "/p");
  // Without a home there is no bound, so only p/q itself is checked.
  auto ohne = ProjektFuer(heim_ + "/p/q", "");
  ASSERT_TRUE(ohne);
  EXPECT_EQ(ohne->Schluessel, heim_ + "/p/q");
  // With no home to compare against, the home folder is an ordinary folder.
  auto heimOhneHeim = ProjektFuer(heim_, "");
  ASSERT_TRUE(heimOhneHeim);
  EXPECT_EQ(heimOhneHeim->Schluessel, heim_);
}

TEST_F(Projektbindung, EmptyPathMeansTheWorkingFolder) {
  std::string r = ordner("heim/w/r");
  marke("heim/w/tavik.json");
  auto vorher = fs::current_path();
  // The working folder is changed for the whole process. It is restored before any ASSERT can
  // return early.
  fs::current_path(r);
  auto p = ProjektFuer("", heim_);
  // ".." is resolved against r, giving heim/w, which holds the marker.
  auto rel = ProjektFuer("..", heim_);
  fs::current_path(vorher);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Schluessel, heim_ + "/w");
  ASSERT_TRUE(rel);
  EXPECT_EQ(rel->Schluessel, heim_ + "/w");
}

TEST_F(Projektbindung, MissingOrLoopingPathsFailToDetermineTheProject) {
  // Two links that point at each other, so realpath reports a loop.
  fs::create_symlink(wurzel_ + "/b", wurzel_ + "/a");
  fs::create_symlink(wurzel_ + "/a", wurzel_ + "/b");
  struct Fall {
    std::string pfad, text;
  } faelle[] = {
      {heim_ + "/gibt-es-nicht",
       "Projekt bestimmen: " + heim_ + "/gibt-es-nicht: no such file or directory"},
      {wurzel_ + "/a", "Projekt bestimmen: " + wurzel_ + "/a: too many levels of symbolic links"},
      // Cut at the NUL, this path would bind the existing folder p and its connection.
      {ordner("p") + std::string("\0/q", 3),
       "Projekt bestimmen: der Pfad enthält ein NUL-Zeichen und benennt keine Datei"},
  };
  for (const auto& f : faelle) {
    auto p = ProjektFuer(f.pfad, heim_);
    // Each failure must carry the exact message, prefix included.
    ASSERT_FALSE(p) << f.pfad;
    EXPECT_EQ(p.error().nachricht(), f.text);
  }
  // The missing path cannot be resolved, so it is only cleaned lexically and "x/.." folds away.
  EXPECT_EQ(echterPfad(heim_ + "/x/../gibt-es-nicht"), heim_ + "/gibt-es-nicht");
  // An empty path stays empty instead of becoming the working folder.
  EXPECT_EQ(echterPfad(""), "");
}

}  // namespace
}  // namespace tavik::anmeldung
