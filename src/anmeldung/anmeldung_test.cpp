/*
 * Tests of the device login client with no connector: how `geraeteantwort` converts or refuses a
 * device answer, which addresses `adresseErlaubt` lets through and how it rewrites them, how
 * `serverFehler` cleans a code, what `beginnen` sends, how each way `Abwarten` can end is worded,
 * `Wartezeit`, `MitBrowser`'s environment rules and `AdresseOeffnen` with a private xdg-open. The
 * fixtures build on `test::Umgebung`. `Geraetelogin` adds a scripted server that `Anmeldung`
 * points at, and `Abfragen` adds a token endpoint whose answers are scripted per device code, so
 * that several waits can run at once without sharing answers.
 */
#include "anmeldung/anmeldung.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <future>
#include <thread>

#include "anmeldung/internal/oauth.h"
#include "anmeldung/testhilfe.h"
#include "anmeldung/testserver.h"
#include "basis/json.h"

namespace tavik::anmeldung {
namespace {

using namespace std::chrono;
using basis::Json;

// A fixed instant, so that `GiltBis` can be compared exactly: it must equal `kJetzt` plus the
// answer's `expires_in`.
const system_clock::time_point kJetzt = sys_days{year{2030} / 6 / 1} + hours(12);

// A valid device answer; each entry of `mehr` replaces or adds one key, so a case breaks exactly
// one field, and a `nullptr` value turns the field into JSON null.
Json geraet(Json mehr = Json::object()) {
  Json j = {{"device_code", "dc-1"},
            {"user_code", "BCDF-1234"},
            {"verification_uri", "https://portal.tavik.example/verbinden"},
            {"verification_uri_complete", "https://portal.tavik.example/verbinden?code=BCDF-1234"},
            {"expires_in", 600},
            {"interval", 5},
            {"match_code", "4711"}};
  for (auto& [k, v] : mehr.items()) j[k] = v;
  return j;
}

TEST(Geraeteantwort, AGoodAnswerBecomesTheStart) {
  auto s = geraeteantwort(geraet().dump(), kJetzt);
  ASSERT_TRUE(s) << s.error().nachricht();
  EXPECT_EQ(s->Geraetecode, "dc-1");
  EXPECT_EQ(s->Nutzercode, "BCDF-1234");
  EXPECT_EQ(s->Abgleich, "4711");
  EXPECT_EQ(s->Adresse, "https://portal.tavik.example/verbinden");
  EXPECT_EQ(s->AdresseVoll, "https://portal.tavik.example/verbinden?code=BCDF-1234");
  EXPECT_EQ(s->Intervall, seconds(5));
  // `expires_in` 600 gives `kJetzt` + 600 s, since `jetzt` is passed straight through.
  EXPECT_EQ(s->GiltBis, kJetzt + seconds(600));
  EXPECT_FALSE(s->Browser);
}

TEST(Geraeteantwort, EveryFaultGetsItsSentence) {
  const std::string form =
      "Anmeldung: Tavik antwortet mit Code oder Abgleichnummer in fremder Form";
  const std::string zeigt = "Anmeldung: Tavik nennt eine Adresse, die tavik-mcp nicht zeigt";
  const std::string oeffnet = "Anmeldung: Tavik nennt eine Adresse, die tavik-mcp nicht oeffnet";
  const std::string json = "Anmeldung: Tavik antwortet kein gueltiges JSON";
  // The prefix plus 200 << 10 = 204800 bytes of "v" far exceeds `kAdresseHoechstens`.
  const std::string lang =
      "Anmeldung: Tavik nennt eine Adresse mit mehr als 2048 Bytes, die tavik-mcp nicht zeigt";
  // 700 two-byte characters are 1400 bytes, under the bound as sent; the bound applies to the
  // normalised form, so this case must fail.
  std::string umlaute;
  for (int i = 0; i < 700; ++i) umlaute += "ä";
  // Each case breaks one field, and its sentence shows which check refused it. A lower-case or
  // vowel-holding user code, a match number starting with 0, one of three digits, or one in
  // full-width digits is a form fault. A wrong `verification_uri` is "nicht zeigt" and a wrong
  // complete address is "nicht oeffnet", also when it differs only in scheme from the other. A
  // wrongly typed field (string `expires_in`, fractional or out-of-range `interval`, numeric
  // `match_code`) counts as invalid JSON. A body of `null` decodes and fails on the missing device
  // code.
  struct Fall {
    std::string rumpf, text;
  } faelle[] = {
      {geraet({{"device_code", ""}}).dump(), "Anmeldung: Tavik antwortet ohne Geraetecode"},
      {geraet({{"device_code", nullptr}}).dump(), "Anmeldung: Tavik antwortet ohne Geraetecode"},
      {geraet({{"user_code", "bcdf-1234"}}).dump(), form},
      {geraet({{"user_code", "BCDA-1234"}}).dump(), form},
      {geraet({{"user_code", "BCDF-12345"}}).dump(), form},
      {geraet({{"match_code", "0123"}}).dump(), form},
      {geraet({{"match_code", "471"}}).dump(), form},
      {geraet({{"match_code", "４７１１"}}).dump(), form},
      {geraet({{"verification_uri", "javascript:alert(1)"}}).dump(), zeigt},
      {geraet({{"verification_uri", "file:///etc/passwd"}}).dump(), zeigt},
      {geraet({{"verification_uri", "https://ich:pw@portal.tavik.example/v"}}).dump(), zeigt},
      {geraet({{"verification_uri", "https://portal.tavik.example/ v"}}).dump(), zeigt},
      {geraet({{"verification_uri", "-https://portal.tavik.example/v"}}).dump(), zeigt},
      {geraet({{"verification_uri", "http://portal.tavik.example/v"}}).dump(), zeigt},
      {geraet({{"verification_uri", "HTTPS://portal.tavik.example/v"}}).dump(), zeigt},
      {geraet({{"verification_uri", ""}}).dump(), zeigt},
      {geraet({{"verification_uri_complete", "https://boese.example/v?code=BCDF-1234"}}).dump(),
       oeffnet},
      {geraet({{"verification_uri_complete", "javascript:alert(1)"}}).dump(), oeffnet},
      {geraet({{"verification_uri_complete", "https://portal.tavik.example\t/v"}}).dump(), oeffnet},
      {geraet({{"verification_uri", "http://127.0.0.1:8080/v"},
               {"verification_uri_complete", "https://127.0.0.1:8080/v"}})
           .dump(),
       oeffnet},
      {"<html>502</html>", json},
      {"[]", json},
      {geraet({{"expires_in", "600"}}).dump(), json},
      {geraet({{"interval", 1.5}}).dump(), json},
      {geraet({{"interval", 18446744073709551615ull}}).dump(), json},
      {geraet({{"match_code", 4711}}).dump(), json},
      {"null", "Anmeldung: Tavik antwortet ohne Geraetecode"},
      {geraet({{"verification_uri", "https://portal.tavik.example/" + std::string(200 << 10, 'v')}})
           .dump(),
       lang},
      {geraet({{"verification_uri_complete",
                "https://portal.tavik.example/verbinden?code=" + std::string(2005, 'C')}})
           .dump(),
       lang},
      // 1400 bytes as sent, 4200 once normalising has escaped them.
      {geraet({{"verification_uri", "https://portal.tavik.example/" + umlaute}}).dump(), lang},
  };
  // Every case must fail with exactly its sentence; the body is printed beside a mismatch.
  for (const auto& f : faelle) {
    auto s = geraeteantwort(f.rumpf, kJetzt);
    ASSERT_FALSE(s) << f.rumpf;
    EXPECT_EQ(s.error().nachricht(), f.text) << f.rumpf;
  }
  // The bound itself is allowed.
  const std::string voll = "https://portal.tavik.example/verbinden?code=" + std::string(2004, 'C');
  ASSERT_EQ(voll.size(), kAdresseHoechstens);
  EXPECT_TRUE(geraeteantwort(geraet({{"verification_uri_complete", voll}}).dump(), kJetzt));
  // Host names compare without regard to case.
  EXPECT_TRUE(geraeteantwort(
      geraet({{"verification_uri_complete", "https://PORTAL.tavik.example/v?code=X"}}).dump(),
      kJetzt));
}

// Values below 1 fall back to 600 s and 5 s, INT64_MAX is capped at one day for both, and small
// positive values such as 30 s and 2 s are kept: the bound is a day, not the ten-minute default.
TEST(Geraeteantwort, ExpiryAndIntervalAreBoundedBothWays) {
  struct Fall {
    Json laeuftAb, intervall;
    seconds giltFuer, alle;
  } faelle[] = {
      {0, 0, seconds(600), seconds(5)},
      {-1, -1, seconds(600), seconds(5)},
      {INT64_MAX, INT64_MAX, hours(24), hours(24)},
      {30, 2, seconds(30), seconds(2)},
  };
  for (const auto& f : faelle) {
    // Both fields are replaced together in an otherwise valid answer.
    auto s = geraeteantwort(geraet({{"expires_in", f.laeuftAb}, {"interval", f.intervall}}).dump(),
                            kJetzt);
    ASSERT_TRUE(s) << f.laeuftAb;
    EXPECT_EQ(s->GiltBis, kJetzt + f.giltFuer) << f.laeuftAb;
    EXPECT_EQ(s->Intervall, f.alle) << f.intervall;
  }
}

TEST(Adressen, OnlyHttpsAndLoopbackHttpAreShownAndTheQueryIsRewritten) {
  struct Fall {
    std::string adresse;
    std::optional<std::string> ergebnis;
  } faelle[] = {
      {"https://p.example/verbinden?code=BCDF-1234", "https://p.example/verbinden?code=BCDF-1234"},
      {"https://p.example/v?z=1&a=2&a=1", "https://p.example/v?a=2&a=1&z=1"},
      {"https://p.example/v?", "https://p.example/v"},
      {"https://p.example/v?x=%zz&y=1;2&k=a+b", "https://p.example/v?k=a+b"},
      {"https://p.example/ä", "https://p.example/%C3%A4"},
      {"https://p.example/a%2Fb", "https://p.example/a%2Fb"},
      {"https://p.example/v#Ende", "https://p.example/v#Ende"},
      {"http://127.0.0.1:4000/v", "http://127.0.0.1:4000/v"},
      {"http://localhost/v", "http://localhost/v"},
      {"https://p.example", "https://p.example"},
      {"http://p.example/v", std::nullopt},
      {"http://127.0.0.2/v", std::nullopt},
      {"http://localhost.p.example/v", std::nullopt},
      {"Https://p.example/v", std::nullopt},
      {"https://u@p.example/v", std::nullopt},
      {"https:///v", std::nullopt},
      {"https:p.example", std::nullopt},
      {"-https://p.example/v", std::nullopt},
      {"https://p.example/\x7fv", std::nullopt},
      {"https://p.example/\u00a0v", std::nullopt},
      {"https://p.example/v\n", std::nullopt},
      {"https://p.example/%zz", std::nullopt},
      {"javascript://p.example/%0aalert(1)", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"", std::nullopt},
  };
  // Each refusal carries the same single message, whatever rule refused the address.
  for (const auto& f : faelle) {
    auto r = adresseErlaubt(f.adresse);
    if (!f.ergebnis) {
      ASSERT_FALSE(r) << f.adresse;
      EXPECT_EQ(r.error().nachricht(), "diese Adresse oeffnet tavik-mcp nicht");
    } else {
      ASSERT_TRUE(r) << f.adresse;
      EXPECT_EQ(*r, *f.ergebnis);
    }
  }
}

// White space around a code is trimmed ("  zu_viel\n" shows as zu_viel), 50 letters are cut to 40,
// and anything with upper case or an inner space becomes "unbekannt".
TEST(Serverfehler, TheCodeIsShownOnlyInItsOwnForm) {
  struct Fall {
    std::string code, text;
  } faelle[] = {
      {"invalid_client", "Anmeldung: Tavik antwortet 400 (invalid_client)"},
      {"", "Anmeldung: Tavik antwortet 400 (unbekannt)"},
      {"Invalid", "Anmeldung: Tavik antwortet 400 (unbekannt)"},
      {"a b", "Anmeldung: Tavik antwortet 400 (unbekannt)"},
      {"  zu_viel\n", "Anmeldung: Tavik antwortet 400 (zu_viel)"},
      {std::string(50, 'x'), "Anmeldung: Tavik antwortet 400 (" + std::string(40, 'x') + ")"},
  };
  for (const auto& f : faelle) EXPECT_EQ(serverFehler(400, f.code).nachricht(), f.text);
  // A body that is not JSON yields no code, so "unbekannt".
  EXPECT_EQ(serverFehlerAus(502, "<html>").nachricht(),
            "Anmeldung: Tavik antwortet 502 (unbekannt)");
}

// A device endpoint answering `geraet()` with its own server's addresses.
class Geraetelogin : public test::Umgebung {
 protected:
  // The base ends in "/", so each request only reaches the right path if `basis()` strips it; five
  // seconds keep failing requests short.
  Anmeldung anmeldung() const { return {.Basis = server_.basis() + "/", .Zeitlimit = seconds(5)}; }
  // The real clock, because `Abfragen::start` sets `GiltBis` from `system_clock::now()` too.
  static system_clock::time_point jetzt() { return system_clock::now(); }

