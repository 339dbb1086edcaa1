/*
 * Tests the connector path in a build that reads stored connections but cannot log in, against a
 * local test control plane. The fixture creates a project folder with tavik.json, builds a
 * connector for the server's address and stores entries through its host-scoped store. Each test
 * builds a per-call Dienst from JSON arguments, sends through rufMitStatus, and checks the bearer
 * header the server saw, the error sentence or the stored entry.
 */
#include "mcp/steuerung_verbinder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "anmeldung/datei.h"
#include "anmeldung/testhilfe.h"
#include "anmeldung/verbinder.h"
#include "mcp/server.h"
#include "mcp/steuerung.h"
#include "mcp/steuerung_testserver.h"

namespace tavik::mcp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// A process without access key whose stored connections lie in a file, against a test server.
class Verbindungen : public anmeldung::test::Umgebung {
 protected:
  void SetUp() override {
    // The base environment goes first because heim_ and konfig_ come from it.
    anmeldung::test::Umgebung::SetUp();
    projekt_ = heim_ + "/hallo";
    schreibe(projekt_ + "/tavik.json", R"({"app":"hallo"})");
    fs::create_directories(projekt_ + "/unter");
    start_.Basis = server_.basis();
    // The test server's address is not the default, so stored keys are prefixed with its host.
    start_.Verbinder = verbinderFuerStart(start_.Basis);
    ASSERT_NE(start_.Verbinder, nullptr);
    server_.antworte("GET", "/v1/apps", 200, "{}");
    server_.antworte("GET", "/v1/kaputt", 401, R"({"code":"TVK_UNAUTHORIZED","message":"nein"})");
  }
  std::string datei() const { return konfig_ + "/tavik/verbindungen.json"; }
  // Stores a connection as a login would, through the connector's host-scoped store.
  void ablegen(const std::string& schluessel, const std::string& zugang,
               system_clock::duration gilt = hours(1)) {
    anmeldung::Eintrag e;
    e.Zugang = zugang;
    // The refresh token is "r-" plus the access token, which lets a test see that a later 401
    // keeps it.
    e.Erneuerung = "r-" + zugang;
    e.ZugangBis = anmeldung::Zeitpunkt::aus(system_clock::now() + gilt);
    ASSERT_TRUE(start_.Verbinder->speichern(schluessel, "", e));
  }
  Dienst aufruf(const std::string& argumente) {
    auto roh = RohJSON::aus(argumente);
    EXPECT_TRUE(roh);
    // The call is bound to the project its `pfad` names, or carries the failure in ProjektFehler.
    return fuerAufruf(start_, basis::Kontext(), RohJSON(), *roh, NeueSitzung(), nullptr);
  }
  std::string gesendetesToken() {
    auto g = server_.gesehen();
    return g.empty() ? "" : g.back().kopfwert("Authorization");
  }

  test::TestSteuerebene server_;
  Dienst start_;
  std::string projekt_;
};

TEST_F(Verbindungen, TheCallsProjectConnectionIsSentAsBearer) {
  ablegen(projekt_, "tok-hallo");
  ablegen(heim_ + "/anderes", "tok-anderes");
  // The file lies as the program stores it: prefixed by the host, since it is not the default.
  EXPECT_NE(lies(datei()).find("\"" + server_.basis() + "#" + projekt_ + "\""), std::string::npos);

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
  Dienst d = aufruf(R"({"pfad":")" + heim_ + R"("})");
  EXPECT_EQ(d.Projekt.Schluessel, projekt_);
  EXPECT_EQ(d.Projekt.Name, "hallo");
  ASSERT_TRUE(rufMitStatus(d, "GET", "/v1/apps"));
  EXPECT_EQ(gesendetesToken(), "Bearer tok-hallo");

  ablegen(heim_ + "/anderes", "tok-anderes");
  Dienst zwei = aufruf(R"({"pfad":")" + heim_ + R"("})");
  ASSERT_TRUE(zwei.ProjektFehler);
  const std::string satz =
      "Ich weiss nicht, für welches Projekt das ist — du hast mehrere Verbindungen. Ruf das "
      "Werkzeug mit `pfad` deines Projekts auf, oder aktiviere `konto` und nimm "
      "`tavik_verbindung`.";
  EXPECT_EQ(zwei.ProjektFehler->nachricht(), satz);
  size_t vorher = server_.gesehen().size();
  auto r = rufMitStatus(zwei, "GET", "/v1/apps");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().nachricht(), satz);
  EXPECT_EQ(server_.gesehen().size(), vorher);

  ablegen("ohne-projekt", "tok-ohne");
  Dienst ohne = aufruf(R"({"pfad":")" + heim_ + R"("})");
  EXPECT_EQ(ohne.Projekt.Schluessel, "ohne-projekt");
  ASSERT_TRUE(rufMitStatus(ohne, "GET", "/v1/apps"));
  EXPECT_EQ(gesendetesToken(), "Bearer tok-ohne");
}

