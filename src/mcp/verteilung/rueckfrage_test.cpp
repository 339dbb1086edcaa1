// The URL dialog of a login or an extension of rights for a client of the stateless era: the
// call answers with the dialog, and the client retries with the user's verdict and the kept
// dialog's name. A real server process (Bedienen on a pipe) against a test control plane, line
// by line, as the client sends them.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

#include "anmeldung/testhilfe.h"
#include "anmeldung/verbinder.h"
#include "mcp/steuerung/steuerung_testserver.h"
#include "mcp/steuerung/steuerung_verbinder.h"
#include "mcp/verteilung/gespraech_testhilfe.h"
#include "version/version.h"

namespace tavik::mcp {
namespace {

using namespace std::chrono_literals;
using test::Gespraech;
using test::kServerMeta;

// A process without access key, its connections in a file, against a test control plane.
class Seite : public anmeldung::test::Umgebung {
 protected:
  void SetUp() override {
    anmeldung::test::Umgebung::SetUp();
    ::unsetenv("DISPLAY");  // no browser is ever opened from a test
    ::unsetenv("WAYLAND_DISPLAY");
    projekt_ = heim_ + "/hallo";
    schreibe(projekt_ + "/tavik.json", R"({"app":"hallo"})");
    anderes_ = heim_ + "/anderes";
    schreibe(anderes_ + "/tavik.json", R"({"app":"hallo"})");
    start_.Basis = server_.basis();
    start_.Verbinder = verbinderFuerStart(start_.Basis);
    ASSERT_NE(start_.Verbinder, nullptr);
  }

  // A modern tools/call of tavik_status for the project folder `pfad`; `mehr` are further
  // members of params. The client announces URL dialogs.
  static std::string ruf(int id, const std::string& pfad, const std::string& mehr = "") {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"tools/call","params":{"_meta":{)"
           R"("io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
           R"("io.modelcontextprotocol/clientCapabilities":{"elicitation":{"url":{}}},)"
           R"("io.modelcontextprotocol/clientInfo":{"name":"c","version":"1"}},)"
           R"("name":"tavik_status","arguments":{"app":"hallo","pfad":")" +
           pfad + "\"}" + mehr + "}}";
  }
  static std::string mit(const std::string& zustand, const std::string& aktion) {
    return R"(,"requestState":")" + zustand + R"(","inputResponses":{"tavik_seite":{"action":")" +
           aktion + "\"}}";
  }

  // The page of a device request with the user code `code`.
  std::string seite(const std::string& code) const {
    return server_.basis() + "/verbinden?code=" + code;
  }
  void geraet(const std::string& code) {
    std::string a = anmeldung::test::geraeteantwort(server_.basis());
    a = std::regex_replace(a, std::regex("BCDF-1234"), code);
    server_.antworte("POST", "/v1/oauth/device", 200, a);
  }

  // Checks that `zeile` is the interim answer to `id` asking to open `url`, byte for byte
  // around the dialog's message (it names this host) and the new state; returns the state.
  std::string eingabe(const std::string& zeile, int id, const std::string& url,
                      const std::string& meldungAnfang) {
    auto w = basis::jsonLesen(zeile);
    EXPECT_TRUE(w) << zeile;
    if (!w || !w->contains("result")) {
      ADD_FAILURE() << zeile;
      return "";
    }
    const auto& r = (*w)["result"];
    std::string zustand = r.value("requestState", "");
    std::string meldung = r["inputRequests"]["tavik_seite"]["params"].value("message", "");
    EXPECT_TRUE(std::regex_match(zustand, std::regex("[0-9a-f]{32}"))) << zustand;
    EXPECT_TRUE(meldung.starts_with(meldungAnfang)) << meldung;
    EXPECT_EQ(zeile,
              "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"result\":{" + kServerMeta +
                  R"(,"inputRequests":{"tavik_seite":{"method":"elicitation/create",)"
                  R"("params":{"message":)" +
                  basis::jsonText(meldung) + R"(,"mode":"url","url":)" + basis::jsonText(url) +
                  R"(}}},"requestState":")" + zustand + R"(","resultType":"input_required"}})");
    return zustand;
  }
  std::string login(const std::string& zeile, int id, const std::string& code) {
    return eingabe(zeile, id, seite(code), "Tavik mit diesem Agenten");
  }
  // How many device requests the control plane has seen.
  size_t geraeteanfragen() const {
    size_t n = 0;
    for (const auto& g : server_.gesehen()) n += g.ziel == "/v1/oauth/device";
    return n;
  }

