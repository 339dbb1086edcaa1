/*
 * Tests the connector against a file store and a fixed clock. The tests cover token validity,
 * listing and choosing connections, and the fallback from keychain to file, plus the token
 * lifecycle against a test sign-in server whose refresh tokens rotate: refresh, rotation, expiry
 * marks, disconnecting and refresh storms. `Verbinderfall` builds connectors and entries. `Tokens`
 * points every connector built after its `SetUp` at that server. Several tests play another
 * process's part with a second thread, a second connector or direct file writes on the same store,
 * to show that concurrent writers never lose each other's entry.
 */
#include "anmeldung/verbinder.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "anmeldung/datei.h"
#include "anmeldung/internal/oauth.h"
#include "anmeldung/schluesselbund.h"
#include "anmeldung/testhilfe.h"
#include "anmeldung/testserver.h"

namespace tavik::anmeldung {
namespace {

using namespace std::chrono;

// The fixed clock of every connector built here, so the expiry offsets given to `eintrag` are
// exact and the 30-second margin can be tested to the nanosecond.
const system_clock::time_point kJetzt = sys_days{year{2030} / 6 / 1} + hours(12);

class Verbinderfall : public test::Umgebung {
 protected:
  std::string datei() const { return konfig_ + "/tavik/verbindungen.json"; }
  // Builds a connector on the file store unless a store is given. It reads `basisAdresse_` at call
  // time, so a fixture or test must set that field before calling this.
  std::shared_ptr<Verbinder> verbinder(std::shared_ptr<const Ablage> a = nullptr) {
    if (!a) a = std::make_shared<DateiAblage>(datei());
    auto v = std::make_shared<Verbinder>(std::move(a), Anmeldung{.Basis = basisAdresse_});
    v->Jetzt = [] { return kJetzt; };
    return v;
  }
  // The control plane's base address; `Tokens` overrides it in `SetUp`, and scripted-server tests
  // override it before building their connector.
  std::string basisAdresse_ = "https://x.example";

  // An entry whose access token expires `gilt` after the fixed clock, with placeholder refresh
  // token and account fields; tests that need a working refresh replace the refresh token.
  static Eintrag eintrag(std::string zugang, system_clock::duration gilt) {
    Eintrag e;
    e.Zugang = std::move(zugang);
    e.Erneuerung = "r";
    e.ZugangBis = Zeitpunkt::aus(kJetzt + gilt);
    e.Konto = "konto";
    e.Email = "a@b.example";
    e.Geraet = "pc";
    return e;
  }
};

TEST_F(Verbinderfall, AStoredTokenIsValidOnlyForMoreThanThirtySeconds) {
  auto v = verbinder();
  struct Fall {
    std::string zugang;
    system_clock::duration gilt;
    bool gueltig;
  } faelle[] = {{"t", seconds(40), true},
                {"t", seconds(20), false},
                {"t", seconds(30), false},
                {"t", seconds(30) + nanoseconds(1), true},
                {"", hours(1), false},
                {"t", -hours(1), false},
                // Stored before such tokens were refused on arrival: never sent again.
                {"t\r\n", hours(1), false},
                {std::string("t\0", 2), hours(1), false}};
  // Exactly 30 s left is invalid while 30 s plus 1 ns is valid, so the margin is strict. A token
  // with CR LF or an embedded NUL is refused whatever its expiry.
  for (const auto& f : faelle) {
    EXPECT_EQ(v->gueltig(eintrag(f.zugang, f.gilt)), f.gueltig)
        << duration_cast<nanoseconds>(f.gilt).count();
  }
  // A default entry has a null expiry, which counts as invalid even with a non-empty token.
  Eintrag nullzeit;
  nullzeit.Zugang = "t";
  EXPECT_FALSE(v->gueltig(nullzeit));
}

TEST_F(Verbinderfall, VorhandenHandsOutOnlyAValidTokenAndUngueltigExpiresIt) {
  auto v = verbinder();
  ASSERT_TRUE(v->speichern("/p", "p", eintrag("gut", minutes(5))));
  // "bald" has 20 s left, inside the 30 s margin, so `Vorhanden` answers nothing for /q and never
  // refreshes.
  ASSERT_TRUE(v->speichern("/q", "q", eintrag("bald", seconds(20))));
  EXPECT_EQ(v->Vorhanden("/p", "p"), "gut");
  EXPECT_EQ(v->Vorhanden("/q", "q"), std::nullopt);
  EXPECT_EQ(v->Vorhanden("/r", "r"), std::nullopt);

  // The mark clears only the expiry; the access and refresh tokens stay, so the next use can
  // refresh.
  v->Ungueltig("/p", "p");
  EXPECT_EQ(v->Vorhanden("/p", "p"), std::nullopt);
  auto e = v->ablage()->Lesen("/p");
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->ZugangBis.istNull());
  EXPECT_EQ(e->Zugang, "gut");
  EXPECT_EQ(e->Erneuerung, "r");
  // Marking a project with no entry stores nothing: the entry stays absent.
  v->Ungueltig("/r", "r");
  EXPECT_TRUE(v->ablage()->Lesen("/r").error().ist(kKeineVerbindung()));

