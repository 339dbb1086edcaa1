/*
 * Tests the network tools and the domain text builder against a scripted control plane. Each case
 * registers canned answers per method and path on a TestSteuerebene, builds a Dienst from it and
 * calls a tool with raw JSON arguments. It then checks the returned text or error message and the
 * exact requests the server saw. Argument refusals must send no request at all, and partial
 * failures check how many requests went out before the stop. eintragText is also tested directly
 * on hand-built domain records.
 */
#include "mcp/werkzeuge/netz.h"

#include <gtest/gtest.h>

#include "mcp/steuerung/steuerung.h"
#include "mcp/steuerung/steuerung_testserver.h"

namespace tavik::mcp {
namespace {

using test::TestSteuerebene;

// Flattens each request the server saw into "method target body", so a whole conversation compares
// as one vector; a request without a body ends in a trailing blank, which is why expected entries
// such as "GET /v1/apps/shop/domains " end with a space.
std::vector<std::string> anfragen(const TestSteuerebene& srv) {
  std::vector<std::string> l;
  for (const auto& g : srv.gesehen()) l.push_back(g.methode + " " + g.ziel + " " + g.rumpf);
  return l;
}

// Dereferences the parse result without a check, so it is only for literals that are valid JSON;
// the cases with absent arguments build basis::RohJSON() directly instead.
basis::RohJSON roh(const std::string& text) { return *basis::RohJSON::aus(text); }

// The closing sentence of every domain text in both forms; the status test repeats it once per
// domain.
const std::string kBleibt =
    "Die Adresse unter `apps.tavik.example` bleibt gültig — die eigene Domain kommt dazu und "
    "ersetzt sie nicht.\n";

// Fills every DNS field, so the texts show the address line (CNAME or A, chosen by `art`) as well
// as the TXT line; the TXT name follows the domain, e.g. "x.example" gives
// "_tavik-challenge.x.example".
DomainAussen eintrag(std::string domain, std::string zustand, std::string art = "cname") {
  DomainAussen e;
  e.Domain = std::move(domain);
  e.State = std::move(zustand);
  e.Eintragsart = std::move(art);
  e.CNAME = "shop-1a2b.apps.tavik.example";
  e.TXTName = "_tavik-challenge." + e.Domain;
  e.TXTWert = "tavik-verify=abc";
  e.ARecord = "192.0.2.10";
  return e;
}

TEST(Netz, DomainTextsInBothFormsWithTheirRecordsPaddedByCharacters) {
  // In the add form, dns_missing gives the header about DNS not yet pointing here, and the reason
  // follows as its own paragraph between blank lines.
  DomainAussen neu = eintrag("www.shop.example", "dns_missing");
  neu.Grund = "Noch zeigt kein DNS-Eintrag auf Tavik.";
  EXPECT_EQ(eintragText(neu, "shop", true),
            "www.shop.example ist für \"shop\" eingetragen — DNS zeigt noch nicht auf Tavik.\n\n"
            "Noch zeigt kein DNS-Eintrag auf Tavik.\n\nDNS-Einträge:\n"
            "  www.shop.example                   CNAME  shop-1a2b.apps.tavik.example\n"
            "  _tavik-challenge.www.shop.example  TXT    tavik-verify=abc\n" +
                kBleibt);

  // An apex domain needs an A record; an IDN name is padded by characters, not bytes.
  DomainAussen apex = eintrag("bücher.example", "active", "a");
  // An active domain whose app is not online gets the not-public header with the pointer to
  // `tavik_access_mode`. Record kind "a" swaps the CNAME line for an A line and adds the sentence
  // about the zone apex.
  apex.AppOnline = false;
  EXPECT_EQ(eintragText(apex, "shop", false),
            "bücher.example — eingerichtet, aber die App ist nicht öffentlich\n"
            "DNS und Zertifikat stimmen. Die Domain antwortet mit «noch nicht online», bis die App "
            "öffentlich ist: `tavik_access_mode` mit `modus: public`.\n\nDNS-Einträge:\n"
            "  bücher.example                     A      192.0.2.10\n"
            "  _tavik-challenge.bücher.example    TXT    tavik-verify=abc\n"
            "Ein A-Eintrag, weil die Domain ganz oben in ihrer Zone steht — dort erlaubt der "
            "DNS-Standard keinen CNAME. Ändert sich unsere Adresse, sagen wir rechtzeitig "
            "Bescheid.\n" +
                kBleibt);

  // Status-form headers: an unset AppOnline counts like true for "active", and an unknown state
  // such as "revoked" is printed as sent. Without a reason the header is followed directly by a
  // blank line and the records.
  struct Fall {
    std::string zustand;
    std::optional<bool> online;
    std::string kopf;
  } faelle[] = {
      {"active", true, "x.example — aktiv\n"},
      {"active", std::nullopt, "x.example — aktiv\n"},
      {"certificate_pending", false, "x.example — bestätigt, Zertifikat fehlt noch\n"},
      {"revoked", std::nullopt, "x.example — revoked\n"},
  };
  for (const Fall& f : faelle) {
    DomainAussen e = eintrag("x.example", f.zustand);
    e.AppOnline = f.online;
    // Only the start is compared; the record lines are covered by the exact texts above.
    EXPECT_TRUE(eintragText(e, "a", false).starts_with(f.kopf + "\nDNS-Einträge:\n")) << f.zustand;
  }
  // A name longer than the column pushes the record type out, with one blank before it.
  DomainAussen lang = eintrag("sehr-lange-unterdomain.noch-eine.shop.example", "dns_wrong");
  // The 45-character name is longer than the 34-character field, so padding adds nothing and only
  // the one separating blank stays before the type.
  EXPECT_NE(eintragText(lang, "a", false)
                .find("  sehr-lange-unterdomain.noch-eine.shop.example CNAME  shop-1a2b"),
            std::string::npos);
}

// Refusals and unreadable answers are tested separately; here every call succeeds and all three
// share one server, so the request list at the end shows order and bodies together.
TEST(Netz, DomainToolsSendTheDomainAsGivenAndReadTheirAnswersStrictly) {
  TestSteuerebene srv;
  // The answer has an empty reason, which still leaves an extra line break, so the expected start
  // has three line breaks before the records.
  srv.antworte("POST", "/v1/apps/shop/domains", 201,
               R"({"domain":"shop.example","cname_target":"c.example","txt_name":"t.shop.example",
                   "txt_value":"v","a_record":"192.0.2.1","state":"dns_missing",
                   "record_kind":"a","app_online":false,"reason":""})");
  srv.antworte("GET", "/v1/apps/shop/domains", 200,
               R"({"domains":[{"domain":"a.example","state":"active","cname_target":"c"},
                              {"domain":"b.example","state":"verification_pending"}]})");
  // The slashes of "../x/y" arrive percent-escaped, keeping the whole domain one path segment
  // below /domains.
  srv.antworte("DELETE", "/v1/apps/shop/domains/..%2Fx%2Fy", 200, "{}");
  Dienst d = srv.dienst();

  // The domain is sent with its blank and capitals, but the text shows the domain the control
  // plane returned.
  auto neu = domainAnlegen(d, roh(R"({"app":"shop","domain":" Shop.Example"})"));
  ASSERT_TRUE(neu.has_value()) << neu.error().nachricht();
  EXPECT_TRUE(
      neu->starts_with("shop.example ist für \"shop\" eingetragen — DNS zeigt noch nicht "
                       "auf Tavik.\n\n\nDNS-Einträge:\n  shop.example"))
      << *neu;

  // Fields missing from the answer stay empty, yet their record lines are still printed; without
  // record_kind the CNAME line is used. The second domain follows the first's closing sentence
  // after one blank line.
  auto zustand = domainZustand(d, roh(R"({"app":"shop"})"));
  ASSERT_TRUE(zustand.has_value()) << zustand.error().nachricht();
  EXPECT_EQ(*zustand,
            "a.example — aktiv\n\nDNS-Einträge:\n  a.example                          CNAME  c\n"
            "                                     TXT    \n" +
                kBleibt +
                "\nb.example — wartet auf den TXT-Eintrag\n\nDNS-Einträge:\n"
                "  b.example                          CNAME  \n"
                "                                     TXT    \n" +
                kBleibt);

  // The removal sentence repeats the domain exactly as the caller gave it, not in escaped form.
  auto weg = domainEntfernen(d, roh(R"({"app":"shop","domain":"../x/y"})"));
  ASSERT_TRUE(weg.has_value()) << weg.error().nachricht();
  EXPECT_EQ(*weg,
            "../x/y zeigt nicht mehr auf \"shop\". Die Adresse unter `apps.tavik.example` bleibt "
            "wie sie war.");
  EXPECT_EQ(anfragen(srv), (std::vector<std::string>{
                               R"(POST /v1/apps/shop/domains {"domain":" Shop.Example"})",
                               "GET /v1/apps/shop/domains ",
                               "DELETE /v1/apps/shop/domains/..%2Fx%2Fy ",
                           }));

  // A null domain list is read as empty and gives the hint to add a domain instead of an error.
  TestSteuerebene leer;
  leer.antworte("GET", "/v1/apps/leer/domains", 200, R"({"domains":null})");
  auto keine = domainZustand(leer.dienst(), roh(R"({"app":"leer"})"));
  ASSERT_TRUE(keine.has_value());
  EXPECT_EQ(*keine,
            "Für \"leer\" ist keine eigene Domain eingetragen. `tavik_domain_add` trägt eine ein.");
}

