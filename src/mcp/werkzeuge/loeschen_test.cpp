/*
 * Tests `tavik_delete_app` against a scripted test control plane. It covers preview texts for many
 * answer bodies, the exact request for deletion and take-back, refusals before any request, and
 * control-plane refusals with their catalog step. It also checks, through the dispatch, that the
 * write rule and the tool agree on which calls write.
 */
#include "mcp/werkzeuge/loeschen.h"

#include <gtest/gtest.h>

#include "begruendung/regeln.h"
#include "mcp/steuerung/steuerung.h"
#include "mcp/steuerung/steuerung_testserver.h"
#include "mcp/verteilung/katalog.h"
#include "mcp/werkzeuge/tabelle.h"

namespace tavik::mcp {
namespace {

using test::TestSteuerebene;

// Closing paragraph of each preview of the live app "shop"; the 7 is kFristTage.
constexpr const char* kSchluss =
    "\nZum Löschen: `bestaetigung: \"shop\"`. Die App ist dann sofort vom Netz und nach 7 Tagen "
    "endgültig weg; bis dahin holt `widerrufen: true` sie zurück.\n";

// An empty argument string is passed as a default RohJSON instead of being parsed.
basis::Result<std::string> rufen(const TestSteuerebene& srv, const std::string& argumente) {
  return loeschen(srv.dienst(),
                  argumente.empty() ? basis::RohJSON() : *basis::RohJSON::aus(argumente));
}

TEST(Loeschen, ThePreviewNamesWhatWouldBeLostOrTheStateOfADeletion) {
  // Rows in order show the following: zero counts give the never-deployed line; a null volume
  // still prints a line with blanks and `deadline` is not shown; the text "viele" for log lines is
  // dropped and unmeasured bundle bytes show no size; secrets without configuration values vanish;
  // an HTML body counts as empty; a fractional `days_left` reads as hours.
  struct Fall {
    std::string rumpf, text;
  } faelle[] = {
      {R"({"slug":"shop","status":"active","preview":{"releases":0,"bundles":0}})",
       "shop läuft. Beim Löschen ginge verloren:\n"
       "  nichts — diese App wurde angelegt und nie deployt\n" +
           std::string(kSchluss)},
      {R"({"status":"active","deadline":"2026-09-12T10:00:00Z","preview":{"releases":1,
          "config_values":3,"secrets":1,"log_lines":1,"hostnames":1,"bundles":2,
          "bundle_bytes":1536,"bundle_bytes_measured":true,
          "volumes":[{"process":"db","path":"/var/lib/pg","requested":"5Gi"},null]}})",
       "shop läuft. Beim Löschen ginge verloren:\n"
       "  1 Release\n"
       "  3 Konfigurationswerte (davon 1 Geheimnis — die hat sonst niemand)\n"
       "  das dauerhafte Verzeichnis /var/lib/pg von db (5Gi angefordert)\n"
       "  das dauerhafte Verzeichnis  von  ( angefordert)\n"
       "  2 hochgeladene Pakete (1,5 KiB)\n"
       "  1 Adresse\n"
       "  1 Protokollzeile\n" +
           std::string(kSchluss)},
      // Secrets show only inside the configuration line; a mistyped count stays empty.
      {R"({"preview":{"releases":2,"config_values":1,"secrets":2,"bundles":1,"bundle_bytes":9,
          "hostnames":2,"log_lines":"viele"}})",
       "shop läuft. Beim Löschen ginge verloren:\n"
       "  2 Releases\n"
       "  1 Konfigurationswert (davon 2 Geheimnisse — die hat sonst niemand)\n"
       "  1 hochgeladene Paket\n"
       "  2 Adressen\n" +
           std::string(kSchluss)},
      {R"({"preview":{"secrets":4,"log_lines":2}})",
       "shop läuft. Beim Löschen ginge verloren:\n  2 Protokollzeilen\n" + std::string(kSchluss)},
      {"<html>502</html>",
       "shop läuft. Beim Löschen ginge verloren:\n"
       "  nichts — diese App wurde angelegt und nie deployt\n" +
           std::string(kSchluss)},
      {R"({"status":"scheduled","days_left":1})",
       "shop ist zum Löschen vorgemerkt und vom Netz.\nEndgültig in einem Tag. Bis dahin holt "
       "`widerrufen: true` sie samt Daten zurück.\n"},
      {R"({"status":"scheduled","days_left":6})",
       "shop ist zum Löschen vorgemerkt und vom Netz.\nEndgültig in 6 Tagen. Bis dahin holt "
       "`widerrufen: true` sie samt Daten zurück.\n"},
      {R"({"status":"scheduled","days_left":1.5})",
       "shop ist zum Löschen vorgemerkt und vom Netz.\nEndgültig in den nächsten Stunden. Bis "
       "dahin holt `widerrufen: true` sie samt Daten zurück.\n"},
      {R"({"status":"final","slug":"anders"})",
       "shop ist endgültig gelöscht — die Frist ist abgelaufen.\n"},
  };
  for (const auto& f : faelle) {
    TestSteuerebene srv;
    srv.antworte("GET", "/v1/apps/shop/deletion", 200, f.rumpf);
    auto text = rufen(srv, R"({"app":"shop"})");
    ASSERT_TRUE(text.has_value()) << text.error().nachricht();
    EXPECT_EQ(*text, f.text) << f.rumpf;
    // A preview must stay a single GET, whatever the answer holds.
    ASSERT_EQ(srv.gesehen().size(), 1u);
    EXPECT_EQ(srv.gesehen()[0].methode, "GET");
  }
}