  // With the file unreadable, `Vorhanden` turns the read error into nothing instead of failing.
  schreibe(datei(), "kaputt");
  EXPECT_EQ(v->Vorhanden("/p", "p"), std::nullopt);
}

TEST_F(Verbinderfall, TheSingleConnectionOfACallWithoutProject) {
  auto v = verbinder();
  auto keine = v->EinzigeVerbindung();
  ASSERT_TRUE(keine);
  EXPECT_EQ(*keine, std::nullopt);

  // A single stored key is chosen, named by its last path element.
  ASSERT_TRUE(v->speichern("/heim/eins", "eins", eintrag("1", hours(1))));
  auto eine = v->EinzigeVerbindung();
  ASSERT_TRUE(eine && *eine);
  EXPECT_EQ((*eine)->Schluessel, "/heim/eins");
  EXPECT_EQ((*eine)->Name, "eins");

  // Two project keys and no "ohne-projekt" entry: a call without a project cannot choose.
  ASSERT_TRUE(v->speichern("/heim/zwei", "zwei", eintrag("2", hours(1))));
  auto zwei = v->EinzigeVerbindung();
  ASSERT_FALSE(zwei);
  EXPECT_TRUE(zwei.error().ist(kMehrereVerbindungen()));
  EXPECT_EQ(zwei.error().nachricht(), "es gibt mehrere Verbindungen");

  // Once "ohne-projekt" is stored it is chosen despite the two other keys.
  ASSERT_TRUE(v->speichern("ohne-projekt", "ohne Projekt", eintrag("0", hours(1))));
  auto ohne = v->EinzigeVerbindung();
  ASSERT_TRUE(ohne && *ohne);
  EXPECT_EQ((*ohne)->Schluessel, "ohne-projekt");
  EXPECT_EQ((*ohne)->Name, "ohne Projekt");

  // A JSON array that is not the store's layout is reported as damage, not read as no connections.
  schreibe(datei(), "[]");
  auto kaputt = v->EinzigeVerbindung();
  ASSERT_FALSE(kaputt);
  EXPECT_EQ(kaputt.error().nachricht(), beschaedigt(datei()).nachricht());
}

TEST_F(Verbinderfall, ListsConnectionsWithWhoAndWhereInTheStoresOrder) {
  auto v = verbinder();
  // The file store names its path as the location; the keychain store names none (next test).
  EXPECT_EQ(v->Ort(), datei());
  ASSERT_TRUE(v->speichern("/heim/b", "b", eintrag("1", hours(1))));
  ASSERT_TRUE(v->speichern("ohne-projekt", "ohne Projekt", eintrag("2", hours(1))));
  auto alle = v->Verbindungen();
  ASSERT_TRUE(alle);
  ASSERT_EQ(alle->size(), 2u);
  EXPECT_EQ((*alle)[0].Projekt.Schluessel, "/heim/b");
  EXPECT_EQ((*alle)[0].Projekt.Name, "b");
  EXPECT_EQ((*alle)[0].Konto, "konto");
  EXPECT_EQ((*alle)[0].Email, "a@b.example");
  EXPECT_EQ((*alle)[0].Geraet, "pc");
  EXPECT_FALSE((*alle)[0].Fehler);
  EXPECT_EQ((*alle)[1].Projekt.Name, "ohne Projekt");
  // A project that was never stored yields nothing, not an entry with an error.
  EXPECT_FALSE(v->Verbunden("/heim/c", "c"));
  schreibe(datei(), "kaputt");
  // With the file corrupt, `Verbunden` still returns the project with the read error in `Fehler`,
  // while `Verbindungen` fails as a whole.
  auto kaputt = v->Verbunden("/heim/b", "b");
  ASSERT_TRUE(kaputt && kaputt->Fehler);
  EXPECT_EQ(kaputt->Fehler->nachricht(), beschaedigt(datei()).nachricht());
  EXPECT_FALSE(v->Verbindungen());
}

TEST_F(Verbinderfall, AFailedKeychainWriteMovesThisAndLaterWritesToTheFile) {
  // When a real keychain answers, its writes succeed and no fallback would happen to observe.
  if (test::privaterSchluesselbund()) GTEST_SKIP() << "a Secret Service answers here";
  // No Secret Service answers: every keychain write fails.
  auto bund = std::make_shared<Schluesselbund>(konfig_ + "/tavik/projekte.json", "test");
  // The host store over the keychain falls back to the file. `Ort` is empty at first and turns
  // into the file's path after the first failed keychain write.
  auto v = verbinder(
      std::make_shared<HostAblage>(bund, "https://api.tavik.example", "https://api.tavik.example"));
  EXPECT_EQ(v->Ort(), "");
  ASSERT_TRUE(v->speichern("/p", "p", eintrag("eins", hours(1))));
  EXPECT_EQ(v->Ort(), datei());
  // Later writes go straight to the file, so both keys end up there in order.
  ASSERT_TRUE(v->speichern("/q", "q", eintrag("zwei", hours(1))));
  EXPECT_EQ(*DateiAblage(datei()).Schluessel(), (std::vector<std::string>{"/p", "/q"}));
  EXPECT_EQ(v->Vorhanden("/q", "q"), "zwei");

  // Without a fallback the store's own error comes back.
  auto ohne = verbinder(std::make_shared<DateiAblage>(wurzel_ + "/kein/ordner/v.json"));
  // A plain file where the parent directory must go makes creating it fail; the file store has no
  // fallback, so its own error comes back.
  schreibe(wurzel_ + "/kein", "x");
  auto fehler = ohne->speichern("/p", "p", eintrag("x", hours(1)));
  ASSERT_FALSE(fehler);
  EXPECT_EQ(fehler.error().nachricht(), wurzel_ + "/kein anlegen: not a directory");
}

// The token lifecycle against a sign-in service whose refresh tokens rotate.
class Tokens : public Verbinderfall {
 protected:
  void SetUp() override {
    Verbinderfall::SetUp();
    // Runs after the base `SetUp` so that every `verbinder()` call in these tests reaches the test
    // server.
    basisAdresse_ = server_.basis();
  }
  // A stored connection whose access token expires in `gilt`; its refresh token is real.
  Eintrag ablegen(Verbinder& v, system_clock::duration gilt, const std::string& k = "/p") {
    // A real token pair issued by the server, so that refreshing the stored entry can succeed.
    auto [zugang, erneuerung] = server_.ausstellen();
    Eintrag e = eintrag(zugang, gilt);
    e.Erneuerung = erneuerung;
    EXPECT_TRUE(v.speichern(k, "p", e));
    return e;
  }
  basis::Result<Verbinder::Zugang> token(Verbinder& v, basis::Kontext k = {},
                                         milliseconds warten = milliseconds(100)) {
    // The token for /p with a 100 ms wait and no heartbeat or dialog callbacks, so a call that
    // must start a login ends with `ErrWartet` instead of blocking.
    return v.Token(k, "/p", "p", "Geraet", "test", warten, nullptr, nullptr);
  }

