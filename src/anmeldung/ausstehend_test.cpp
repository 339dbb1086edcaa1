// A pending device login kept in the store: the next process for the project joins it, several
// processes ask for one code and redeem it once, and a stored login that is not this process's
// to join is never trusted, never shown and never lost. Each connector stands for one server
// process; connectors on one file meet only through the file and its lock, as processes do.
#include "anmeldung/ausstehend.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <future>
#include <random>
#include <thread>

#include "anmeldung/datei.h"
#include "anmeldung/internal/geheimdienst.h"
#include "anmeldung/internal/schluesselform.h"
#include "anmeldung/schluesselbund.h"
#include "anmeldung/testhilfe.h"
#include "anmeldung/testserver.h"
#include "anmeldung/verbinder.h"

namespace tavik::anmeldung {
namespace {

using namespace std::chrono;

class Wiederaufnahme : public test::Umgebung {
 protected:
  std::string datei() const { return konfig_ + "/tavik/verbindungen.json"; }
  // The control plane is the default host here, so keys are stored unprefixed, as most users
  // have them.
  std::string host() const { return BasisNormalisieren(server_.basis(), ""); }
  virtual std::shared_ptr<const Ablage> innen() const {
    return std::make_shared<DateiAblage>(datei());
  }
  std::shared_ptr<const Ablage> ablage() const {
    return std::make_shared<HostAblage>(innen(), host(), host());
  }
  // One server process: its own connector on the shared store.
  std::shared_ptr<Verbinder> prozess() {
    auto v = std::make_shared<Verbinder>(
        ablage(), Anmeldung{.Basis = server_.basis(), .Zeitlimit = seconds(5)});
    v->Takt = milliseconds(50);
    return v;
  }
  // A call of a client without progress token and without dialogs, where no browser opens.
  static basis::Result<Verbinder::Zugang> token(Verbinder& v, milliseconds warten) {
    return v.Token({}, "/p", "p", "Laptop", "test", warten, nullptr, nullptr);
  }
  std::string wartet() const {
    return "Öffne " + server_.basis() +
           "/verbinden, gib BCDF-1234 ein und danach die Nummer 4711. Bestätige im Browser, dann "
           "ruf das Werkzeug erneut auf.";
  }
  // The project's stored pending login; `unbrauchbar` tells whether something else lies there.
  std::optional<Ausstehend> gespeichert(bool* unbrauchbar = nullptr) const {
    std::optional<Ausstehend> aus;
    auto ok = ablage()->AusstehendAendern("/p", [&](std::optional<Ausstehend>& a, bool u) {
      aus = a;
      if (unbrauchbar) *unbrauchbar = u;
      return Aenderung::Lassen;
    });
    EXPECT_TRUE(ok) << ok.error().nachricht();
    return aus;
  }
  // A pending login as another process would have stored it.
  Ausstehend fremd(std::string code, system_clock::duration rest) const {
    Ausstehend a;
    a.start.Geraetecode = std::move(code);
    a.start.Nutzercode = "GHJK-9876";
    a.start.Abgleich = "1234";
    a.start.Adresse = server_.basis() + "/verbinden";
    a.start.AdresseVoll = server_.basis() + "/verbinden?code=GHJK-9876";
    a.start.Verifier = std::string(43, 'v');
    a.start.Intervall = seconds(1);
    a.start.GiltBis = time_point_cast<seconds>(system_clock::now() + rest);
    a.geraet = "Laptop";
    a.basis = server_.basis();
    a.projekt = "/p";
    return a;
  }
  void ablegen(const Eintrag& e) const {
    ASSERT_TRUE(innen()->Schreiben(ausstehendSchluessel("/p"), e));
  }

  test::Anmeldeserver server_;
};

// The client starts a new server for every command: the first one asks for the code and ends,
// the user confirms while no server runs, and the next one finishes that login.
TEST_F(Wiederaufnahme, TheNextProcessFinishesTheLoginConfirmedBetweenTwoProcesses) {
  auto eins = prozess();
  auto t = token(*eins, seconds(10));
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().nachricht(), wartet());
  auto a = gespeichert();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->start.Geraetecode, "dc-1");
  EXPECT_EQ(a->basis, server_.basis());
  EXPECT_EQ(a->projekt, "/p");
  eins.reset();
  // The end of a process ends its polling, not the login.
  EXPECT_TRUE(gespeichert());

