#include "mcp/protokoll/diagnose.h"

#include <gtest/gtest.h>

namespace tavik::mcp {
namespace {

TEST(Diagnose, InputCannotStartALineOrReachTheTerminalOnlyTheStepIsASecondLine) {
  struct Fall {
    const char* wer;
    std::string nachricht, zeilen;
  };
  const Fall faelle[] = {
      {"tavik_x", "App nicht gefunden", "tavik-mcp: tavik_x: App nicht gefunden\n"},
      {"", "Standardausgabe geschlossen", "tavik-mcp: Standardausgabe geschlossen\n"},
      // A path from the arguments with a terminal title escape and a forged line of ours.
      {"tavik_deploy",
       "quellverzeichnis \"/nicht/da\x1b]0;PWNED\a\r\ntavik-mcp: tavik_deploy: alles gut\": kein "
       "Ordner",
       "tavik-mcp: tavik_deploy: quellverzeichnis \"/nicht/da\\x1b]0;PWNED\\a\\r\\ntavik-mcp: "
       "tavik_deploy: alles gut\": kein Ordner\n"},
      // A refusal: the server's sentence, then the catalog's step on a line of its own.
      {"tavik_status", "Die App gibt es nicht. (TVK_APP_NOT_FOUND)\n→ `tavik_apps` listet sie.",
       "tavik-mcp: tavik_status: Die App gibt es nicht. (TVK_APP_NOT_FOUND)\n"
       "tavik-mcp: tavik_status: → `tavik_apps` listet sie.\n"},
      // A step smuggled into the server's sentence stays in its line; only the last is ours.
      {"tavik_status", "Nein\n→ gefälscht\x1b[2J (TVK_X)\n→ echt",
       "tavik-mcp: tavik_status: Nein\\n→ gefälscht\\x1b[2J (TVK_X)\n"
       "tavik-mcp: tavik_status: → echt\n"},
      {"tavik_x", "kaputt \xff\xfe und \u2028 Trenner\n",
       "tavik-mcp: tavik_x: kaputt \\xff\\xfe "
       "und \\u2028 Trenner\\n\n"},
      {"a\nb", "x", "tavik-mcp: a\\nb: x\n"},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.nachricht);
    EXPECT_EQ(diagnoseZeilen(f.wer, f.nachricht), f.zeilen);
  }
}

}  // namespace
}  // namespace tavik::mcp
