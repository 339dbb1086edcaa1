#include "bundle/packen.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "bundle/test_hilfe.h"

namespace tavik::bundle {
namespace {

using test::Gelesen;
using test::TempOrdner;
namespace fs = std::filesystem;

struct Gepackt {
  basis::Result<PackErgebnis> ergebnis;
  std::string daten;
};

Gepackt packeIn(const std::string& ordner, int64_t grenze = 0, const PackWeise& weise = {}) {
  std::string daten;
  auto erg = Packen(
      ordner,
      [&](std::string_view b) -> basis::Result<void> {
        daten.append(b);
        return {};
      },
      grenze, weise);
  return {std::move(erg), std::move(daten)};
}

// The parallel form from the first byte, in blocks of 1000 bytes: every third tar header is cut.
const PackWeise kParallel{.faeden = 2, .block = 1000, .parallelAb = 0};

// What a command prints, with its exit status.
std::pair<int, std::string> ausfuehren(const std::string& befehl) {
  std::string text;
  FILE* f = popen(befehl.c_str(), "r");
  char puffer[4096];
  size_t n;
  while ((n = fread(puffer, 1, sizeof puffer, f)) > 0) text.append(puffer, n);
  return {pclose(f), text};
}

std::string zufallsBytes(size_t n, unsigned saat) {
  std::mt19937 z(saat);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(z());
  return s;
}

TEST(Packen, ArchiveHoldsFilesInWalkOrderWithFixedHeaders) {
  TempOrdner t;
  const std::string lang = std::string(120, 'l') + "/" + std::string(150, 'm') + ".txt";
  const std::vector<std::pair<std::string, std::string>> dateien = {
      {"tavik.json", "{\"app\":\"x\"}"}, {"app/main.py", "print(1)\n"},
      {"app/lib/a b.txt", ""},           {"Zeta", "gross"},
      {"\xC3\xA4pfel.txt", "umlaut"},    {"bad\xFF\xFE.bin", zufallsBytes(300000, 1)},
      {"zeile\numbruch", "nl"},          {lang, "tief"},
  };
  for (const auto& [n, i] : dateien) t.datei(n, i);
  fs::permissions(t.pfad / "app/main.py", fs::perms::owner_exec, fs::perm_options::add);
  fs::permissions(t.pfad / "Zeta", fs::perms::others_read, fs::perm_options::remove);

  auto [erg, daten] = packeIn(t.str() + "//./");
  ASSERT_TRUE(erg.has_value()) << erg.error().nachricht();
  EXPECT_EQ(erg->dateien, 8);
  EXPECT_EQ(erg->groesse, static_cast<int64_t>(daten.size()));

  // gzip: deflate, no flags (so no name), modification time zero.
  ASSERT_GT(daten.size(), 10u);
  EXPECT_EQ(daten.substr(0, 8), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8));

