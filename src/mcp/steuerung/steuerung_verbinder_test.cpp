/*
 * Exercises the connector path of the call layer against a local test control plane, with stored
 * connections kept in a file under the test's configuration folder. The fixture seeds a project
 * folder holding tavik.json, builds a connector for the server's address and stores entries
 * through that connector's host-scoped store. Each test builds a per-call Dienst from JSON
 * arguments and sends through rufMitStatus. It then checks the Authorization header the server
 * saw, the notes added to the call or the stored entry afterwards. Derived fixtures add a device
 * login inside the call and a rights extension whose status the call polls.
 */
#include "mcp/steuerung/steuerung_verbinder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "anmeldung/datei.h"
#include "anmeldung/testhilfe.h"
#include "anmeldung/verbinder.h"
#include "mcp/server.h"
#include "mcp/steuerung/steuerung.h"
#include "mcp/steuerung/steuerung_testserver.h"
#include "mcp/verteilung/verteilung.h"

namespace tavik::mcp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// A process without access key whose stored connections lie in a file, against a test server.
class Verbindungen : public anmeldung::test::Umgebung {
 protected:
  void SetUp() override {
    // The base environment goes first because heim_ and konfig_, used below, come from it.
    anmeldung::test::Umgebung::SetUp();
    // No browser is ever opened from a test.
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    // tavik.json names the app, so any path inside this folder resolves to the key projekt_ with
    // name "hallo"; the subfolder lets a test pass a path below the project root.
    projekt_ = heim_ + "/hallo";
    schreibe(projekt_ + "/tavik.json", R"({"app":"hallo"})");
    fs::create_directories(projekt_ + "/unter");
    // The server's address is not the default, so the connector's store prefixes keys with its
    // host, as the first test checks in the file.
    start_.Basis = server_.basis();
    start_.Verbinder = verbinderFuerStart(start_.Basis);
    ASSERT_NE(start_.Verbinder, nullptr);
    // Canned answers: /v1/apps succeeds, and /v1/kaputt answers 401 so a test can drive the
    // refresh path.
    server_.antworte("GET", "/v1/apps", 200, "{}");
    server_.antworte("GET", "/v1/kaputt", 401, R"({"code":"TVK_UNAUTHORIZED","message":"nein"})");
  }
  std::string datei() const { return konfig_ + "/tavik/verbindungen.json"; }
  // Stores a connection as a login would, through the connector's host-scoped store.
  void ablegen(const std::string& schluessel, const std::string& zugang,
               system_clock::duration gilt = hours(1)) {
    // The refresh token is derived from the access token, so "tok-hallo" gets "r-tok-hallo". The
    // expiry is now plus gilt, one hour unless a test passes less.
    anmeldung::Eintrag e;
    e.Zugang = zugang;
    e.Erneuerung = "r-" + zugang;
    e.ZugangBis = anmeldung::Zeitpunkt::aus(system_clock::now() + gilt);
    ASSERT_TRUE(start_.Verbinder->speichern(schluessel, "", e));
  }
  Dienst aufruf(const std::string& argumente) {
    auto roh = RohJSON::aus(argumente);
    EXPECT_TRUE(roh);
    // fuerAufruf binds the call to the project named by the arguments, or records the failure in
    // ProjektFehler.
    Dienst d = fuerAufruf(start_, basis::Kontext(), RohJSON(), *roh, NeueSitzung(), nullptr);
    // As in a client that shows progress: a login or an extension waits for the user's decision.
    d.Lebenszeichen = [](int64_t, int64_t, const std::string&) {};
    return d;
  }
  std::string gesendetesToken() {
    auto g = server_.gesehen();
    // The header of the last request the server saw, or empty when it saw none.
    return g.empty() ? "" : g.back().kopfwert("Authorization");
  }

  test::TestSteuerebene server_;
  Dienst start_;
  std::string projekt_;
};

