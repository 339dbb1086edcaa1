#include "basis/text.h"

#include <gtest/gtest.h>

namespace tavik::basis {
namespace {

TEST(Einzeilig, EachRunOfLineBreaksAndControlsBecomesOneBlank) {
  struct Fall {
    std::string ein, aus;
  } faelle[] = {
      {"Konto\r\nZweite Zeile", "Konto Zweite Zeile"},
      {"rot\x1b[31m!\x1b[0m", "rot [31m! [0m"},
      {std::string("a\0b", 3), "a b"},
      {"a\u0085b\u2028c\u2029d", "a b c d"},
      {"\n\t  mitte \x07\r\n", "mitte"},
      {"a\xff", "a\uFFFD"},
      // Only what breaks or steers a line goes; other invisible characters are not its business.
      {"a\u200bb\u00a0c", "a\u200bb\u00a0c"},
  };
  for (const auto& f : faelle) EXPECT_EQ(einzeilig(f.ein), f.aus) << f.aus;
  EXPECT_EQ(einzeilig("ab\ncd", 4), "ab c");
  EXPECT_EQ(einzeilig("ab\ncd", 3), "ab");
  EXPECT_EQ(einzeilig("\u00e4\u00f6\u00fc", 2), "\u00e4\u00f6");
  // The names sent to the control plane keep their rule: controls vanish without a trace.
  EXPECT_EQ(saeubern("Konto\r\nZwei\u2028te", 80), "KontoZwei\u2028te");
}

}  // namespace
}  // namespace tavik::basis