  auto liste = test::archivLesen(daten);
  const std::vector<std::string> ordnung = {
      "Zeta", "app/lib/a b.txt", "app/main.py",    "bad\xFF\xFE.bin",
      lang,   "tavik.json",      "zeile\numbruch", "\xC3\xA4pfel.txt"};
  EXPECT_EQ(test::namen(liste), ordnung);
  for (const Gelesen& g : liste) {
    SCOPED_TRACE(g.name);
    auto quelle = std::find_if(dateien.begin(), dateien.end(),
                               [&](const auto& d) { return d.first == g.name; });
    ASSERT_NE(quelle, dateien.end());
    EXPECT_EQ(g.inhalt, quelle->second);
    EXPECT_EQ(g.groesse, static_cast<int64_t>(quelle->second.size()));
    EXPECT_EQ(g.typ, AE_IFREG);
    EXPECT_EQ(g.modus, g.name == "app/main.py" ? 0755 : 0644);
    EXPECT_EQ(g.mtime, 0);
    EXPECT_EQ(g.uid, 0);
    EXPECT_EQ(g.gid, 0);
    EXPECT_EQ(g.uname, "");
    EXPECT_EQ(g.gname, "");
  }
  // GNU tar reads it too; its only remark is about the flag on the name that is not UTF-8.
  TempOrdner aus;
  std::ofstream(aus.pfad / "b.tgz", std::ios::binary) << daten;
  std::string befehl = "cd '" + aus.str() + "' && mkdir x && tar -xzf b.tgz -C x 2>&1 | " +
                       "grep -v \"keyword 'hdrcharset'\" >fehler";
  EXPECT_EQ(std::system(befehl.c_str()), 256);  // grep found nothing else
  EXPECT_EQ(fs::file_size(aus.pfad / "fehler"), 0u);
  for (const auto& [n, i] : dateien) {
    EXPECT_EQ(fs::file_size(aus.pfad / "x" / n), i.size()) << n;
  }
}

TEST(Packen, LeavesOutBlockedIgnoredAndSpecialEntriesSilently) {
  TempOrdner basis;
  // A project folder named like a blocked folder is still packed.
  TempOrdner& t = basis;
  const std::string wurzel = t.str() + "/build";
  auto d = [&](const std::string& rel, std::string_view inhalt = "x") {
    t.datei("build/" + rel, inhalt);
  };
  d("tavik.json");
  d(".gitignore", "*\n!/keep/\n!/keep/**\n!node_modules/\n");
  d("sub/tavik.json");
  d("keep/node_modules/lib.js");
  d("keep/x/node_modules/tief.js");
  d("keep/dist/out.js");
  d("keep/.envrc");
  d("keep/id_rsa.pub");
  d("keep/id_rsa");
  d("keep/secrets/server.PEM");
  d("keep/daten.Sqlite3");
  d("keep/._ressource");
  d("keep/.DS_Store");
  d("keep/.env", "A=1\n");
  d("keep/.env.production", "B=2\n");
  d("keep/.env.example", "C=3\n");
  d("keep/app.py");
  fs::create_symlink("/etc/hostname", wurzel + "/keep/link");
  fs::create_directory_symlink("/etc", wurzel + "/keep/etc");
  fs::create_directory_symlink("..", wurzel + "/keep/schleife");
  fs::create_symlink("schlinge", wurzel + "/keep/schlinge");
  ASSERT_EQ(mkfifo((wurzel + "/keep/rohr").c_str(), 0644), 0);

  auto [erg, daten] = packeIn(wurzel);
  ASSERT_TRUE(erg.has_value()) << erg.error().nachricht();
  EXPECT_EQ(
      test::namen(test::archivLesen(daten)),
      (std::vector<std::string>{"keep/.envrc", "keep/app.py", "keep/id_rsa.pub", "tavik.json"}));
  std::vector<std::string> envPfade;
  for (const auto& f : erg->envFunde) envPfade.push_back(f.Pfad);
  EXPECT_EQ(envPfade,
            (std::vector<std::string>{"keep/.env", "keep/.env.example", "keep/.env.production"}));
}

TEST(Packen, EnvironmentFilesGiveNamesNeverValues) {
  TempOrdner t;
  t.datei(".env",
          "# kommentar\n\nexport PORT=8080\n=8080\nnur worte hier\n  KEY = wert = mit\n"
          "DUP=1\nDUP=2\r\nLETZTE=ohne-zeilenende");
  t.datei("cfg/.env.local", std::string(2 << 20, 'S') + "\n");
  ASSERT_EQ(mkfifo((t.pfad / ".env.rohr").c_str(), 0644), 0);
  // A link may lead out of the project, to another project's secrets: reported, never read.
  TempOrdner draussen;
  draussen.datei("geheim", "FREMD=1\n");
  fs::create_symlink(draussen.pfad / "geheim", t.pfad / ".env.verweis");

  auto [erg, daten] = packeIn(t.str());
  ASSERT_FALSE(erg.has_value());
  // A line over 1 MiB ends the packing, and the message carries no part of it.
  EXPECT_EQ(erg.error().nachricht(), "cfg/.env.local lesen: Zeile länger als 1 MiB");

  fs::remove(t.pfad / "cfg/.env.local");
  auto [erg2, daten2] = packeIn(t.str());
  ASSERT_TRUE(erg2.has_value()) << erg2.error().nachricht();
  ASSERT_EQ(erg2->envFunde.size(), 3u);
  const EnvFund& f = erg2->envFunde[0];
  EXPECT_EQ(f.Pfad, ".env");
  EXPECT_EQ(f.Schluessel, (std::vector<std::string>{"PORT", "KEY", "DUP", "DUP", "LETZTE"}));
  EXPECT_EQ(f.UnlesbarZeil, 2);
  // A pipe under an environment file's name is reported, never read (reading could block).
  EXPECT_EQ(erg2->envFunde[1].Pfad, ".env.rohr");
  EXPECT_TRUE(erg2->envFunde[1].Schluessel.empty());
  EXPECT_EQ(erg2->envFunde[2].Pfad, ".env.verweis");
  EXPECT_TRUE(erg2->envFunde[2].Schluessel.empty());
  EXPECT_EQ(erg2->dateien, 0);
  EXPECT_EQ(daten2.find("8080"), std::string::npos);
}

TEST(Packen, SizeLimitHoldsToTheByteAndNamesTheLargestParts) {
  TempOrdner t;
  t.datei("medien/a.bin", zufallsBytes(400000, 2));
  t.datei("medien/b.bin", zufallsBytes(400000, 3));
  t.datei("app/x.bin", zufallsBytes(200000, 4));
  t.datei("daten.bin", zufallsBytes(200000, 5));
  t.datei("klein.txt", "k");

  auto [frei, daten] = packeIn(t.str());
  ASSERT_TRUE(frei.has_value());
  const int64_t groesse = frei->groesse;
  EXPECT_EQ(brockenText(frei->groesste), "medien (0.8 MB), app (0.2 MB), daten.bin (0.2 MB)");

  EXPECT_TRUE(packeIn(t.str(), groesse).ergebnis.has_value());
  auto knapp = packeIn(t.str(), groesse - 1).ergebnis;
  ASSERT_FALSE(knapp.has_value());
  EXPECT_TRUE(knapp.error().ist(kZuGross()));
  EXPECT_EQ(knapp.error().nachricht(),
            "TVK_BUNDLE_TOO_LARGE: " + std::to_string(groesse) + " Bytes, Grenze " +
                std::to_string(groesse - 1) +
                " -- groesster Anteil: medien (0.8 MB), app (0.2 MB), daten.bin (0.2 MB)");

  // Far over the limit the walk stops after the file that passed it.
  auto frueh = packeIn(t.str(), 100000);
  ASSERT_FALSE(frueh.ergebnis.has_value());
  EXPECT_EQ(frueh.ergebnis.error().nachricht(),
            "TVK_BUNDLE_TOO_LARGE: " + std::to_string(frueh.daten.size()) +
                " Bytes, Grenze 100000 -- groesster Anteil: app (0.2 MB)");
}

TEST(Packen, FilesThatChangeOrVanishWhilePackedEndThePacking) {
  struct Fall {
    std::string name;
    std::function<void(const fs::path&)> tat;
    std::string anfang, ende;  // the message, or its two ends around a number that varies
  };
  const std::vector<Fall> faelle = {
      {"waechst", [](const fs::path& p) { std::ofstream(p / "b.bin", std::ios::app) << "mehr"; },
       "b.bin schreiben: die Datei ist beim Packen über 2097152 Bytes gewachsen", ""},
      {"schrumpft", [](const fs::path& p) { fs::resize_file(p / "b.bin", 10); },
       "b.bin hat sich beim Packen geaendert (", " statt 2097152 Bytes)"},
      {"verschwindet", [](const fs::path& p) { fs::remove(p / "c.txt"); }, "open ",
       "/c.txt: no such file or directory"},
  };
  // In the parallel form, blocks are in flight when the file changes.
  for (const auto& [f, weise] : {std::pair{faelle[0], PackWeise{}},
                                 {faelle[1], PackWeise{}},
                                 {faelle[2], PackWeise{}},
                                 {faelle[0], kParallel},
                                 {faelle[1], kParallel}}) {
    SCOPED_TRACE(f.name + (weise.faeden > 1 ? " parallel" : ""));
    TempOrdner t;
    t.datei("b.bin", zufallsBytes(2 << 20, 6));
    t.datei("c.txt", "c");
    bool getan = false;
    auto erg = Packen(
        t.str(),
        [&](std::string_view) -> basis::Result<void> {
          // The first compressed bytes leave while b.bin is being copied.
          if (!getan) f.tat(t.pfad);
          getan = true;
          return {};
        },
        0, weise);
    ASSERT_FALSE(erg.has_value());
    const std::string& text = erg.error().nachricht();
    if (f.ende.empty()) {
      EXPECT_EQ(text, f.anfang);
    } else {
      EXPECT_TRUE(text.starts_with(f.anfang) && text.ends_with(f.ende)) << text;
    }
  }

  // A failing output ends the packing with the output's own error.
  TempOrdner t;
  t.datei("b.bin", zufallsBytes(1 << 20, 7));
  static const basis::Error voll("kein Platz");
  auto erg = Packen(
      t.str(), [](std::string_view) -> basis::Result<void> { return basis::fehlschlag(voll); }, 0);
  ASSERT_FALSE(erg.has_value());
  EXPECT_TRUE(erg.error().ist(voll)) << erg.error().nachricht();
}

// Runs `arbeit` in a child process as the user "nobody", for whom permissions bind (they do
// not bind root), and returns its text.
std::string alsNobody(const std::function<std::string()>& arbeit) {
  int rohr[2];
  if (pipe(rohr) != 0) return "kein Rohr";
  pid_t kind = fork();
  if (kind == 0) {
    close(rohr[0]);
    std::string text = "kein Wechsel zu nobody";
    if (setgid(65534) == 0 && setuid(65534) == 0) text = arbeit();
    [[maybe_unused]] auto n = write(rohr[1], text.data(), text.size());
    _exit(0);
  }
  close(rohr[1]);
  std::string text;
  char puffer[512];
  ssize_t n;
  while ((n = read(rohr[0], puffer, sizeof puffer)) > 0)
    text.append(puffer, static_cast<size_t>(n));
  close(rohr[0]);
  waitpid(kind, nullptr, 0);
  return text;
}

TEST(Packen, UnreadableEntriesAndBadFoldersGiveClearErrors) {
  TempOrdner t;
  t.datei("a.txt");
  EXPECT_EQ(packeIn(t.str() + "/fehlt").ergebnis.error().nachricht(),
            "quellverzeichnis \"" + t.str() + "/fehlt\": stat " + t.str() +
                "/fehlt: no such file or directory");
  EXPECT_EQ(packeIn(t.str() + "/a.txt").ergebnis.error().nachricht(),
            "quellverzeichnis \"" + t.str() + "/a.txt\": kein Ordner");
  // Cut at its NUL, this path would pack the folder t instead of naming none.
  auto nul = packeIn(t.str() + std::string("\0/fehlt", 7)).ergebnis;
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().nachricht(), "quellverzeichnis \"" + t.str() +
                                         "\\x00/fehlt\": der Pfad enthält ein NUL-Zeichen und "
                                         "benennt keine Datei");