  server_.bestaetigen();
  auto zwei = prozess();
  auto z = token(*zwei, seconds(10));
  ASSERT_TRUE(z) << z.error().nachricht();
  ASSERT_TRUE(z->neu);
  EXPECT_EQ(server_.geraeteanfragen(), 1);
  EXPECT_EQ(server_.einloesungen(), 1);
  EXPECT_FALSE(gespeichert());
  EXPECT_EQ(ablage()->Lesen("/p")->Zugang, z->token);

  auto drei = prozess();
  auto danach = token(*drei, seconds(1));
  ASSERT_TRUE(danach);
  EXPECT_FALSE(danach->neu);
  EXPECT_EQ(danach->token, z->token);
  EXPECT_EQ(server_.geraeteanfragen(), 1);
  // Nothing of the pending login is left in the file, which also held the verifier.
  EXPECT_EQ(lies(datei()).find("ausstehend"), std::string::npos);
}

TEST_F(Wiederaufnahme, ProcessesStartingAtOnceAskForOneCodeAndRedeemItOnce) {
  // The device answer takes long enough for every process to be waiting for the store's lock.
  server_.geraetVerzoegern(milliseconds(200));
  std::vector<std::shared_ptr<Verbinder>> prozesse;
  for (int i = 0; i < 4; ++i) prozesse.push_back(prozess());
  std::vector<std::future<basis::Result<Verbinder::Zugang>>> erste;
  for (auto& p : prozesse) {
    erste.push_back(std::async(std::launch::async, [p] { return token(*p, milliseconds(300)); }));
  }
  for (auto& f : erste) {
    auto t = f.get();
    ASSERT_FALSE(t);
    // Every process shows the one code and number.
    EXPECT_EQ(t.error().nachricht(), wartet());
  }
  EXPECT_EQ(server_.geraeteanfragen(), 1);

  server_.bestaetigen();
  std::vector<std::future<basis::Result<Verbinder::Zugang>>> zweite;
  for (auto& p : prozesse) {
    zweite.push_back(std::async(std::launch::async, [p] { return token(*p, seconds(10)); }));
  }
  std::set<std::string> tokens;
  for (auto& f : zweite) {
    auto z = f.get();
    ASSERT_TRUE(z) << z.error().nachricht();
    tokens.insert(z->token);
  }
  EXPECT_EQ(tokens.size(), 1u);
  EXPECT_EQ(server_.einloesungen(), 1);
  EXPECT_EQ(server_.geraeteanfragen(), 1);
  EXPECT_FALSE(gespeichert());
  EXPECT_EQ(ablage()->Schluessel(), (std::vector<std::string>{"/p"}));
  EXPECT_TRUE(server_.widerrufen().empty());
}