TEST(Loeschen, DeleteAndTakeBackSendTheirRequestAndReadTheAnswerLeniently) {
  struct Fall {
    std::string argumente, methode, ziel, anfrageRumpf, antwort, text;
  } faelle[] = {
      {R"({"app":"shop","bestaetigung":"shop"})", "DELETE", "/v1/apps/shop",
       R"({"confirm":"shop"})", R"({"slug":"shop","status":"scheduled","days_left":7})",
       "shop ist gelöscht: sofort vom Netz, kein Verkehr, keine Zeitpläne.\n\nEndgültig in 7 "
       "Tagen — bis dahin holt `widerrufen: true` die App samt Daten zurück.\n"},
      // The confirmation goes on unchanged; the control plane compares it.
      {R"({"app":"a/b","bestaetigung":"x\"<&>"})", "DELETE", "/v1/apps/a%2Fb",
       R"({"confirm":"x\"\u003c\u0026\u003e"})", "",
       " ist gelöscht: sofort vom Netz, kein Verkehr, keine Zeitpläne.\n\nEndgültig in den "
       "nächsten Stunden — bis dahin holt `widerrufen: true` die App samt Daten zurück.\n"},
      {R"({"app":"shop","widerrufen":true})", "POST", "/v1/apps/shop/undelete", "",
       R"({"slug":"shop","status":"active"})",
       "shop ist zurück: die Löschung ist zurückgenommen, und sie läuft wieder mit ihren "
       "Daten.\n"},
      {R"({"app":"shop","widerrufen":true})", "POST", "/v1/apps/shop/undelete", "", R"({"slug":5})",
       "Die App ist zurück: die Löschung ist zurückgenommen, und sie läuft wieder mit ihren "
       "Daten.\n"},
  };
  for (const auto& f : faelle) {
    TestSteuerebene srv;
    srv.antworte(f.methode, f.ziel, 200, f.antwort);
    auto text = rufen(srv, f.argumente);
    ASSERT_TRUE(text.has_value()) << text.error().nachricht();
    EXPECT_EQ(*text, f.text);
    auto g = srv.gesehen();
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].methode + " " + g[0].ziel, f.methode + " " + f.ziel);
    // The take-back sends no body, hence the empty expectation.
    EXPECT_EQ(g[0].rumpf, f.anfrageRumpf);
  }
}