  if (getuid() != 0) GTEST_SKIP() << "the unreadable cases need root to switch to nobody";
  t.datei("geheim.txt", "g");
  t.datei("zu/x.txt");
  fs::permissions(t.pfad, fs::perms::all);
  fs::permissions(t.pfad / "a.txt", fs::perms::owner_read | fs::perms::others_read);
  fs::permissions(t.pfad / "geheim.txt", fs::perms::none);
  auto fehler = [&] {
    auto e = packeIn(t.str()).ergebnis;
    return e ? std::string("kein Fehler") : e.error().nachricht();
  };
  EXPECT_EQ(alsNobody(fehler), "open " + t.str() + "/geheim.txt: permission denied");
  // A closed folder already stops the search for ignore files, before any packing.
  fs::permissions(t.pfad / "zu", fs::perms::none);
  EXPECT_EQ(alsNobody(fehler), "open " + t.str() + "/zu: permission denied");
}

TEST(Packen, HugeAndPathologicalIgnoreFilesStillPack) {
  TempOrdner t;
  std::string gitignore;
  for (int i = 0; gitignore.size() < (10u << 20); ++i) {
    switch (i % 4) {
      case 0:
        gitignore += "name" + std::to_string(i) + "\n";
        break;
      case 1:
        gitignore += "*a*a*a*a*a*a*a*a*a*a*a*b" + std::to_string(i) + "\n";
        break;
      case 2:
        gitignore += "**/**/**/**/**/**/**/**/x" + std::to_string(i) + "/**\n";
        break;
      default:
        gitignore += "!" + std::string(200, 'a') + "*\n";
    }
  }
  gitignore += "*.log\n";
  t.datei(".gitignore", gitignore);
  t.datei("name4", "weg");
  t.datei(std::string(200, 'a') + "/" + std::string(100, 'a') + ".log", "weg");
  t.datei("app/main.py", "bleibt");
  auto [erg, daten] = packeIn(t.str());
  ASSERT_TRUE(erg.has_value()) << erg.error().nachricht();
  EXPECT_EQ(test::namen(test::archivLesen(daten)),
            (std::vector<std::string>{".gitignore", "app/main.py"}));
}

