/*
 * Tests the bundle declarations: the embedded set from `Alle`, lookups with `finde` and
 * `mitWerkzeug`, and the JSON round trip through `alsJson` and `ausJson`. It also covers lenient
 * reading of control-plane records, the exact messages for wrong types, YAML loading with
 * `deklarationenLaden`, and the rule checks `pruefen` and `katalogPruefen`. Several tests copy
 * `Alle()` and change one thing, so they depend on the embedded declarations keeping their sorted
 * order and contents.
 */
#include "buendel/buendel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "buendel/pruefen.h"

namespace tavik::buendel {
namespace {

using basis::Json;

// Names are compared as a list because `Alle` sorts by `Name`. The real declarations must also
// pass `pruefen` with no messages.
TEST(Alle, LoadsTheSevenDeclarationsInNameOrder) {
  const auto& alle = Alle();
  std::vector<std::string> namen;
  for (const auto& b : alle) {
    namen.push_back(b.Name);
    EXPECT_EQ(b.RequiresScope, "deploy") << b.Name;
    EXPECT_FALSE(b.Keywords.empty()) << b.Name;
  }
  EXPECT_EQ(namen, (std::vector<std::string>{"compute", "konto", "lifecycle", "network",
                                             "observability", "platform", "storage"}));
  EXPECT_TRUE(pruefen(alle).empty());

  const Buendel* platform = finde(alle, "platform");
  ASSERT_NE(platform, nullptr);
  EXPECT_EQ(platform->Tools,
            (std::vector<std::string>{"tavik_deploy", "tavik_status", "tavik_config", "tavik_guide",
                                      "tavik_list_skills", "tavik_activate_skill"}));
  EXPECT_EQ(finde(alle, "observability")->Title, "Nachsehen, warum etwas nicht läuft");
  EXPECT_EQ(finde(alle, "compute")->SuggestedFor,
            (std::vector<std::string>{"zeitplan", "groesse aendern"}));
  EXPECT_EQ(finde(alle, "lifecycle")->Description,
            "Alle Apps sehen, auf einen frueheren Stand zurueck, und eine App loeschen -- mit "
            "Widerrufsfrist.");
  EXPECT_EQ(finde(alle, "nirgends"), nullptr);
}

TEST(Alle, KontoCarriesTheSupportToolWithItsParagraphFolded) {
  const Buendel* konto = finde(Alle(), "konto");
  ASSERT_NE(konto, nullptr);
  ASSERT_EQ(konto->Zentral.size(), 1u);
  const auto& z = konto->Zentral[0];
  // The support tool has no schema, so eintrag lists the placeholder object schema. Its
  // description is a single line because the YAML paragraph was folded.
  EXPECT_EQ(z.eintrag(),
            Json::parse(R"({"name":"tavik_support_zugriffe","inputSchema":{"type":"object",
              "properties":{}},"description":"Zeigt, wer vom Mirovanta-Support in dein Konto geschaut hat — mit Zeitpunkt, Adresse und dem Grund, den die Person angeben musste. Nimm es, wenn der Benutzer fragt, ob jemand auf sein Konto zugegriffen hat. Steht dort nichts, hat niemand hineingeschaut."})"));
  EXPECT_FALSE(z.Schreibt);
  // Only the `konto` bundle may have central tools.
  for (const auto& b : Alle()) EXPECT_EQ(b.Zentral.empty(), b.Name != "konto") << b.Name;
}

TEST(Alle, FindsTheBundleOfATool) {
  EXPECT_EQ(mitWerkzeug(Alle(), "tavik_verbindung")->Name, "konto");
  EXPECT_EQ(mitWerkzeug(Alle(), "tavik_support_zugriffe"), nullptr);  // central tools not searched
  // When one tool is in two bundles, the later bundle in the list wins.
  std::vector<Buendel> doppelt = {{.Name = "a", .Tools = {"tavik_x"}},
                                  {.Name = "b", .Tools = {"tavik_x"}}};
  EXPECT_EQ(mitWerkzeug(doppelt, "tavik_x")->Name, "b");
}

TEST(Json, RoundTripsEveryDeclarationAndOmitsEmptyParts) {
  for (const auto& b : Alle()) {
    Json j = alsJson(b);
    EXPECT_EQ(j.contains("zentral"), !b.Zentral.empty()) << b.Name;
    // None of the embedded bundles has replacement descriptions, so the key must be absent.
    EXPECT_FALSE(j.contains("beschreibungen")) << b.Name;
    auto zurueck = ausJson(j);
    ASSERT_TRUE(zurueck) << zurueck.error().nachricht();
    EXPECT_EQ(*zurueck, b);
  }
  // A hand-built bundle exercises parts the embedded set lacks: a central tool with a scope, and
  // replacement descriptions.
  Buendel mit{.Name = "x",
              .Zentral = {{.Name = "tavik_y", .Schema = Json::object(), .Scope = "s"}},
              .Beschreibungen = {{"tavik_z", "neu"}}};
  Json j = alsJson(mit);
  // The central tool's entry keeps `description` and `schreibt` even when they are empty or false,
  // but drops the empty `bestaetigung`.
  EXPECT_EQ(j["zentral"][0], Json::parse(R"({"name":"tavik_y","description":"","schema":{},
                                              "schreibt":false,"scope":"s"})"));
  EXPECT_EQ(j["beschreibungen"], Json({{"tavik_z", "neu"}}));
  EXPECT_EQ(*ausJson(j), mit);
}

TEST(Json, ReadsControlPlaneRecordsLeniently) {
  // `Name` in capitals matches `name` because keys match without regard to case when there is no
  // exact match. The unknown key is ignored and null keywords read as empty.
  auto b = lesen(R"({"Name":"extra","title":"T","unbekannt":[1,2],"keywords":null,
    "tools":["tavik_a"],"beschreibungen":{"tavik_a":"anders"},
    "zentral":[{"name":"tavik_z","schreibt":true,"bestaetigung":"ja"},
               {"name":"tavik_w","schema":{"type":"object","required":["a"]}}]})");
  ASSERT_TRUE(b) << b.error().nachricht();
  EXPECT_EQ(b->Name, "extra");
  EXPECT_TRUE(b->Keywords.empty());
  EXPECT_EQ(b->Beschreibungen.at("tavik_a"), "anders");
  ASSERT_EQ(b->Zentral.size(), 2u);
  EXPECT_TRUE(b->Zentral[0].Schreibt);
  EXPECT_EQ(b->Zentral[0].Bestaetigung, "ja");
  // Without a schema the tool is still listable.
  EXPECT_EQ(b->Zentral[0].eintrag()["inputSchema"], Json::parse(R"({"type":"object",
                                                                    "properties":{}})"));
  // A schema that is present is listed unchanged, including its `required`.
  EXPECT_EQ(b->Zentral[1].eintrag()["inputSchema"]["required"], Json::array({"a"}));