TEST_F(Wiederaufnahme, AStoredLoginThatIsNotOursToJoinIsNeitherTrustedNorShownNorLost) {
  const Eintrag andere = [] {
    Eintrag e;
    e.Zugang = "zugang-q";
    e.Erneuerung = "erneuerung-q";
    e.ZugangBis = Zeitpunkt::aus(system_clock::now() + hours(1));
    return e;
  }();
  auto gebaut = [&](Ausstehend a) { return *ausstehendEintrag(a); };
  auto zerrissen = gebaut(fremd("geheim-zerrissen", minutes(5)));
  zerrissen.VerbindungID.resize(zerrissen.VerbindungID.size() / 2);
  auto riesig = gebaut(fremd("geheim-riesig", minutes(5)));
  riesig.VerbindungID.insert(1, std::string(1 << 20, ' '));
  auto riesigerCode = gebaut(fremd("geheim-" + std::string(1 << 20, 'c'), minutes(5)));
  auto nullAmAnfang = fremd("geheim-form", minutes(5));
  nullAmAnfang.start.Abgleich = "0123";
  auto woandersHin = fremd("geheim-seite", minutes(5));
  woandersHin.start.AdresseVoll = "https://boese.example/verbinden?code=GHJK-9876";
  auto andereAdresse = fremd("geheim-adresse", minutes(5));
  andereAdresse.basis = "https://anderswo.example";
  auto anderesProjekt = fremd("geheim-projekt", minutes(5));
  anderesProjekt.projekt = "/anders";
  auto mitZugang = gebaut(fremd("geheim-zugang", minutes(5)));
  mitZugang.Zugang = "geheim-als-zugang";

  struct Fall {
    std::string name;
    Eintrag gespeichert;
    // Replaced by this process's login, or left as it is (another address's or project's).
    bool bleibt;
  } faelle[] = {
      {"torn", zerrissen, false},
      {"expired", gebaut(fremd("geheim-alt", -minutes(1))), false},
      {"about to expire", gebaut(fremd("geheim-knapp", seconds(5))), false},
      {"1 MB of blanks", riesig, false},
      {"a device code of 1 MB", riesigerCode, false},
      {"a match number starting with 0", gebaut(nullAmAnfang), false},
      {"a page on another host", gebaut(woandersHin), false},
      {"with an access token", mitZugang, false},
      {"another API base", gebaut(andereAdresse), true},
      {"another project", gebaut(anderesProjekt), true},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    std::filesystem::remove(datei());
    ASSERT_TRUE(ablage()->Schreiben("/q", andere));
    ablegen(f.gespeichert);
    const int vorher = server_.geraeteanfragen();

    auto p = prozess();
    auto t = token(*p, seconds(10));
    ASSERT_FALSE(t);
    // This process's own code, told at once: nothing of the stored one.
    EXPECT_EQ(t.error().nachricht(), wartet());
    EXPECT_EQ(server_.geraeteanfragen(), vorher + 1);
    auto roh = innen()->Lesen(ausstehendSchluessel("/p"));
    ASSERT_TRUE(roh) << roh.error().nachricht();
    if (f.bleibt) {
      EXPECT_EQ(*roh, f.gespeichert);
    } else {
      auto a = ausstehendAus(*roh);
      ASSERT_TRUE(a);
      EXPECT_EQ(a->start.Geraetecode, "dc-" + std::to_string(vorher + 1));
    }
    // The other connection is untouched, and no pending login is listed as one.
    EXPECT_EQ(*ablage()->Lesen("/q"), [&] {
      Eintrag e = andere;
      e.Host = host();
      return e;
    }());
    auto liste = p->Verbindungen();
    ASSERT_TRUE(liste);
    ASSERT_EQ(liste->size(), 1u);
    EXPECT_EQ(liste->front().Projekt.Schluessel, "/q");

    server_.bestaetigen();
    auto z = token(*p, seconds(10));
    ASSERT_TRUE(z) << z.error().nachricht();
    if (f.bleibt) {
      EXPECT_EQ(*innen()->Lesen(ausstehendSchluessel("/p")), f.gespeichert);
    } else {
      EXPECT_TRUE(innen()->Lesen(ausstehendSchluessel("/p")).error().ist(kKeineVerbindung()));
    }
  }
}

TEST_F(Wiederaufnahme, EveryWayALoginEndsRemovesItFromTheStore) {
  struct Fall {
    std::string name;
    std::function<void(Verbinder&)> beenden;
    const basis::Error* fehler;
  } faelle[] = {
      {"denied", [&](Verbinder&) { server_.ablehnen(); }, &kNichtBestaetigt()},
      {"disconnected", [](Verbinder& v) { v.verwerfen("/p", "p"); }, nullptr},
      {"declined in the dialog",
       [&](Verbinder& v) {
         auto antwort = std::make_shared<basis::Slot<std::string>>();
         antwort->legen("decline");
         NachfrageFn nachfrage = [&](const std::string&, const std::string&) {
           return std::make_pair(antwort, NachfrageEnde());
         };
         auto t = v.Token({}, "/p", "p", "Laptop", "test", seconds(10), nullptr, nachfrage);
         EXPECT_TRUE(t.error().ist(kAbgebrochen())) << t.error().nachricht();
         // The next call, here or in another process, asks for a new code at once.
         EXPECT_FALSE(v.Laeuft("/p", "p"));
         EXPECT_FALSE(gespeichert());
       },
       nullptr},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    auto eins = prozess();
    ASSERT_FALSE(token(*eins, seconds(1)));
    // A second process polls the same code.
    auto zwei = prozess();
    auto warten = std::async(std::launch::async, [&] { return token(*zwei, seconds(10)); });
    std::this_thread::sleep_for(milliseconds(200));
    f.beenden(*eins);
    auto z = warten.get();
    ASSERT_FALSE(z);
    if (f.fehler) {
      EXPECT_TRUE(z.error().ist(*f.fehler)) << z.error().nachricht();
    }
    EXPECT_EQ(z.error().als<ErrWartet>(), nullptr) << z.error().nachricht();
    EXPECT_FALSE(gespeichert());
    EXPECT_EQ(server_.einloesungen(), 0);
  }
}

