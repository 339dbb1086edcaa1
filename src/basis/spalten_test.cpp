#include "basis/spalten.h"

#include <gtest/gtest.h>

#include <string>

namespace tavik::basis {
namespace {

TEST(Spalten, PadsToAWidthCountedInCodePoints) {
  struct Fall {
    std::string text;
    size_t breite;
    std::string links, rechts;
  } faelle[] = {
      {"", 3, "   ", "   "},
      {"team", 6, "team  ", "  team"},
      {"klein", 5, "klein", "klein"},
      {"zu lang", 3, "zu lang", "zu lang"},
      // Two bytes, one character: fmt would agree here, since its width of "ü" is one.
      {"grün", 6, "grün  ", "  grün"},
      // An en dash is three bytes and one character.
      {"12.\u2013", 8, "12.\u2013    ", "    12.\u2013"},
      // Wide characters count one each, where fmt would give them two columns.
      {"\u65e5\u672c", 4, "\u65e5\u672c  ", "  \u65e5\u672c"},
      {"\U0001F680x", 3, "\U0001F680x ", " \U0001F680x"},
      // A combining accent is a character of its own.
      {"e\u0301", 3, "e\u0301 ", " e\u0301"},
      // Bytes that are not UTF-8 count one each, a truncated sequence byte by byte.
      {"\xff\xfe", 3, "\xff\xfe ", " \xff\xfe"},
      {"a\xe2\x80", 4, "a\xe2\x80 ", " a\xe2\x80"},
  };
  for (const Fall& f : faelle) {
    EXPECT_EQ(linksBuendig(f.text, f.breite), f.links) << f.text;
    EXPECT_EQ(rechtsBuendig(f.text, f.breite), f.rechts) << f.text;
  }
  EXPECT_EQ(zeichenZahl("Übersteuerung \u2014 \U0001F680"), 17u);
}

}  // namespace
}  // namespace tavik::basis