  auto liste = listeLesen(R"({"skills":[{"name":"a"},{"name":"b"}]})");
  ASSERT_TRUE(liste);
  EXPECT_EQ(liste->size(), 2u);
  // An object without `skills` reads as an empty list, not as an error.
  EXPECT_TRUE(listeLesen("{}")->empty());
}

TEST(Json, RefusesWrongTypesWithTheFieldInTheMessage) {
  struct Fall {
    const char* ein;
    const char* fehler;
  } faelle[] = {
      {R"({"title":5})", "json: cannot unmarshal number into field Buendel.title of type string"},
      {R"({"tools":"tavik_a"})",
       "json: cannot unmarshal string into field Buendel.tools of type []string"},
      {R"({"keywords":["a",1]})",
       "json: cannot unmarshal number into field Buendel.keywords of type string"},
      {R"({"beschreibungen":{"a":true}})",
       "json: cannot unmarshal bool into field Buendel.beschreibungen of type string"},
      {R"({"zentral":{}})",
       "json: cannot unmarshal object into field Buendel.zentral of type []Zentralwerkzeug"},
      {R"({"zentral":[{"schema":"x"}]})",
       "json: cannot unmarshal string into field Zentralwerkzeug.schema of type map[string]any"},
      {R"({"zentral":[{"schreibt":"ja"}]})",
       "json: cannot unmarshal string into field Zentralwerkzeug.schreibt of type bool"},
      {"[]", "json: cannot unmarshal array into field Buendel of type Buendel"},
      {"", "unexpected end of JSON input"},
  };
  // Each malformed record must fail with exactly the message that names the record type and field.
  // The empty text fails before any field is read.
  for (const auto& f : faelle) {
    auto b = lesen(f.ein);
    ASSERT_FALSE(b) << f.ein;
    EXPECT_EQ(b.error().nachricht(), f.fehler);
  }
  auto liste = listeLesen(R"({"skills":{"name":"a"}})");
  ASSERT_FALSE(liste);
  EXPECT_EQ(liste.error().nachricht(),
            "json: cannot unmarshal object into field Buendelliste.skills of type []Buendel");
  // A wrong type inside one listed bundle fails the whole list.
  EXPECT_FALSE(listeLesen(R"({"skills":[{"name":1}]})"));
}