  test::Skriptserver server_;
};

// The device form is checked field by field, and the PKCE challenge is recomputed from the
// verifier `beginnen` returns.
TEST_F(Geraetelogin, TheRequestCarriesPkceAndTheCleanedNamesButNoPath) {
  server_.fest("POST", "/v1/oauth/device", 200, geraet().dump());
  auto s = anmeldung().beginnen({}, "Build 12345 v2", "mein-projekt-2024", "agent-7", false, jetzt);
  ASSERT_TRUE(s) << s.error().nachricht();
  auto g = server_.gesehen("POST", "/v1/oauth/device");
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].kopfwert("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(g[0].kopfwert("Accept"), "application/json");
  EXPECT_EQ(g[0].feld("client_id"), "tavik-mcp");
  EXPECT_EQ(g[0].feld("code_challenge_method"), "S256");
  // Three digits among the three names: the device's one, then the client's one, the project's
  // four-digit run dropped.
  EXPECT_EQ(g[0].feld("device_name"), "Build v2");
  EXPECT_EQ(g[0].feld("client"), "agent-7");
  EXPECT_EQ(g[0].feld("project"), "mein-projekt");
  // Exactly six fields: the five above plus the challenge, so nothing else, such as a project
  // path, is sent.
  EXPECT_EQ(g[0].form.size(), 6u);
  // S256: the challenge must be the base64url form of the SHA-256 of the verifier.
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s->Verifier.data()), s->Verifier.size(), d);
  EXPECT_EQ(g[0].feld("code_challenge"),
            internal::base64url(std::string_view(reinterpret_cast<char*>(d), sizeof d)));
  // 43 characters is the unpadded base64url length of 32 bytes (256 bits / 6 rounded up).
  EXPECT_EQ(s->Verifier.size(), 43u);
  EXPECT_EQ(g[0].rumpf.find("/"), std::string::npos) << "no path is sent";
}

