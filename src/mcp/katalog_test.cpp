/*
 * Checks the catalog against a golden file, checks the `begruendung` property of writing tools,
 * and checks the tools a new Sitzung lists, with and without all tools. It also runs the refusals
 * of Aufrufen and a whole Bedienen exchange for a tool whose bundle is not active.
 */
#include "mcp/katalog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "mcp/golden_testhilfe.h"
#include "mcp/server.h"
#include "mcp/sitzung.h"

namespace tavik::mcp {
namespace {

using test::golden;

TEST(Katalog, AllThirtyToolsWithSchemasMatchTheGoldenFile) {
  basis::Json alle = basis::Json::array();
  for (const auto& w : Werkzeuge())
    alle.push_back({{"name", w.name}, {"description", w.beschreibung}, {"inputSchema", w.schema}});
  // The count is pinned here, so adding or removing a tool has to change both this test and the
  // golden file.
  ASSERT_EQ(alle.size(), 30u);
  std::string ist = alle.dump(2, ' ', false) + "\n";
  EXPECT_EQ(ist, golden("werkzeuge.json", ist)) << "regenerate on purpose with TAVIK_GOLDEN_NEU=1";
}

TEST(Katalog, JustificationPropertyFollowsTheWriteClass) {
  auto schema = [](const char* name) { return werkzeug(name)->schema; };
  // A tool that always writes requires the justification. tavik_config has the property but does
  // not require it, since only some of its calls write.
  EXPECT_EQ(schema("tavik_deploy")["required"], basis::Json({"begruendung"}));
  EXPECT_FALSE(schema("tavik_status")["properties"].contains("begruendung"));
  EXPECT_TRUE(schema("tavik_config")["properties"].contains("begruendung"));
  EXPECT_FALSE(schema("tavik_config").contains("required"));
  // The justification is appended after the tool's own required fields.
  EXPECT_EQ(schema("tavik_domain_add")["required"], basis::Json({"domain", "begruendung"}));
}

TEST(Sitzung, StartsWithTheSixBaseToolsInCatalogOrder) {
  Sitzung s = NeueSitzung();
  std::vector<std::string> namen;
  for (const auto& e : WerkzeugeFuer(s)) namen.push_back(e["name"]);
  EXPECT_EQ(namen, (std::vector<std::string>{"tavik_deploy", "tavik_status", "tavik_guide",
                                             "tavik_list_skills", "tavik_activate_skill",
                                             "tavik_config"}));
}

TEST(Sitzung, WithAllToolsListsTheWholeCatalogFromTheStart) {
  Sitzung s = NeueSitzung(true);
  std::vector<std::string> namen, katalog;
  for (const auto& e : WerkzeugeFuer(s)) namen.push_back(e["name"]);
  for (const auto& w : Werkzeuge()) katalog.push_back(w.name);
  EXPECT_EQ(namen.size(), 30u);
  EXPECT_EQ(namen, katalog);
  // With all tools, every bundle starts out active.
  EXPECT_EQ(s.aktiv.size(), buendel::Alle().size());
  EXPECT_TRUE(s.zentral.empty());  // central tools come from the control plane on activation
}

TEST(Aufrufen, RefusesWritingCallsWithoutJustificationAndUnknownNames) {
  // Empty arguments to a writing tool are refused for the missing justification before the tool
  // runs.
  auto r = Aufrufen(Dienst{}, "tavik_deploy", basis::RohJSON());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().nachricht(),
            "Gib in `begruendung` in einer Zeile an, warum du das tust (3–200 Zeichen, keine "
            "Werte oder Schlüssel). Sie erscheint im Protokoll des Kontos.");
  auto u = Aufrufen(Dienst{}, "tavik_gibtsnicht", basis::RohJSON());
  ASSERT_FALSE(u);
  // The unknown name is recognised by identity with kUnbekanntesWerkzeug, not only by its text.
  EXPECT_TRUE(u.error().ist(kUnbekanntesWerkzeug()));
  EXPECT_EQ(u.error().nachricht(), "unbekanntes werkzeug: tavik_gibtsnicht");
}

TEST(Bedienen, ToolOfInactiveBundleGetsTheNotActiveTextAndRunsNothing) {
  TextLeser ein(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"tavik_logs","arguments":{"app":"x"}}})"
      "\n");
  TextSchreiber aus, diag;
  // Bedienen returns no error, because the refusal goes back as a tool result with isError and not
  // as a JSON-RPC error.
  EXPECT_FALSE(Bedienen(ein, aus, diag, Dienst{}));
  EXPECT_EQ(
      aus.text(),
      R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"text":"TVK_SKILL_NOT_ACTIVE: tavik_logs gehört zum Bündel observability, und das ist in dieser Sitzung nicht aktiv.\n\nRuf `tavik_activate_skill` mit `name: observability` auf, dann steht es zur Verfügung.","type":"text"}],"isError":true}})"
      "\n");
}

}  // namespace
}  // namespace tavik::mcp