  test::Anmeldeserver server_;
};

TEST_F(Tokens, AnExpiredTokenIsRefreshedAndTheRotatedPairStored) {
  auto v = verbinder();
  // 40 s left is above the margin, so the stored token is served and the server sees no refresh.
  Eintrag gut = ablegen(*v, seconds(40));
  auto t = token(*v);
  ASSERT_TRUE(t) << t.error().nachricht();
  EXPECT_EQ(t->token, gut.Zugang);
  EXPECT_FALSE(t->neu);
  EXPECT_EQ(server_.erneuerungen(), 0);

  // 20 s left is inside the margin, so this call refreshes and the stored pair is replaced by the
  // rotated one.
  Eintrag alt = ablegen(*v, seconds(20));
  t = token(*v);
  ASSERT_TRUE(t) << t.error().nachricht();
  EXPECT_EQ(server_.erneuerungen(), 1);
  EXPECT_NE(t->token, alt.Zugang);
  auto neu = v->ablage()->Lesen("/p");
  ASSERT_TRUE(neu);
  EXPECT_EQ(neu->Zugang, t->token);
  EXPECT_NE(neu->Erneuerung, alt.Erneuerung);
  EXPECT_EQ(neu->ZugangBis, Zeitpunkt::aus(kJetzt + hours(1)));
  // The answer's names replace the stored ones.
  EXPECT_EQ(neu->Geraet, "Geraet");
  // The refresh is a form post with the refresh grant and the public client id, and it sends no
  // Authorization header.
  auto g = server_.skript().gesehen("POST", "/v1/oauth/token").back();
  EXPECT_EQ(g.feld("grant_type"), "refresh_token");
  EXPECT_EQ(g.feld("refresh_token"), alt.Erneuerung);
  EXPECT_EQ(g.feld("client_id"), "tavik-mcp");
  EXPECT_EQ(g.kopfwert("Authorization"), "");
}

TEST_F(Tokens, ARotationIsResolvedByTheEntryAnotherCallerStores) {
  auto v = verbinder();
  Eintrag alt = ablegen(*v, seconds(-1));
  // Another process has refreshed at the server and stores its answer only 1.5 s later.
  auto antwort = internal::tokenAnfrage(server_.basis() + "/v1/oauth/token",
                                        {{"client_id", "tavik-mcp"},
                                         {"grant_type", "refresh_token"},
                                         {"refresh_token", alt.Erneuerung}},
                                        seconds(5), {});
  ASSERT_TRUE(antwort);
  Eintrag sieger = alt;
  sieger.Zugang = antwort->zugang;
  sieger.Erneuerung = antwort->erneuerung;
  sieger.ZugangBis = Zeitpunkt::aus(kJetzt + hours(1));
  // Storing the winner 1.5 s later falls within `neuGelesen`'s five rereads a second apart. The
  // connector therefore picks the winner up instead of revoking or starting a login.
  auto spaeter = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(milliseconds(1500));
    return verbinder()->speichern("/p", "p", sieger);
  });
  auto t = token(*v);
  ASSERT_TRUE(spaeter.get());
  ASSERT_TRUE(t) << t.error().nachricht();
  EXPECT_EQ(t->token, sieger.Zugang);
  // Only the direct refresh counts at the server; the connector's own attempt was refused as
  // rotated.
  EXPECT_EQ(server_.erneuerungen(), 1);
  EXPECT_TRUE(server_.widerrufen().empty());
  EXPECT_EQ(server_.geraeteanfragen(), 0);
}

