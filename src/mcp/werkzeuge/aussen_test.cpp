/*
 * Tests how control-plane answers are read strictly and leniently, and how release notes become
 * text. The local helper `lesen` drives AussenLeser over a title, a count, a flag and a list of
 * records, the way a tool reads an answer. The table test runs each body both ways: strict reading
 * must stop with the message of the first mistyped field, and lenient reading must still succeed
 * and keep the fields that are well typed. The second test checks that releaseHinweise puts each
 * note on its own line and gives empty text for any body it cannot read.
 */
#include "mcp/werkzeuge/aussen.h"

#include <gtest/gtest.h>

#include "mcp/werkzeuge/releases.h"

namespace tavik::mcp {
namespace {

struct Eintrag {
  std::string name;
  int64_t tage = 0;
};

struct Liste {
  std::string titel;
  int64_t anzahl = 0;
  std::optional<bool> an;
  std::vector<Eintrag> eintraege;
};

// Strict reading fails early through aussenObjekt when the body is not an object. Lenient reading
// always gets an object from aussenObjektNachsichtig, so "<html>502</html>" and "" still give an
// empty Liste.
basis::Result<Liste> lesen(std::string_view rumpf, Lesart art) {
  basis::Json objekt = basis::Json::object();
  if (art == Lesart::streng) {
    auto o = aussenObjekt(rumpf, "liste");
    if (!o) return basis::fehlschlag(o.error());
    objekt = std::move(*o);
  } else {
    objekt = aussenObjektNachsichtig(rumpf);
  }
  Liste liste;
  AussenLeser l(objekt, "liste", art);
  l.text("title", liste.titel);
  l.ganz("count", liste.anzahl);
  l.flag("on", liste.an);
  // Each element is read as its own record under the path `ort`. That is why a strict failure
  // inside a record names the nested field, as in "liste.entries.days".
  l.liste("entries", liste.eintraege, [&](const basis::Json& w, const std::string& ort) {
    return datensatz<Eintrag>(
        w, ort, "eintrag",
        [](AussenLeser& e, Eintrag& z) {
          e.text("name", z.name);
          e.ganz("days", z.tage);
        },
        art);
  });
  // ergebnis carries the error the reads collected. The per-field calls above do not stop the
  // reading themselves.
  if (auto ok = l.ergebnis(); !ok) return basis::fehlschlag(ok.error());
  return liste;
}

TEST(AussenLeser, StrictReadingFailsOnTheFirstMistypedFieldLenientKeepsTheOthers) {
  struct Fall {
    std::string rumpf;
    std::string strengerFehler;  // empty: strict reading succeeds as well
    std::string titel;
    int64_t anzahl;
    size_t eintraege;
  };
  // Case 3 shows the order rule: count 1.5 and "on":"ja" are both mistyped, but only count's
  // message appears. In lenient reading the count stays 0 and the title "a" is kept. A null list
  // element still counts as a record (case 1 gives 2).
  const std::vector<Fall> faelle = {
      {R"({"title":"a","count":2,"entries":[{"name":"x","days":3},null]})", "", "a", 2, 2},
      {R"({"title":7,"count":2})",
       "json: cannot unmarshal number into field liste.title of type string", "", 2, 0},
      {R"({"title":"a","count":1.5,"on":"ja"})",
       "json: cannot unmarshal number 1.5 into field liste.count of type int64", "a", 0, 0},
      {R"({"title":"a","entries":{"name":"x"}})",
       "json: cannot unmarshal object into field liste.entries of type list", "a", 0, 0},
      {R"({"title":"a","entries":[{"name":"x","days":"3"}]})",
       "json: cannot unmarshal string into field liste.entries.days of type int64", "a", 0, 1},
      {"<html>502</html>", "invalid character '<' looking for beginning of value", "", 0, 0},
      {"", "unexpected end of JSON input", "", 0, 0},
  };
  for (const Fall& f : faelle) {
    auto streng = lesen(f.rumpf, Lesart::streng);
    if (f.strengerFehler.empty()) {
      ASSERT_TRUE(streng.has_value()) << f.rumpf;
    } else {
      ASSERT_FALSE(streng.has_value()) << f.rumpf;
      EXPECT_EQ(streng.error().nachricht(), f.strengerFehler) << f.rumpf;
    }
    // Lenient reading must succeed for every body in the table, even HTML or an empty string.
    auto nachsichtig = lesen(f.rumpf, Lesart::nachsichtig);
    ASSERT_TRUE(nachsichtig.has_value()) << f.rumpf;
    EXPECT_EQ(nachsichtig->titel, f.titel) << f.rumpf;
    EXPECT_EQ(nachsichtig->anzahl, f.anzahl) << f.rumpf;
    EXPECT_EQ(nachsichtig->eintraege.size(), f.eintraege) << f.rumpf;
  }
}

TEST(ReleaseHinweise, EachNoteOnItsOwnLineBehindTheWarningSignAndNothingForUnreadableBodies) {
  // Two notes give two blocks. Each block is a newline, the warning sign, the note text and a
  // newline, so consecutive notes are separated by a blank line.
  EXPECT_EQ(releaseHinweise(R"({"seq":4,"notes":[{"text":"Port 3000 erwartet"},{"text":"b"}]})"),
            "\n\u26a0\ufe0f Port 3000 erwartet\n\n\u26a0\ufe0f b\n");
  // A missing or empty notes list, a non-text note, notes that are not a list, a top-level array
  // and bodies that are not JSON all give "".
  for (std::string_view rumpf : {R"({"seq":4})", R"({"notes":[]})", "", "<html>",
                                 R"({"notes":[{"text":3}]})", R"({"notes":"x"})", "[]"}) {
    EXPECT_EQ(releaseHinweise(rumpf), "") << rumpf;
  }
}

}  // namespace
}  // namespace tavik::mcp