TEST_F(Verbindungen, WithoutAUsableConnectionNothingIsSent) {
  // An entry valid for only twenty more seconds is treated as not valid, so the project's call
  // fails with the sentence about TAVIK_TOKEN.
  ablegen(projekt_, "abgelaufen", seconds(20));
  struct Fall {
    std::string argumente, text;
  } faelle[] = {
      {R"({"pfad":")" + projekt_ + R"("})",
       "Anmeldung: für «hallo» ist keine gültige Verbindung gespeichert, und anmelden kann sich "
       "dieser Build noch nicht — setz TAVIK_TOKEN"},
      {R"({"pfad":")" + heim_ + R"(/fehlt"})",
       "Projekt bestimmen: " + heim_ + "/fehlt: no such file or directory"},
  };
  for (const auto& f : faelle) {
    auto r = rufMitStatus(aufruf(f.argumente), "GET", "/v1/apps");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().nachricht(), f.text);
  }
  // A truncated JSON file makes the store unreadable, and the call fails with the store's own
  // damaged-file message.
  schreibe(datei(), "{\"kaputt\": ");
  auto r = rufMitStatus(aufruf(R"({"pfad":")" + projekt_ + R"("})"), "GET", "/v1/apps");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().nachricht(), anmeldung::beschaedigt(datei()).nachricht());
  // None of the failing calls reached the server.
  EXPECT_TRUE(server_.gesehen().empty());
}

TEST_F(Verbindungen, ARefusedTokenIsMarkedExpired) {
  ablegen(projekt_, "tok-hallo");
  // The server's 401 marks the entry expired, and the token lookup that follows finds no valid
  // token and ends with the sentence naming the project.
  auto r = rufMitStatus(aufruf(R"({"pfad":")" + projekt_ + R"("})"), "GET", "/v1/kaputt");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().nachricht().starts_with("Anmeldung: für «hallo»")) << r.error().nachricht();
  auto e = start_.Verbinder->ablage()->Lesen(projekt_);
  ASSERT_TRUE(e);
  // Only the access token's expiry is cleared; the refresh token stays stored.
  EXPECT_TRUE(e->ZugangBis.istNull());
  EXPECT_EQ(e->Erneuerung, "r-tok-hallo");
}

TEST_F(Verbindungen, NurVorhandenTakesTheWorkingFoldersValidTokenAndCannotLogIn) {
  ablegen(projekt_, "tok-hallo");
  auto vorher = fs::current_path();
  fs::current_path(projekt_ + "/unter");
  // From a subfolder the copy gets the project's valid token and no connector.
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
  EXPECT_EQ(nurVorhanden(mitSchluessel).Token, "k");
}

TEST_F(Verbindungen, NoConnectorWithoutConfigurationFolder) {
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  // No HOME and no XDG_CONFIG_HOME: no configuration folder, so no connector.
  EXPECT_EQ(verbinderFuerStart(""), nullptr);
  ::setenv("HOME", heim_.c_str(), 1);
  auto v = verbinderFuerStart("");
  ASSERT_NE(v, nullptr);
  // With HOME set, the store file lies under HOME/.config, and an empty address gives the default
  // API address.
  EXPECT_EQ(v->Ort(), heim_ + "/.config/tavik/verbindungen.json");
  EXPECT_EQ(v->Anmeldung.Basis, "https://api.tavik.example");
}

}  // namespace
}  // namespace tavik::mcp