// Another process refreshes between this process's 401 and its expiry mark: the mark must not
// write the stale entry back over the rotated one, or the rotation's losers find nothing, revoke,
// and the connection is gone. The test holds the file's lock as that process would while it
// stores, so the mark has to wait for it.
TEST_F(Tokens, AnExpiryMarkNeverUndoesTheEntryAnotherProcessHasJustStored) {
  auto v = verbinder();
  Eintrag alt = ablegen(*v, hours(1));
  auto t = token(*v);
  ASSERT_TRUE(t);
  ASSERT_EQ(t->token, alt.Zugang);

  auto antwort = internal::tokenAnfrage(server_.basis() + "/v1/oauth/token",
                                        {{"client_id", "tavik-mcp"},
                                         {"grant_type", "refresh_token"},
                                         {"refresh_token", alt.Erneuerung}},
                                        seconds(5), {});
  ASSERT_TRUE(antwort);
  Eintrag sieger = alt;
  sieger.Zugang = antwort->zugang;
  sieger.Erneuerung = antwort->erneuerung;
  sieger.ZugangBis = Zeitpunkt::aus(kJetzt + hours(1));

  // Holds the file's lock so that `Ungueltig` must wait, then writes the rotated entry under that
  // lock, as the other process would.
  auto sperre = std::make_optional(*Dateisperre::nehmen(datei()));
  auto markieren = std::async(std::launch::async, [&] { v->Ungueltig("/p", "p"); });
  // Gives the mark time to reach the lock before the rotated entry is written.
  std::this_thread::sleep_for(milliseconds(300));
  auto gespeichert = jsonErsetzen(*sperre, [&] { return verbindungenText({{"/p", sieger}}); });
  sperre.reset();
  markieren.get();
  ASSERT_TRUE(gespeichert);
  auto gelesen = DateiAblage(datei()).Lesen("/p");
  // The mark applies only while the stored token is the one last handed out; the rotated entry
  // carries another token, so it stays unmarked.
  EXPECT_EQ(gelesen->Zugang, sieger.Zugang);
  EXPECT_EQ(gelesen->ZugangBis, sieger.ZugangBis);

  // Once the entry carries the token this process used, the mark applies.
  t = token(*v);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->token, sieger.Zugang);
  v->Ungueltig("/p", "p");
  EXPECT_TRUE(DateiAblage(datei()).Lesen("/p")->ZugangBis.istNull());
  EXPECT_EQ(server_.erneuerungen(), 1);
}