TEST_F(Verbindungen, TheCallsProjectConnectionIsSentAsBearer) {
  ablegen(projekt_, "tok-hallo");
  // A second connection is stored so the test shows the call picks the one for its own project,
  // not just any.
  ablegen(heim_ + "/anderes", "tok-anderes");
  // The file lies as the program stores it: prefixed by the host, since it is not the default.
  EXPECT_NE(lies(datei()).find("\"" + server_.basis() + "#" + projekt_ + "\""), std::string::npos);

  // The project folder, a subfolder and the tavik.json file itself all resolve to the same key, so
  // each of the three sends tok-hallo.
  for (const std::string& pfad : {projekt_, projekt_ + "/unter", projekt_ + "/tavik.json"}) {
    Dienst d = aufruf(R"({"pfad":")" + pfad + R"(","app":"hallo"})");
    EXPECT_EQ(d.Projekt.Schluessel, projekt_);
    EXPECT_EQ(d.Projekt.Name, "hallo");
    EXPECT_FALSE(d.ProjektFehler);
    auto r = rufMitStatus(d, "GET", "/v1/apps");
    ASSERT_TRUE(r) << r.error().nachricht();
    EXPECT_EQ(gesendetesToken(), "Bearer tok-hallo");
  }
}

TEST_F(Verbindungen, FromTheHomeFolderTheOnlyConnectionServesAndTwoAreAQuestion) {
  ablegen(projekt_, "tok-hallo");
  // The home folder is no project; with only one stored connection the call falls back to it.
  Dienst d = aufruf(R"({"pfad":")" + heim_ + R"("})");
  EXPECT_EQ(d.Projekt.Schluessel, projekt_);
  EXPECT_EQ(d.Projekt.Name, "hallo");
  ASSERT_TRUE(rufMitStatus(d, "GET", "/v1/apps"));
  EXPECT_EQ(gesendetesToken(), "Bearer tok-hallo");

  ablegen(heim_ + "/anderes", "tok-anderes");
  // With two connections, the home folder no longer has a single one to fall back on, so the call
  // is bound to an error instead of a project.
  Dienst zwei = aufruf(R"({"pfad":")" + heim_ + R"("})");
  ASSERT_TRUE(zwei.ProjektFehler);
  const std::string satz =
      "Ich weiss nicht, für welches Projekt das ist — du hast mehrere Verbindungen. Ruf das "
      "Werkzeug mit `pfad` deines Projekts auf, oder aktiviere `konto` und nimm "
      "`tavik_verbindung`.";
  EXPECT_EQ(zwei.ProjektFehler->nachricht(), satz);
  // The error stops the request before it is sent: the count of requests the server saw stays the
  // same.
  size_t vorher = server_.gesehen().size();
  auto r = rufMitStatus(zwei, "GET", "/v1/apps");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().nachricht(), satz);
  EXPECT_EQ(server_.gesehen().size(), vorher);

  // Once a connection is stored under the no-project key, the home folder uses it instead of
  // failing on the several connections.
  ablegen("ohne-projekt", "tok-ohne");
  Dienst ohne = aufruf(R"({"pfad":")" + heim_ + R"("})");
  EXPECT_EQ(ohne.Projekt.Schluessel, "ohne-projekt");
  ASSERT_TRUE(rufMitStatus(ohne, "GET", "/v1/apps"));
  EXPECT_EQ(gesendetesToken(), "Bearer tok-ohne");
}

TEST_F(Verbindungen, AnUnknownProjectOrAnUnreadableStoreSendsNothing) {
  // A missing folder fails while resolving the project, with the file-system error in the
  // sentence.
  auto r = rufMitStatus(aufruf(R"({"pfad":")" + heim_ + R"(/fehlt"})"), "GET", "/v1/apps");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().nachricht(),
            "Projekt bestimmen: " + heim_ + "/fehlt: no such file or directory");
  // A truncated JSON file makes the store unreadable; the call ends with the store's damaged-file
  // message and, like the missing folder, sends nothing.
  schreibe(datei(), "{\"kaputt\": ");
  r = rufMitStatus(aufruf(R"({"pfad":")" + projekt_ + R"("})"), "GET", "/v1/apps");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().nachricht(), anmeldung::beschaedigt(datei()).nachricht());
  EXPECT_TRUE(server_.gesehen().empty());
}

