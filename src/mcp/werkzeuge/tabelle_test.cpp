/*
 * Checks the tool table against itself and against the embedded bundle declarations, then checks
 * the write class of chosen tools and how `begruendung::schreibend` decides from a call's raw
 * argument text whether the call writes. The first test walks every row once. It collects the
 * names, both to catch a name that appears twice and to hand the full list in table order to
 * `katalogPruefen`. The third test passes argument texts unchanged, so empty, `null`, malformed
 * and non-object inputs reach the decision as well.
 */
#include "mcp/werkzeuge/tabelle.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "buendel/buendel.h"
#include "buendel/pruefen.h"

namespace tavik::mcp {
namespace {

// A tool lives in one row: its function, and the bundle that lists it, come with it; the build
// refuses a disagreement too, this names it.
TEST(Zeilen, EveryRowHasOneFunctionAndTheBundleThatListsIt) {
  // Only for the duplicate check: `insert(...).second` is false when the name was already seen.
  std::set<std::string> namen;
  // The row names in table order, handed to `katalogPruefen` once all rows have been seen.
  std::vector<std::string_view> katalog;
  for (const Zeile& z : Zeilen()) {
    SCOPED_TRACE(z.name);
    EXPECT_TRUE(namen.insert(z.name).second) << "doubled";
    // Exactly one of the two functions must be set; the comparison fails both when neither is set
    // and when both are.
    EXPECT_NE(static_cast<bool>(z.funktion), static_cast<bool>(z.mitSitzung));
    // A row carries an `aendert` function exactly when its class is `bedingt`, the class whose
    // writing depends on the arguments.
    EXPECT_EQ(z.regel.aendert != nullptr, z.regel.art == begruendung::Einordnung::bedingt);
    const buendel::Buendel* b = buendel::finde(buendel::Alle(), z.buendel);
    ASSERT_NE(b, nullptr);
    // The row's bundle must also list the tool by its name.
    EXPECT_NE(std::find(b->Tools.begin(), b->Tools.end(), z.name), b->Tools.end());
    // `zeileFuer` must hand back the address of this very row in `Zeilen()`, not an equal copy.
    EXPECT_EQ(zeileFuer(z.name), &z);
    katalog.push_back(z.name);
  }
  // Pins the number of rows, so adding or removing a tool also means changing this count.
  EXPECT_EQ(Zeilen().size(), 30u);
  EXPECT_EQ(zeileFuer("tavik_gibtsnicht"), nullptr);
  // `katalogPruefen` reports its findings as texts; the full list of row names must yield none.
  EXPECT_EQ(buendel::katalogPruefen(buendel::Alle(), katalog), std::vector<std::string>{});
}

TEST(Zeilen, WriteClassesOfTheRows) {
  struct Fall {
    const char* werkzeug;
    begruendung::Einordnung art;
  } faelle[] = {
      {"tavik_deploy", begruendung::Einordnung::schreibt},
      {"tavik_storage_provision", begruendung::Einordnung::schreibt},
      {"tavik_cron_run", begruendung::Einordnung::schreibt},
      {"tavik_status", begruendung::Einordnung::liest},
      {"tavik_activate_skill", begruendung::Einordnung::liest},
      {"tavik_verbindung", begruendung::Einordnung::liest},
      {"tavik_config", begruendung::Einordnung::bedingt},
      {"tavik_delete_app", begruendung::Einordnung::bedingt},
  };
  for (const auto& f : faelle) {
    const begruendung::Regel* r = regelFuer(f.werkzeug);
    ASSERT_NE(r, nullptr) << f.werkzeug;
    EXPECT_EQ(r->art, f.art) << f.werkzeug;
    EXPECT_EQ(r->aendert != nullptr, f.art == begruendung::Einordnung::bedingt) << f.werkzeug;
  }
  // A name without a row gets nullptr from `regelFuer`.
  EXPECT_EQ(regelFuer("tavik_support_zugriffe"), nullptr);
}

// For `schreibt` and `liest` the class alone decides, even for an empty or non-object argument
// text. For `bedingt`, a text that does not parse, or a known field of the wrong type, counts as
// not writing, because the tool itself reports that error. Values made only of whitespace,
// including the ideographic space U+3000, count as absent. A null rule from an unknown name counts
// as not writing.
TEST(Zeilen, WritingIsDecidedFromTheArguments) {
  struct Fall {
    const char* werkzeug;
    std::string argumente;
    bool schreibt;
  } faelle[] = {
      {"tavik_deploy", "", true},
      {"tavik_deploy", "[1]", true},  // the class alone decides
      {"tavik_status", R"({"app":"x","begruendung":"weil es sein muss"})", false},
      {"tavik_unbekannt", R"({"wert":"x"})", false},
      {"tavik_config", "", false},
      {"tavik_config", "null", false},
      {"tavik_config", R"({"name":"DATABASE_URL"})", false},
      {"tavik_config", R"({"name":"A","wert":"b"})", true},
      {"tavik_config", R"({"Wert":"b"})", true},  // keys match without regard to case
      {"tavik_config", R"({"name":"A","entfernen":true})", true},
      {"tavik_config", R"({"anlegen":true})", false},
      {"tavik_config", R"({"wert":""})", false},
      {"tavik_config", R"({"wert":"b","app":5})", false},  // unreadable: the tool reports it
      {"tavik_config", R"({"wert":"b","entfernen":"ja"})", false},
      {"tavik_config", R"({"wert":"b"} x)", false},
      {"tavik_config", R"(["wert"])", false},
      {"tavik_config", R"({"wert":"b","fremd":[1,{}]})", true},  // other fields are not read
      {"tavik_volume", R"({"prozess":"db"})", false},
      {"tavik_volume", R"({"prozess":"db","groesse":"5Gi"})", true},
      {"tavik_plan", R"({"paket":"  \t "})", false},
      {"tavik_plan", R"({"paket":"\u3000"})", false},
      {"tavik_plan", R"({"paket":" team "})", true},
      {"tavik_scale", R"({"freigeben":true})", true},
      {"tavik_scale", R"({"groesse":"m"})", true},
      {"tavik_scale", R"({"app":"x"})", false},
      {"tavik_public_name", R"({"app":"x"})", false},
      {"tavik_public_name", R"({"name":"laden"})", true},
      {"tavik_public_name", R"({"freigeben":true})", true},
      {"tavik_delete_app", R"({"app":"x"})", false},
      {"tavik_delete_app", R"({"bestaetigung":"x"})", true},
      {"tavik_delete_app", R"({"widerrufen":true})", true},
      {"tavik_delete_app", R"({"widerrufen":false,"bestaetigung":null})", false},
  };
  for (const auto& f : faelle)
    EXPECT_EQ(begruendung::schreibend(regelFuer(f.werkzeug), f.argumente), f.schreibt)
        << f.werkzeug << " " << f.argumente;
}

}  // namespace
}  // namespace tavik::mcp