// Every argument error must stop before any request. The `pfad` names a directory without
// tavik.json, so a missing app is reported with that path. Add and remove report the missing
// domain although the app is missing too, so the domain is checked first; an empty string counts
// as missing. Type errors are prefixed with "argumente von" and the tool name.
TEST(Netz, DomainToolFailures) {
  struct Fall {
    std::string name;
    std::function<basis::Result<std::string>(const Dienst&, const basis::RohJSON&)> werkzeug;
    std::string argumente;
    std::string fehler;
  };
  const std::string weg = R"("pfad":"/gibt/es/nicht")";
  const std::vector<Fall> faelle = {
      {"add without domain", domainAnlegen, "{" + weg + "}",
       "tavik_domain_add braucht `domain` — welche Adresse auf die App zeigen soll, kann Tavik "
       "nicht raten"},
      {"remove without domain", domainEntfernen, "{" + weg + R"(,"domain":""})",
       "tavik_domain_remove braucht `domain`"},
      {"status without app", domainZustand, "{" + weg + "}",
       "keine App genannt und keine tavik.json in \"/gibt/es/nicht\" gefunden -- nenne die App "
       "oder lege eine tavik.json mit dem Feld `app` an"},
      {"add with a number", domainAnlegen, R"({"domain":1})",
       "argumente von tavik_domain_add: json: cannot unmarshal number into field argumente.domain "
       "of type string"},
      {"status of a list", domainZustand, "[]",
       "argumente von tavik_domain_status: json: cannot unmarshal array into value of type "
       "argumente"},
      {"remove with a bool app", domainEntfernen, R"({"app":true,"domain":"x"})",
       "argumente von tavik_domain_remove: json: cannot unmarshal bool into field argumente.app "
       "of type string"},
  };
  // A fresh server per case, so gesehen() shows only this tool's requests.
  for (const Fall& f : faelle) {
    TestSteuerebene srv;
    auto text = f.werkzeug(srv.dienst(), roh(f.argumente));
    ASSERT_FALSE(text.has_value()) << f.name;
    EXPECT_EQ(text.error().nachricht(), f.fehler) << f.name;
    EXPECT_TRUE(srv.gesehen().empty()) << f.name;
  }

  // A body that is no JSON and a field of the wrong type both become "die Antwort ist nicht
  // lesbar" with the decoder's message. The field path names the list, not the element's index.
  const std::pair<std::string, std::string> antworten[] = {
      {"<html>",
       "die Antwort ist nicht lesbar: invalid character '<' looking for beginning of "
       "value"},
      {R"({"domains":[{"domain":"a","app_online":"ja"}]})",
       "die Antwort ist nicht lesbar: json: cannot unmarshal string into field "
       "domains.domains.app_online of type bool"},
  };
  for (const auto& [rumpf, fehler] : antworten) {
    TestSteuerebene srv;
    srv.antworte("GET", "/v1/apps/a/domains", 200, rumpf);
    auto text = domainZustand(srv.dienst(), roh(R"({"app":"a"})"));
    ASSERT_FALSE(text.has_value()) << rumpf;
    EXPECT_EQ(text.error().nachricht(), fehler);
  }
  // A refusal becomes the control plane's message followed by its code in parentheses; only the
  // start is compared.
  TestSteuerebene srv;
  srv.antworte("POST", "/v1/apps/a/domains", 409,
               R"({"code":"TVK_DOMAIN_TAKEN","message":"a.example zeigt schon woanders hin."})");
  auto text = domainAnlegen(srv.dienst(), roh(R"({"app":"a","domain":"a.example"})"));
  ASSERT_FALSE(text.has_value());
  EXPECT_TRUE(text.error().nachricht().starts_with(
      "a.example zeigt schon woanders hin. (TVK_DOMAIN_TAKEN)"));
}