TEST_F(Verbindungen, ARefusedTokenIsRefreshedOnceAndTheRequestRepeatedOnce) {
  ablegen(projekt_, "tok-hallo");
  server_.antworte("POST", "/v1/oauth/token", 200,
                   R"({"access_token":"tok-neu","refresh_token":"r-neu","expires_in":3600})");
  // The stored token is valid locally but the server refuses it. The call refreshes once, repeats
  // once with tok-neu, and returns the second 401 as a SteuerFehler instead of refreshing again.
  auto r = rufMitStatus(aufruf(R"({"pfad":")" + projekt_ + R"("})"), "GET", "/v1/kaputt");
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().als<SteuerFehler>(), nullptr);
  EXPECT_EQ(r.error().als<SteuerFehler>()->Status, 401);
  std::vector<std::string> ziele, token;
  for (const auto& g : server_.gesehen()) {
    ziele.push_back(g.methode + " " + g.ziel);
    token.push_back(g.kopfwert("Authorization"));
  }
  EXPECT_EQ(ziele,
            (std::vector<std::string>{"GET /v1/kaputt", "POST /v1/oauth/token", "GET /v1/kaputt"}));
  EXPECT_EQ(token[0], "Bearer tok-hallo");
  EXPECT_EQ(token[2], "Bearer tok-neu");
  // The refreshed access and refresh tokens replace the stored pair.
  auto e = start_.Verbinder->ablage()->Lesen(projekt_);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Zugang, "tok-neu");
  EXPECT_EQ(e->Erneuerung, "r-neu");
}

TEST_F(Verbindungen, NurVorhandenTakesTheWorkingFoldersValidTokenAndCannotLogIn) {
  ablegen(projekt_, "tok-hallo");
  auto vorher = fs::current_path();
  fs::current_path(projekt_ + "/unter");
  // nurVorhanden takes the working folder's project and its valid stored token and leaves the copy
  // without a connector, so it can never log in.
  Dienst kopie = nurVorhanden(start_);
  fs::current_path(heim_);
  // The copy has no connector, so the home folder does not fall back to the single connection.
  Dienst daheim = nurVorhanden(start_);
  fs::current_path(vorher);
  EXPECT_EQ(kopie.Verbinder, nullptr);
  EXPECT_EQ(kopie.Token, "tok-hallo");
  EXPECT_EQ(daheim.Token, "");
  EXPECT_EQ(daheim.Projekt.Schluessel, "ohne-projekt");

  Dienst mitSchluessel = start_;
  mitSchluessel.Token = "k";
  // A copy made from a Dienst that already has an access key keeps that key unchanged.
  EXPECT_EQ(nurVorhanden(mitSchluessel).Token, "k");
}

// A device login inside a call: the device request answers at once, the first poll a second
// later with `token`.
class Login : public Verbindungen {
 protected:
  void geraet() {
    // The device request answers at once with instructions pointing at the test server.
    server_.antworte("POST", "/v1/oauth/device", 200,
                     anmeldung::test::geraeteantwort(server_.basis()));
  }
  Dienst aufrufFuerProjekt() { return aufruf(R"({"pfad":")" + projekt_ + R"("})"); }
};

TEST_F(Login, ALoginCompletedInTheCallIsNamedInFrontOfTheResult) {
  geraet();
  // The token poll succeeds with account, e-mail and device, so the login completes within the
  // call and the request goes out with the new token.
  server_.antworte("POST", "/v1/oauth/token", 200,
                   R"({"access_token":"tok-neu","refresh_token":"r","expires_in":3600,)"
                   R"("tenant":"acme","email":"ana@acme.example","device":"Laptop"})");
  Dienst d = aufrufFuerProjekt();
  auto r = rufMitStatus(d, "GET", "/v1/apps");
  ASSERT_TRUE(r) << r.error().nachricht();
  EXPECT_EQ(gesendetesToken(), "Bearer tok-neu");
  // The first note names the connected account and device. The second appears because the store is
  // a file rather than a keychain, and says where the connection lies.
  EXPECT_EQ(*d.Hinweise, (std::vector<std::string>{
                             "Verbunden: Konto «acme» als ana@acme.example, Gerät «Laptop».",
                             "Kein Schlüsselbund gefunden — die Verbindung liegt in " + datei() +
                                 " (nur für dich lesbar)."}));
  auto e = start_.Verbinder->ablage()->Lesen(projekt_);
  ASSERT_TRUE(e);
  // The login records the project's name in the stored entry.
  EXPECT_EQ(e->Projekt, "hallo");
  // The device name proposed for this client and host.
  auto g = server_.gesehen();
  // The device request is the first one sent, and it carries the project's name.
  EXPECT_EQ(g[0].ziel, "/v1/oauth/device");
  EXPECT_NE(g[0].rumpf.find("project=hallo"), std::string::npos);
}