// When the mark cannot be stored, the refused token would be sent again as valid and the user
// told about the control plane's refusal; the next call names the store's problem instead.
TEST_F(Tokens, AnExpiryMarkTheStoreRefusesIsNamedByTheNextCall) {
  auto v = verbinder();
  Eintrag e = ablegen(*v, hours(1));
  ASSERT_TRUE(token(*v));
  const std::string sperre = konfig_ + "/tavik/.verbindungen.json.lock";
  // A symlink in place of the lock file makes the store's write fail, so the mark is never stored.
  std::filesystem::remove(sperre);
  std::filesystem::create_symlink(wurzel_ + "/anderswo", sperre);
  v->Ungueltig("/p", "p");
  auto t = token(*v);
  // The next call names the store's error instead of sending the refused token again, and the
  // symlink's target is never created.
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().nachricht(), datei() + " schreiben: too many levels of symbolic links");
  EXPECT_FALSE(std::filesystem::exists(wurzel_ + "/anderswo"));

  // The error is handed out once per failed mark; a fresh failed mark is reported by
  // `ZugangOhneAnmeldung` as well.
  v->Ungueltig("/p", "p");
  auto ohne = v->ZugangOhneAnmeldung({}, "/p", "p");
  ASSERT_FALSE(ohne);
  EXPECT_EQ(ohne.error().nachricht(), datei() + " schreiben: too many levels of symbolic links");
  // Said once; the store fixed, the calls go on.
  std::filesystem::remove(sperre);
  t = token(*v);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->token, e.Zugang);
}