// A non-200 status takes the OAuth `error` from the body; an HTML body gives "unbekannt"; an
// oversized body is judged as not JSON; a stopped server is unreachable.
TEST_F(Geraetelogin, ARefusedOrUnreadableRequestSaysSo) {
  server_.fest("POST", "/v1/oauth/device", 400, R"({"error":"invalid_client"})");
  auto a = anmeldung();
  auto s = a.beginnen({}, "g", "p", "c", false, jetzt);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().nachricht(), "Anmeldung: Tavik antwortet 400 (invalid_client)");

  server_.fest("POST", "/v1/oauth/device", 502, "<html><h1>502 Bad Gateway</h1></html>",
               "text/html");
  EXPECT_EQ(a.beginnen({}, "g", "p", "c", false, jetzt).error().nachricht(),
            "Anmeldung: Tavik antwortet 502 (unbekannt)");

  // Two megabytes are read up to the first one and then judged: no JSON.
  std::string gross = geraet({{"fuell", std::string(2 << 20, 'x')}}).dump();
  server_.fest("POST", "/v1/oauth/device", 200, gross);
  EXPECT_EQ(a.beginnen({}, "g", "p", "c", false, jetzt).error().nachricht(),
            "Anmeldung: Tavik antwortet kein gueltiges JSON");

  // With the server stopped the connection is refused, and that text ends up in the message.
  server_.anhalten();
  EXPECT_EQ(a.beginnen({}, "g", "p", "c", false, jetzt).error().nachricht(),
            "Anmeldung: Tavik nicht erreicht: Verbindung abgelehnt");
}