  test::TestSteuerebene server_;
  Dienst start_;
  std::string projekt_, anderes_;
};

constexpr std::string_view kVerbunden = "Verbunden: Konto «acme» als ana@acme.example";
const std::string kToken = R"({"access_token":"tok-neu","refresh_token":"r","expires_in":3600,)"
                           R"("tenant":"acme","email":"ana@acme.example","device":"Laptop"})";

TEST_F(Seite, TheLoginsDialogIsAnInterimAnswerAndAcceptWaitsForTheConfirmation) {
  server_.antworte("GET", "/v1/apps/hallo", 200, R"({"slug":"hallo"})");
  geraet("BCDF-1234");
  // The user confirms after some polls.
  for (int i = 0; i < 3; ++i)
    server_.antworte("POST", "/v1/oauth/token", 400, R"({"error":"authorization_pending"})");
  server_.antworte("POST", "/v1/oauth/token", 200, kToken);
  Gespraech g(start_);
  g.senden(ruf(1, projekt_));
  std::string zustand = login(g.antwort(1), 1, "BCDF-1234");
  // Nothing but the answer: no request to the client, no heartbeat of a wait that is not.
  EXPECT_EQ(g.aus(), g.antwort(1) + "\n");

  g.senden(ruf(2, projekt_, mit(zustand, "accept")));
  std::string fertig = g.antwort(2);
  EXPECT_NE(fertig.find(std::string(kVerbunden)), std::string::npos) << fertig;
  EXPECT_NE(fertig.find(R"("resultType":"complete")"), std::string::npos) << fertig;
  EXPECT_EQ(fertig.find("isError"), std::string::npos) << fertig;
  EXPECT_EQ(geraeteanfragen(), 1u);

  // The dialog's name is spent: the same retry again is a call like any other, which now has
  // its connection.
  g.senden(ruf(3, projekt_, mit(zustand, "decline")));
  std::string wieder = g.antwort(3);
  EXPECT_EQ(wieder.find("isError"), std::string::npos) << wieder;
  EXPECT_EQ(wieder.find("Verbunden"), std::string::npos) << wieder;
  EXPECT_EQ(geraeteanfragen(), 1u);
}

TEST_F(Seite, DeclineDiscardsTheLoginAndItsStateCannotBeReplayed) {
  geraet("BCDF-1234");
  geraet("GHJK-5678");
  server_.antworte("POST", "/v1/oauth/token", 400, R"({"error":"authorization_pending"})");
  Gespraech g(start_);
  g.senden(ruf(1, projekt_));
  std::string zustand = login(g.antwort(1), 1, "BCDF-1234");

  g.senden(ruf(2, projekt_, mit(zustand, "decline")));
  EXPECT_EQ(g.antwort(2),
            R"({"jsonrpc":"2.0","id":2,"result":{)" + kServerMeta +
                R"(,"content":[{"text":"Du hast die Anmeldung abgebrochen. Ruf das Werkzeug )"
                R"(erneut auf, um es noch einmal zu versuchen.","type":"text"}],"isError":true,)"
                R"("resultType":"complete"}})");
  EXPECT_FALSE(start_.Verbinder->Laeuft(projekt_, "hallo"));

  // The declined dialog's name brings nothing back: the call starts a new login, with its own
  // page and name.
  g.senden(ruf(3, projekt_, mit(zustand, "accept")));
  std::string neu = login(g.antwort(3), 3, "GHJK-5678");
  EXPECT_NE(neu, zustand);
  EXPECT_EQ(geraeteanfragen(), 2u);
}