// Another process stores a new connection (its own login) while this one refreshes the old one:
// a refresh that fails for good deletes only the entry it was made with, so the new one serves
// instead of a login here; a refresh that succeeds serves this call and leaves the new one stored.
TEST_F(Tokens, AConnectionStoredWhileARefreshRunsStays) {
  test::Skriptserver s;
  basisAdresse_ = s.basis();
  auto v = verbinder();
  Eintrag neu = eintrag("neu", hours(1));
  neu.Erneuerung = "r-neu";
  struct Fall {
    int status;
    std::string rumpf, token;
  } faelle[] = {
      {400, R"({"error":"invalid_grant"})", "neu"},
      {200, R"({"access_token":"frisch","refresh_token":"r-frisch","expires_in":3600})", "frisch"},
  };
  for (const auto& f : faelle) {
    // Each scripted refresh answer first writes a new connection straight into the file, as a
    // login in another process would.
    s.bei("POST", "/v1/oauth/token", [&](const test::Anfrage&, httplib::Response& a) {
      ASSERT_TRUE(DateiAblage(datei()).Schreiben("/p", neu));
      a.status = f.status;
      a.set_content(f.rumpf, "application/json");
    });
    for (bool mitAnmeldung : {true, false}) {
      SCOPED_TRACE(f.token + (mitAnmeldung ? ", Token" : ", ZugangOhneAnmeldung"));
      // Resets /p to the expired old entry before each of the two callers.
      ASSERT_TRUE(v->speichern("/p", "p", eintrag("alt", seconds(-1))));
      basis::Result<std::string> t = basis::fehlschlag("nicht gerufen");
      if (mitAnmeldung) {
        auto z = token(*v);
        t = z ? basis::Result<std::string>(z->token) : basis::fehlschlag(z.error());
      } else {
        t = v->ZugangOhneAnmeldung({}, "/p", "p");
      }
      ASSERT_TRUE(t) << t.error().nachricht();
      EXPECT_EQ(*t, f.token);
      EXPECT_EQ(v->ablage()->Lesen("/p")->Zugang, "neu");
    }
  }
  // Two answers times two callers give four refresh requests, and no device login ever starts.
  EXPECT_EQ(s.gesehen("POST", "/v1/oauth/token").size(), 4u);
  EXPECT_TRUE(s.gesehen("POST", "/v1/oauth/device").empty());
}

TEST_F(Tokens, ARotationNobodyResolvesAndADeadRefreshTokenStartANewLogin) {
  auto v = verbinder();
  Eintrag alt = ablegen(*v, seconds(-1));
  // A second connector spends the same refresh token and stores the result under another key, so
  // nobody resolves the rotation for /p.
  ASSERT_TRUE(verbinder()->erneuern({}, "/q", "q", alt));  // rotated, stored elsewhere
  auto t = token(*v);
  ASSERT_FALSE(t);
  ASSERT_NE(t.error().als<ErrWartet>(), nullptr) << t.error().nachricht();
  // When the rereads find nothing, the dead refresh token is revoked and a device login begins.
  EXPECT_EQ(server_.widerrufen(), std::vector<std::string>{alt.Erneuerung});
  EXPECT_EQ(server_.geraeteanfragen(), 1);
  // Discards the pending login so that the next call starts its own.
  v->verwerfen("/p", "p");

  Eintrag tot = eintrag("z", seconds(-1));
  // A refresh token the server does not know is refused outright. The entry is deleted and a
  // second login starts, and the revocation count stays at one.
  tot.Erneuerung = "unbekannt";
  ASSERT_TRUE(v->speichern("/p", "p", tot));
  t = token(*v);
  ASSERT_FALSE(t);
  EXPECT_NE(t.error().als<ErrWartet>(), nullptr);
  EXPECT_EQ(server_.geraeteanfragen(), 2);
  EXPECT_EQ(server_.widerrufen().size(), 1u);
  EXPECT_TRUE(v->ablage()->Lesen("/p").error().ist(kKeineVerbindung()));
}