// The page opens only when both the `browser` argument and `MitBrowser` say yes; the opener then
// gets `AdresseVoll`.
TEST_F(Geraetelogin, TheBrowserIsOpenedOnlyWhereOneMayBe) {
  server_.fest("POST", "/v1/oauth/device", 200, geraet().dump());
  std::vector<std::string> geoeffnet;
  auto a = anmeldung();
  a.Oeffnen = [&](const std::string& adresse) -> basis::Result<void> {
    geoeffnet.push_back(adresse);
    return {};
  };
  bool erlaubt = false;
  a.MitBrowser = [&] { return erlaubt; };
  // `browser` is true but `MitBrowser` answers false: no call, and `Browser` stays false.
  auto ohne = a.beginnen({}, "g", "p", "c", true, jetzt);
  ASSERT_TRUE(ohne);
  EXPECT_FALSE(ohne->Browser);
  EXPECT_TRUE(geoeffnet.empty());
  erlaubt = true;
  auto mit = a.beginnen({}, "g", "p", "c", true, jetzt);
  ASSERT_TRUE(mit);
  EXPECT_TRUE(mit->Browser);
  EXPECT_EQ(geoeffnet, std::vector<std::string>{mit->AdresseVoll});
}

// The token endpoint, answering each device code with its own script of answers in turn.
class Abfragen : public Geraetelogin {
 protected:
  struct Antwort {
    int status;
    std::string rumpf;
  };
  // The handler looks up the script by the form's device_code under `mu_`, since parallel waits
  // poll at the same time; with no script the answer is "authorization_pending" forever.
  void SetUp() override {
    Geraetelogin::SetUp();
    server_.bei("POST", "/v1/oauth/token", [this](const test::Anfrage& q, httplib::Response& a) {
      Antwort antwort{400, R"({"error":"authorization_pending"})"};
      {
        std::lock_guard g(mu_);
        auto& liste = skript_[q.feld("device_code")];
        if (!liste.empty()) {
          antwort = liste.front();
          // The last answer is never removed, so it repeats on every later poll, e.g. a final
          // error keeps coming if the poller asked again.
          if (liste.size() > 1) liste.erase(liste.begin());
        }
      }
      a.status = antwort.status;
      a.set_content(antwort.rumpf, "application/json");
    });
  }
  void skript(const std::string& code, std::vector<Antwort> antworten) {
    std::lock_guard g(mu_);
    skript_[code] = std::move(antworten);
  }
  // One-second interval so that tests run fast; the verifier "v-" + code shows which code's
  // verifier was sent.
  Start start(const std::string& code, seconds giltFuer = seconds(600)) const {
    Start s;
    s.Geraetecode = code;
    s.Verifier = "v-" + code;
    s.Intervall = seconds(1);
    s.GiltBis = system_clock::now() + giltFuer;
    return s;
  }

