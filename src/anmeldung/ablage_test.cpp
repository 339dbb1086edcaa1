#include "anmeldung/ablage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "anmeldung/datei.h"
#include "anmeldung/schluesselbund.h"
#include "anmeldung/testhilfe.h"

namespace tavik::anmeldung {
namespace {

constexpr std::string_view kStandard = "https://api.tavik.example";

TEST(BasisNormalisieren, CanonicalSchemeHostAndPortOnly) {
  struct Fall {
    std::string ein, aus;
  } faelle[] = {
      {"", "https://api.tavik.example"},
      {" \t\n", "https://api.tavik.example"},
      {"HTTPS://API.Example.COM:443/v1/x?q=1#f", "https://api.example.com"},
      {" https://host.example/ ", "https://host.example"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"http://Host:80", "http://host"},
      {"https://host:80", "https://host:80"},
      {"http://host:443", "http://host:443"},
      {"https://host:", "https://host"},
      {"https://user:geheim@host.example/", "https://host.example"},
      {"http://[::1]:8080", "http://[::1]:8080"},
      {"https://[FE80::1]:443/", "https://[fe80::1]"},
      {"https://H%C3%96ST.example", "https://h\u00F6st.example"},
      {"api.tavik.example", "ungueltig:api.tavik.example"},
      {"localhost:8080", "ungueltig:localhost:8080"},
      {" kaputt ", "ungueltig: kaputt "},
      {"https://", "ungueltig:https://"},
      {"https://:443", "ungueltig:https://:443"},
      {"http://host:port", "ungueltig:http://host:port"},
      {"http://ho st", "ungueltig:http://ho st"},
      {"http://host/%zz", "ungueltig:http://host/%zz"},
      {"http://a\x01"
       "b",
       "ungueltig:http://a\x01"
       "b"},
      {"foo#bar", "ungueltig:foo#bar"},
      {"//host.example", "://host.example"},
  };
  for (const auto& f : faelle) EXPECT_EQ(BasisNormalisieren(f.ein, kStandard), f.aus) << f.ein;
}

class Ablagen : public test::Umgebung {
 protected:
  std::string datei() const { return konfig_ + "/tavik/verbindungen.json"; }
  std::shared_ptr<const Ablage> innen() const { return std::make_shared<DateiAblage>(datei()); }
  HostAblage fuer(const std::string& host) const {
    return HostAblage(innen(), host, std::string(kStandard));
  }
  static Eintrag eintrag(std::string zugang, std::string host = "") {
    Eintrag e;
    e.Zugang = std::move(zugang);
    e.Host = std::move(host);
    return e;
  }
};

TEST_F(Ablagen, EachHostSeesOnlyItsOwnConnections) {
  auto standard = fuer(std::string(kStandard));
  auto lokal = fuer("http://127.0.0.1:8080");
  auto kaputt = fuer("ungueltig:foo#bar");
  ASSERT_TRUE(standard.Schreiben("/p", eintrag("s")));
  ASSERT_TRUE(lokal.Schreiben("/p", eintrag("l")));
  ASSERT_TRUE(kaputt.Schreiben("/p", eintrag("k")));
  // Older files carry no `api`: such entries belong to the default host.
  ASSERT_TRUE(innen()->Schreiben("ohne-projekt", eintrag("alt")));
  // An unprefixed key written for another host is not the default host's.
  ASSERT_TRUE(innen()->Schreiben("/fremd", eintrag("f", "https://anders.example")));

  EXPECT_EQ(*innen()->Schluessel(),
            (std::vector<std::string>{"/fremd", "/p", "http://127.0.0.1:8080#/p", "ohne-projekt",
                                      "ungueltig:foo#bar#/p"}));
  EXPECT_EQ(*standard.Schluessel(), (std::vector<std::string>{"/p", "ohne-projekt"}));
  EXPECT_EQ(*lokal.Schluessel(), (std::vector<std::string>{"/p"}));
  EXPECT_EQ(*kaputt.Schluessel(), (std::vector<std::string>{"/p"}));
  EXPECT_EQ(standard.Lesen("/p")->Zugang, "s");
  EXPECT_EQ(standard.Lesen("/p")->Host, kStandard);
  EXPECT_EQ(standard.Lesen("ohne-projekt")->Zugang, "alt");
  EXPECT_EQ(lokal.Lesen("/p")->Zugang, "l");
  EXPECT_EQ(lokal.Lesen("/p")->Host, "http://127.0.0.1:8080");
  EXPECT_EQ(kaputt.Lesen("/p")->Zugang, "k");
  EXPECT_TRUE(standard.Lesen("/fremd").error().ist(kKeineVerbindung()));
  EXPECT_TRUE(lokal.Lesen("ohne-projekt").error().ist(kKeineVerbindung()));

  // A change sees another host's entry under the same key as none and never removes it; what
  // it stores carries its own host.
  std::vector<std::optional<std::string>> gesehen;
  auto loeschen = [&](std::optional<Eintrag>& e) {
    gesehen.push_back(e ? std::optional(e->Zugang) : std::nullopt);
    return Aenderung::Loeschen;
  };
  EXPECT_EQ(*standard.Aendern("/fremd", loeschen), Aenderung::Lassen);
  EXPECT_EQ(innen()->Lesen("/fremd")->Zugang, "f");
  EXPECT_EQ(*standard.Aendern("/fremd",
                              [](std::optional<Eintrag>& e) {
                                e = eintrag("s2");
                                return Aenderung::Schreiben;
                              }),
            Aenderung::Schreiben);
  EXPECT_EQ(standard.Lesen("/fremd")->Host, kStandard);
  EXPECT_EQ(*lokal.Aendern("/p", loeschen), Aenderung::Loeschen);
  EXPECT_EQ(gesehen, (std::vector<std::optional<std::string>>{std::nullopt, "l"}));

  EXPECT_TRUE(lokal.Lesen("/p").error().ist(kKeineVerbindung()));
  EXPECT_EQ(standard.Lesen("/p")->Zugang, "s");
  EXPECT_EQ(lokal.Ort(), datei());
  EXPECT_EQ(lokal.Ausweichen(), nullptr);
}

TEST_F(Ablagen, KeychainFallbackIsTheFileBesideTheKeyListSeenThroughTheSameHost) {
  auto bund = std::make_shared<Schluesselbund>(konfig_ + "/tavik/projekte.json", "test");
  HostAblage lokal(bund, "http://127.0.0.1:8080", std::string(kStandard));
  EXPECT_EQ(lokal.Ort(), "");
  auto ausweich = lokal.Ausweichen();
  ASSERT_NE(ausweich, nullptr);
  EXPECT_EQ(ausweich->Ort(), datei());
  ASSERT_TRUE(ausweich->Schreiben("/p", eintrag("x")));
  EXPECT_EQ(*innen()->Schluessel(), (std::vector<std::string>{"http://127.0.0.1:8080#/p"}));
}

TEST_F(Ablagen, KeyListIsReadLikeTheConnectionsFile) {
  std::string liste = konfig_ + "/tavik/projekte.json";
  Schluesselbund bund(liste, "test");
  struct Fall {
    std::string inhalt;
    std::vector<std::string> schluessel;
    bool kaputt;
  } faelle[] = {
      {"", {}, false},
      {"null", {}, false},
      {"[]", {}, false},
      {"[\"/b\", \"/a\", \"ohne-projekt\"]", {"/a", "/b", "ohne-projekt"}, false},
      {"{}", {}, true},
      {"[\"/a\", 1]", {}, true},
      {"[\"/a\"", {}, true},
      {std::string(100000, '['), {}, true},
      {"[\"\xff\"]", {}, true},
  };
  for (const auto& f : faelle) {
    schreibe(liste, f.inhalt);
    auto s = bund.Schluessel();
    if (f.kaputt) {
      ASSERT_FALSE(s) << f.inhalt.substr(0, 20);
      EXPECT_EQ(s.error().nachricht(), beschaedigt(liste).nachricht());
    } else {
      ASSERT_TRUE(s) << f.inhalt;
      EXPECT_EQ(*s, f.schluessel);
    }
  }
  std::filesystem::remove(liste);
  ASSERT_EQ(::mkfifo(liste.c_str(), 0600), 0);
  EXPECT_EQ(bund.Schluessel().error().nachricht(), liste + " lesen: keine gewöhnliche Datei");
}

TEST_F(Ablagen, ConfigurationFolderComesFromXdgOrHome) {
  EXPECT_EQ(*KonfigVerzeichnis(), konfig_ + "/tavik");
  ::setenv("XDG_CONFIG_HOME", "relativ/konfig", 1);
  EXPECT_EQ(*KonfigVerzeichnis(), heim_ + "/.config/tavik");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(*KonfigVerzeichnis(), heim_ + "/.config/tavik");
  ::unsetenv("HOME");
  auto ohne = KonfigVerzeichnis();
  ASSERT_FALSE(ohne);
  EXPECT_EQ(ohne.error().nachricht(),
            "Konfigurationsverzeichnis: weder $XDG_CONFIG_HOME noch $HOME ist gesetzt");
}

// The variables by which the D-Bus library finds a session bus, removed for the life of this
// object and restored after it, so that no test reaches the developer's bus.
class OhneSitzungsbus {
 public:
  OhneSitzungsbus() {
    for (const char* n : kNamen) {
      if (const char* w = std::getenv(n)) alt_.emplace_back(n, w);
      ::unsetenv(n);
    }
  }
  ~OhneSitzungsbus() {
    for (const char* n : kNamen) ::unsetenv(n);
    for (const auto& [n, w] : alt_) ::setenv(n, w.c_str(), 1);
  }
  OhneSitzungsbus(const OhneSitzungsbus&) = delete;
  OhneSitzungsbus& operator=(const OhneSitzungsbus&) = delete;

