/*
 * Compares the catalog with its sources. The table's thirty entries are checked against a golden
 * file, and the build-time prepared texts are checked against the rows and bundle declarations.
 * Every session's tool list is compared with a list rebuilt from the table, both directly and
 * through a real Bedienen. Further tests cover the start set, justification schemas, Aufrufen's
 * refusals and the answer for a tool of an inactive bundle.
 */
#include "mcp/verteilung/katalog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "mcp/protokoll/rahmen.h"
#include "mcp/server.h"
#include "mcp/verteilung/golden_testhilfe.h"
#include "mcp/verteilung/sitzung.h"
#include "mcp/verteilung/verteilung.h"
#include "mcp/verteilung/vorbereitet.h"
#include "mcp/werkzeuge/tabelle.h"

namespace tavik::mcp {
namespace {

using test::golden;

// The tool list of a session as the table says, built as JSON values.
basis::Json listeLautTabelle(const Sitzung& s) {
  // Order: allowed catalog rows in table order, then central tools in the map order of s.zentral;
  // replacement descriptions are applied afterwards to both kinds by name.
  basis::Json liste = basis::Json::array();
  for (const auto& d : Zeilen())
    if (s.Erlaubt(d.name)) liste.push_back(eintrag(d));
  for (const auto& [name, z] : s.zentral) liste.push_back(z.eintrag());
  for (auto& e : liste) {
    auto b = s.beschreibungen.find(e["name"].get<std::string>());
    if (b != s.beschreibungen.end()) e["description"] = b->second;
  }
  return liste;
}

std::vector<std::string> namen(const std::string& liste) {
  std::vector<std::string> aus;
  // Reads a JSON array text and collects the entries' names in order.
  basis::Json gelesen = *basis::jsonLesen(liste);
  for (const auto& e : gelesen) aus.push_back(e["name"]);
  return aus;
}

TEST(Katalog, AllThirtyToolsWithSchemasMatchTheGoldenFile) {
  basis::Json alle = basis::Json::array();
  for (const auto& d : Zeilen()) alle.push_back(eintrag(d));
  ASSERT_EQ(alle.size(), 30u);
  // The golden text uses two-space indentation with non-ASCII left unescaped, plus a newline. The
  // same text is passed as `ist`, so a regeneration stores exactly what is compared.
  std::string ist = alle.dump(2, ' ', false) + "\n";
  EXPECT_EQ(ist, golden("werkzeuge.json", ist)) << "regenerate on purpose with TAVIK_GOLDEN_NEU=1";
}

TEST(Katalog, PreparedTextsAreTheTableAndTheDeclarations) {
  auto tabelle = Zeilen();
  auto texte = vorbereitet::werkzeuge();
  ASSERT_EQ(texte.size(), tabelle.size());
  for (size_t i = 0; i < tabelle.size(); ++i) {
    EXPECT_EQ(texte[i].name, tabelle[i].name);
    // Each prepared entry and schema must equal the current row serialised now. A changed row
    // whose prepared texts were not rebuilt fails here.
    EXPECT_EQ(texte[i].eintrag, basis::jsonText(eintrag(tabelle[i]))) << tabelle[i].name;
    EXPECT_EQ(texte[i].schema, basis::jsonText(tabelle[i].schema)) << tabelle[i].name;
    EXPECT_EQ(Werkzeuge()[i].eintrag, texte[i].eintrag);
  }
  const auto& alle = buendel::Alle();
  ASSERT_EQ(vorbereitet::buendel().size(), alle.size());
  for (size_t i = 0; i < alle.size(); ++i) {
    EXPECT_EQ(vorbereitet::buendel()[i].name, alle[i].Name);
    std::vector<std::string> tools(vorbereitet::buendel()[i].werkzeuge.begin(),
                                   vorbereitet::buendel()[i].werkzeuge.end());
    EXPECT_EQ(tools, alle[i].Tools) << alle[i].Name;
  }
}

// Every list the server can show, byte for byte as the table and the declarations make it: the
// start, TAVIK_WERKZEUGE=alle, each bundle activated on its own (with its central tools), and
// replacement descriptions for a catalog tool and a central tool.
TEST(Katalog, EveryToolListIsWhatTheTableSays) {
  // Cases: the start session, all tools, one session per bundle activated alone, and one with
  // replaced descriptions.
  std::vector<std::pair<std::string, Sitzung>> faelle = {{"start", NeueSitzung()},
                                                         {"alle", NeueSitzung(true)}};
  for (const auto& b : buendel::Alle()) {
    Sitzung s = NeueSitzung();
    s.Aktiviert(b);
    faelle.emplace_back(b.Name, std::move(s));
  }
  Sitzung ersetzt = NeueSitzung(true);
  // Activating "konto" gives central tools, and the assertion below guards the use of begin().
  ersetzt.Aktiviert(*buendel::finde(buendel::Alle(), "konto"));
  ASSERT_FALSE(ersetzt.zentral.empty());
  // The replacement text holds <, >, & and U+2028, so both sides must escape them identically.
  ersetzt.beschreibungen = {{"tavik_status", "Eigener Text <mit> & \u2028 Zeichen."},
                            {ersetzt.zentral.begin()->first, "Zentral, ersetzt."}};
  faelle.emplace_back("ersetzt", std::move(ersetzt));
  for (const auto& [fall, s] : faelle)
    EXPECT_EQ(WerkzeugeFuer(s), basis::jsonText(listeLautTabelle(s))) << fall;

  // Both modes go through a real Bedienen. The expected output is the framed answer to id 7 with
  // one trailing newline.
  for (bool alle : {false, true}) {
    TextLeser ein(R"({"jsonrpc":"2.0","id":7,"method":"tools/list"})"
                  "\n");
    TextSchreiber aus, diag;
    EXPECT_FALSE(Bedienen(ein, aus, diag, Dienst{}, alle));
    basis::Json ergebnis = {{"tools", listeLautTabelle(NeueSitzung(alle))}};
    EXPECT_EQ(aus.text(), rahmenText(antwort(*basis::RohJSON::aus("7"), ergebnis)) + "\n");
  }
}

TEST(Katalog, JustificationPropertyFollowsTheWriteClass) {
  auto tabelle = Zeilen();
  auto schema = [&](const char* name) {
    for (const auto& d : tabelle)
      if (d.name == name) return d.schema;
    return basis::Json();
  };
  // A writing tool requires begruendung. tavik_config offers it without any required list, and
  // tavik_domain_add lists it after its own domain.
  EXPECT_EQ(schema("tavik_deploy")["required"], basis::Json({"begruendung"}));
  EXPECT_FALSE(schema("tavik_status")["properties"].contains("begruendung"));
  EXPECT_TRUE(schema("tavik_config")["properties"].contains("begruendung"));
  EXPECT_FALSE(schema("tavik_config").contains("required"));
  EXPECT_EQ(schema("tavik_domain_add")["required"], basis::Json({"domain", "begruendung"}));
}

TEST(Sitzung, StartsWithTheSixBaseToolsInCatalogOrder) {
  EXPECT_EQ(
      namen(WerkzeugeFuer(NeueSitzung())),
      (std::vector<std::string>{"tavik_deploy", "tavik_status", "tavik_guide", "tavik_list_skills",
                                "tavik_activate_skill", "tavik_config"}));
}

TEST(Sitzung, WithAllToolsListsTheWholeCatalogFromTheStart) {
  Sitzung s = NeueSitzung(true);
  std::vector<std::string> katalog;
  for (const auto& w : Werkzeuge()) katalog.emplace_back(w.name);
  EXPECT_EQ(katalog.size(), 30u);
  EXPECT_EQ(namen(WerkzeugeFuer(s)), katalog);
  EXPECT_EQ(s.aktiv.size(), buendel::Alle().size());
  EXPECT_TRUE(s.zentral.empty());  // central tools come from the control plane on activation
}

TEST(Sitzung, AllVisibleLaterListsTheWholeCatalogAfterAnyActivation) {
  Sitzung s = NeueSitzung();
  // Set to true so the check below shows that AlleSichtbar clears it.
  s.geholt = true;
  buendel::Buendel knapp;  // the control plane's copy may name fewer tools than the embedded one
  knapp.Name = "observability";
  knapp.Tools = {"tavik_logs"};
  s.Aktiviert(knapp);
  s.AlleSichtbar();
  EXPECT_EQ(namen(WerkzeugeFuer(s)), namen(WerkzeugeFuer(NeueSitzung(true))));
  EXPECT_FALSE(s.geholt);  // the new bundles' descriptions are still to be fetched
}

TEST(Aufrufen, RefusesWritingCallsWithoutJustificationAndUnknownNames) {
  auto r = Aufrufen(Dienst{}, "tavik_deploy", basis::RohJSON());
  ASSERT_FALSE(r);
  // With empty arguments a writing call is refused before its function runs.
  EXPECT_EQ(r.error().nachricht(),
            "Gib in `begruendung` in einer Zeile an, warum du das tust (3–200 Zeichen, keine "
            "Werte oder Schlüssel). Sie erscheint im Protokoll des Kontos.");
  auto u = Aufrufen(Dienst{}, "tavik_gibtsnicht", basis::RohJSON());
  ASSERT_FALSE(u);
  // Recognised through `ist` against the shared error, not through the message text.
  EXPECT_TRUE(u.error().ist(kUnbekanntesWerkzeug()));
  EXPECT_EQ(u.error().nachricht(), "unbekanntes werkzeug: tavik_gibtsnicht");
}

TEST(Bedienen, ToolOfInactiveBundleGetsTheNotActiveTextAndRunsNothing) {
  TextLeser ein(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"tavik_logs","arguments":{"app":"x"}}})"
      "\n");
  TextSchreiber aus, diag;
  EXPECT_FALSE(Bedienen(ein, aus, diag, Dienst{}));
  // The refusal is a tool result with isError, not a JSON-RPC error, and it names the bundle to
  // activate.
  EXPECT_EQ(
      aus.text(),
      R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"text":"TVK_SKILL_NOT_ACTIVE: tavik_logs gehört zum Bündel observability, und das ist in dieser Sitzung nicht aktiv.\n\nRuf `tavik_activate_skill` mit `name: observability` auf, dann steht es zur Verfügung.","type":"text"}],"isError":true}})"
      "\n");
}

}  // namespace
}  // namespace tavik::mcp