// Every case registers the same release and claim answers and varies only the app record, so the
// request list shows which branch ran. Release needs one DELETE. A claim posts the name, then
// reads the app for its mode. Showing reads the app only.
TEST(Netz, PublicNameReleasesClaimsOrShows) {
  const std::string zusatz =
      "Online geht sie mit `tavik_access_mode` und `modus: public`; dann zeigt dieselbe Adresse "
      "die App. Die bisherige Adresse gilt weiter.";
  struct Fall {
    std::string name;
    std::string argumente;
    std::string appAntwort;  // GET /v1/apps/shop, status 200 ("" answers 500)
    std::vector<std::string> anfragen;
    std::string text;
  };
  // An empty access_mode and an app read that fails with 500 both give the text for the default
  // link mode; the claim itself still counts as done.
  const std::vector<Fall> faelle = {
      {"release wins over a name",
       R"({"app":"shop","name":"laden","freigeben":true})",
       "{}",
       {"DELETE /v1/apps/shop/public-name "},
       "Der öffentliche Name von \"shop\" ist freigegeben. Ab jetzt kann ihn jemand anderes "
       "beanspruchen."},
      {"claim for a public app",
       R"({"app":"shop","name":"laden"})",
       R"({"access_mode":"public"})",
       {R"(POST /v1/apps/shop/public-name {"name":"laden"})", "GET /v1/apps/shop "},
       "\"laden\" ist für \"shop\" reserviert.\nDie App antwortet damit zusätzlich unter "
       "https://laden.tavik.example.\n"},
      {"claim without a mode",
       R"({"app":"shop","name":"laden"})",
       R"({"access_mode":""})",
       {R"(POST /v1/apps/shop/public-name {"name":"laden"})", "GET /v1/apps/shop "},
       "\"laden\" ist für \"shop\" reserviert.\nDie Adresse steht schon — sie antwortet mit «noch "
       "nicht online», weil die App im Modus link (Vorgabe) läuft.\n" +
           zusatz},
      {"claim when the mode cannot be read",
       R"({"app":"shop","name":"laden"})",
       "",
       {R"(POST /v1/apps/shop/public-name {"name":"laden"})", "GET /v1/apps/shop "},
       "\"laden\" ist für \"shop\" reserviert.\nDie Adresse steht schon — sie antwortet mit «noch "
       "nicht online», weil die App im Modus link (Vorgabe) läuft.\n" +
           zusatz},
      {"show without a name",
       R"({"app":"shop"})",
       R"({"slug":"shop"})",
       {"GET /v1/apps/shop "},
       "Für \"shop\" ist kein öffentlicher Name reserviert. Ruf `tavik_public_name` mit `name` "
       "auf, um einen zu beanspruchen — 3 bis 30 Zeichen, klein geschrieben."},
      {"show a public name",
       R"({"app":"shop","name":""})",
       R"({"public_name":"laden","public_url":"https://laden.tavik.example"})",
       {"GET /v1/apps/shop "},
       "\"laden\" gehört \"shop\", und die App antwortet darunter: https://laden.tavik.example"},
      {"show a name not yet public",
       R"({"app":"shop"})",
       R"({"public_name":"laden","access_mode":"link","public_host":"laden.tavik.example"})",
       {"GET /v1/apps/shop "},
       "\"laden\" ist für \"shop\" reserviert — erreichbar ist der Name NOCH NICHT, denn die App "
       "läuft im Modus link. Mit `tavik_access_mode` und `modus: public` wird er es."},
  };
  for (const Fall& f : faelle) {
    TestSteuerebene srv;
    srv.antworte("DELETE", "/v1/apps/shop/public-name", 200, R"({"name":""})");
    srv.antworte("POST", "/v1/apps/shop/public-name", 200,
                 R"({"name":"laden","url":"https://laden.tavik.example"})");
    // The 500 answer turns the empty appAntwort into a failed mode read for the case that expects
    // it.
    if (f.appAntwort.empty()) {
      srv.antworte("GET", "/v1/apps/shop", 500, R"({"code":"TVK_INTERNAL","message":"weg"})");
    } else {
      srv.antworte("GET", "/v1/apps/shop", 200, f.appAntwort);
    }
    auto text = oeffentlicherName(srv.dienst(), roh(f.argumente));
    ASSERT_TRUE(text.has_value()) << f.name << ": " << text.error().nachricht();
    EXPECT_EQ(*text, f.text) << f.name;
    EXPECT_EQ(anfragen(srv), f.anfragen) << f.name;
  }

  // One server serves two failures. A refused claim must stop before the app is read. An app
  // record whose public_name is a number fails to decode.
  TestSteuerebene srv;
  srv.antworte(
      "POST", "/v1/apps/shop/public-name", 409,
      R"({"code":"TVK_APP_NAME_TAKEN","message":"Den Namen trägt schon eine andere App."})");
  srv.antworte("GET", "/v1/apps/kaputt", 200, R"({"public_name":7})");
  auto vergeben = oeffentlicherName(srv.dienst(), roh(R"({"app":"shop","name":"laden"})"));
  ASSERT_FALSE(vergeben.has_value());
  EXPECT_TRUE(vergeben.error().nachricht().starts_with(
      "Den Namen trägt schon eine andere App. (TVK_APP_NAME_TAKEN)"));
  auto kaputt = oeffentlicherName(srv.dienst(), roh(R"({"app":"kaputt"})"));
  ASSERT_FALSE(kaputt.has_value());
  EXPECT_EQ(kaputt.error().nachricht(),
            "die Antwort ist nicht lesbar: json: cannot unmarshal number into field "
            "appAussen.public_name of type string");
  // The claim failed, so the mode is not read; the unreadable record made one request.
  EXPECT_EQ(srv.gesehen().size(), 2u);

  // Argument refusals of this tool carry the bare decoder message without the tool prefix. A
  // missing app is refused with its own sentence, and none of the cases reaches the server.
  for (const auto& [argumente, fehler] : std::vector<std::pair<basis::RohJSON, std::string>>{
           {basis::RohJSON(), "unexpected end of JSON input"},
           {roh(R"({"name":"laden"})"),
            "welche App? Ohne Kennung weiss Tavik nicht, für welche App der Name gelten soll"},
           {roh(R"({"app":"shop","freigeben":"ja"})"),
            "json: cannot unmarshal string into field argumente.freigeben of type bool"},
       }) {
    TestSteuerebene leer;
    auto text = oeffentlicherName(leer.dienst(), argumente);
    ASSERT_FALSE(text.has_value()) << fehler;
    EXPECT_EQ(text.error().nachricht(), fehler);
    EXPECT_TRUE(leer.gesehen().empty());
  }
}

// Every case registers all four endpoints, so the request list alone shows which were used. Public
// and link first take the app back on the net, then post the mode. Withdrawal only deletes the
// override. Offline only posts the reason, sent and shown untrimmed.
TEST(Netz, AccessModeNormalisesTheWordAndFollowsTheReportedMode) {
  const std::string oeffentlich =
      "\"shop\" ist jetzt ÖFFENTLICH erreichbar.\nAdresse: https://laden.tavik.example\nDie alte "
      "Adresse bleibt: https://shop-1.apps.tavik.example\n\nZurück mit `tavik_access_mode` und "
      "`modus: link` — sofort, ohne Deploy. Der Name bleibt dabei reserviert.";
  const std::string link =
      "\"shop\" ist jetzt nur noch über den LINK erreichbar: unter ihrer eigenen Adresse, und die "
      "ist nicht erratbar.\n";
  const std::string linkEnde =
      "\nName und eigene Domains bleiben eingerichtet — sie antworten mit «noch nicht online», bis "
      "du mit `modus: public` wieder online gehst. Das Zertifikat bleibt gültig.";
  struct Fall {
    std::string name;
    std::string argumente;
    std::string modusAntwort;
    std::vector<std::string> anfragen;
    std::string text;
  };
  // The "public reported as link" case proves the text follows the answer's access_mode, not the
  // requested one. An unreadable mode answer is no error; the address line is simply left out.
  const std::vector<Fall> faelle = {
      {"public, any case and spaces",
       R"({"app":"shop","modus":" PUBLIC "})",
       R"({"access_mode":"public","url":"https://shop-1.apps.tavik.example",
           "public_url":"https://laden.tavik.example"})",
       {"DELETE /v1/apps/shop/offline ",
        R"(POST /v1/apps/shop/access-mode {"access_mode":"public"})"},
       oeffentlich},
      // Without a name the control plane keeps the app at link; the text says so.
      {"public reported as link",
       R"({"app":"shop","modus":"public"})",
       R"({"access_mode":"link","url":"https://shop-1.apps.tavik.example"})",
       {"DELETE /v1/apps/shop/offline ",
        R"(POST /v1/apps/shop/access-mode {"access_mode":"public"})"},
       link + "Adresse: https://shop-1.apps.tavik.example\n" + linkEnde},
      {"link with an unreadable answer",
       R"({"app":"shop","modus":"Link"})",
       "<html>",
       {"DELETE /v1/apps/shop/offline ",
        R"(POST /v1/apps/shop/access-mode {"access_mode":"link"})"},
       link + linkEnde},
      {"withdraw wins over a mode",
       R"({"app":"shop","modus":"offline","zuruecknehmen":true})",
       "{}",
       {"DELETE /v1/apps/shop/access-mode "},
       "Die Übersteuerung für \"shop\" ist zurückgenommen. Ab jetzt gilt wieder, was in deiner "
       "tavik.json steht."},
      {"offline with a reason",
       R"({"app":"shop","modus":"OFFLINE","grund":" Wartung bis 14 Uhr"})",
       "{}",
       {R"(POST /v1/apps/shop/offline {"grund":" Wartung bis 14 Uhr"})"},
       "\"shop\" ist vom Netz. Sie ist jetzt unter KEINER Adresse erreichbar — auch nicht unter "
       "der Link-Adresse.\nGrund:  Wartung bis 14 Uhr\nZurueck mit `tavik_access_mode` und "
       "`modus: link` (oder `public`)."},
  };
  for (const Fall& f : faelle) {
    TestSteuerebene srv;
    srv.antworte("DELETE", "/v1/apps/shop/offline", 200, R"({"offline":false})");
    srv.antworte("POST", "/v1/apps/shop/access-mode", 200, f.modusAntwort);
    srv.antworte("DELETE", "/v1/apps/shop/access-mode", 200, "{}");
    srv.antworte("POST", "/v1/apps/shop/offline", 200, "{}");
    // The fixed DELETE offline answer is registered for every case but must appear only where a
    // mode other than offline is set.
    auto text = zugangsmodus(srv.dienst(), roh(f.argumente));
    ASSERT_TRUE(text.has_value()) << f.name << ": " << text.error().nachricht();
    EXPECT_EQ(*text, f.text) << f.name;
    EXPECT_EQ(anfragen(srv), f.anfragen) << f.name;
  }
}