TEST_F(Seite, AForgedOrForeignOrOversizedStateJoinsNothingAndStartsOver) {
  geraet("BCDF-1234");
  geraet("GHJK-5678");
  server_.antworte("POST", "/v1/oauth/token", 400, R"({"error":"authorization_pending"})");
  Gespraech g(start_);
  g.senden(ruf(1, projekt_));
  std::string zustand = login(g.antwort(1), 1, "BCDF-1234");

  struct Fall {
    std::string pfad, zustand;
  } faelle[] = {
      {projekt_, std::string(32, '0')},           // forged
      {projekt_, zustand + "0"},                  // altered
      {projekt_, std::string(1024 * 1024, 'a')},  // no state of ours, however long
      {projekt_, ""},                             // an answer to a dialog never asked
  };
  int id = 2;
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.zustand.substr(0, 40));
    // A decline that named the running login would discard it.
    g.senden(ruf(id, f.pfad, mit(f.zustand, "decline")));
    std::string zeile = g.antwort(id);
    EXPECT_LT(zeile.size(), 2000u);
    // The call joins its project's running login, as any call does, and asks again.
    login(zeile, id, "BCDF-1234");
    EXPECT_TRUE(start_.Verbinder->Laeuft(projekt_, "hallo"));
    ++id;
  }
  // Another project's call with this project's state: its own login, and this one untouched.
  g.senden(ruf(id, anderes_, mit(zustand, "decline")));
  login(g.antwort(id), id, "GHJK-5678");
  EXPECT_TRUE(start_.Verbinder->Laeuft(projekt_, "hallo"));
  ++id;
  // The real state still redeems: nothing above consumed it.
  g.senden(ruf(id, projekt_, mit(zustand, "decline")));
  EXPECT_NE(g.antwort(id).find("Du hast die Anmeldung abgebrochen."), std::string::npos);
  EXPECT_FALSE(start_.Verbinder->Laeuft(projekt_, "hallo"));
  g.ende();
  EXPECT_EQ(g.aus().find(std::string(1024, 'a')), std::string::npos);
}

TEST_F(Seite, RetryFieldsOfTheWrongTypeAreInvalidParams) {
  Gespraech g(start_);
  g.senden(ruf(1, projekt_, R"(,"requestState":5)"));
  g.senden(ruf(2, projekt_, R"(,"inputResponses":[])"));
  g.senden(ruf(3, projekt_, R"(,"requestState":null,"inputResponses":null)"));
  EXPECT_EQ(
      g.antwort(1),
      R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"params.requestState ist kein Text"}})");
  EXPECT_EQ(
      g.antwort(2),
      R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"params.inputResponses ist kein Objekt"}})");
  // Null is absent: an ordinary call, which starts the login (here refused at once).
  EXPECT_NE(g.antwort(3).find(R"("isError":true)"), std::string::npos);
}

// A connection with read rights only, asked for more: the consent page is the dialog.
TEST_F(Seite, TheExtensionsDialogIsAnInterimAnswerToo) {
  anmeldung::Eintrag e;
  e.Zugang = "tok-hallo";
  e.Erneuerung = "r-hallo";
  e.ZugangBis = anmeldung::Zeitpunkt::aus(std::chrono::system_clock::now() + 1h);
  ASSERT_TRUE(start_.Verbinder->speichern(projekt_, "hallo", e));
  server_.antworte("GET", "/v1/apps/hallo", 403,
                   R"({"code":"TVK_CONNECTION_SCOPE","message":"Diese Verbindung darf das nicht.",)"
                   R"("need":{"class":"read","app":"hallo","all_apps":false,"pattern":"",)"
                   R"("text":"Zustand von hallo lesen"}})");
  server_.antworte("GET", "/v1/apps/hallo", 403,
                   R"({"code":"TVK_CONNECTION_SCOPE","message":"Diese Verbindung darf das nicht.",)"
                   R"("need":{"class":"read","app":"hallo","all_apps":false,"pattern":"",)"
                   R"("text":"Zustand von hallo lesen"}})");
  server_.antworte("GET", "/v1/apps/hallo", 200, R"({"slug":"hallo"})");
  server_.antworte("POST", "/v1/connection/extend", 201,
                   R"({"id":"11111111-1111-4111-8111-111111111111","user_code":"KLMN-5678",)"
                   R"("verification_uri":")" +
                       server_.basis() + R"(/verbinden","verification_uri_complete":")" +
                       seite("KLMN-5678") +
                       R"(","match_code":"8642","expires_in":600,"interval":1})");
  const std::string stand = "/v1/connection/extend/11111111-1111-4111-8111-111111111111";
  server_.antworte("GET", stand, 200, R"({"status":"pending"})");
  server_.antworte("GET", stand, 200, R"({"status":"once"})");

  Gespraech g(start_);
  g.senden(ruf(1, projekt_));
  std::string zustand =
      eingabe(g.antwort(1), 1, seite("KLMN-5678"), "Tavik fragt für diesen Agenten nach: ");
  g.senden(ruf(2, projekt_, mit(zustand, "accept")));
  std::string fertig = g.antwort(2);
  EXPECT_NE(fertig.find("Einmal erlaubt: Zustand von hallo lesen."), std::string::npos) << fertig;
  EXPECT_EQ(fertig.find("isError"), std::string::npos) << fertig;
}

}  // namespace
}  // namespace tavik::mcp
