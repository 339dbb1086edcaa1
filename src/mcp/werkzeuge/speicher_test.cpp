/*
 * Tests `speicher` and `volumen` against a `TestSteuerebene` that serves canned answers and
 * records requests. The tests check the exact text for full, partial and lenient answers. They
 * check the request bodies sent: an empty POST body, and the size exactly as given. They also
 * check that refusals keep the control plane's message and code. Argument and resolution errors
 * are checked to send no request at all.
 */
#include "mcp/werkzeuge/speicher.h"

#include <gtest/gtest.h>

#include "mcp/steuerung/steuerung_testserver.h"

namespace tavik::mcp {
namespace {

using test::TestSteuerebene;

// Dereferences without a check, so every argument string in these tests must be valid JSON.
basis::RohJSON roh(const std::string& text) { return *basis::RohJSON::aus(text); }

// The first answer also carries a `rotated` field that the text ignores. The second sends `keys`
// as a string, which leniently yields no key section instead of an error.
TEST(Speicher, ObjectStorageNamesTheEntriesButNeverTheirValues) {
  const std::string ende =
      "\nSchreib deine Dateien unter apps/shop-1a/ — ausserhalb davon hat dein Schlüssel keine "
      "Rechte.\n";
  struct Fall {
    std::string antwort;
    std::string text;
  } faelle[] = {
      {R"({"bucket":"tavik-eu","prefix":"apps/shop-1a/","rotated":true,
           "keys":["TAVIK_S3_BUCKET","TAVIK_S3_SECRET_ACCESS_KEY"],
           "note":"Der alte Schlüssel gilt nicht mehr."})",
       "Der Objektspeicher von shop ist eingerichtet.\n\nBucket: tavik-eu\nDein Bereich darin: "
       "apps/shop-1a/\n\nIn der Umgebung stehen:\n  TAVIK_S3_BUCKET\n  "
       "TAVIK_S3_SECRET_ACCESS_KEY\n\nDer alte Schlüssel gilt nicht mehr.\n" +
           ende},
      {R"({"bucket":"tavik-eu","prefix":"apps/shop-1a/","keys":"TAVIK_S3_BUCKET"})",
       "Der Objektspeicher von shop ist eingerichtet.\n\nBucket: tavik-eu\nDein Bereich darin: "
       "apps/shop-1a/\n" +
           ende},
  };
  for (const Fall& f : faelle) {
    TestSteuerebene srv;
    srv.antworte("POST", "/v1/apps/shop/storage", 200, f.antwort);
    // Twice: setting it up again gives a new key and the same form of text.
    for (int i = 0; i < 2; ++i) {
      auto text = speicher(srv.dienst(), roh(R"({"app":"shop"})"));
      ASSERT_TRUE(text.has_value()) << text.error().nachricht();
      EXPECT_EQ(*text, f.text);
    }
    // Exactly two requests were sent, and the second POST still has an empty body.
    ASSERT_EQ(srv.gesehen().size(), 2u);
    EXPECT_EQ(srv.gesehen()[1].rumpf, "");
  }

  // A 409 refusal becomes "message (code)". The check uses `starts_with` because a next-step line
  // may follow.
  TestSteuerebene srv;
  srv.antworte("POST", "/v1/apps/shop/storage", 409,
               R"({"code":"TVK_NO_OBJECT_STORE","message":"Kein Objektspeicher im Paket."})");
  auto text = speicher(srv.dienst(), roh(R"({"app":"shop"})"));
  ASSERT_FALSE(text.has_value());
  EXPECT_TRUE(
      text.error().nachricht().starts_with("Kein Objektspeicher im Paket. (TVK_NO_OBJECT_STORE)"));
  // A wrongly typed argument is not read leniently: the array fails with the tool's context
  // prefix.
  text = speicher(srv.dienst(), roh(R"({"app":["shop"]})"));
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().nachricht(),
            "argumente von tavik_storage_provision: json: cannot unmarshal array into field "
            "argumente.app of type string");
}