  // Guards `skript_` between the test thread and the server's handler threads.
  std::mutex mu_;
  std::map<std::string, std::vector<Antwort>> skript_;
};

// First poll pending, second poll success: exactly two requests, the entry filled from the JSON,
// and no Authorization header on the poll.
TEST_F(Abfragen, AConfirmedLoginYieldsTheEntry) {
  skript("gut", {{400, R"({"error":"authorization_pending"})"},
                 {200, R"({"access_token":"z","refresh_token":"r","token_type":"Bearer",)"
                       R"("expires_in":3600,"tenant":"k","email":"e@x.example","device":"d"})"}});
  auto vorher = system_clock::now();
  auto e = anmeldung().Abwarten({}, start("gut"), jetzt);
  ASSERT_TRUE(e) << e.error().nachricht();
  EXPECT_EQ(e->Zugang, "z");
  EXPECT_EQ(e->Erneuerung, "r");
  EXPECT_EQ(e->Konto, "k");
  EXPECT_EQ(e->Email, "e@x.example");
  EXPECT_EQ(e->Geraet, "d");
  // `ZugangBis` comes from `expires_in` 3600 added to a clock read after `vorher`.
  EXPECT_TRUE(e->ZugangBis.nach(vorher + seconds(3600)));
  auto g = server_.gesehen("POST", "/v1/oauth/token");
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0].feld("grant_type"), "urn:ietf:params:oauth:grant-type:device_code");
  EXPECT_EQ(g[0].feld("client_id"), "tavik-mcp");
  EXPECT_EQ(g[0].feld("code_verifier"), "v-gut");
  EXPECT_EQ(g[0].kopfwert("Authorization"), "");
}

