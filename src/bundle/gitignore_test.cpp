/*
 * Checks the ignore matcher against git's rules in four ways. A table of one-file cases runs
 * through musterAusDatei and Regeln. A real tree checks a deeper file that is found after a
 * shallower one, and wildmatch is given patterns on which an exponential search could not finish.
 * Random trees are judged both by gitignoreMuster and by the git command. GitVergleich writes each
 * tree and its ignore files, gitSagt runs one git query over all trees of a shared repository, and
 * each tree's packed archive must hold exactly the files git lists as untracked and not excluded.
 */
#include "bundle/gitignore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <set>

#include "bundle/internal/wildmatch.h"
#include "bundle/packen.h"
#include "bundle/sperre.h"
#include "bundle/test_hilfe.h"

namespace tavik::bundle {
namespace {

using test::TempOrdner;

// Builds rules from one file's text with the given domain and asks about a single path.
bool ignoriert(std::string_view datei, std::string_view bereich, std::string_view pfad,
               bool ordner) {
  return Regeln(musterAusDatei(datei, bereich)).ignoriert(pfad, ordner);
}

TEST(Gitignore, PatternRulesOfGit) {
  struct Fall {
    std::string_view datei, bereich, pfad;
    bool ordner, erwartet;
  };
  // Each case is a file text, its domain, a path and whether that path is a folder, with the
  // expected answer.
  const Fall faelle[] = {
      // A name without "/" matches at any depth below its domain, and only there.
      {"*.log", "", "a/b/x.log", false, true},
      {"*.log", "sub", "sub/x.log", false, true},
      {"*.log", "sub", "subx/x.log", false, false},
      {"*.log", "sub", "x.log", false, false},
      // A "/" anchors to the domain; "*" and "?" stay within one component.
      {"/x.log", "", "a/x.log", false, false},
      {"a/*.c", "", "a/b/x.c", false, false},
      {"a/?.c", "", "a/x.c", false, true},
      {"doc/frotz", "", "doc/frotz", true, true},
      {"frotz/", "", "a/frotz", true, true},
      {"frotz/", "", "a/frotz", false, false},
      // "**" crosses components only between slashes.
      {"**/foo", "", "x/y/foo", false, true},
      {"**/foo", "", "foo", false, true},
      {"a/**/b", "", "a/b", false, true},
      {"a/**/b", "", "a/x/y/b", false, true},
      {"a/**", "", "a", true, false},
      {"a/**", "", "a/x/y", false, true},
      {"a**b/c", "", "axyb/c", false, true},
      {"a**b/c", "", "ax/yb/c", false, false},
      // Negation: the last matching line decides.
      {"*.log\n!keep.log", "", "keep.log", false, false},
      {"!keep.log\n*.log", "", "keep.log", false, true},
      // Trailing blanks are dropped unless escaped; leading blanks count.
      {"x \n", "", "x", false, true},
      {"x\\ \n", "", "x ", false, true},
      {"x\\ \n", "", "x", false, false},
      {" x", "", "x", false, false},
      // Escapes, comments and classes.
      {"\\#h\n#x", "", "#h", false, true},
      {"#x", "", "#x", false, false},
      {"\\!n", "", "!n", false, true},
      {"[a-c].txt", "", "b.txt", false, true},
      {"[!a-c].txt", "", "b.txt", false, false},
      {"[[:digit:]]x", "", "7x", false, true},
      {"[[:nonsense:]]x", "", "7x", false, false},
      {"[]a]", "", "]", false, true},
      // Line ends: CRLF files and a byte order mark.
      {"*.tmp\r\n", "", "a.tmp", false, true},
      {"\xEF\xBB\xBFroot.txt", "", "root.txt", false, true},
  };
  // The message names the case, since the loop alone would not show which row failed.
  for (const auto& f : faelle) {
    EXPECT_EQ(ignoriert(f.datei, f.bereich, f.pfad, f.ordner), f.erwartet)
        << "muster " << f.datei << " bereich " << f.bereich << " pfad " << f.pfad;
  }
}

TEST(Gitignore, DeeperFileWinsEvenWhenItsFolderIsWalkedFirst) {
  // ".config" sorts before ".gitignore", so its file is found first in walk order; git still
  // lets the deeper file decide.
  TempOrdner t;
  // After sorting by depth, the top "*.log" comes first, then the files of ".config" and "z", then
  // "z/y". So ".config/keep.log" is decided by "!keep.log", and "z/y/x.log" by the "*.log" of
  // "z/y" rather than the "!*.log" of "z".
  t.datei(".gitignore", "*.log\n");
  t.datei(".config/.gitignore", "!keep.log\n");
  t.datei(".config/keep.log");
  t.datei(".config/other.log");
  t.datei("z/.gitignore", "!*.log\n");
  t.datei("z/y/.gitignore", "*.log\n");
  t.datei("z/y/x.log");
  t.datei("z/w.log");
  auto r = gitignoreMuster(t.str());
  ASSERT_TRUE(r.has_value()) << r.error().nachricht();
  EXPECT_FALSE(r->ignoriert(".config/keep.log", false));
  EXPECT_TRUE(r->ignoriert(".config/other.log", false));
  EXPECT_FALSE(r->ignoriert("z/w.log", false));
  EXPECT_TRUE(r->ignoriert("z/y/x.log", false));
}

TEST(Gitignore, PathologicalPatternsStayFast) {
  const std::string tief = [] {
    std::string s;
    for (int i = 0; i < 5000; ++i) s += "**/";
    return s + "z";
  }();
  // 3000 "*a" pieces and then "*b", tried against 300 "a" bytes with no "b", so every split fails.
  const std::string sterne = [] {
    std::string s;
    for (int i = 0; i < 3000; ++i) s += "*a";
    return s + "*b";
  }();
  // Two components of 200 "a" bytes each, below "a".
  const std::string pfad = "a/" + std::string(200, 'a') + "/" + std::string(200, 'a');
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(internal::wildmatch(internal::sternsternZusammenfassen(tief), "x/y/z", true));
  EXPECT_FALSE(internal::wildmatch(internal::sternsternZusammenfassen(tief), pfad, true));
  EXPECT_FALSE(internal::wildmatch(sterne, std::string(300, 'a'), false));
  EXPECT_FALSE(internal::wildmatch("**/a*a*a*a*a*a*a*a*a*a*b/**", pfad, true));
  // Not a speed target: an exponential search would not end within the test's life.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// Random trees with random ignore files, judged by the matcher and by git itself.
class GitVergleich {
 public:
  // The seed alone fixes the tree, so a failing tree number can be rebuilt.
  explicit GitVergleich(unsigned saat) : zufall_(saat) {}

  // Ignore files are added to about one folder in three once the whole tree exists. They also join
  // the compared paths, since git may ignore them as well.
  void baum(const test::fs::path& wurzel) {
    wurzel_ = wurzel;
    test::fs::create_directories(wurzel);
    ordner("", 0);
    for (const auto& o : ordnerListe_) {
      if (zahl(3) == 0) {
        std::string rel = o.empty() ? ".gitignore" : o + "/.gitignore";
        datei(rel, gitignore());
        pfade_.emplace_back(rel, false);
      }
    }
  }
  const std::vector<std::pair<std::string, bool>>& pfade() const { return pfade_; }

 private:
  // A uniform number from 0 to n-1.
  int zahl(int n) { return std::uniform_int_distribution<int>(0, n - 1)(zufall_); }
  template <class T>
  const T& eins(const std::vector<T>& v) {
    return v[static_cast<size_t>(zahl(static_cast<int>(v.size())))];
  }

  // Binary mode, so "\r\n" line ends reach the file unchanged.
  void datei(const std::string& rel, std::string_view inhalt = "x") const {
    std::ofstream(wurzel_ / rel, std::ios::binary) << inhalt;
  }

  // Draws two to five names and skips repeats, so a folder may get fewer children. Below depth 3
  // each name becomes a folder with a chance of one in three. The first name is always new, so no
  // folder is left empty.
  void ordner(const std::string& rel, int tiefe) {
    ordnerListe_.push_back(rel);
    int n = 2 + zahl(4);
    std::set<std::string> genommen;
    for (int i = 0; i < n; ++i) {
      std::string name = eins(kNamen);
      if (!genommen.insert(name).second) continue;
      std::string kind = rel.empty() ? name : rel + "/" + name;
      if (tiefe < 3 && zahl(3) == 0) {
        test::fs::create_directory(wurzel_ / kind);
        pfade_.emplace_back(kind, true);
        ordner(kind, tiefe + 1);
      } else {
        datei(kind);
        pfade_.emplace_back(kind, false);
      }
    }
  }

  // Half the segments are names that occur in the tree; the other half are pattern pieces with
  // wildcards, classes, escapes and blanks.
  std::string segment() {
    static const std::vector<std::string> kTeile = {
        "*",     "?",    "**",    "*.log",       "a*",     "*b",
        "[a-c]", "[!a]", "[^b]*", "\\*",         "x y\\ ", "[[:alpha:]]*",
        "?.txt", "A",    "d.log", "\\#h",        "\\!n",   "e f",
        "c.txt", "b",    "a",     "[[:upper:]]", "*[.]*",  "\\[ab]"};
    return zahl(2) == 0 ? eins(kNamen) : eins(kTeile);
  }

  // One to five lines: one in twelve is a comment, one in twelve is blank, and the rest are
  // patterns of one to three segments. Each pattern has a one-in-four chance each of a leading
  // "!", a leading "/" and a trailing "/". One in six gets two trailing blanks, and one in eight
  // ends with CRLF.
  std::string gitignore() {
    std::string text;
    int zeilen = 1 + zahl(5);
    for (int i = 0; i < zeilen; ++i) {
      switch (zahl(12)) {
        case 0:
          text += "# kommentar\n";
          continue;
        case 1:
          text += "\n";
          continue;
        default:
          break;
      }
      std::string m;
      if (zahl(4) == 0) m += "!";
      if (zahl(4) == 0) m += "/";
      int teile = 1 + zahl(3);
      for (int k = 0; k < teile; ++k) {
        if (k > 0) m += "/";
        m += segment();
      }
      if (zahl(4) == 0) m += "/";
      if (zahl(6) == 0) m += "  ";
      text += m + (zahl(8) == 0 ? "\r\n" : "\n");
    }
    return text;
  }

  // Names that the packer treats like any other name, with the characters patterns care about.
  static inline const std::vector<std::string> kNamen = {
      "a", "b", "c.txt", "d.log", "e f", "x y ", "[ab]", "*", "A", "é", "#h", "!n", "q.log"};

  std::mt19937 zufall_;
  test::fs::path wurzel_;
  // Every folder relative to the root, with "" for the root itself.
  std::vector<std::string> ordnerListe_;
  // Every file and folder made, with true for folders.
  std::vector<std::pair<std::string, bool>> pfade_;
};

// Runs one git command in t with home and config pointing at an empty scratch folder and no global
// or system config or excludes file, so only the ".gitignore" files count. Input and output pass
// through files in that scratch folder.
std::set<std::string> gitSagt(const TempOrdner& t, const std::string& befehl,
                              const std::string& eingabe) {
  TempOrdner arbeit;
  std::string ein = (arbeit.pfad / "ein").string(), aus = (arbeit.pfad / "aus").string();
  std::ofstream(ein, std::ios::binary) << eingabe;
  std::string umgebung = "HOME=" + arbeit.str() + " XDG_CONFIG_HOME=" + arbeit.str() +
                         " GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null ";
  std::string git = umgebung + "git -C '" + t.str() + "' -c core.excludesFile=/dev/null ";
  int r = std::system((git + befehl + " <'" + ein + "' >'" + aus + "' 2>/dev/null").c_str());
  // Exit status 1 is accepted because git check-ignore returns 1 when no path is ignored.
  EXPECT_TRUE(WIFEXITED(r) && WEXITSTATUS(r) <= 1) << befehl;
  std::ifstream in(aus, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::set<std::string> menge;
  // The output is a list of NUL-terminated paths, collected into a set.
  for (size_t s = 0; s < text.size();) {
    size_t e = text.find('\0', s);
    menge.insert(text.substr(s, e - s));
    s = e + 1;
  }
  return menge;
}

TEST(Gitignore, AgreesWithGitOnRandomTrees) {
  if (std::system("git --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "git fehlt";
  // Every tree is one folder of a single scratch repository, so git runs three times in all.
  constexpr unsigned kBaeume = 200;
  TempOrdner repo;
  std::vector<GitVergleich> baeume;
  for (unsigned saat = 0; saat < kBaeume; ++saat) {
    baeume.emplace_back(saat + 1);
    baeume.back().baum(repo.pfad / ("t" + std::to_string(saat)));
  }
  std::string umgebung = "HOME=/nonexistent GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null ";
  // After git init, info/exclude is removed so that it adds no patterns.
  ASSERT_EQ(std::system((umgebung + "git init -q '" + repo.str() + "' && rm -f '" + repo.str() +
                         "/.git/info/exclude'")
                            .c_str()),
            0);
  std::string liste;
  for (unsigned n = 0; n < kBaeume; ++n) {
    // Every path of every tree, prefixed with its tree folder and NUL-terminated, as input for
    // check-ignore --stdin -z.
    for (const auto& [p, o] : baeume[n].pfade()) liste += "t" + std::to_string(n) + "/" + p + '\0';
  }
  const auto gitIgnoriert = gitSagt(repo, "check-ignore --stdin -z", liste);
  // Untracked files that are not excluded, which are the files git would keep.
  const auto gitBehalten = gitSagt(repo, "ls-files -o --exclude-standard -z", "");

  size_t geprueft = 0;
  for (unsigned n = 0; n < kBaeume; ++n) {
    const std::string vorn = "t" + std::to_string(n) + "/";
    const std::string wurzel = (repo.pfad / ("t" + std::to_string(n))).string();
    auto regeln = gitignoreMuster(wurzel);
    ASSERT_TRUE(regeln.has_value()) << regeln.error().nachricht();
    std::set<std::string> behalten;
    for (const auto& [p, o] : baeume[n].pfade()) {
      // The walk never enters an ignored folder, so a folder above decides first.
      bool unser = false;
      // Each ancestor is asked as a folder, so for "a/b/c" first "a" and then "a/b"; the loop
      // stops at the first ignored one.
      for (size_t s = p.find('/'); s != std::string::npos && !unser; s = p.find('/', s + 1)) {
        unser = regeln->ignoriert(std::string_view(p).substr(0, s), true);
      }
      unser = unser || regeln->ignoriert(p, o);
      EXPECT_EQ(unser, gitIgnoriert.count(vorn + p) > 0)
          << "baum " << n << " pfad " << p << " (ordner " << o << ")";
      // ls-files lists files, so only files go into the expected set.
      if (!o && gitBehalten.count(vorn + p) > 0) behalten.insert(p);
      ++geprueft;
    }

    // The whole packing leaves out exactly what git leaves out.
    std::string archiv;
    // Packs the tree into one string through a sink that appends each piece and reports success.
    auto erg = Packen(
        wurzel,
        [&](std::string_view b) -> basis::Result<void> {
          archiv.append(b);
          return {};
        },
        0);
    ASSERT_TRUE(erg.has_value()) << erg.error().nachricht();
    auto gepackt = test::namen(test::archivLesen(archiv));
    EXPECT_EQ(std::set<std::string>(gepackt.begin(), gepackt.end()), behalten) << "baum " << n;
  }
  // The generator must keep producing a few thousand paths to compare.
  EXPECT_GT(geprueft, 2000u);
}

}  // namespace
}  // namespace tavik::bundle