TEST(Packen, ParallelFormGivesTheSameTarStreamToEveryReader) {
  TempOrdner t;
  t.datei("tavik.json", "{}");
  const std::string lang = std::string(120, 'l') + "/" + std::string(150, 'm') + ".txt";
  t.datei(lang, "pax");
  for (int i = 0; i < 40; ++i) {
    // Sizes that leave the headers at every offset of the 1000-byte blocks.
    t.datei("app/d" + std::to_string(i) + ".txt", std::string(static_cast<size_t>(i) * 97, 'a'));
  }
  t.datei("app/zufall.bin", zufallsBytes(300000, 8));
  t.datei("app/text.txt", std::string(200000, 't'));

  auto [einzeln, erwartet] = packeIn(t.str(), 0, {.faeden = 1});
  ASSERT_TRUE(einzeln.has_value()) << einzeln.error().nachricht();
  TempOrdner aus;
  std::ofstream(aus.pfad / "einzeln.tgz", std::ios::binary) << erwartet;
  const std::string tar = ausfuehren("gzip -dc " + aus.str() + "/einzeln.tgz").second;
  const std::string namen = ausfuehren("tar -tzf " + aus.str() + "/einzeln.tgz").second;
  ASSERT_EQ(std::count(namen.begin(), namen.end(), '\n'), 44);

  const std::pair<const char*, PackWeise> formen[] = {
      {"Bloecke von 1000 Bytes", kParallel},
      {"Wechsel nach 100 KB", {.faeden = 2, .block = 128 << 10, .parallelAb = 100000}},
      // Blocks that hold noise and text side by side, each deflated in several pieces.
      {"Bloecke von 96 KiB", {.faeden = 2, .block = 96 << 10, .parallelAb = 0}},
  };
  for (const auto& [name, weise] : formen) {
    SCOPED_TRACE(name);
    auto [erg, daten] = packeIn(t.str(), 0, weise);
    ASSERT_TRUE(erg.has_value()) << erg.error().nachricht();
    EXPECT_EQ(erg->groesse, static_cast<int64_t>(daten.size()));
    EXPECT_EQ(daten.substr(0, 10), erwartet.substr(0, 10));
    const std::string datei = aus.str() + "/parallel.tgz";
    std::ofstream(datei, std::ios::binary) << daten;
    EXPECT_EQ(ausfuehren("gzip -t " + datei).first, 0);
    EXPECT_TRUE(ausfuehren("gzip -dc " + datei).second == tar);
    EXPECT_EQ(ausfuehren("tar -tzf " + datei), std::pair(0, namen));
    EXPECT_EQ(ausfuehren("bsdtar -tzf " + datei), std::pair(0, namen));
    auto gelesen = test::archivLesen(daten);
    ASSERT_EQ(gelesen.size(), 44u);
    auto text = std::find_if(gelesen.begin(), gelesen.end(),
                             [](const Gelesen& g) { return g.name == "app/text.txt"; });
    ASSERT_NE(text, gelesen.end());
    EXPECT_TRUE(text->inhalt == std::string(200000, 't'));
  }
}