TEST(DeklarationenLaden, ReadsInFileOrderSortsByNameAndNamesTheBrokenFile) {
  // File b.yaml declares bundle a and a.yaml declares b, so the result order shows that sorting
  // goes by `Name`, not by file name.
  auto gut = deklarationenLaden({{"deklarationen/b.yaml", "name: a\ntools: [tavik_x]\n"},
                                 {"deklarationen/a.yaml", "name: b\n"}});
  ASSERT_TRUE(gut) << gut.error().nachricht();
  ASSERT_EQ(gut->size(), 2u);
  EXPECT_EQ((*gut)[0].Name, "a");
  EXPECT_EQ((*gut)[0].Tools, std::vector<std::string>{"tavik_x"});

  auto yaml = deklarationenLaden({{"deklarationen/x.yaml", "name: [\n"}});
  ASSERT_FALSE(yaml);
  EXPECT_TRUE(yaml.error().nachricht().starts_with(
      "bündeldeklarationen lesen: deklarationen/x.yaml ist kein gültiges YAML: "))
      << yaml.error().nachricht();

  // A record that is valid YAML but has a wrong type gets the file name plus the JSON reading
  // error.
  auto typ = deklarationenLaden({{"deklarationen/y.yaml", "name: x\ntools: 5\n"}});
  ASSERT_FALSE(typ);
  EXPECT_EQ(typ.error().nachricht(),
            "bündeldeklarationen lesen: deklarationen/y.yaml lesen: json: cannot unmarshal number "
            "into field Buendel.tools of type []string");
}

// The program embeds JSON made from the YAML files at build time; it must hold exactly what the
// YAML says.
TEST(DeklarationenLaden, EmbeddedFormEqualsTheYamlFiles) {
  std::vector<std::string> namen, inhalte;
  // The directory is read in whatever order the file system yields. That order does not matter,
  // because deklarationenLaden reads the files in file-name order itself.
  for (const auto& e : std::filesystem::directory_iterator(std::string(TAVIK_QUELLEN) +
                                                           "/src/buendel/deklarationen")) {
    std::ifstream datei(e.path(), std::ios::binary);
    std::ostringstream puffer;
    puffer << datei.rdbuf();
    namen.push_back("deklarationen/" + e.path().filename().string());
    inhalte.push_back(std::move(puffer).str());
  }
  basis::Eingebettet dateien;
  for (size_t i = 0; i < namen.size(); ++i) dateien.emplace_back(namen[i], inhalte[i]);
  auto ausYaml = deklarationenLaden(dateien);
  ASSERT_TRUE(ausYaml) << ausYaml.error().nachricht();
  // Loading the YAML on disk must give exactly the records compiled into the program.
  EXPECT_EQ(*ausYaml, Alle());
  EXPECT_EQ(ausYaml->size(), 7u);
}

