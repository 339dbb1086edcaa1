#include "basis/text.h"

#include <gtest/gtest.h>

#include <cerrno>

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

TEST(Kleingeschrieben, LowersEachCodePointAndEveryBrokenByteBecomesTheReplacementCharacter) {
  struct Fall {
    std::string ein, aus;
  } faelle[] = {
      {"Visual Studio Code 1.9", "visual studio code 1.9"},
      {"\u00c4RGER \u1e9e", "\u00e4rger \u00df"},
      // A look-alike capital lowers to the plain letter: ".\u212aEY" names a ".key" file.
      {".\u212aEY", ".key"},
      {"LINK\xff", "link\uFFFD"},
      // A sequence cut short, and a surrogate, which is no character.
      {"\xc3(", "\uFFFD("},
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"\uFFFD", "\uFFFD"},
  };
  for (const auto& f : faelle) EXPECT_EQ(kleingeschrieben(f.ein), f.aus) << f.ein;
  // Names compared without regard to case: broken bytes are all the same character.
  EXPECT_EQ(kleingeschrieben("A\xff"), kleingeschrieben("a\xfe"));
}

TEST(SystemText, TheFirstLetterInLowerCaseUnlessTheTextBeginsWithAnAcronym) {
  EXPECT_EQ(systemText(EACCES), "permission denied");
  EXPECT_EQ(systemText(ENOENT), "no such file or directory");
  EXPECT_EQ(systemText(EDOTDOT), "RFS specific error");
  EXPECT_EQ(systemText(ELIBSCN), ".lib section in a.out corrupted");
}

}  // namespace
}  // namespace tavik::basis