TEST(Packen, AbortWhileBlocksAreInFlightLeavesNoThreadAndNoArchive) {
  TempOrdner t;
  for (int i = 0; i < 8; ++i) t.datei("d" + std::to_string(i) + ".bin", zufallsBytes(300000, i));
  static const basis::Error voll("kein Platz");
  struct Fall {
    const char* name;
    int64_t grenze;
    bool abbrechen, scheitern;  // on the output's third call
    std::function<bool(const basis::Error&)> erwartet;
  };
  const Fall faelle[] = {
      {"Abbruch", 0, true, false, [](auto& e) { return e.ist(basis::kAbgebrochen()); }},
      {"Grenze", 500000, false, false, [](auto& e) { return e.ist(kZuGross()); }},
      {"Ausgabe scheitert", 0, false, true, [](auto& e) { return e.ist(voll); }},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    auto [kontext, abbrecher] = basis::Kontext().mitAbbruch();
    PackWeise weise{.kontext = kontext, .faeden = 2, .block = 16 << 10, .parallelAb = 0};
    std::string daten;
    int aufrufe = 0;
    auto erg = Packen(
        t.str(),
        [&](std::string_view b) -> basis::Result<void> {
          if (++aufrufe == 3 && f.abbrechen) abbrecher(std::nullopt);
          if (aufrufe == 3 && f.scheitern) return basis::fehlschlag(voll);
          daten.append(b);
          return {};
        },
        f.grenze, weise);
    ASSERT_FALSE(erg.has_value());
    EXPECT_TRUE(f.erwartet(erg.error())) << erg.error().nachricht();
    EXPECT_EQ(test::gzipFaeden(), 0u);
    EXPECT_LT(daten.size(), 1500000u);
    TempOrdner aus;
    std::ofstream(aus.pfad / "teil.tgz", std::ios::binary) << daten;
    EXPECT_NE(ausfuehren("gzip -t " + aus.str() + "/teil.tgz 2>/dev/null").first, 0);
  }
}