// Each fixture breaks one rule of the declarations; the check must name it.
TEST(Pruefen, NamesEveryBrokenRule) {
  // Each case changes a fresh copy of `Alle()`, and its message must be among the combined results
  // of `pruefen` and `katalogPruefen`. Other messages may appear as well.
  struct Fall {
    const char* warum;
    void (*aendern)(std::vector<Buendel>&);
    const char* meldung;
  } faelle[] = {
      {"tool in two bundles", [](auto& a) { a[0].Tools.push_back("tavik_logs"); },
       "observability: tavik_logs steht schon in compute"},
      {"unknown tool", [](auto& a) { a[0].Tools.push_back("tavik_gibtsnicht"); },
       "compute: tavik_gibtsnicht ist kein eingebautes Werkzeug"},
      {"catalog tool left out", [](auto& a) { a[0].Tools.pop_back(); },
       "tavik_run gehört zu keinem Bündel"},
      {"base bundle too big",
       [](auto& a) {
         // Indices follow the sorted order compute, konto, lifecycle, network, observability,
         // platform, storage, so index 5 is platform. Moving tavik_run there from compute keeps
         // the catalog covered but makes the base bundle too big.
         a[5].Tools.push_back("tavik_run");
         a[0].Tools.pop_back();
       },
       "das Bündel platform hat 7 Werkzeuge statt 6"},
      {"base bundle missing", [](auto& a) { a[5].Name = "basis"; }, "das Bündel platform fehlt"},
      {"duplicate name", [](auto& a) { a[1].Name = "compute"; },
       "das Bündel compute ist doppelt deklariert"},
      {"upper-case name", [](auto& a) { a[6].Name = "Storage"; },
       "der Bündelname \"Storage\" besteht nicht nur aus Kleinbuchstaben, Ziffern und -"},
      {"empty title", [](auto& a) { a[2].Title.clear(); }, "lifecycle: title fehlt"},
      {"empty runbook", [](auto& a) { a[2].Runbook.clear(); }, "lifecycle: runbook fehlt"},
      {"empty keyword", [](auto& a) { a[3].Keywords.push_back(""); },
       "network: ein Eintrag in keywords ist leer"},
      {"central tool shadows a built-in", [](auto& a) { a[1].Zentral[0].Name = "tavik_logs"; },
       "konto: das zentrale Werkzeug tavik_logs ist ein eingebautes Werkzeug"},
      {"central tool twice", [](auto& a) { a[0].Zentral.push_back(a[1].Zentral[0]); },
       "konto: das zentrale Werkzeug tavik_support_zugriffe steht schon in compute"},
      {"central schema not an object type",
       [](auto& a) {
         // A schema with a string type must trip the rule that central schemas be of object type.
         a[1].Zentral[0].Schema = Json{{"type", "string"}};
       },
       "konto: tavik_support_zugriffe braucht ein schema mit \"type\": \"object\""},
      {"replacement for a foreign tool", [](auto& a) { a[3].Beschreibungen["tavik_logs"] = "x"; },
       "network: beschreibungen nennt tavik_logs, das nicht zu diesem Bündel gehört"},
  };
  // The catalog as the embedded declarations list it; the program's own rows are checked against
  // them in the server's tests.
  std::vector<std::string_view> katalog;
  // The catalog is built from the embedded declarations themselves, so `katalogPruefen` on the
  // unchanged set must report nothing.
  for (const auto& b : Alle())
    for (const auto& w : b.Tools) katalog.push_back(w);
  EXPECT_TRUE(katalogPruefen(Alle(), katalog).empty());
  for (const auto& f : faelle) {
    std::vector<Buendel> alle = Alle();
    f.aendern(alle);
    auto fehler = pruefen(alle);
    auto mitKatalog = katalogPruefen(alle, katalog);
    // The two results are merged so that each case matches whichever check reports it.
    fehler.insert(fehler.end(), mitKatalog.begin(), mitKatalog.end());
    EXPECT_NE(std::find(fehler.begin(), fehler.end(), f.meldung), fehler.end())
        << f.warum << ": " << testing::PrintToString(fehler);
  }
}

}  // namespace
}  // namespace tavik::buendel
