/*
 * Runs `verbindung` against an in-memory store and a test control plane that records each request
 * it receives. The fixture stores entries through the real `Verbinder` and builds a fresh `Dienst`
 * for each call. Its control plane always answers revoke requests with 200, so a test can read
 * back which refresh tokens were revoked. The tests cover rendering the server's self-description,
 * refresh and then removal after repeated 401s, disconnecting damaged and locked entries,
 * switching while a login runs, the list of several connections with its cap, and the paths for
 * arguments, an access key and a missing connector.
 */
#include "mcp/werkzeuge/verbindung.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "anmeldung/schluesselbund.h"
#include "anmeldung/testhilfe.h"
#include "anmeldung/verbinder.h"
#include "mcp/steuerung/steuerung.h"
#include "mcp/steuerung/steuerung_testserver.h"

namespace tavik::mcp {
namespace {

using namespace std::chrono;

// Dereferences the parse result unchecked, so it is only called with valid JSON.
basis::RohJSON roh(const std::string& text) { return *basis::RohJSON::aus(text); }

// The error's message, or what came instead.
std::string fehler(const basis::Result<std::string>& r) {
  // A success becomes a text starting with "kein Fehler:", so a failing comparison shows the
  // unexpected answer.
  return r ? "kein Fehler: " + *r : r.error().nachricht();
}

// The fixed closing text that follows every shown connection.
const std::string kAblauf =
    " Die Verbindung läuft ab, wenn sie 90 Tage nicht benutzt wurde, spätestens nach einem Jahr. "
    "Du kannst sie jederzeit unter ‹MCP & Schlüssel› widerrufen.";

// The connection tool on a connector whose store lies in memory, against a test control plane.
class Verbindungswerkzeug : public anmeldung::test::Umgebung {
 protected:
  void SetUp() override {
    anmeldung::test::Umgebung::SetUp();
    speicher_ = std::make_shared<anmeldung::test::Speicher>();
    verbinder_ = std::make_shared<anmeldung::Verbinder>(
        speicher_, anmeldung::Anmeldung{.Basis = server_.basis(), .Zeitlimit = seconds(5)});
    // Every revoke succeeds, so the tests only see which token was revoked.
    server_.antworte("POST", "/v1/oauth/revoke", 200, "");
  }
  // The refresh token is "r-" plus the access token, so a stored "tok" shows up revoked as
  // "token=r-tok". Account, email and device are the same for every entry.
  void ablegen(const std::string& schluessel, const std::string& zugang,
               system_clock::duration gilt = hours(1)) {
    anmeldung::Eintrag e;
    e.Zugang = zugang;
    e.Erneuerung = "r-" + zugang;
    e.ZugangBis = anmeldung::Zeitpunkt::aus(system_clock::now() + gilt);
    e.Konto = "acme";
    e.Email = "ana@acme.example";
    e.Geraet = "Laptop";
    ASSERT_TRUE(verbinder_->speichern(schluessel, "", e));
  }
  // The project name is always "hallo"; only the key varies, and the hint list and the flag are
  // new for each call.
  Dienst dienst(const std::string& schluessel = "/heim/hallo") {
    Dienst d;
    d.Basis = server_.basis();
    d.Verbinder = verbinder_;
    d.Projekt = {schluessel, "hallo"};
    d.Hinweise = std::make_shared<std::vector<std::string>>();
    d.Erweitert = std::make_shared<std::atomic<bool>>(false);
    return d;
  }
  basis::Result<std::string> rufe(const Dienst& d, const std::string& aktion) {
    return verbindung(d, roh(R"({"aktion":")" + aktion + R"("})"));
  }
  // The bodies of all revoke requests, in the order they arrived.
  std::vector<std::string> widerrufen() {
    std::vector<std::string> w;
    for (const auto& g : server_.gesehen())
      if (g.ziel == "/v1/oauth/revoke") w.push_back(g.rumpf);
    return w;
  }