TEST_F(Login, ARefusedOrExpiredLoginAndACancelledCallGetTheirSentences) {
  geraet();
  struct Fall {
    std::string antwort, text;
  } faelle[] = {
      {R"({"error":"access_denied"})",
       "Die Verbindung wurde nicht bestätigt. Ruf das Werkzeug erneut auf, um es noch einmal zu "
       "versuchen."},
      {R"({"error":"expired_token"})",
       "Die Verbindung wurde nicht innerhalb von 10 Minuten bestätigt. Ruf das Werkzeug erneut "
       "auf, um es noch einmal zu versuchen."},
  };
  // Both 400 answers are queued before the loop; the test relies on the server handing them out in
  // order, so the first call sees access_denied and the second expired_token.
  for (const auto& f : faelle) server_.antworte("POST", "/v1/oauth/token", 400, f.antwort);
  for (const auto& f : faelle) {
    auto r = rufMitStatus(aufrufFuerProjekt(), "GET", "/v1/apps");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().nachricht(), f.text);
  }
  // A context cancelled before the call ends the login with the cancellation's own message rather
  // than a login sentence.
  auto [k, ab] = basis::Kontext().mitAbbruch();
  ab(basis::Error("der Client hat den Aufruf abgebrochen"));
  Dienst d = aufrufFuerProjekt();
  d.Kontext = k;
  auto r = rufMitStatus(d, "GET", "/v1/apps");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().nachricht(), "der Client hat den Aufruf abgebrochen");
}

// A read-only connection asked for more: the refused request, the extension, its decision.
class Freigabe : public Verbindungen {
 protected:
  // Every test here starts with a stored connection and an extension endpoint answering 201 with a
  // code, a match code, expires_in of 600 seconds and a polling interval of 1.
  void SetUp() override {
    Verbindungen::SetUp();
    ablegen(projekt_, "tok-hallo");
    server_.antworte("POST", "/v1/connection/extend", 201,
                     R"({"id":"11111111-1111-4111-8111-111111111111","user_code":"KLMN-5678",)"
                     R"("verification_uri":")" +
                         server_.basis() + R"(/verbinden","verification_uri_complete":")" +
                         server_.basis() +
                         R"(/verbinden?code=KLMN-5678","match_code":"8642","expires_in":600,)"
                         R"("interval":1})");
  }
  // A refusal for lack of a right, carrying a need. Its text has leading spaces and two trailing
  // dots, which the note trims. "  Konfiguration von hallo ändern.. " becomes "Einmal erlaubt:
  // Konfiguration von hallo ändern.".
  static std::string verweigert() {
    return R"({"code":"TVK_CONNECTION_SCOPE","message":"Diese Verbindung darf das nicht.",)"
           R"("need":{"class":"manage","app":"hallo","all_apps":false,"pattern":"",)"
           R"("text":"  Konfiguration von hallo ändern.. "}})";
  }
  void stand(const std::string& s) {
    // The answer to the extension's status poll, with the user's decision s.
    server_.antworte("GET", "/v1/connection/extend/11111111-1111-4111-8111-111111111111", 200,
                     R"({"status":")" + s + "\"}");
  }
  basis::Result<SteuerAntwort> setzen(Dienst& d) {
    return rufMitStatus(d, "PUT", "/v1/apps/hallo/config/X", basis::Json{{"value", "1"}});
  }
};