// The note is ignored while volumes exist. The declared size appears for db (500Mi) and for web
// (5Gi equals the requested size) because both come from the minimum rule. For "alt", the empty
// declaration and the null `max_gib` are both omitted. An empty list with a note yields the note
// alone, while a null list or an HTML body yields the default sentence.
TEST(Speicher, VolumeListShowsDeclaredSizeBoundAndBackupOrTheNote) {
  const std::string schluss =
      "\nVolumes werden nur grösser, nie kleiner — die Daten bleiben dabei erhalten. Vergrössern: "
      "`tavik_volume` mit `prozess` und `groesse`, z.B. `5Gi`.\n";
  struct Fall {
    std::string antwort;
    std::string text;
  } faelle[] = {
      {R"({"note":"nie gezeigt","volumes":[
           {"process":"db","path":"/var/lib/postgresql/data","requested":"1Gi","declared":"500Mi",
            "origin":"minimum","backed_up":false,"max_gib":10},
           {"process":"web","path":"/data","requested":"5Gi","declared":"5Gi","origin":"minimum",
            "backed_up":true},
           {"process":"alt","path":"/x","requested":"2Gi","declared":"","origin":"minimum",
            "backed_up":true,"max_gib":null}]})",
       "Volumes von shop:\n"
       "  db: /var/lib/postgresql/data, 1Gi (die tavik.json sagt 500Mi), das Paket erlaubt bis "
       "10Gi, nicht gesichert\n"
       "  web: /data, 5Gi (die tavik.json sagt 5Gi)\n"
       "  alt: /x, 2Gi\n" +
           schluss},
      // A mistyped field is left empty; the volume is still listed.
      {R"({"volumes":[{"process":"db","path":"/d","requested":"1Gi","backed_up":true,
                       "max_gib":"10"}]})",
       "Volumes von shop:\n  db: /d, 1Gi\n" + schluss},
      {R"({"volumes":[],"note":"Noch läuft kein Release."})", "Noch läuft kein Release."},
      {R"({"volumes":null})", "shop hat kein Volume."},
      {"<html>502</html>", "shop hat kein Volume."},
  };
  for (const Fall& f : faelle) {
    TestSteuerebene srv;
    srv.antworte("GET", "/v1/apps/shop/volumes", 200, f.antwort);
    // `prozess` is given but `groesse` is not, so the tool must still list.
    auto text = volumen(srv.dienst(), roh(R"({"app":"shop","prozess":"db"})"));
    ASSERT_TRUE(text.has_value()) << text.error().nachricht();
    EXPECT_EQ(*text, f.text) << f.antwort;
  }
}

// The size is sent verbatim as "5 Gi". A response with only `changed: false`, or an empty body,
// renders as the empty string.
TEST(Speicher, GrowingSendsTheSizeAsGivenAfterTheAppIsResolved) {
  struct Fall {
    std::string antwort;
    std::string text;
  } faelle[] = {
      {R"({"size":"5Gi","previous":"1Gi","changed":true,"note":""})",
       "Das Volume von db wird von 1Gi auf 5Gi vergrössert.\n"},
      {R"({"size":"5Gi","previous":"1Gi","changed":true,"note":"Zählt gegen das Paket."})",
       "Das Volume von db wird von 1Gi auf 5Gi vergrössert.\n\nZählt gegen das Paket.\n"},
      {R"({"size":"5Gi","previous":"5Gi","changed":false,"note":"Hat schon 5Gi."})",
       "\nHat schon 5Gi.\n"},
      {R"({"changed":false})", ""},
      {"", ""},
  };
  for (const Fall& f : faelle) {
    TestSteuerebene srv;
    srv.antworte("PUT", "/v1/apps/shop/volumes/db", 200, f.antwort);
    auto text = volumen(srv.dienst(), roh(R"({"app":"shop","prozess":"db","groesse":"5 Gi"})"));
    ASSERT_TRUE(text.has_value()) << text.error().nachricht();
    EXPECT_EQ(*text, f.text) << f.antwort;
    ASSERT_EQ(srv.gesehen().size(), 1u);
    // The request body is exactly `{"size":"5 Gi"}`, with no normalisation of the notation.
    EXPECT_EQ(srv.gesehen()[0].rumpf, R"({"size":"5 Gi"})");
  }

  TestSteuerebene srv;
  // The answer is registered under the encoded target "..%2Fdb". A match therefore proves "../db"
  // stayed one segment.
  srv.antworte(
      "PUT", "/v1/apps/shop/volumes/..%2Fdb", 409,
      R"({"code":"TVK_VOLUME_SHRINK_NOT_POSSIBLE","message":"Volumes werden nur grösser."})");
  auto text = volumen(srv.dienst(), roh(R"({"app":"shop","prozess":"../db","groesse":"1Gi"})"));
  ASSERT_FALSE(text.has_value());
  EXPECT_TRUE(text.error().nachricht().starts_with(
      "Volumes werden nur grösser. (TVK_VOLUME_SHRINK_NOT_POSSIBLE)"));

  // The app comes first, then the process.
  const std::pair<std::string, std::string> faelleOhne[] = {
      {R"({"pfad":"/gibt/es/nicht","groesse":"5Gi"})",
       "keine App genannt und keine tavik.json in \"/gibt/es/nicht\" gefunden -- nenne die App "
       "oder lege eine tavik.json mit dem Feld `app` an"},
      {R"({"app":"shop","groesse":"5Gi"})",
       "tavik_volume: zum Vergrössern braucht es `prozess` — ruf es ohne `groesse` auf, dann "
       "siehst du, welche Prozesse ein Volume haben"},
      {R"({"app":"shop","groesse":5})",
       "argumente von tavik_volume: json: cannot unmarshal number into field argumente.groesse of "
       "type string"},
  };
  // Each failing case uses a fresh server and must leave it without any request.
  for (const auto& [argumente, fehler] : faelleOhne) {
    TestSteuerebene leer;
    auto t = volumen(leer.dienst(), roh(argumente));
    ASSERT_FALSE(t.has_value()) << argumente;
    EXPECT_EQ(t.error().nachricht(), fehler);
    EXPECT_TRUE(leer.gesehen().empty());
  }
}

}  // namespace
}  // namespace tavik::mcp