TEST_F(Abfragen, EachWayAPollEndsGetsItsText) {
  const std::string unsendbar =
      "Anmeldung: Tavik antwortet mit einem Zugang, der sich nicht senden lässt (mit Zeilenumbruch "
      "oder Nullzeichen); gespeichert ist nichts. Ruf das Werkzeug erneut auf, um neu zu "
      "verbinden. Kommt das wieder, liegt der Fehler bei Tavik: sag dem Support Bescheid.";
  // "frist" has no script, so it stays pending until its two-second `GiltBis` ends it as expired.
  // Non-200 answers other than the two known errors become `serverFehler`. A 200 body that is not
  // an object, has a wrongly typed token or is too large is "unerwartet", a missing refresh token
  // is its own sentence, and a CR, LF or NUL inside the access token gives `unsendbar`.
  struct Fall {
    std::string code;
    std::vector<Antwort> antworten;
    std::string text;
    seconds giltFuer = seconds(600);
  } faelle[] = {
      {"nein", {{400, R"({"error":"access_denied"})"}}, "die Verbindung wurde nicht bestaetigt"},
      {"alt", {{400, R"({"error":"expired_token"})"}}, "die Anfrage ist abgelaufen"},
      {"frist", {}, "die Anfrage ist abgelaufen", seconds(2)},
      {"anders",
       {{400, R"({"error":"invalid_grant"})"}},
       "Anmeldung: Tavik antwortet 400 (invalid_grant)"},
      {"ohne", {{401, R"({"message":"x"})"}}, "Anmeldung: Tavik antwortet 401 (unbekannt)"},
      {"html", {{502, "<html>502</html>"}}, "Anmeldung: Tavik antwortet 502 (unbekannt)"},
      {"kaputt", {{200, "<html>"}}, "Anmeldung: Tavik antwortet unerwartet"},
      {"liste", {{200, "[]"}}, "Anmeldung: Tavik antwortet unerwartet"},
      {"typ", {{200, R"({"access_token":5})"}}, "Anmeldung: Tavik antwortet unerwartet"},
      {"gross",
       {{200, R"({"access_token":"z","x":")" + std::string(2 << 20, 'x') + "\"}"}},
       "Anmeldung: Tavik antwortet unerwartet"},
      {"halb",
       {{200, R"({"access_token":"z","expires_in":60})"}},
       "Anmeldung: Tavik antwortet ohne Zugang oder Erneuerung"},
      {"umbruch", {{200, R"({"access_token":"geheim\r\n","refresh_token":"r"})"}}, unsendbar},
      {"zeile", {{200, R"({"access_token":"geheim\nX-Evil: 1","refresh_token":"r"})"}}, unsendbar},
      {"null", {{200, R"({"access_token":"geheim\u0000","refresh_token":"r"})"}}, unsendbar},
  };
  auto a = anmeldung();
  std::vector<std::future<basis::Result<Eintrag>>> laeufe;
  for (const auto& f : faelle) {
    skript(f.code, f.antworten);
    // Each wait runs in its own thread with its own `Start` captured by value; `a` is shared by
    // reference and only read.
    laeufe.push_back(std::async(std::launch::async, [&, s = start(f.code, f.giltFuer)] {
      return a.Abwarten({}, s, jetzt);
    }));
  }
  // Results are collected in case order, so each failure names its own code.
  for (size_t i = 0; i < laeufe.size(); ++i) {
    auto e = laeufe[i].get();
    ASSERT_FALSE(e) << faelle[i].code;
    EXPECT_EQ(e.error().nachricht(), faelle[i].text) << faelle[i].code;
  }
  // `ist` compares against the shared values, so callers can tell a refusal or an expiry apart
  // without reading text.
  EXPECT_TRUE(a.Abwarten({}, start("nein"), jetzt).error().ist(kNichtBestaetigt()));
  EXPECT_TRUE(a.Abwarten({}, start("alt"), jetzt).error().ist(kAbgelaufen()));
}

TEST_F(Abfragen, TheLoginsOwnEndAndAMissingServerAreToldApart) {
  // Cancelling the Kontext before the call with `std::nullopt` gives the reason text "context
  // canceled", which the message carries after "Warten beendet".
  auto [k, ab] = basis::Kontext().mitAbbruch();
  ab(std::nullopt);
  auto e = anmeldung().Abwarten(k, start("x"), jetzt);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().nachricht(), "Anmeldung: Warten beendet: context canceled");

  auto a = anmeldung();
  server_.anhalten();
  auto weg = a.Abwarten({}, start("x"), jetzt);
  ASSERT_FALSE(weg);
  EXPECT_EQ(weg.error().nachricht(), "Anmeldung: Tavik nicht erreicht: Verbindung abgelehnt");
}