TEST_F(Freigabe, AnAllowedRightRepeatsTheRequestOnceWithANote) {
  // The two decisions are queued in the loop's order, so the first pass sees "once" and the second
  // "permanent".
  stand("once");
  stand("permanent");
  for (std::string s : {"once", "permanent"}) {
    // The refused answer comes first and the success second, so the single repeat after the
    // decision succeeds.
    server_.antworte("PUT", "/v1/apps/hallo/config/" + s, 403, verweigert());
    server_.antworte("PUT", "/v1/apps/hallo/config/" + s, 200, "{}");
    Dienst d = aufruf(R"({"pfad":")" + projekt_ + R"("})");
    auto r = rufMitStatus(d, "PUT", "/v1/apps/hallo/config/" + s, basis::Json{{"value", "1"}});
    ASSERT_TRUE(r) << r.error().nachricht();
    EXPECT_EQ(*d.Hinweise,
              std::vector<std::string>{(s == "once" ? "Einmal erlaubt: " : "Freigabe erweitert: ") +
                                       std::string("Konfiguration von hallo ändern.")});
    // Erweitert records that this call has used its one extension.
    EXPECT_TRUE(*d.Erweitert);
  }
}

TEST_F(Freigabe, OneExtensionPerCallAndAnOrdinaryRefusalStaysOne) {
  stand("once");
  // The repeat after the allowed extension is refused again, so the call ends with the sentence
  // asking to call again instead of a second extension.
  server_.antworte("PUT", "/v1/apps/hallo/config/X", 403, verweigert());
  const std::string satz =
      "Die Freigabe reicht dafür noch nicht. Ruf das Werkzeug erneut auf, dann fragt Tavik nach "
      "dem nächsten Recht.";
  Dienst d = aufruf(R"({"pfad":")" + projekt_ + R"("})");
  auto r = setzen(d);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().nachricht(), satz);
  // The same call asks nothing more.
  size_t vorher = server_.gesehen().size();
  r = setzen(d);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().nachricht(), satz);
  EXPECT_EQ(server_.gesehen().size(), vorher + 1);

  // An ordinary 403 without a need is not a case for extension. The server's message comes back
  // with its code, and Erweitert stays false.
  server_.antworte("PUT", "/v1/apps/hallo/config/Y", 403,
                   R"({"code":"TVK_FORBIDDEN","message":"Nein."})");
  Dienst e = aufruf(R"({"pfad":")" + projekt_ + R"("})");
  r = rufMitStatus(e, "PUT", "/v1/apps/hallo/config/Y", basis::Json{{"value", "1"}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().nachricht().starts_with("Nein. (TVK_FORBIDDEN)"));
  EXPECT_FALSE(*e.Erweitert);
}

// The token the refused request carried may be refreshed while the user decides; the repeat
// goes with the current one, not with the refused one.
TEST_F(Freigabe, TheRepeatCarriesTheTokenRefreshedDuringTheWait) {
  // The first status poll is refused with 401, which refreshes the token while the user decides;
  // the next poll then reports "once".
  server_.antworte("GET", "/v1/connection/extend/11111111-1111-4111-8111-111111111111", 401,
                   R"({"code":"TVK_UNAUTHENTICATED","message":"abgelaufen"})");
  stand("once");
  server_.antworte("POST", "/v1/oauth/token", 200,
                   R"({"access_token":"tok-neu","refresh_token":"r-neu","expires_in":3600})");
  server_.antworte("PUT", "/v1/apps/hallo/config/X", 403, verweigert());
  server_.antworte("PUT", "/v1/apps/hallo/config/X", 200, "{}");
  Dienst d = aufruf(R"({"pfad":")" + projekt_ + R"("})");
  auto r = setzen(d);
  ASSERT_TRUE(r) << r.error().nachricht();
  auto g = server_.gesehen();
  // The last request is the repeat, and it carries the refreshed token rather than the refused
  // tok-hallo.
  ASSERT_EQ(g.back().ziel, "/v1/apps/hallo/config/X");
  EXPECT_EQ(g.back().kopfwert("Authorization"), "Bearer tok-neu");
}

TEST_F(Verbindungen, NoConnectorWithoutConfigurationFolder) {
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  // With neither XDG_CONFIG_HOME nor HOME set, no configuration folder is known and no connector
  // is made.
  EXPECT_EQ(verbinderFuerStart(""), nullptr);
  ::setenv("HOME", heim_.c_str(), 1);
  // With HOME set, the folder falls back to HOME/.config, and an empty address gives the default
  // API address.
  auto v = verbinderFuerStart("");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->Ort(), heim_ + "/.config/tavik/verbindungen.json");
  EXPECT_EQ(v->Anmeldung.Basis, "https://api.tavik.example");
}

}  // namespace
}  // namespace tavik::mcp