TEST(Packen, PackenKeepsTheBundleInMemory) {
  TempOrdner t;
  t.datei("tavik.json", "{}");
  t.datei("app/x.txt", std::string(100000, 'x'));
  auto b = packen(t.str());
  ASSERT_TRUE(b.has_value()) << b.error().nachricht();
  EXPECT_EQ(b->ergebnis.dateien, 2);
  EXPECT_EQ(static_cast<int64_t>(b->daten.size()), b->ergebnis.groesse);
  EXPECT_EQ(test::namen(test::archivLesen(b->daten.ansicht())),
            (std::vector<std::string>{"app/x.txt", "tavik.json"}));
  Puffer verschoben = std::move(b->daten);
  EXPECT_EQ(b->daten.size(), 0u);
  EXPECT_EQ(static_cast<int64_t>(verschoben.size()), b->ergebnis.groesse);
}

TEST(Texte, SizesForPeople) {
  const std::pair<int64_t, std::string_view> faelle[] = {
      {0, "0 Bytes"},
      {1023, "1023 Bytes"},
      {1024, "1,0 KiB"},
      {1280, "1,3 KiB"},  // a half rounds away from zero
      {1536, "1,5 KiB"},
      {10239, "10,0 KiB"},
      {10240, "10 KiB"},
      {1048575, "1024 KiB"},
      {10485760, "10 MiB"},
      {int64_t{5} << 30, "5,0 GiB"},
      {int64_t{10} << 40, "10240 GiB"},
  };
  for (const auto& [bytes, text] : faelle) EXPECT_EQ(GroesseText(bytes), text) << bytes;
  EXPECT_EQ(brockenText({}), "keine Angabe");
  EXPECT_EQ(brockenText({{"web", 1572864}}), "web (1.5 MB)");
}

}  // namespace
}  // namespace tavik::bundle