// "slow_down" must not end the wait; it only lengthens the interval before the next poll.
TEST_F(Abfragen, SlowDownStretchesTheIntervalForGood) {
  skript("langsam",
         {{400, R"({"error":"slow_down"})"}, {200, R"({"access_token":"z","refresh_token":"r"})"}});
  auto beginn = steady_clock::now();
  auto e = anmeldung().Abwarten({}, start("langsam"), jetzt);
  ASSERT_TRUE(e) << e.error().nachricht();
  // One second to the first poll, six (1 + 5) to the second.
  EXPECT_GE(steady_clock::now() - beginn, milliseconds(6900));
  // Without `expires_in` the token carries no expiry: it counts as expired.
  EXPECT_TRUE(e->ZugangBis.istNull());
  auto g = server_.gesehen("POST", "/v1/oauth/token");
  // Two polls: the slow_down answer and the success.
  ASSERT_EQ(g.size(), 2u);
}

// claude-code gets ten minutes only with a heartbeat, a name starting with "visual studio code" in
// any case gets them with or without one, and all others, including an empty name, get 45 s.
TEST(Wartezeit, TenMinutesOnlyForClientsThatKeepWaiting) {
  struct Fall {
    std::string client;
    bool lebenszeichen;
    milliseconds zeit;
  } faelle[] = {
      {"claude-code", true, minutes(10)},
      {"claude-code", false, seconds(45)},
      {"Visual Studio Code", false, minutes(10)},
      {"visual studio code - insiders", true, minutes(10)},
      {"cursor", true, seconds(45)},
      {"", false, seconds(45)},
  };
  for (const auto& f : faelle) EXPECT_EQ(Wartezeit(f.client, f.lebenszeichen), f.zeit) << f.client;
}

class Browser : public test::Umgebung {};

// An empty DISPLAY counts as unset, while SSH_CONNECTION blocks the browser even with a display,
// and an empty SSH_TTY does not block it.
TEST_F(Browser, NeverOverSshElseWithADisplay) {
  struct Fall {
    std::vector<std::pair<const char*, const char*>> umgebung;
    bool mit;
  } faelle[] = {
      {{{"DISPLAY", ":0"}}, true},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, true},
      {{{"DISPLAY", ""}}, false},
      {{}, false},
      {{{"DISPLAY", ":0"}, {"SSH_CONNECTION", "10.0.0.1 5 10.0.0.2 22"}}, false},
      {{{"DISPLAY", ":0"}, {"SSH_TTY", "/dev/pts/1"}}, false},
      {{{"DISPLAY", ":0"}, {"SSH_TTY", ""}}, true},
  };
  for (const auto& f : faelle) {
    // All four variables are cleared before each case, so that no earlier case leaks into the
    // next.
    for (const char* n : {"DISPLAY", "WAYLAND_DISPLAY", "SSH_CONNECTION", "SSH_TTY"}) ::unsetenv(n);
    for (auto [n, w] : f.umgebung) ::setenv(n, w, 1);
    EXPECT_EQ(MitBrowser(), f.mit) << (f.umgebung.empty() ? "" : f.umgebung.back().first);
  }
  // Cleared once more, so that later tests see none of them.
  for (const char* n : {"DISPLAY", "WAYLAND_DISPLAY", "SSH_CONNECTION", "SSH_TTY"}) ::unsetenv(n);
}