TEST_F(Tokens, ServerTroubleDuringARefreshKeepsTheEntry) {
  test::Skriptserver s;
  basisAdresse_ = s.basis();
  auto v = verbinder();
  Eintrag e = eintrag("z", seconds(-1));
  // Stored once, the entry must come through each failed refresh below unchanged.
  ASSERT_TRUE(v->speichern("/p", "p", e));
  struct Fall {
    int status;
    std::string rumpf, text;
  } faelle[] = {
      {500, R"({"error":"server_error"})",
       "Erneuerung: Anmeldung: Tavik antwortet 500 (server_error)"},
      {502, "<html>502 Bad Gateway</html>",
       "Erneuerung: Anmeldung: Tavik antwortet 502 (unbekannt)"},
      {200, R"({"refresh_token":"r2"})", "Erneuerung: Tavik antwortet ohne Zugang"},
      {200, "<html>", "Erneuerung: Tavik antwortet unerwartet"},
      {200, R"({"access_token":"geheim\n","refresh_token":"r2","expires_in":3600})",
       "Erneuerung: Tavik antwortet mit einem Zugang, der sich nicht senden lässt (mit "
       "Zeilenumbruch oder Nullzeichen); die gespeicherte Verbindung bleibt, wie sie war. Ruf das "
       "Werkzeug erneut auf. Kommt das wieder, liegt der Fehler bei Tavik: trenn die Verbindung "
       "mit `tavik_verbindung` («abmelden»), verbinde neu und sag dem Support Bescheid."},
  };
  for (const auto& f : faelle) {
    s.fest("POST", "/v1/oauth/token", f.status, f.rumpf);
    auto t = token(*v);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().nachricht(), f.text);
    EXPECT_EQ(*v->ablage()->Lesen("/p"), e);
  }
  // With the server stopped, the connection is refused, and the entry stays as well.
  s.anhalten();
  auto t = token(*v);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().nachricht(), "Erneuerung: Tavik nicht erreicht: Verbindung abgelehnt");
  EXPECT_EQ(*v->ablage()->Lesen("/p"), e);
}

TEST_F(Tokens, WithoutLoginAConnectionThatCannotBeRefreshedIsGone) {
  auto v = verbinder();
  // With nothing stored, the answer is the plain no-connection error.
  EXPECT_TRUE(v->ZugangOhneAnmeldung({}, "/p", "p").error().ist(kKeineVerbindung()));
  Eintrag e = ablegen(*v, seconds(-1));
  auto t = v->ZugangOhneAnmeldung({}, "/p", "p");
  ASSERT_TRUE(t);
  EXPECT_NE(*t, e.Zugang);
  // Expires the fresh token so that the next call refreshes, then spends its refresh token
  // elsewhere first.
  v->Ungueltig("/p", "p");
  auto gespeichert = *v->ablage()->Lesen("/p");
  ASSERT_TRUE(verbinder()->erneuern({}, "/q", "q", gespeichert));  // rotated away
  auto weg = v->ZugangOhneAnmeldung({}, "/p", "p");
  ASSERT_FALSE(weg);
  // The unresolved rotation deletes the entry and reports it as invalid; this path never starts a
  // device login.
  EXPECT_TRUE(weg.error().ist(kVerbindungUngueltig()));
  EXPECT_TRUE(v->ablage()->Lesen("/p").error().ist(kKeineVerbindung()));
  EXPECT_EQ(server_.geraeteanfragen(), 0);
}