  test::TestSteuerebene server_;
  std::shared_ptr<anmeldung::test::Speicher> speicher_;
  std::shared_ptr<anmeldung::Verbinder> verbinder_;
};

TEST_F(Verbindungswerkzeug, ZeigenDescribesTheConnectionInTheServersWords) {
  ablegen("/heim/hallo", "tok");
  const std::string kopf =
      R"({"tenant":"acme","email":"ana@acme.example","device":"Laptop · pc","project":"hallo",)";
  struct Fall {
    std::string rest, rechte, apps, datum;
  } faelle[] = {
      {R"("rights":"manage","delete":true,"apps":null,"expires_at":"2027-01-01T00:30:00+01:00"})",
       "lesen, ausrollen, verwalten, löschen und vom Netz nehmen", "alle, auch künftige",
       "2027-01-01"},
      {R"("rights":"manage","delete":false,"apps":[],"expires_at":"2026-12-31T23:30:00Z"})",
       "lesen, ausrollen und verwalten", "keine", "2026-12-31"},
      {R"("rights":"read","delete":true,"apps":["hallo","laden"],"expires_at":"bald"})", "lesen",
       "hallo, laden", "bald"},
  };
  // Three good answers and then a malformed one are registered for the same path, and the calls
  // receive them in that order. The fourth call below meets `{"tenant":5}`.
  for (const auto& f : faelle) server_.antworte("GET", "/v1/connection", 200, kopf + f.rest);
  server_.antworte("GET", "/v1/connection", 200, R"({"tenant":5})");
  // The cases cover `delete` with and without "manage", `apps` as null, [] and a list, a date with
  // an offset, a UTC date, and "bald", which does not parse and is shown as received.
  for (const auto& f : faelle) {
    auto t = rufe(dienst(), "zeigen");
    ASSERT_TRUE(t) << t.error().nachricht();
    EXPECT_EQ(*t,
              "Konto «acme» als ana@acme.example, Gerät «Laptop · pc», Projekt «hallo».\n"
              "Rechte: " +
                  f.rechte + ".\nApps: " + f.apps + ".\nLäuft ab: " + f.datum + "." + kAblauf);
  }
  // The request went out with the stored access token, not a freshly obtained one.
  EXPECT_EQ(server_.gesehen().back().kopfwert("Authorization"), "Bearer tok");

  auto kaputt = rufe(dienst(), "zeigen");
  ASSERT_FALSE(kaputt);
  EXPECT_EQ(kaputt.error().nachricht(),
            "die Antwort von tavik_verbindung ist nicht lesbar: json: cannot unmarshal number into "
            "field selbstauskunft.tenant of type string");
}

// Only one 401 answer is registered for the GET, and both GETs receive it. The one refresh in
// between yields "tok-2", so the second refusal removes the connection.
TEST_F(Verbindungswerkzeug, AConnectionTheServerRejectsTwiceIsRemoved) {
  ablegen("/heim/hallo", "tok");
  server_.antworte(
      "GET", "/v1/connection", 401,
      R"({"code":"TVK_UNAUTHENTICATED","message":"Das Zugangstoken ist abgelaufen."})");
  server_.antworte("POST", "/v1/oauth/token", 200,
                   R"({"access_token":"tok-2","refresh_token":"r-2","expires_in":3600})");
  auto t = rufe(dienst(), "zeigen");
  ASSERT_TRUE(t) << t.error().nachricht();
  EXPECT_EQ(*t, "Für dieses Projekt besteht keine Verbindung mehr (widerrufen oder abgelaufen).");
  EXPECT_TRUE(speicher_->Lesen("/heim/hallo").error().ist(anmeldung::kKeineVerbindung()));
  std::vector<std::string> tokens;
  for (const auto& g : server_.gesehen())
    if (g.ziel == "/v1/connection") tokens.push_back(g.kopfwert("Authorization"));
  EXPECT_EQ(tokens, (std::vector<std::string>{"Bearer tok", "Bearer tok-2"}));
  // The refresh token revoked is the one from the refresh, "r-2", not the stored "r-tok".
  EXPECT_EQ(widerrufen(), std::vector<std::string>{"client_id=tavik-mcp&token=r-2"});
  // Once removed, the entry is gone, so the next call gets the plain `kKeine` text.
  EXPECT_EQ(*rufe(dienst(), "zeigen"), "Für dieses Projekt besteht keine Verbindung.");
}

TEST_F(Verbindungswerkzeug, AbmeldenRevokesAndSaysWhatItCouldNot) {
  // Without an entry, disconnecting is an answer, not an error, and sends no revoke request, as
  // the single revoke below shows.
  EXPECT_EQ(*rufe(dienst(), "abmelden"), "Für dieses Projekt besteht keine Verbindung.");
  ablegen("/heim/hallo", "tok");
  EXPECT_EQ(*rufe(dienst(), "abmelden"),
            "Getrennt. Beim nächsten Tavik-Werkzeug fragt Tavik neu nach.");
  EXPECT_EQ(widerrufen(), std::vector<std::string>{"client_id=tavik-mcp&token=r-tok"});

  // A damaged entry makes showing fail with the reconnect advice, while disconnecting still
  // succeeds and adds the unrevoked sentence.
  speicher_->kaputt("/heim/hallo", anmeldung::kEintragBeschaedigt());
  auto zeigen = rufe(dienst(), "zeigen");
  ASSERT_FALSE(zeigen);
  EXPECT_EQ(zeigen.error().nachricht(),
            "Schluesselbund: Eintrag ist beschaedigt. Melde diese Verbindung ab und verbinde neu.");
  EXPECT_EQ(*rufe(dienst(), "abmelden"),
            "Getrennt. Beim nächsten Tavik-Werkzeug fragt Tavik neu nach. Der Eintrag war "
            "beschädigt (Schluesselbund: Eintrag ist beschaedigt), darum konnte Tavik die "
            "Verbindung nicht beim Server widerrufen. Widerrufe sie im Portal unter "
            "«Verbindungen».");
  // A locked keychain gets the unlock advice instead.
  speicher_->kaputt("/heim/hallo", basis::Error("Schluesselbund lesen: gesperrt"));
  EXPECT_EQ(fehler(rufe(dienst(), "zeigen")),
            "Schluesselbund lesen: gesperrt. Entsperre den Schlüsselbund und versuch es noch "
            "einmal.");
  EXPECT_EQ(satzNichtWiderrufen(basis::Error("Schluesselbund lesen: gesperrt")),
            "Der Eintrag war nicht lesbar (Schluesselbund lesen: gesperrt), darum konnte Tavik die "
            "Verbindung nicht beim Server widerrufen. Widerrufe sie im Portal unter "
            "«Verbindungen».");
}

// Switching on a locked entry fails with the " -- " form of the unlock advice, and no request
// reaches the server.
TEST_F(Verbindungswerkzeug, WechselnKeepsALockedConnectionAndJoinsARunningLogin) {
  speicher_->kaputt("/heim/hallo", basis::Error("Schluesselbund lesen: gesperrt"));
  auto w = rufe(dienst(), "wechseln");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().nachricht(),
            "Schluesselbund lesen: gesperrt -- Entsperre den Schlüsselbund und versuch es noch "
            "einmal.");
  EXPECT_FALSE(speicher_->Lesen("/heim/hallo"));
  EXPECT_TRUE(server_.gesehen().empty());