// The handler script logs its argument count and arguments, then writes to both of its streams;
// the desktop entry and mimeapps.list make it the handler for http and https.
TEST_F(Browser, XdgOpenGetsTheAddressAsOneArgumentAndNoneOfOurStreams) {
  // The desktop's handler for web addresses is the test's own, registered in private XDG
  // folders; it records its arguments and writes to both of its streams.
  const std::string daten = wurzel_ + "/daten";
  const std::string protokoll = wurzel_ + "/geoeffnet";
  const std::string skript = wurzel_ + "/oeffner.sh";
  schreibe(skript, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> '" + protokoll +
                       "'\necho ausgabe\necho fehler >&2\n");
  ::chmod(skript.c_str(), 0755);
  schreibe(daten + "/applications/tavik-test.desktop",
           "[Desktop Entry]\nType=Application\nName=Test\nExec=" + skript + " %u\n");
  schreibe(konfig_ + "/mimeapps.list",
           "[Default Applications]\nx-scheme-handler/https=tavik-test.desktop\n"
           "x-scheme-handler/http=tavik-test.desktop\n");
  ::setenv("XDG_DATA_HOME", daten.c_str(), 1);
  ::setenv("XDG_DATA_DIRS", daten.c_str(), 1);
  ::setenv("DISPLAY", ":99", 1);
  // These variables are removed so that none of them applies while the test runs.
  for (const char* n : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                        "GNOME_DESKTOP_SESSION_ID", "BROWSER"})
    ::unsetenv(n);

  // Our own standard output and error go to a file for the duration, to see that nothing of the
  // handler's reaches them.
  const std::string unsere = wurzel_ + "/unsere";
  // Flushed before the redirection, so that output buffered earlier still goes to the real
  // standard output.
  std::fflush(stdout);
  int altAus = ::dup(1), altFehler = ::dup(2);
  int fd = ::open(unsere.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ::dup2(fd, 1);
  ::dup2(fd, 2);
  ::close(fd);
  auto ok = AdresseOeffnen("https://p.example/verbinden?z=1&code=BCDF-1234");
  // The handler may still be running after `AdresseOeffnen` returns, so the test waits up to 200 ×
  // 25 ms = 5 s for the log, then 100 ms more, so that the handler's echoes would have landed
  // before the streams are restored.
  for (int i = 0; i < 200 && lies(protokoll).empty(); ++i)
    std::this_thread::sleep_for(milliseconds(25));
  std::this_thread::sleep_for(milliseconds(100));
  ::dup2(altAus, 1);
  ::dup2(altFehler, 2);
  ::close(altAus);
  ::close(altFehler);
  ::unsetenv("DISPLAY");

  ASSERT_TRUE(ok) << ok.error().nachricht();
  // One argument, and it arrives normalised: keys sorted, so code comes before z.
  EXPECT_EQ(lies(protokoll), "1\nhttps://p.example/verbinden?code=BCDF-1234&z=1\n");
  // Neither of the handler's echoes reached our standard output or error.
  EXPECT_EQ(lies(unsere), "");

  // A leading "-" is refused by `adresseErlaubt` before any process is started.
  auto nein = AdresseOeffnen("--help");
  ASSERT_FALSE(nein);
  EXPECT_EQ(nein.error().nachricht(), "diese Adresse oeffnet tavik-mcp nicht");
}

// Exit status 3 and death by signal 9 are errors, an empty PATH directory is a start failure, and
// a handler still sleeping after the one-second wait counts as opened.
TEST_F(Browser, AnOpenerThatFailsAtOnceIsAnErrorAndOneThatRunsOnIsOpened) {
  // A private PATH whose xdg-open is the test's own.
  const std::string bin = wurzel_ + "/bin";
  const char* vorher = std::getenv("PATH");
  const std::string altPfad = vorher != nullptr ? vorher : "";
  struct Fall {
    std::optional<std::string> skript;
    std::optional<std::string> fehler;
  } faelle[] = {
      // As xdg-open ends when it finds no browser to start.
      {"#!/bin/sh\nexit 3\n", "xdg-open endete mit Status 3"},
      {"#!/bin/sh\nkill -9 $$\n", "xdg-open endete durch Signal 9"},
      {std::nullopt, "xdg-open: no such file or directory"},
      // A browser started in the foreground: still running after the wait, so it opened.
      {"#!/bin/sh\nexec /bin/sleep 3\n", std::nullopt},
  };
  for (const auto& f : faelle) {
    // A fresh directory for each case; the case without a script leaves it empty.
    std::filesystem::remove_all(bin);
    std::filesystem::create_directories(bin);
    if (f.skript) {
      schreibe(bin + "/xdg-open", *f.skript);
      ::chmod((bin + "/xdg-open").c_str(), 0755);
    }
    ::setenv("PATH", bin.c_str(), 1);
    auto r = AdresseOeffnen("https://p.example/verbinden?code=BCDF-1234");
    ::setenv("PATH", altPfad.c_str(), 1);
    if (f.fehler) {
      ASSERT_FALSE(r) << *f.fehler;
      EXPECT_EQ(r.error().nachricht(), *f.fehler);
    } else {
      EXPECT_TRUE(r) << r.error().nachricht();
    }
  }
}

}  // namespace
}  // namespace tavik::anmeldung