TEST_F(Tokens, AbmeldenRevokesWhatItCanAndDeletes) {
  // An in-memory store that can be made to fail when reading a chosen key.
  auto speicher = std::make_shared<test::Speicher>();
  auto v = verbinder(speicher);
  EXPECT_TRUE(v->Abmelden({}, "/p", "p").error().ist(kKeineVerbindung()));

  Eintrag e = ablegen(*v, hours(1));
  ASSERT_TRUE(v->Abmelden({}, "/p", "p"));
  // When a refresh token exists, that token is the one revoked.
  EXPECT_EQ(server_.widerrufen(), std::vector<std::string>{e.Erneuerung});
  EXPECT_TRUE(v->ablage()->Lesen("/p").error().ist(kKeineVerbindung()));

  Eintrag ohne = eintrag("nur-zugang", hours(1));
  ohne.Erneuerung.clear();
  ASSERT_TRUE(v->speichern("/p", "p", ohne));
  ASSERT_TRUE(v->Abmelden({}, "/p", "p"));
  // Without a refresh token, the access token is revoked instead.
  EXPECT_EQ(server_.widerrufen().back(), "nur-zugang");

  // The unreadable entry is deleted but nothing is revoked, so the revocation count stays at two.
  speicher->kaputt("/p", basis::Error("Schluesselbund: Eintrag ist beschaedigt"));
  auto kaputt = v->Abmelden({}, "/p", "p");
  ASSERT_FALSE(kaputt);
  EXPECT_EQ(kaputt.error().nachricht(),
            "Eintrag geloescht, aber nicht widerrufen: Schluesselbund: Eintrag ist beschaedigt");
  ASSERT_NE(kaputt.error().als<NichtWiderrufen>(), nullptr);
  EXPECT_TRUE(v->ablage()->Lesen("/p").error().ist(kKeineVerbindung()));
  EXPECT_EQ(server_.widerrufen().size(), 2u);
}

// Many callers want one expired connection's token at once. Refreshes are not serialised: one
// wins at the server, the others are told "rotiert" and pick up the winner's stored entry.
TEST_F(Tokens, ARefreshStormEndsWithOneRefreshAndEveryCallerServed) {
  // Runs once with one connector shared by twenty threads and once with twenty connectors on one
  // file.
  for (bool eigeneVerbinder : {false, true}) {
    SCOPED_TRACE(eigeneVerbinder ? "20 connectors on one file" : "20 threads on one connector");
    // Starts each round from an empty file holding a single expired entry.
    std::filesystem::remove(datei());
    auto gemeinsam = verbinder();
    ablegen(*gemeinsam, seconds(-1));
    // Counts refreshes per round, since the server's counter spans both rounds.
    const int vorher = server_.erneuerungen();
    std::vector<std::shared_ptr<Verbinder>> verbinderListe;
    for (int i = 0; i < 20; ++i)
      verbinderListe.push_back(eigeneVerbinder ? verbinder() : gemeinsam);
    std::vector<std::future<basis::Result<Verbinder::Zugang>>> laeufe;
    auto beginn = steady_clock::now();
    for (auto& v : verbinderListe) {
      laeufe.push_back(std::async(std::launch::async, [&, v] { return token(*v); }));
    }
    std::set<std::string> tokens;
    for (auto& l : laeufe) {
      auto t = l.get();
      ASSERT_TRUE(t) << t.error().nachricht();
      tokens.insert(t->token);
    }
    auto dauer = duration_cast<milliseconds>(steady_clock::now() - beginn);
    std::printf("Sturm (%s): %zu Aufrufe in %lld ms, %d Erneuerung(en), %zu Token(s)\n",
                eigeneVerbinder ? "20 Verbinder" : "1 Verbinder", laeufe.size(),
                static_cast<long long>(dauer.count()), server_.erneuerungen() - vorher,
                tokens.size());
    EXPECT_LT(dauer, seconds(5));
    // Exactly one refresh reaches the server per round, every caller gets the same token, and that
    // token is the one stored.
    EXPECT_EQ(server_.erneuerungen() - vorher, 1);
    EXPECT_EQ(tokens.size(), 1u);
    auto gespeichert = gemeinsam->ablage()->Lesen("/p");
    ASSERT_TRUE(gespeichert);
    EXPECT_EQ(gespeichert->Zugang, *tokens.begin());
  }
  // No caller revoked the connection or started a login in either round.
  EXPECT_TRUE(server_.widerrufen().empty());
  EXPECT_EQ(server_.geraeteanfragen(), 0);
}

}  // namespace
}  // namespace tavik::anmeldung