TEST(Loeschen, ConflictsAndBadArgumentsAreRefusedBeforeAnythingIsSent) {
  struct Fall {
    std::string argumente, fehler;
  } faelle[] = {
      {R"({"bestaetigung":"shop","widerrufen":true,"pfad":"/gibt/es/nicht"})",
       "tavik_delete_app: `bestaetigung` und `widerrufen` zugleich — entscheide dich: löschen "
       "ODER die Löschung zurücknehmen"},
      {R"({"app":"shop","widerrufen":"ja"})",
       "argumente von tavik_delete_app: json: cannot unmarshal string into field "
       "loeschArgumente.widerrufen of type bool"},
      {"[]",
       "argumente von tavik_delete_app: json: cannot unmarshal array into value of type "
       "loeschArgumente"},
      {R"({"pfad":"/gibt/es/nicht"})",
       "keine App genannt und keine tavik.json in \"/gibt/es/nicht\" gefunden -- nenne die App "
       "oder lege eine tavik.json mit dem Feld `app` an"},
  };
  for (const auto& f : faelle) {
    TestSteuerebene srv;
    auto text = rufen(srv, f.argumente);
    ASSERT_FALSE(text.has_value()) << f.argumente;
    EXPECT_EQ(text.error().nachricht(), f.fehler);
    EXPECT_TRUE(srv.gesehen().empty());
  }

  // The expected message is the message, then code and case in parentheses, plus the error
  // catalog's step for that code only if the catalog has one.
  for (std::string code : {"TVK_APP_DELETE_CONFIRM_REQUIRED", "TVK_APP_DELETION_FINAL",
                           "TVK_APP_NOT_DUE_FOR_DELETION"}) {
    TestSteuerebene srv;
    srv.antworte("POST", "/v1/apps/shop/undelete", 409,
                 R"({"code":")" + code + R"(","message":"Nein.","case":"L-7"})");
    auto text = rufen(srv, R"({"app":"shop","widerrufen":true})");
    ASSERT_FALSE(text.has_value());
    std::string erwartet = "Nein. (" + code + ", Vorgang L-7)";
    std::string_view schritt = (*Fehlerkatalog())->schrittFuer(code);
    if (!schritt.empty()) erwartet += "\n→ " + std::string(schritt);
    EXPECT_EQ(text.error().nachricht(), erwartet);
  }
}

// Through the dispatch, as the agent calls it: whatever the write rule reads as reading never
// reaches the control plane as a deletion or a take-back.
TEST(Loeschen, TheWriteRuleAndTheToolAgreeOnEveryReading) {
  // Each row carries this reason; every writing request must send it as the X-Tavik-Reason header,
  // with spaces encoded as "+".
  const std::string grund = R"("begruendung":"Der Nutzer will die App weg haben")";
  // The rows show how writing is decided. An exact key beats a case variant. The last of duplicate
  // keys wins. A case variant alone counts. A wrong type or null in any field, `app` included,
  // makes the call reading.
  struct Fall {
    std::string argumente;
    bool schreibt;
  } faelle[] = {
      {R"({"app":"shop","bestaetigung":"shop",)" + grund + "}", true},
      {R"({"app":"shop","Bestaetigung":"shop",)" + grund + "}", true},
      {R"({"app":"shop","bestaetigung":"","BESTAETIGUNG":"shop",)" + grund + "}", false},
      {R"({"app":"shop","bestaetigung":"shop","bestaetigung":"",)" + grund + "}", false},
      {R"({"app":"shop","bestaetigung":"","bestaetigung":"shop",)" + grund + "}", true},
      {R"({"app":"shop","bestaetigung":5,)" + grund + "}", false},
      {R"({"app":"shop","bestaetigung":null,)" + grund + "}", false},
      {R"({"app":["shop"],"bestaetigung":"shop",)" + grund + "}", false},
      {R"({"app":"shop","widerrufen":true,)" + grund + "}", true},
      {R"({"app":"shop","WIDERRUFEN":true,)" + grund + "}", true},
      {R"({"app":"shop","widerrufen":"true",)" + grund + "}", false},
      {R"({"app":"shop","widerrufen":1,)" + grund + "}", false},
      {R"({"app":"shop",)" + grund + "}", false},
  };
  for (const auto& f : faelle) {
    // The write rule is asked first, with no server involved; the row's expectation must hold for
    // it before the tool is checked.
    ASSERT_EQ(begruendung::schreibend(regelFuer("tavik_delete_app"), f.argumente), f.schreibt)
        << f.argumente;
    TestSteuerebene srv;
    srv.antworte("GET", "/v1/apps/shop/deletion", 200, "{}");
    srv.antworte("DELETE", "/v1/apps/shop", 200, "{}");
    srv.antworte("POST", "/v1/apps/shop/undelete", 200, "{}");
    (void)Aufrufen(srv.dienst(), "tavik_delete_app", *basis::RohJSON::aus(f.argumente));
    bool geschrieben = false;
    for (const auto& g : srv.gesehen()) {
      // Any method other than GET is a write, either DELETE or the undelete POST.
      if (g.methode != "GET") {
        geschrieben = true;
        EXPECT_EQ(g.kopfwert("X-Tavik-Reason"), "Der+Nutzer+will+die+App+weg+haben");
      }
    }
    EXPECT_EQ(geschrieben, f.schreibt) << f.argumente;
  }
}

}  // namespace
}  // namespace tavik::mcp