  // A new login is started and waited for like any call's; its instructions end the call.
  speicher_->Loeschen("/heim/hallo");
  ablegen("/heim/hallo", "tok");
  server_.antworte("POST", "/v1/oauth/device", 200,
                   anmeldung::test::geraeteantwort(server_.basis()));
  server_.antworte("POST", "/v1/oauth/token", 400, R"({"error":"authorization_pending"})");
  Dienst d = dienst();
  d.Client = "test";
  auto [k, ab] = basis::Kontext().mitAbbruch();
  d.Kontext = k;
  auto beenden = std::async(std::launch::async, [ab = ab] {
    std::this_thread::sleep_for(milliseconds(300));
    ab(basis::Error("der Client hat den Aufruf abgebrochen"));
  });
  // The call fails, yet the old "r-tok" was revoked before the login began waiting, and the login
  // keeps running afterwards.
  auto neu = rufe(d, "wechseln");
  beenden.get();
  ASSERT_FALSE(neu);
  EXPECT_EQ(widerrufen(), std::vector<std::string>{"client_id=tavik-mcp&token=r-tok"});
  EXPECT_TRUE(verbinder_->Laeuft("/heim/hallo", "hallo"));
  // Asked again while the login runs: nothing is disconnected, the same login is joined.
  ablegen("/heim/hallo", "noch-da");
  auto [k2, ab2] = basis::Kontext().mitAbbruch();
  ab2(std::nullopt);
  d.Kontext = k2;
  (void)rufe(d, "wechseln");
  EXPECT_TRUE(speicher_->Lesen("/heim/hallo"));
  int geraete = 0;
  // Joining starts no new login: only one device request was ever made.
  for (const auto& g : server_.gesehen()) geraete += g.ziel == "/v1/oauth/device";
  EXPECT_EQ(geraete, 1);
}

// The project error carries `kMehrereVerbindungen` as its cause, which `ist` still finds behind
// the "mehrere" message.
TEST_F(Verbindungswerkzeug, SeveralConnectionsAreListedWhateverTheAction) {
  ablegen("/heim/eins", "1");
  ablegen("/heim/zwei", "2");
  speicher_->kaputt("/heim/zwei", basis::Error("Schluesselbund lesen: gesperrt"));
  Dienst d = dienst("ohne-projekt");
  d.ProjektFehler = basis::Error::mitUrsache("mehrere", anmeldung::kMehrereVerbindungen());
  const std::string liste =
      "Du hast mehrere Verbindungen:\n"
      "- /heim/eins: Konto «acme» als ana@acme.example, Gerät «Laptop»\n"
      "- /heim/zwei: nicht lesbar (Schluesselbund lesen: gesperrt). Entsperre den Schlüsselbund "
      "und versuch es noch einmal.\n"
      "Ruf `tavik_verbindung` mit `pfad` des Projekts auf, um eine davon zu zeigen, zu trennen "
      "oder "
      "zu wechseln.";
  // The same list comes back for every action, and "/heim/eins" is still stored afterwards.
  for (std::string aktion : {"zeigen", "abmelden", "wechseln"}) EXPECT_EQ(*rufe(d, aktion), liste);
  EXPECT_TRUE(speicher_->Lesen("/heim/eins"));

  // With 42 entries the text has 44 lines. The cap keeps 29 of them and adds one note, which gives
  // 29 newlines and "15 weitere".
  for (int i = 0; i < 40; ++i) ablegen("/heim/p" + std::to_string(100 + i), "x");
  auto lang = rufe(d, "zeigen");
  ASSERT_TRUE(lang);
  EXPECT_EQ(std::count(lang->begin(), lang->end(), '\n'), 29);
  EXPECT_TRUE(lang->ends_with("… 15 weitere Zeilen weggelassen."));

  // Any other project error is returned unchanged.
  d.ProjektFehler = basis::Error("Projekt bestimmen: /x: no such file or directory");
  EXPECT_EQ(fehler(rufe(d, "zeigen")), "Projekt bestimmen: /x: no such file or directory");
}

// An empty `RohJSON` leaves `aktion` empty, so the action message appears. A number or an array
// fails while reading, with the reader's own message.
TEST_F(Verbindungswerkzeug, ArgumentsAnAccessKeyAndAMissingConnector) {
  struct Fall {
    std::string argumente, text;
  } faelle[] = {
      {"", "tavik_verbindung: `aktion` ist «zeigen», «abmelden» oder «wechseln»"},
      {R"({"aktion":"loeschen"})",
       "tavik_verbindung: `aktion` ist «zeigen», «abmelden» oder «wechseln»"},
      {R"({"aktion":5})",
       "argumente von tavik_verbindung: json: cannot unmarshal number into field argumente.aktion "
       "of type string"},
      {"[]",
       "argumente von tavik_verbindung: json: cannot unmarshal array into value of type "
       "argumente"},
  };
  for (const auto& f : faelle) {
    auto r = verbindung(dienst(), f.argumente.empty() ? basis::RohJSON() : roh(f.argumente));
    ASSERT_FALSE(r) << f.argumente;
    EXPECT_EQ(r.error().nachricht(), f.text);
  }
  ablegen("/heim/hallo", "tok");
  Dienst schluessel = dienst();
  // A set key gives the same text for every action and leaves the stored entry in place.
  schluessel.Token = "k";
  for (std::string aktion : {"zeigen", "abmelden", "wechseln"}) {
    EXPECT_EQ(*rufe(schluessel, aktion),
              "Du arbeitest mit einem Schlüssel aus TAVIK_TOKEN. Abmelden heisst hier: den "
              "Schlüssel im Portal unter «MCP & Schlüssel» widerrufen und aus der Konfiguration "
              "deines Agenten nehmen.");
  }
  EXPECT_TRUE(speicher_->Lesen("/heim/hallo"));
  Dienst ohne = dienst();
  // Without a connector the call fails with `kOhneSchluessel`, and no request goes out.
  ohne.Verbinder.reset();
  EXPECT_EQ(fehler(rufe(ohne, "zeigen")), kOhneSchluessel().nachricht());
  EXPECT_TRUE(server_.gesehen().empty());
}

}  // namespace
}  // namespace tavik::mcp
