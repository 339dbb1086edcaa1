/*
 * Tests lazy table loading against the C library. One table is built from strlen and called
 * through its typed field. The error messages for a library and a symbol that do not exist are
 * checked.
 */
#include "basis/nachladen.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tavik::basis {
namespace {

// A list with one entry, which expands into a field laenge typed like strlen and into code that
// fills it from the symbol strlen.
#define STRING_FUNKTIONEN(X) X(laenge, strlen)

struct StringApi {
  STRING_FUNKTIONEN(TAVIK_NACHLADEN_FELD)
};

TEST(Nachladen, LoadsATableOnceAndNamesWhatIsMissing) {
  auto erst = nachladen<StringApi>("libc.so.6", [](const Bibliothek& b, StringApi& api) {
    STRING_FUNKTIONEN(TAVIK_NACHLADEN_LADEN)
    return Result<void>{};
  });
  ASSERT_TRUE(erst) << erst.error().nachricht();
  // Calls through the loaded pointer, so a wrong address would show up as a wrong length.
  EXPECT_EQ((*erst)->laenge("tavik"), 5u);

  auto fehlt = Bibliothek::oeffnen("libtavik-gibt-es-nicht.so.1");
  ASSERT_FALSE(fehlt);
  EXPECT_TRUE(fehlt.error().nachricht().starts_with(
      "libtavik-gibt-es-nicht.so.1 lässt sich nicht laden: "));

  auto libc = Bibliothek::oeffnen("libc.so.6");
  ASSERT_TRUE(libc);
  auto keine = libc->symbol("tavik_gibt_es_nicht");
  ASSERT_FALSE(keine);
  // The expected message joins the soname, the fixed wording and the symbol name exactly as
  // symbol() builds it.
  EXPECT_EQ(keine.error().nachricht(), "libc.so.6 hat keine Funktion tavik_gibt_es_nicht");
}

}  // namespace
}  // namespace tavik::basis
