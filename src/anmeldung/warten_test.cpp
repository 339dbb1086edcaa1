/*
 * Tests the device login of `Verbinder` against a local `test::Anmeldeserver`, whose answers each
 * test steers with `bestaetigen` or `ablehnen`. A token call starts a login for its key or joins
 * the one already running. It waits up to its own time and reports to the user through heartbeats,
 * a dialog or an opened browser page. It ends with the connection, or with an `ErrWartet` error
 * carrying the instructions while the login goes on. `Beobachter` records the callbacks under one
 * mutex, so tests running calls through `std::async` can wait on it with `bis`. The `Login`
 * fixture records browser opens instead of performing them.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <thread>

#include "anmeldung/datei.h"
#include "anmeldung/testhilfe.h"
#include "anmeldung/testserver.h"
#include "anmeldung/verbinder.h"

namespace tavik::anmeldung {
namespace {

using namespace std::chrono;

// What a tool call's callbacks saw: heartbeats, dialogs and how each dialog was finished.
struct Beobachter {
  // One heartbeat's arguments as the callback received them: the two numbers and the text shown to
  // the user.
  struct Lebenszeichen {
    int64_t vergangen, gesamt;
    std::string text;
  };
  std::mutex mu;  // guards everything below
  std::condition_variable cv;
  std::vector<Lebenszeichen> lebenszeichen;
  std::vector<std::pair<std::string, std::string>> dialoge;  // address, message
  // One entry per call of a dialog's `NachfrageEnde`, holding the bool it was called with; tests
  // compare it with `{true}` after a confirmed login and `{false}` otherwise.
  std::vector<bool> beendet;
  // Every dialog hands back this same slot as its answer; a test that wants an answer puts it in
  // with `legen` before the call starts.
  std::shared_ptr<basis::Slot<std::string>> antwort = std::make_shared<basis::Slot<std::string>>();

  LebenszeichenFn lz() {
    return [this](int64_t v, int64_t g, const std::string& t) {
      std::lock_guard l(mu);
      lebenszeichen.push_back({v, g, t});
      // `notify_all` wakes any thread blocked in `bis` so it re-checks its condition after each
      // new entry.
      cv.notify_all();
    };
  }
  NachfrageFn nachfrage() {
    return [this](const std::string& adresse, const std::string& meldung) {
      std::lock_guard l(mu);
      dialoge.emplace_back(adresse, meldung);
      cv.notify_all();
      // The finish callback records its bool under the same mutex, since it may run on the login's
      // thread rather than the test's.
      return std::make_pair(antwort, NachfrageEnde([this](bool erledigt) {
                              std::lock_guard l2(mu);
                              beendet.push_back(erledigt);
                            }));
    };
  }
  // Waits until `bedingung` holds (at most 10 s).
  template <class F>
  bool bis(F bedingung) {
    std::unique_lock l(mu);
    // The predicate runs with `mu` held, so conditions may read the vectors directly; false after
    // 10 s without the condition, which tests turn into an `ASSERT` failure.
    return cv.wait_for(l, seconds(10), [&] { return bedingung(); });
  }
  std::string letzterText() {
    std::lock_guard l(mu);
    // Empty string when no heartbeat has arrived yet.
    return lebenszeichen.empty() ? "" : lebenszeichen.back().text;
  }
};

class Login : public test::Umgebung {
 protected:
  std::shared_ptr<Verbinder> verbinder(std::shared_ptr<const Ablage> a = nullptr) {
    // Without an explicit store the connections go to a JSON file under the fixture's `konfig_`
    // folder; the refused-token test checks that this file never appears.
    if (!a) a = std::make_shared<DateiAblage>(konfig_ + "/tavik/verbindungen.json");
    auto v = std::make_shared<Verbinder>(
        std::move(a),
        Anmeldung{.Basis = server_.basis(),
                  .Zeitlimit = seconds(5),
                  .Oeffnen = [this](const std::string& adresse) -> basis::Result<void> {
                    std::lock_guard l(mu_);
                    geoeffnet_.push_back(adresse);
                    return {};
                  },
                  .MitBrowser = [this] { return browser_.load(); }});
    // The tests that wait only a few hundred milliseconds still expect at least two heartbeats,
    // which this short `Takt` provides.
    v->Takt = milliseconds(50);
    return v;
  }
  // A heartbeat callback is passed only when a `Beobachter` is given, and a dialog callback only
  // when `dialog` is also true; with neither, the call is one nobody can see.
  basis::Result<Verbinder::Zugang> token(Verbinder& v, milliseconds warten, Beobachter* b = nullptr,
                                         bool dialog = false, basis::Kontext k = {},
                                         const std::string& schluessel = "/p") {
    return v.Token(k, schluessel, "p", "Laptop", "test", warten, b ? b->lz() : nullptr,
                   b && dialog ? b->nachfrage() : nullptr);
  }
  // The instruction line expected when no browser page was opened; `t2` is the one expected after
  // the page was opened.
  std::string t1() const {
    return "Öffne " + server_.basis() + "/verbinden, gib BCDF-1234 ein und danach die Nummer 4711.";
  }
  std::string t2() const {
    return "Ich habe deinen Browser geöffnet, um Tavik mit diesem Agenten zu verbinden. "
           "Abgleichnummer: 4711. Falls sich nichts geöffnet hat: " +
           server_.basis() + "/verbinden?code=BCDF-1234";
  }
  // The whole error message of a call that stops waiting: the instruction line followed by the
  // request to confirm and call again.
  static std::string wartet(const std::string& zeile) {
    return zeile + " Bestätige im Browser, dann ruf das Werkzeug erneut auf.";
  }
  std::vector<std::string> geoeffnet() {
    std::lock_guard l(mu_);
    return geoeffnet_;
  }

  test::Anmeldeserver server_;
  std::atomic<bool> browser_{false};
  std::mutex mu_;  // guards geoeffnet_
  std::vector<std::string> geoeffnet_;
};

// A 300 ms call without dialog or browser returns `ErrWartet` while the login keeps running. Its
// first heartbeat, at `vergangen` 0, already carries the same line.
TEST_F(Login, AWaitThatEndsShowsTheLineAndTheNextCallJoinsTheLogin) {
  auto v = verbinder();
  Beobachter b;
  auto t = token(*v, milliseconds(300), &b);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().nachricht(), wartet(t1()));
  ASSERT_NE(t.error().als<ErrWartet>(), nullptr);
  EXPECT_EQ(t.error().als<ErrWartet>()->Text, t1());
  ASSERT_GE(b.lebenszeichen.size(), 2u);
  EXPECT_EQ(b.lebenszeichen[0].vergangen, 0);
  EXPECT_EQ(b.lebenszeichen[0].text, t1());
  EXPECT_TRUE(v->Laeuft("/p", "p"));
  EXPECT_TRUE(geoeffnet().empty());

  // After the confirmation a second call joins the running login, so the server still sees a
  // single device request. It reports the new connection in `neu` and stores it under "/p".
  server_.bestaetigen();
  auto zweiter = token(*v, seconds(10));
  ASSERT_TRUE(zweiter) << zweiter.error().nachricht();
  ASSERT_TRUE(zweiter->neu);
  EXPECT_EQ(zweiter->neu->Konto, "konto");
  EXPECT_EQ(zweiter->neu->Email, "a@b.example");
  EXPECT_EQ(zweiter->neu->Geraet, "Geraet");
  EXPECT_EQ(server_.geraeteanfragen(), 1);
  EXPECT_FALSE(v->Laeuft("/p", "p"));
  auto gespeichert = v->ablage()->Lesen("/p");
  ASSERT_TRUE(gespeichert);
  EXPECT_EQ(gespeichert->Zugang, zweiter->token);
  EXPECT_EQ(gespeichert->Projekt, "p");
  // The device name is sent as asked; the connection is kept under the project's key.
  auto g = server_.skript().gesehen("POST", "/v1/oauth/device");
  EXPECT_EQ(g[0].feld("device_name"), "Laptop");
  EXPECT_EQ(g[0].feld("project"), "p");

  // Once stored, the connection is handed out again without a login, so `neu` stays empty.
  auto spaeter = token(*v, seconds(1));
  ASSERT_TRUE(spaeter);
  EXPECT_FALSE(spaeter->neu);
}

// Only the first of two concurrent calls gets a dialog; the second shows the same heartbeat line
// and shares the token. The first dialog is finished with true after the confirmation.
TEST_F(Login, TwoCallsShareOneLoginAndOneDialog) {
  auto v = verbinder();
  Beobachter a, b;
  auto erster = std::async(std::launch::async, [&] { return token(*v, seconds(20), &a, true); });
  ASSERT_TRUE(a.bis([&] { return !a.dialoge.empty(); }));
  EXPECT_EQ(a.dialoge[0].first, server_.basis() + "/verbinden?code=BCDF-1234");
  EXPECT_EQ(a.dialoge[0].second,
            "Tavik mit diesem Agenten («Laptop») verbinden: Öffne die Seite und tippe dort die "
            "Nummer 4711 ab.");
  EXPECT_TRUE(a.bis([&] { return !a.lebenszeichen.empty(); }));
  EXPECT_EQ(a.letzterText(), "Bestätige den Dialog von Tavik.");

  auto zweiter = std::async(std::launch::async, [&] { return token(*v, seconds(20), &b, true); });
  ASSERT_TRUE(b.bis([&] { return !b.lebenszeichen.empty(); }));
  EXPECT_EQ(b.letzterText(), "Bestätige den Dialog von Tavik.");
  EXPECT_TRUE(b.dialoge.empty());

  server_.bestaetigen();
  auto ta = erster.get(), tb = zweiter.get();
  ASSERT_TRUE(ta) << ta.error().nachricht();
  ASSERT_TRUE(tb) << tb.error().nachricht();
  EXPECT_EQ(ta->token, tb->token);
  EXPECT_EQ(server_.geraeteanfragen(), 1);
  EXPECT_EQ(a.beendet, std::vector<bool>{true});
}

TEST_F(Login, EachVerdictOfTheDialogIsTakenAsMeant) {
  // With a browser available, each preset answer runs on a key of its own, so five independent
  // logins start.
  browser_ = true;
  auto v = verbinder();
  std::vector<std::future<void>> faelle;
  // Each verdict on a project of its own, all at once.
  auto fall = [&](std::string schluessel, std::string urteil, auto pruefen) {
    // The key, answer and check are copied so each task keeps its own values after `fall` returns.
    // `v` is captured by reference because every task is joined before the test ends.
    faelle.push_back(std::async(std::launch::async, [=, this, &v] {
      Beobachter b;
      b.antwort->legen(urteil);
      auto t = token(*v, milliseconds(800), &b, true, {}, schluessel);
      pruefen(t, b);
    }));
  };
  // An accepted dialog is closed with false and turns into a heartbeat asking to type the number;
  // the browser is not opened, so the error carries `t1`.
  fall("/accept", "accept", [&](auto& t, Beobachter& b) {
    EXPECT_EQ(t.error().nachricht(), wartet(t1()));
    std::lock_guard l(b.mu);
    ASSERT_GE(b.lebenszeichen.size(), 2u);
    EXPECT_EQ(b.lebenszeichen[1].text, "Tippe im Browser die Nummer 4711 ab.");
    EXPECT_EQ(b.beendet, std::vector<bool>{false});
  });
  // Decline and cancel both end the call with `kAbgebrochen` and drop the login for that key.
  for (std::string urteil : {"decline", "cancel"}) {
    fall("/" + urteil, urteil, [&, urteil](auto& t, Beobachter& b) {
      EXPECT_EQ(t.error().nachricht(),
                "Du hast die Anmeldung abgebrochen. Ruf das Werkzeug erneut auf, um es noch "
                "einmal zu versuchen.");
      EXPECT_TRUE(t.error().ist(kAbgebrochen()));
      EXPECT_FALSE(v->Laeuft("/" + urteil, "p"));
      std::lock_guard l(b.mu);
      EXPECT_EQ(b.beendet, std::vector<bool>{false});
    });
  }
  fall("/ende", "ende", [&](auto& t, Beobachter&) {
    EXPECT_EQ(t.error().nachricht(), wartet(t1()));
    EXPECT_TRUE(v->Laeuft("/ende", "p"));
  });
  // An unusable answer gives the dialog up at once and opens the browser instead.
  fall("/leer", "", [&](auto& t, Beobachter& b) {
    EXPECT_EQ(t.error().nachricht(), wartet(t2()));
    std::lock_guard l(b.mu);
    EXPECT_EQ(b.beendet, std::vector<bool>{false});
    ASSERT_GE(b.lebenszeichen.size(), 2u);
    EXPECT_EQ(b.lebenszeichen[1].text, t2());
  });
  for (auto& f : faelle) f.get();
  // Only the "/leer" case opened the browser; five keys gave five device requests.
  EXPECT_EQ(geoeffnet().size(), 1u);
  EXPECT_EQ(server_.geraeteanfragen(), 5);
  // A declined login is gone: the next call starts a new device request.
  (void)token(*v, milliseconds(50), nullptr, false, {}, "/decline");
  EXPECT_EQ(server_.geraeteanfragen(), 6);
}

TEST_F(Login, ThePageShownBeforeIsRecalledAndTheBrowserLineKept) {
  auto v = verbinder();
  Beobachter erst;
  erst.antwort->legen("accept");
  auto t = token(*v, milliseconds(200), &erst, true);
  ASSERT_FALSE(t);
  Beobachter dann;
  // The second call has no dialog, and its first heartbeat repeats the page address because the
  // earlier dialog had shown it.
  t = token(*v, milliseconds(200), &dann);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().nachricht(), wartet(t1()));
  EXPECT_EQ(dann.lebenszeichen.at(0).text,
            "Tippe im Browser die Nummer 4711 ab. Falls die Seite zu ist: " + server_.basis() +
                "/verbinden?code=BCDF-1234");

  // With a browser and without a dialog the program opens the page itself at the start.
  browser_ = true;
  auto b = verbinder();
  // The new `Verbinder` with a browser, no heartbeats and no dialog opens the page itself at the
  // start; the key "/q" keeps it apart from the first login.
  t = token(*b, milliseconds(200), nullptr, false, {}, "/q");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().nachricht(), wartet(t2()));
  EXPECT_EQ(geoeffnet(), std::vector<std::string>{server_.basis() + "/verbinden?code=BCDF-1234"});
}

// A call that can show the user nothing while it waits — no heartbeats, no dialog, no browser —
// hands the instructions back at once; every other call waits its time.
TEST_F(Login, OnlyACallNobodyCanSeeEndsAtOnce) {
  // `sofort` marks the one row expected to return at once; the other rows each give the user one
  // way to see progress.
  struct Fall {
    std::string schluessel;
    bool browser, lebenszeichen, dialog, sofort;
  } faelle[] = {
      {"/blind", false, false, false, true},
      {"/browser", true, false, false, false},
      {"/lebenszeichen", false, true, false, false},
      {"/dialog", false, false, true, false},
  };
  for (const auto& f : faelle) {
    browser_ = f.browser;
    auto v = verbinder();
    Beobachter b;
    auto beginn = steady_clock::now();
    auto t = v->Token({}, f.schluessel, "p", "Laptop", "test", milliseconds(1200),
                      f.lebenszeichen ? b.lz() : nullptr, f.dialog ? b.nachfrage() : nullptr);
    auto dauer = steady_clock::now() - beginn;
    ASSERT_FALSE(t) << f.schluessel;
    // The instruction line differs only by whether the browser page was opened.
    EXPECT_EQ(t.error().nachricht(), wartet(f.browser ? t2() : t1())) << f.schluessel;
    if (f.sofort) {
      EXPECT_LT(dauer, milliseconds(800)) << f.schluessel;
    } else {
      EXPECT_GE(dauer, milliseconds(1200)) << f.schluessel;
    }
    // The login goes on whether the call returned at once or after its full wait.
    EXPECT_TRUE(v->Laeuft(f.schluessel, "p")) << f.schluessel;
  }
}

// The login goes on after the blind call; the next call, made once the user has the code, waits
// for the confirmation and gets the connection.
TEST_F(Login, TheCallAfterABlindOneWaitsAndGetsTheConnection) {
  auto v = verbinder();
  // A blind call returns at once despite its 20 s limit.
  auto t = token(*v, seconds(20));
  ASSERT_FALSE(t);
  ASSERT_NE(t.error().als<ErrWartet>(), nullptr);
  EXPECT_EQ(t.error().als<ErrWartet>()->Text, t1());

  auto zweiter = std::async(std::launch::async, [&] { return token(*v, seconds(20)); });
  // The second call is already waiting when the confirmation arrives 300 ms later, and it collects
  // the login without a second device request.
  std::this_thread::sleep_for(milliseconds(300));
  server_.bestaetigen();
  auto z = zweiter.get();
  ASSERT_TRUE(z) << z.error().nachricht();
  EXPECT_TRUE(z->neu);
  EXPECT_EQ(server_.geraeteanfragen(), 1);
}

TEST_F(Login, ACancelledCallLeavesTheLoginToFinishAndTheNextCallCollectsIt) {
  auto v = verbinder();
  // `mitAbbruch` yields a context and the function that cancels it; the cancel fires 200 ms into a
  // 20 s wait.
  auto [k, ab] = basis::Kontext().mitAbbruch();
  auto abbrechen = std::async(std::launch::async, [ab = ab] {
    std::this_thread::sleep_for(milliseconds(200));
    ab(basis::Error("der Client hat den Aufruf abgebrochen"));
  });
  Beobachter b;
  auto t = token(*v, seconds(20), &b, false, k);
  abbrechen.get();
  ASSERT_FALSE(t);
  EXPECT_TRUE(t.error().ist(basis::kAbgebrochen()));
  // A cancelled call is marked with `kAbgebrochen` but still hands the user the instruction line.
  EXPECT_EQ(t.error().nachricht(), wartet(t1()));

  server_.bestaetigen();
  // Polls for up to 100 × 50 ms = 5 s for the login's own task to store the connection after the
  // confirmation.
  for (int i = 0; i < 100 && !v->ablage()->Lesen("/p"); ++i) {
    std::this_thread::sleep_for(milliseconds(50));
  }
  ASSERT_TRUE(v->ablage()->Lesen("/p")) << "stored by the login's own task";
  auto danach = token(*v, seconds(1));
  ASSERT_TRUE(danach) << danach.error().nachricht();
  EXPECT_TRUE(danach->neu) << "the call that collects the login reports it";
}

TEST_F(Login, ARefusedLoginEndsEveryCallWaitingForIt) {
  auto v = verbinder();
  Beobachter b;
  auto t = std::async(std::launch::async, [&] { return token(*v, seconds(20), &b); });
  while (server_.geraeteanfragen() == 0) std::this_thread::sleep_for(milliseconds(10));
  server_.ablehnen();
  auto e = t.get();
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().ist(kNichtBestaetigt()));
  EXPECT_FALSE(v->Laeuft("/p", "p"));
}

TEST_F(Login, ALoginWhoseTokenCannotBeSentStoresNothing) {
  auto v = verbinder();
  // The access token the server returns ends in a CR LF pair.
  server_.skript().fest("POST", "/v1/oauth/token", 200,
                        R"({"access_token":"geheim\r\n","refresh_token":"r","expires_in":3600})");
  // Heartbeats reach the user, so the call waits for the login's end instead of returning at once.
  Beobachter b;
  auto t = token(*v, seconds(20), &b);
  ASSERT_FALSE(t);
  EXPECT_TRUE(t.error().nachricht().starts_with(
      "Anmeldung: Tavik antwortet mit einem Zugang, der sich nicht senden lässt"))
      << t.error().nachricht();
  // The error message must not repeat the refused token's text.
  EXPECT_EQ(t.error().nachricht().find("geheim"), std::string::npos);
  EXPECT_FALSE(v->Laeuft("/p", "p"));
  EXPECT_TRUE(v->ablage()->Lesen("/p").error().ist(kKeineVerbindung()));
  EXPECT_FALSE(std::filesystem::exists(konfig_ + "/tavik/verbindungen.json"));
}

// The store's hook signals the first write and delays every write by 700 ms. `Abschliessen(100ms)`
// must return within 400 ms with nothing stored yet. `Abschliessen(2s)` waits until the write has
// finished.
TEST_F(Login, AtExitALoginBeingStoredIsWaitedForAtMostTheGivenTime) {
  auto speicher = std::make_shared<test::Speicher>();
  auto v = verbinder(speicher);
  v->Abschliessen(seconds(2));  // nothing in progress: returns at once
  std::promise<void> schreibt;
  std::atomic<bool> einmal{false};
  speicher->haken([&] {
    // `exchange` lets only the first write fulfil the promise; a second `set_value` would throw.
    if (!einmal.exchange(true)) schreibt.set_value();
    std::this_thread::sleep_for(milliseconds(700));
  });
  ASSERT_FALSE(token(*v, milliseconds(100)));
  server_.bestaetigen();
  schreibt.get_future().wait();
  auto beginn = steady_clock::now();
  v->Abschliessen(milliseconds(100));
  EXPECT_LT(steady_clock::now() - beginn, milliseconds(400));
  EXPECT_FALSE(speicher->Lesen("/p"));
  v->Abschliessen(seconds(2));
  EXPECT_TRUE(speicher->Lesen("/p"));
}

// Disconnecting while the user confirms: whichever comes first, nothing stays stored, and tokens
// that arrived are revoked.
TEST_F(Login, ALoginConfirmedWhileAbmeldenRunsIsNeverLeftStored) {
  auto speicher = std::make_shared<test::Speicher>();
  auto v = verbinder(speicher);
  // The store is held up while the login's task writes, and Abmelden comes in then.
  std::promise<void> schreibt, weiter;
  auto weiterF = weiter.get_future().share();
  // Blocks the login's write until `weiter` is set, so `Abmelden` arrives while the connection is
  // being stored.
  speicher->haken([&] {
    schreibt.set_value();
    weiterF.wait();
  });
  ASSERT_FALSE(token(*v, milliseconds(100)));
  server_.bestaetigen();
  schreibt.get_future().wait();
  // The hook is removed so later writes neither set `schreibt` a second time nor block.
  speicher->haken(nullptr);
  auto abmelden = std::async(std::launch::async, [&] { return v->Abmelden({}, "/p", "p"); });
  std::this_thread::sleep_for(milliseconds(100));
  weiter.set_value();
  EXPECT_TRUE(abmelden.get());
  EXPECT_TRUE(speicher->Lesen("/p").error().ist(kKeineVerbindung()));
  // The tokens that had already arrived are revoked once.
  EXPECT_EQ(server_.widerrufen().size(), 1u);

  // Abmelden before the confirmation: the waiting call learns that the login was discarded.
  Beobachter b;
  auto wartend = std::async(std::launch::async, [&] { return token(*v, seconds(20), &b); });
  while (!v->Laeuft("/p", "p")) std::this_thread::sleep_for(milliseconds(10));
  std::this_thread::sleep_for(milliseconds(100));
  // Nothing is stored, so `Abmelden` reports `kKeineVerbindung` while discarding the running
  // login.
  EXPECT_TRUE(v->Abmelden({}, "/p", "p").error().ist(kKeineVerbindung()));
  server_.bestaetigen();
  auto t = wartend.get();
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().nachricht(),
            "Anmeldung abgebrochen: die Verbindung wurde getrennt. Ruf das Werkzeug erneut auf, um "
            "neu zu verbinden.");
  EXPECT_TRUE(speicher->Lesen("/p").error().ist(kKeineVerbindung()));

  // And at random moments, several projects at once.
  std::vector<std::future<void>> laeufe;
  for (int i = 0; i < 6; ++i) {
    laeufe.push_back(std::async(std::launch::async, [&, i] {
      std::string k = "/r" + std::to_string(i);
      (void)token(*v, milliseconds(50), nullptr, false, {}, k);
      // Disconnects fall at 0, 150, … 750 ms, around the confirmation at 400 ms, so some come
      // before it and some after.
      std::this_thread::sleep_for(milliseconds(150 * i));
      (void)v->Abmelden({}, k, "r");
    }));
  }
  std::this_thread::sleep_for(milliseconds(400));
  server_.bestaetigen();
  for (auto& l : laeufe) l.get();
  // Dropping the last reference ends the login tasks before the store is checked for leftovers.
  v.reset();  // ends every task
  auto alle = speicher->Schluessel();
  ASSERT_TRUE(alle);
  EXPECT_TRUE(alle->empty());
}

}  // namespace
}  // namespace tavik::anmeldung