  static constexpr const char* kNamen[] = {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "XDG_RUNTIME_DIR",
                                           "XDG_CACHE_HOME"};

 private:
  std::vector<std::pair<const char*, std::string>> alt_;
};

TEST_F(Ablagen, WithoutSecretServiceTheFileIsOpened) {
  if (test::privaterSchluesselbund()) GTEST_SKIP() << "a Secret Service answers here";
  std::string ordner = konfig_ + "/tavik";
  // A bus that leads nowhere is asked on first need; without any bus nothing is asked at all.
  for (bool bus : {true, false}) {
    std::optional<OhneSitzungsbus> ohne;
    if (!bus) ohne.emplace();
    EXPECT_EQ(Oeffnen(ordner, "test")->Ort(), datei()) << bus;
  }
  // Whatever stands in the file's place decides for the file store.
  schreibe(datei(), "kaputt");
  EXPECT_EQ(Oeffnen(ordner, "test")->Ort(), datei());
}

// The D-Bus library finds the session bus by its address, by the socket "bus" in the runtime
// folder (the cache folder without XDG_RUNTIME_DIR), or starts one on an X display; only where
// none of them is there may the keychain be given up without asking.
TEST_F(Ablagen, ASessionBusIsConceivableWhereverTheBusLibraryWouldLook) {
  const std::string lauf = wurzel_ + "/lauf", cache = wurzel_ + "/cache";
  struct Fall {
    std::vector<std::pair<const char*, std::string>> umgebung;
    std::string socket;  // a file named "bus" here
    bool denkbar;
  } faelle[] = {
      {{}, "", false},
      {{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nirgends"}}, "", true},
      {{{"DBUS_SESSION_BUS_ADDRESS", ""}}, "", false},
      {{{"DISPLAY", ":0"}}, "", true},
      {{{"XDG_RUNTIME_DIR", lauf}}, lauf, true},
      {{{"XDG_RUNTIME_DIR", lauf}}, heim_ + "/.cache", false},
      {{}, heim_ + "/.cache", true},
      {{{"XDG_CACHE_HOME", cache}}, cache, true},
      {{{"XDG_CACHE_HOME", cache}}, heim_ + "/.cache", false},
  };
  for (const auto& f : faelle) {
    OhneSitzungsbus ohne;
    for (const auto& [n, w] : f.umgebung) ::setenv(n, w.c_str(), 1);
    std::filesystem::remove_all(lauf);
    std::filesystem::remove_all(cache);
    std::filesystem::remove_all(heim_ + "/.cache");
    if (!f.socket.empty()) schreibe(f.socket + "/bus", "");
    std::string fall = f.socket;
    for (const auto& [n, w] : f.umgebung) fall += std::string(" ") + n + "=" + w;
    EXPECT_EQ(schluesselbundDenkbar(), f.denkbar) << fall;
  }
}

// Until the keychain is asked, answers come from the key list, as long as no connections file
// could make the file store answer otherwise.
TEST_F(Ablagen, BeforeTheKeychainIsAskedTheKeyListAnswers) {
  if (test::privaterSchluesselbund()) GTEST_SKIP() << "a Secret Service answers here";
  const std::string ordner = konfig_ + "/tavik";
  SchluesselbundOderDatei ablage(ordner, "test");
  EXPECT_TRUE(ablage.Lesen("/p").error().ist(kKeineVerbindung()));
  EXPECT_EQ(*ablage.Schluessel(), std::vector<std::string>{});
  schreibe(ordner + "/projekte.json", "[\"/anderes\"]");
  EXPECT_TRUE(ablage.Lesen("/p").error().ist(kKeineVerbindung()));

  // Another process fell back to the file since this one started: without a Secret Service the
  // file store is the choice, and it reads that file.
  ASSERT_TRUE(DateiAblage(datei()).Schreiben("/p", eintrag("aus-der-datei")));
  auto e = ablage.Lesen("/p");
  ASSERT_TRUE(e) << e.error().nachricht();
  EXPECT_EQ(e->Zugang, "aus-der-datei");
  EXPECT_EQ(*ablage.Schluessel(), std::vector<std::string>{"/p"});
  EXPECT_EQ(ablage.Ort(), datei());
  EXPECT_EQ(ablage.Ausweichen(), nullptr);
}

}  // namespace
}  // namespace tavik::anmeldung
