#include "anmeldung/verbinder.h"

#include <gtest/gtest.h>

#include "anmeldung/datei.h"
#include "anmeldung/schluesselbund.h"
#include "anmeldung/testhilfe.h"

namespace tavik::anmeldung {
namespace {

using namespace std::chrono;

const system_clock::time_point kJetzt = sys_days{year{2030} / 6 / 1} + hours(12);

class Verbinderfall : public test::Umgebung {
 protected:
  std::string datei() const { return konfig_ + "/tavik/verbindungen.json"; }
  std::shared_ptr<Verbinder> verbinder(std::shared_ptr<const Ablage> a = nullptr) {
    if (!a) a = std::make_shared<DateiAblage>(datei());
    auto v = std::make_shared<Verbinder>(std::move(a), Anmeldung{.Basis = "https://x.example"});
    v->Jetzt = [] { return kJetzt; };
    return v;
  }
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
  } faelle[] = {{"t", seconds(40), true},  {"t", seconds(20), false},
                {"t", seconds(30), false}, {"t", seconds(30) + nanoseconds(1), true},
                {"", hours(1), false},     {"t", -hours(1), false}};
  for (const auto& f : faelle) {
    EXPECT_EQ(v->gueltig(eintrag(f.zugang, f.gilt)), f.gueltig)
        << duration_cast<nanoseconds>(f.gilt).count();
  }
  Eintrag nullzeit;
  nullzeit.Zugang = "t";
  EXPECT_FALSE(v->gueltig(nullzeit));
}

TEST_F(Verbinderfall, VorhandenHandsOutOnlyAValidTokenAndUngueltigExpiresIt) {
  auto v = verbinder();
  ASSERT_TRUE(v->speichern("/p", "p", eintrag("gut", minutes(5))));
  ASSERT_TRUE(v->speichern("/q", "q", eintrag("bald", seconds(20))));
  EXPECT_EQ(v->Vorhanden("/p", "p"), "gut");
  EXPECT_EQ(v->Vorhanden("/q", "q"), std::nullopt);
  EXPECT_EQ(v->Vorhanden("/r", "r"), std::nullopt);

  v->Ungueltig("/p", "p");
  EXPECT_EQ(v->Vorhanden("/p", "p"), std::nullopt);
  auto e = v->ablage()->Lesen("/p");
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->ZugangBis.istNull());
  EXPECT_EQ(e->Zugang, "gut");
  EXPECT_EQ(e->Erneuerung, "r");
  v->Ungueltig("/r", "r");
  EXPECT_TRUE(v->ablage()->Lesen("/r").error().ist(kKeineVerbindung()));

  schreibe(datei(), "kaputt");
  EXPECT_EQ(v->Vorhanden("/p", "p"), std::nullopt);
}

TEST_F(Verbinderfall, TheSingleConnectionOfACallWithoutProject) {
  auto v = verbinder();
  auto keine = v->EinzigeVerbindung();
  ASSERT_TRUE(keine);
  EXPECT_EQ(*keine, std::nullopt);

  ASSERT_TRUE(v->speichern("/heim/eins", "eins", eintrag("1", hours(1))));
  auto eine = v->EinzigeVerbindung();
  ASSERT_TRUE(eine && *eine);
  EXPECT_EQ((*eine)->Schluessel, "/heim/eins");
  EXPECT_EQ((*eine)->Name, "eins");

  ASSERT_TRUE(v->speichern("/heim/zwei", "zwei", eintrag("2", hours(1))));
  auto zwei = v->EinzigeVerbindung();
  ASSERT_FALSE(zwei);
  EXPECT_TRUE(zwei.error().ist(kMehrereVerbindungen()));
  EXPECT_EQ(zwei.error().nachricht(), "es gibt mehrere Verbindungen");

  ASSERT_TRUE(v->speichern("ohne-projekt", "ohne Projekt", eintrag("0", hours(1))));
  auto ohne = v->EinzigeVerbindung();
  ASSERT_TRUE(ohne && *ohne);
  EXPECT_EQ((*ohne)->Schluessel, "ohne-projekt");
  EXPECT_EQ((*ohne)->Name, "ohne Projekt");

  schreibe(datei(), "[]");
  auto kaputt = v->EinzigeVerbindung();
  ASSERT_FALSE(kaputt);
  EXPECT_EQ(kaputt.error().nachricht(), beschaedigt(datei()).nachricht());
}

TEST_F(Verbinderfall, ListsConnectionsWithWhoAndWhereInTheStoresOrder) {
  auto v = verbinder();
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
  EXPECT_FALSE(v->Verbunden("/heim/c", "c"));
  schreibe(datei(), "kaputt");
  auto kaputt = v->Verbunden("/heim/b", "b");
  ASSERT_TRUE(kaputt && kaputt->Fehler);
  EXPECT_EQ(kaputt->Fehler->nachricht(), beschaedigt(datei()).nachricht());
  EXPECT_FALSE(v->Verbindungen());
}

TEST_F(Verbinderfall, AFailedKeychainWriteMovesThisAndLaterWritesToTheFile) {
  if (test::privaterSchluesselbund()) GTEST_SKIP() << "a Secret Service answers here";
  // No Secret Service answers: every keychain write fails.
  auto bund = std::make_shared<Schluesselbund>(konfig_ + "/tavik/projekte.json", "test");
  auto v = verbinder(
      std::make_shared<HostAblage>(bund, "https://api.tavik.example", "https://api.tavik.example"));
  EXPECT_EQ(v->Ort(), "");
  ASSERT_TRUE(v->speichern("/p", "p", eintrag("eins", hours(1))));
  EXPECT_EQ(v->Ort(), datei());
  ASSERT_TRUE(v->speichern("/q", "q", eintrag("zwei", hours(1))));
  EXPECT_EQ(*DateiAblage(datei()).Schluessel(), (std::vector<std::string>{"/p", "/q"}));
  EXPECT_EQ(v->Vorhanden("/q", "q"), "zwei");

  // Without a fallback the store's own error comes back.
  auto ohne = verbinder(std::make_shared<DateiAblage>(wurzel_ + "/kein/ordner/v.json"));
  schreibe(wurzel_ + "/kein", "x");
  auto fehler = ohne->speichern("/p", "p", eintrag("x", hours(1)));
  ASSERT_FALSE(fehler);
  EXPECT_EQ(fehler.error().nachricht(), wurzel_ + "/kein anlegen: not a directory");
}

}  // namespace
}  // namespace tavik::anmeldung