// A process killed at any moment of starting or joining a login — waiting for the lock, inside
// the device request while it holds the lock, or polling — leaves the store readable, and the
// next process asks for a code only when none is stored.
TEST_F(Wiederaufnahme, AProcessKilledWhileItStartsOrJoinsALoginLeavesNoHalfOfIt) {
  server_.geraetVerzoegern(milliseconds(60));
  std::mt19937 zufall(4711);
  for (int runde = 0; runde < 12; ++runde) {
    SCOPED_TRACE(runde);
    pid_t pid = ::fork();
    if (pid == 0) {
      auto p = prozess();
      (void)token(*p, seconds(30));
      std::this_thread::sleep_for(seconds(30));
      ::_exit(0);
    }
    std::this_thread::sleep_for(microseconds(zufall() % 150000));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // A device request of the killed process may still be under way at the server.
    std::this_thread::sleep_for(milliseconds(100));

    const bool da = gespeichert().has_value();
    const int vorher = server_.geraeteanfragen();
    auto p = prozess();
    auto beginn = steady_clock::now();
    auto t = token(*p, milliseconds(300));
    ASSERT_FALSE(t);
    ASSERT_NE(t.error().als<ErrWartet>(), nullptr) << t.error().nachricht();
    EXPECT_LT(steady_clock::now() - beginn, seconds(3));
    EXPECT_EQ(server_.geraeteanfragen() - vorher, da ? 0 : 1);
    ASSERT_TRUE(ablage()->Schluessel());
    p->verwerfen("/p", "p");
    EXPECT_FALSE(gespeichert());
  }
}

// The same against a real keychain, where a torn secret cannot be read as an entry at all.
class SchluesselbundWiederaufnahme : public Wiederaufnahme {
 protected:
  void SetUp() override {
    Wiederaufnahme::SetUp();
    if (!test::privaterSchluesselbund()) GTEST_SKIP() << "needs the private Secret Service";
    dienst_ = std::string("tavik-test-") +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  std::shared_ptr<const Ablage> innen() const override {
    return std::make_shared<Schluesselbund>(konfig_ + "/tavik/projekte.json", dienst_);
  }
  std::string dienst_;
};

TEST_F(SchluesselbundWiederaufnahme, TheNextProcessFinishesTheLoginAndATornSecretBlocksNone) {
  ASSERT_TRUE(internal::geheimnisSchreiben(
      dienst_, internal::geheimnisname(ausstehendSchluessel("/p")), "{\"device_code\":\"geheim"));
  auto eins = prozess();
  auto t = token(*eins, seconds(10));
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().nachricht(), wartet());
  ASSERT_TRUE(gespeichert());
  EXPECT_EQ(gespeichert()->start.Geraetecode, "dc-1");
  eins.reset();

  server_.bestaetigen();
  auto zwei = prozess();
  auto z = token(*zwei, seconds(10));
  ASSERT_TRUE(z) << z.error().nachricht();
  EXPECT_EQ(server_.geraeteanfragen(), 1);
  EXPECT_EQ(server_.einloesungen(), 1);
  EXPECT_FALSE(gespeichert());
  EXPECT_EQ(ablage()->Schluessel(), (std::vector<std::string>{"/p"}));
  EXPECT_EQ(lies(konfig_ + "/tavik/projekte.json"), "[\n  \"/p\"\n]");
  EXPECT_FALSE(std::filesystem::exists(datei()));
}

}  // namespace
}  // namespace tavik::anmeldung
