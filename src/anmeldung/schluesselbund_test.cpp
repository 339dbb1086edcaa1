// Tests against a real Secret Service. They run only under schluesselbund_test.sh, which gives
// them a private one; elsewhere they are skipped.
#include "anmeldung/schluesselbund.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "anmeldung/datei.h"
#include "anmeldung/internal/geheimdienst.h"
#include "anmeldung/testhilfe.h"
#include "anmeldung/verbinder.h"

namespace tavik::anmeldung {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStandard = "https://api.tavik.example";

class Schluesselbundfall : public test::Umgebung {
 protected:
  void SetUp() override {
    test::Umgebung::SetUp();
    if (!test::privaterSchluesselbund()) GTEST_SKIP() << "needs the private Secret Service";
    // Each test its own service name, so the secrets of one never meet another's.
    dienst_ = std::string("tavik-test-") +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  std::string ordner() const { return konfig_ + "/tavik"; }
  std::string liste() const { return ordner() + "/projekte.json"; }
  Schluesselbund bund() const { return Schluesselbund(liste(), dienst_); }
  static Eintrag eintrag(std::string zugang) {
    Eintrag e;
    e.Zugang = std::move(zugang);
    e.Erneuerung = "r";
    e.ZugangBis = Zeitpunkt::aus(std::chrono::system_clock::now() + std::chrono::hours(1));
    e.Konto = "konto";
    return e;
  }
  std::string dienst_;
};

TEST_F(Schluesselbundfall, OneSecretPerConnectionAndASortedKeyList) {
  auto b = bund();
  EXPECT_EQ(b.Ort(), "");
  EXPECT_EQ(b.Schluessel()->size(), 0u);
  EXPECT_TRUE(b.Lesen("/p").error().ist(kKeineVerbindung()));

  ASSERT_TRUE(b.Schreiben("/p", eintrag("eins")));
  EXPECT_EQ(b.Lesen("/p")->Zugang, "eins");
  EXPECT_EQ(lies(liste()), "[\n  \"/p\"\n]");
  EXPECT_EQ(modus(liste()), 0600u);
  EXPECT_EQ(modus(ordner()), 0700u);
  // The secret holds the entry's compact JSON.
  auto roh = internal::geheimnisLesen(dienst_, "/p");
  ASSERT_TRUE(roh && *roh);
  EXPECT_EQ(**roh, *eintragKompakt(*b.Lesen("/p")));

  // A second login for the same key replaces the secret and leaves the list alone.
  auto vorher = fs::last_write_time(liste());
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(b.Schreiben("/p", eintrag("zwei")));
  EXPECT_EQ(fs::last_write_time(liste()), vorher);
  EXPECT_EQ(b.Lesen("/p")->Zugang, "zwei");

  ASSERT_TRUE(b.Schreiben("/a", eintrag("drei")));
  EXPECT_EQ(*b.Schluessel(), (std::vector<std::string>{"/a", "/p"}));
  // A change reads and writes the secret, and removing through it drops the key from the list.
  auto ablaufen = [](std::optional<Eintrag>& e) {
    e->ZugangBis = Zeitpunkt{};
    return Aenderung::Schreiben;
  };
  EXPECT_EQ(*b.Aendern("/a", ablaufen), Aenderung::Schreiben);
  EXPECT_TRUE(b.Lesen("/a")->ZugangBis.istNull());
  EXPECT_EQ(*b.Aendern("/a", [](auto&) { return Aenderung::Loeschen; }), Aenderung::Loeschen);
  EXPECT_TRUE(b.Lesen("/a").error().ist(kKeineVerbindung()));
  EXPECT_EQ(*b.Schluessel(), (std::vector<std::string>{"/p"}));
  ASSERT_TRUE(b.Schreiben("/a", eintrag("drei")));
  ASSERT_TRUE(b.Loeschen("/p"));
  ASSERT_TRUE(b.Loeschen("/nie-da"));
  EXPECT_TRUE(b.Lesen("/p").error().ist(kKeineVerbindung()));
  EXPECT_EQ(lies(liste()), "[\n  \"/a\"\n]");
}

TEST_F(Schluesselbundfall, ABrokenSecretReadsAsDamagedAndIsStillListed) {
  ASSERT_TRUE(internal::geheimnisSchreiben(dienst_, "/kaputt", "{\"access_token\": 1}"));
  ASSERT_TRUE(internal::geheimnisSchreiben(dienst_, "/kein-json", "geheim"));
  schreibe(liste(), "[\"/kein-json\", \"/kaputt\"]");
  auto b = std::make_shared<Schluesselbund>(liste(), dienst_);
  for (const char* k : {"/kaputt", "/kein-json"}) {
    auto e = b->Lesen(k);
    ASSERT_FALSE(e);
    EXPECT_TRUE(e.error().ist(kEintragBeschaedigt())) << e.error().nachricht();
    EXPECT_EQ(e.error().nachricht(), "Schluesselbund: Eintrag ist beschaedigt");
  }
  Verbinder v(std::make_shared<HostAblage>(b, kStandard, kStandard));
  auto alle = v.Verbindungen();
  ASSERT_TRUE(alle);
  ASSERT_EQ(alle->size(), 2u);
  EXPECT_EQ((*alle)[0].Projekt.Schluessel, "/kaputt");
  ASSERT_TRUE((*alle)[0].Fehler);
  EXPECT_TRUE((*alle)[0].Fehler->ist(kEintragBeschaedigt()));

  schreibe(liste(), "{\"/kaputt\": 1}");
  EXPECT_EQ(b->Schluessel().error().nachricht(), beschaedigt(liste()).nachricht());
  EXPECT_EQ(b->Schreiben("/neu", eintrag("x")).error().nachricht(),
            beschaedigt(liste()).nachricht());
}

// The Secret Service takes UTF-8 names only: a key that is not UTF-8 names its secret and its
// list entry in its stored form, and a key of valid UTF-8 names them as it always did.
TEST_F(Schluesselbundfall, AKeyThatIsNotUtf8KeepsItsOwnSecret) {
  auto b = bund();
  const std::string latin = "/heim/caf\xe9", utf8 = "/heim/caf\xc3\xa9";
  ASSERT_TRUE(b.Schreiben(latin, eintrag("latin")));
  ASSERT_TRUE(b.Schreiben(utf8, eintrag("utf8")));
  for (const auto& [k, zugang] : {std::pair(latin, "latin"), std::pair(utf8, "utf8")}) {
    auto e = b.Lesen(k);
    ASSERT_TRUE(e) << e.error().nachricht();
    EXPECT_EQ(e->Zugang, zugang);
  }
  EXPECT_EQ(*b.Schluessel(), (std::vector<std::string>{utf8, latin}));
  EXPECT_EQ(lies(liste()), "[\n  \"/heim/caf\xc3\xa9\",\n  \"/heim/caf\\udce9\"\n]");
  auto roh = internal::geheimnisLesen(dienst_, utf8);
  ASSERT_TRUE(roh && *roh);
  EXPECT_EQ(**roh, *eintragKompakt(*b.Lesen(utf8)));

  ASSERT_TRUE(b.Loeschen(latin));
  EXPECT_TRUE(b.Lesen(latin).error().ist(kKeineVerbindung()));
  EXPECT_EQ(b.Lesen(utf8)->Zugang, "utf8");
  EXPECT_EQ(*b.Schluessel(), std::vector<std::string>{utf8});
}

// The key list decides whether the keychain is asked at all: a start for a project without
// connection never opens it.
TEST_F(Schluesselbundfall, OnlyKeysTheListNamesAreLookedUp) {
  ASSERT_TRUE(internal::geheimnisSchreiben(dienst_, "/p", *eintragKompakt(eintrag("eins"))));
  auto b = bund();
  auto ungenannt = b.Lesen("/p");
  ASSERT_FALSE(ungenannt) << ungenannt->Zugang;
  EXPECT_TRUE(ungenannt.error().ist(kKeineVerbindung()));
  schreibe(liste(), "[\"/p\"]");
  EXPECT_EQ(b.Lesen("/p")->Zugang, "eins");
  // An unreadable list leaves the answer to the keychain.
  schreibe(liste(), "kaputt");
  EXPECT_EQ(b.Lesen("/p")->Zugang, "eins");
}

TEST_F(Schluesselbundfall, OpenedWhenNoConnectionsFileExists) {
  auto ablage = Oeffnen(ordner(), dienst_);
  EXPECT_TRUE(ablage->Lesen("/p").error().ist(kKeineVerbindung()));
  ASSERT_TRUE(ablage->Schreiben("/p", eintrag("eins")));
  EXPECT_EQ(ablage->Lesen("/p")->Zugang, "eins");
  EXPECT_EQ(lies(liste()), "[\n  \"/p\"\n]");
  EXPECT_EQ(ablage->Ort(), "");
  EXPECT_EQ(Oeffnen(ordner(), dienst_)->Lesen("/p")->Zugang, "eins");
  schreibe(ordner() + "/verbindungen.json", "");
  EXPECT_EQ(Oeffnen(ordner(), dienst_)->Ort(), ordner() + "/verbindungen.json");
}

// Runs in a session of its own: once locked, the collection cannot be unlocked without a prompt.
TEST_F(Schluesselbundfall, GesperrtALockedKeychainNeverReadsAsNoConnection) {
  auto b = std::make_shared<Schluesselbund>(liste(), dienst_);
  ASSERT_TRUE(b->Schreiben("/p", eintrag("eins")));
  ASSERT_TRUE(internal::standardSammlungSperren());

  auto start = std::chrono::steady_clock::now();
  auto e = b->Lesen("/p");
  ASSERT_FALSE(e);
  EXPECT_FALSE(e.error().ist(kKeineVerbindung()));
  EXPECT_TRUE(e.error().nachricht().starts_with("Schluesselbund lesen: ")) << e.error().nachricht();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // A key that was never stored is still missing.
  EXPECT_TRUE(b->Lesen("/nie-da").error().ist(kKeineVerbindung()));

  // Writing fails too, so the connector moves to the file.
  Verbinder v(std::make_shared<HostAblage>(b, kStandard, kStandard));
  EXPECT_EQ(v.Ort(), "");
  ASSERT_TRUE(v.speichern("/q", "q", eintrag("zwei")));
  EXPECT_EQ(v.Ort(), ordner() + "/verbindungen.json");
  EXPECT_EQ(v.Vorhanden("/q", "q"), "zwei");
}

}  // namespace
}  // namespace tavik::anmeldung
