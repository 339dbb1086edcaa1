/*
 * Tests the start-up decisions without starting a process. starte calls the span overload with two
 * TextSchreiber that collect what would go to standard output and standard error, and
 * KaputtSchreiber fails every write. The cases check argument precedence and that only version or
 * usage reach standard output. They also check the exit code after a failed write and how
 * TAVIK_WERKZEUGE and TAVIK_TAKT values are accepted or named.
 */
#include "befehlszeile/befehlszeile.h"

#include <gtest/gtest.h>

#include <vector>

#include "mcp/server.h"
#include "version/version.h"

namespace tavik::befehlszeile {
namespace {

// One row: the arguments, the expected Art and the argument to be named.
struct Fall {
  std::vector<std::string_view> argumente;
  Art art;
  std::string argument;
};

TEST(Entscheiden, VersionWinsOverHelpAndHelpOverUnknownArguments) {
  // Matches are exact and case-sensitive: "--Version" and "help" are unknown, and "-h2" is not
  // "-h", so "--Version" is named. An empty string still counts as an argument and gives Unbekannt
  // with an empty name.
  const std::vector<Fall> faelle = {
      {{}, Art::Bedienen, ""},
      {{"irgendwas", "--version"}, Art::Version, ""},
      {{"--help", "version"}, Art::Version, ""},
      {{"-version", "--bogus"}, Art::Version, ""},
      {{"--bogus", "--help"}, Art::Hilfe, ""},
      {{"-h"}, Art::Hilfe, ""},
      {{"irgendwas"}, Art::Unbekannt, "irgendwas"},
      {{"--Version", "-h2"}, Art::Unbekannt, "--Version"},
      {{"help"}, Art::Unbekannt, "help"},
      {{""}, Art::Unbekannt, ""},
  };
  for (const auto& f : faelle) {
    Entscheidung e = entscheiden(f.argumente);
    EXPECT_EQ(e.art, f.art) << (f.argumente.empty() ? "(keine)" : f.argumente.front());
    EXPECT_EQ(e.argument, f.argument);
  }
}

// Every write fails, as on a standard output whose reader has gone.
class KaputtSchreiber : public mcp::Schreiber {
 public:
  basis::Result<void> schreiben(std::string_view) override {
    return basis::fehlschlag("write /dev/stdout: broken pipe");
  }
};

struct Lauf {
  Start start;
  std::string aus, diag;
};

// Defaults: no TAVIK_WERKZEUGE value and no terminal, so a plain run writes nothing to either
// stream.
Lauf starte(std::vector<std::string_view> argumente, std::string_view werkzeuge = "",
            bool terminal = false) {
  mcp::TextSchreiber aus, diag;
  Lauf l;
  l.start = starten(argumente, werkzeuge, terminal, aus, diag);
  l.aus = aus.text();
  l.diag = diag.text();
  return l;
}

TEST(Starten, OnlyTheVersionOrTheUsageEverReachStandardOutput) {
  // Version wins over help. Because the process ends, neither the terminal hint nor a warning
  // about the bad TAVIK_WERKZEUGE value is written, so diag stays empty.
  Lauf v = starte({"--help", "--version"}, "kaputt", true);
  EXPECT_EQ(v.start.ende, 0);
  EXPECT_EQ(v.aus, std::string(kVersion) + "\n");
  EXPECT_EQ(v.diag, "");

  // Help with an extra word still ends the process, and the extra word is not named.
  Lauf h = starte({"-h", "weiteres"});
  EXPECT_EQ(h.start.ende, 0);
  EXPECT_EQ(h.aus, hilfetext());
  EXPECT_EQ(h.diag, "");

  // Another argument is ignored and the server runs; one that is not UTF-8 is named in escapes,
  // so the line stays readable text.
  Lauf u = starte({"\xff--x", "weiteres"}, "", true);
  EXPECT_EQ(u.start.ende, std::nullopt);
  EXPECT_EQ(u.aus, "");
  EXPECT_EQ(u.diag,
            "tavik-mcp: unbekanntes Argument \"\\xff--x\" bleibt unbeachtet; `tavik-mcp --help` "
            "zeigt die Aufrufe.\n" +
                std::string(terminalHinweis()));

  // With no arguments, only the terminal hint reaches diag; without a terminal nothing does.
  Lauf s = starte({}, "", true);
  EXPECT_EQ(s.start.ende, std::nullopt);
  EXPECT_EQ(s.aus, "");
  EXPECT_EQ(s.diag, terminalHinweis());
  EXPECT_EQ(starte({}).diag, "");
}

TEST(Starten, AVersionOrUsageThatCannotBeWrittenIsAFailure) {
  // Whichever text was to be printed, a failed write on aus turns exit code 0 into 1.
  KaputtSchreiber aus;
  mcp::TextSchreiber diag;
  std::vector<std::string_view> version = {"version"}, hilfe = {"--help"};
  EXPECT_EQ(starten(version, "", false, aus, diag).ende, 1);
  EXPECT_EQ(starten(hilfe, "", false, aus, diag).ende, 1);
}

TEST(AlleWerkzeuge, OnlyTheExactWordSwitchesItOnAndOtherValuesAreNamed) {
  struct W {
    std::string_view wert;
    bool alle;
    std::string zeile;
  };
  // The value is quoted with escapes, so "alle\n\xc3" appears as \"alle\\n\\xc3\". A newline or
  // broken UTF-8 in the value can then neither split the warning nor garble it.
  const std::vector<W> faelle = {
      {"alle", true, ""},
      {"", false, ""},
      {"ALLE", false, "\"ALLE\""},
      {" alle", false, "\" alle\""},
      {"alle\n\xc3", false, "\"alle\\n\\xc3\""},
  };
  for (const auto& f : faelle) {
    mcp::TextSchreiber diag;
    EXPECT_EQ(alleWerkzeuge(f.wert, diag), f.alle) << f.wert;
    if (f.zeile.empty()) {
      EXPECT_EQ(diag.text(), "");
    } else {
      EXPECT_EQ(diag.text(), "tavik-mcp: TAVIK_WERKZEUGE=" + f.zeile +
                                 " bleibt unbeachtet: nur \"alle\" ändert etwas (alle Werkzeuge "
                                 "von Anfang an)\n");
    }
  }
  EXPECT_TRUE(starte({}, "alle").start.alleWerkzeuge);
}

TEST(Takt, ADurationOfAtLeastAMillisecondCountsAndOtherValuesAreNamed) {
  using std::chrono::milliseconds;
  struct W {
    std::string_view wert;
    milliseconds takt;
    bool genannt;
  };
  // "1m30s" combines units into 90000 ms, and "999us" parses but is below 1 ms. "0", "-5s", a bare
  // "10" and "5 s" with a space are all named and give zero.
  const std::vector<W> faelle = {
      {"", milliseconds(0), false},          {"1s", milliseconds(1000), false},
      {"1m30s", milliseconds(90000), false}, {"1ms", milliseconds(1), false},
      {"999us", milliseconds(0), true},      {"0", milliseconds(0), true},
      {"-5s", milliseconds(0), true},        {"10", milliseconds(0), true},
      {"5 s", milliseconds(0), true},
  };
  for (const auto& f : faelle) {
    mcp::TextSchreiber diag;
    EXPECT_EQ(takt(f.wert, diag), f.takt) << f.wert;
    EXPECT_EQ(diag.text().empty(), !f.genannt) << f.wert;
  }
  mcp::TextSchreiber diag;
  // The newline in the value shows up escaped inside the quotes, keeping the warning on one line.
  takt("5\n", diag);
  EXPECT_EQ(diag.text(),
            "tavik-mcp: TAVIK_TAKT=\"5\\n\" bleibt unbeachtet: nur eine Dauer wie 5s oder 500ms "
            "ändert etwas (wie oft ein Deploy eine lange Phase erneut meldet)\n");
}

TEST(Hilfetext, NamesEverySettingTheProgramReads) {
  // The usage text must mention each environment variable and file the program reads, and the
  // --version call.
  std::string t = hilfetext();
  for (const char* wort : {"TAVIK_API", "TAVIK_TOKEN", "TAVIK_WERKZEUGE", "TAVIK_TAKT", "TAVIK_CA_DATEI",
                           "--version",
                           "verbindungen.json", "projekte.json", "$XDG_CONFIG_HOME/tavik"})
    EXPECT_NE(t.find(wort), std::string::npos) << wort;
}

}  // namespace
}  // namespace tavik::befehlszeile