// Refusals made before any request, then two that fail at the control plane after zero or one
// successful step.
TEST(Netz, AccessModeRefusals) {
  const std::string warum =
      "warum? Bei `modus: offline` ist `grund` Pflicht — er steht danach im Portal, damit niemand "
      "raten muss, warum die App weg ist";
  // The mode word is trimmed before it is checked, so blanks alone count as no mode, while
  // "Öffentlich" is an unknown word. A reason made only of blanks and tabs counts as missing.
  const std::pair<std::string, std::string> lokal[] = {
      {"", "unexpected end of JSON input"},
      {R"({"modus":"public"})",
       "welche App? Ohne Kennung weiss Tavik nicht, für welche App der Modus gelten soll"},
      {R"({"app":"shop","modus":"  "})",
       "welcher Modus? `offline` (unter KEINER Adresse erreichbar), `link` (nur wer die nicht "
       "erratbare Adresse kennt) oder `public` (öffentlich erreichbar). Zum Aufheben der "
       "Übersteuerung `zuruecknehmen: true`"},
      {R"({"app":"shop","modus":"Öffentlich"})",
       "Modus \"Öffentlich\" kennt Tavik nicht. Es gibt drei: `offline`, `link` und `public`"},
      {R"({"app":"shop","modus":"offline"})", warum},
      {R"({"app":"shop","modus":"offline","grund":" \t "})", warum},
      {R"({"app":"shop","zuruecknehmen":"ja"})",
       "json: cannot unmarshal string into field argumente.zuruecknehmen of type bool"},
  };
  for (const auto& [argumente, fehler] : lokal) {
    TestSteuerebene srv;
    // An empty string stands for absent arguments and becomes an empty RohJSON, which the decoder
    // refuses as end of input.
    auto text = zugangsmodus(srv.dienst(), argumente.empty() ? basis::RohJSON() : roh(argumente));
    ASSERT_FALSE(text.has_value()) << argumente;
    EXPECT_EQ(text.error().nachricht(), fehler) << argumente;
    EXPECT_TRUE(srv.gesehen().empty()) << argumente;
  }

  // Back on the net refused: the mode is not sent.
  TestSteuerebene srv;
  // If taking the app back on the net is refused, the mode is never posted: exactly one request.
  srv.antworte("DELETE", "/v1/apps/shop/offline", 409,
               R"({"code":"TVK_APP_DELETION_PENDING","message":"Zum Löschen vorgemerkt."})");
  auto text = zugangsmodus(srv.dienst(), roh(R"({"app":"shop","modus":"link"})"));
  ASSERT_FALSE(text.has_value());
  EXPECT_TRUE(text.error().nachricht().starts_with("Zum Löschen vorgemerkt."));
  EXPECT_EQ(srv.gesehen().size(), 1u);

  // Back on the net, but the mode refused: the agent learns the app is reachable again.
  TestSteuerebene zweit;
  // Back on the net succeeds but the mode is refused, so the message first says the app is
  // reachable again in its old mode, then the control plane's text.
  zweit.antworte("DELETE", "/v1/apps/shop/offline", 200, "{}");
  zweit.antworte("POST", "/v1/apps/shop/access-mode", 400,
                 R"({"code":"TVK_APP_INVALID_ACCESS_MODE","message":"Nicht so."})");
  text = zugangsmodus(zweit.dienst(), roh(R"({"app":"shop","modus":"public"})"));
  ASSERT_FALSE(text.has_value());
  EXPECT_TRUE(text.error().nachricht().starts_with(
      "\"shop\" ist wieder am Netz, im bisherigen Modus — der neue Modus ist NICHT gesetzt:\nNicht "
      "so. (TVK_APP_INVALID_ACCESS_MODE)"))
      << text.error().nachricht();
  // The prefixed error still carries the SteuerFehler, so callers can read its code through
  // als<SteuerFehler>().
  const SteuerFehler* s = text.error().als<SteuerFehler>();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Code, "TVK_APP_INVALID_ACCESS_MODE");
}

}  // namespace
}  // namespace tavik::mcp
