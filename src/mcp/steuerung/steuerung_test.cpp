#include "mcp/steuerung/steuerung.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "basis/http_testserver.h"
#include "mcp/steuerung/einstellungen.h"
#include "mcp/steuerung/steuerung_testserver.h"

namespace tavik::mcp {
namespace {

using namespace std::chrono_literals;
using test::TestSteuerebene;

std::string schrittVon(std::string_view code) {
  auto katalog = Fehlerkatalog();
  EXPECT_TRUE(katalog.has_value());
  return std::string((*katalog)->schrittFuer(code));
}

// The head of one request exactly as it arrived. The test server decodes header values, and
// the escaping of the reason is what matters here.
std::string rohKopf(Dienst d) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), n), 0);
  EXPECT_EQ(listen(fd, 1), 0);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  std::string kopf;
  std::thread t([&] {
    int c = accept(fd, nullptr, nullptr);
    char puffer[4096];
    while (kopf.find("\r\n\r\n") == std::string::npos) {
      ssize_t r = read(c, puffer, sizeof puffer);
      if (r <= 0) break;
      kopf.append(puffer, static_cast<size_t>(r));
    }
    constexpr std::string_view kAntwort =
        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
    EXPECT_EQ(write(c, kAntwort.data(), kAntwort.size()), static_cast<ssize_t>(kAntwort.size()));
    close(c);
  });
  d.Basis = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  auto r = rufMitStatus(d, "GET", "/v1/apps");
  t.join();
  close(fd);
  EXPECT_TRUE(r.has_value()) << r.error().nachricht();
  return kopf;
}

// The head on the wire: the three headers of the call and the HTTP client's own, nothing else.
TEST(Steuerung, ReasonTravelsQueryEscapedAndNoOtherHeaderIsAdded) {
  Dienst d;
  d.Token = "k";
  d.Begruendung = "Größe ändern, weil 50% & mehr~ nötig";
  std::string kopf = rohKopf(d);
  // The client's own headers; what curl accepts depends on how it was built.
  for (std::string name : {"\r\nHost: ", "\r\nAccept-Encoding: "}) {
    const size_t stelle = kopf.find(name);
    ASSERT_NE(stelle, std::string::npos) << kopf;
    kopf.erase(stelle, kopf.find("\r\n", stelle + 2) - stelle);
  }
  EXPECT_EQ(kopf,
            "GET /v1/apps HTTP/1.1\r\n"
            "Authorization: Bearer k\r\n"
            "X-Tavik-Reason: Gr%C3%B6%C3%9Fe+%C3%A4ndern%2C+weil+50%25+%26+mehr~+n%C3%B6tig\r\n"
            "\r\n");
}

TEST(Steuerung, SendsKeyCallIdAndReasonAndNothingElseOfItsOwn) {
  TestSteuerebene srv;
  srv.antworte("GET", "/v1/apps/hallo", 200, R"({"slug":"hallo"})");
  srv.antworte("PUT", "/v1/apps/hallo/config", 201, "{}");

  Dienst lesen = srv.dienst();
  // A cancelled call still sends its request: only the client's time-out bounds it.
  auto [ktx, abbrechen] = basis::Kontext().mitAbbruch();
  abbrechen(std::nullopt);
  lesen.Kontext = ktx;
  auto a = rufMitStatus(lesen, "GET", "/v1/apps/hallo");
  ASSERT_TRUE(a.has_value()) << a.error().nachricht();
  EXPECT_EQ(a->status, 200);
  EXPECT_EQ(a->rumpf, R"({"slug":"hallo"})");

  Dienst schreiben = srv.dienst();
  schreiben.Aufruf = "";
  schreiben.Begruendung = "Größe ändern, weil 50% & mehr~ nötig";
  auto b = rufMitStatus(schreiben, "PUT", "/v1/apps/hallo/config",
                        basis::Json{{"entries", {{{"key", "A<B"}, {"kind", "env"}}}}});
  ASSERT_TRUE(b.has_value()) << b.error().nachricht();
  EXPECT_EQ(b->status, 201);

  auto gesehen = srv.gesehen();
  ASSERT_EQ(gesehen.size(), 2u);
  EXPECT_EQ(gesehen[0].kopfwert("Authorization"), "Bearer k-test");
  EXPECT_EQ(gesehen[0].kopfwert("X-Tavik-Call-Id"), "0123456789abcdef0123456789abcdef");
  EXPECT_FALSE(gesehen[0].hatKopf("X-Tavik-Reason"));
  EXPECT_FALSE(gesehen[0].hatKopf("Content-Type"));
  EXPECT_EQ(gesehen[0].rumpf, "");

  EXPECT_EQ(gesehen[1].kopfwert("Authorization"), "Bearer k-test");
  EXPECT_FALSE(gesehen[1].hatKopf("X-Tavik-Call-Id"));
  EXPECT_TRUE(gesehen[1].hatKopf("X-Tavik-Reason"));
  EXPECT_EQ(gesehen[1].kopfwert("Content-Type"), "application/json");
  EXPECT_EQ(gesehen[1].rumpf, R"({"entries":[{"key":"A\u003cB","kind":"env"}]})");
}

TEST(Steuerung, RefusalShowsMessageCodeCaseAndTheCatalogStep) {
  struct Fall {
    int status;
    std::string rumpf;
    std::string text;
    std::string code;
  };
  const std::string html = "<html><body>Bad Gateway</body></html>";
  const std::vector<Fall> faelle = {
      {404, R"({"code":"TVK_APP_NOT_FOUND","message":"Die App gibt es nicht."})",
       "Die App gibt es nicht. (TVK_APP_NOT_FOUND)\n→ " + schrittVon("TVK_APP_NOT_FOUND"),
       "TVK_APP_NOT_FOUND"},
      {500, R"({"code":"TVK_INTERNAL","message":"Kaputt.","case":"V-42"})",
       "Kaputt. (TVK_INTERNAL, Vorgang V-42)\n→ " + schrittVon("TVK_INTERNAL"), "TVK_INTERNAL"},
      // A state word shows as sent but gets the step of the code it stands for.
      {422, R"({"code":"build_failed","message":"Der Bau ging schief."})",
       "Der Bau ging schief. (build_failed)\n→ Die Fehlerzeilen des Builds stehen bei der "
       "Meldung, den Zusammenhang zeigt das ganze Build-Protokoll. Behebe die Stelle in deinem "
       "Projekt und roll neu aus.",
       "build_failed"},
      {409, R"({"code":"TVK_GIBT_ES_NICHT","message":"Neu."})", "Neu. (TVK_GIBT_ES_NICHT)",
       "TVK_GIBT_ES_NICHT"},
      {403, R"({"code":"TVK_CONNECTION_REQUIRED","message":"Nur verbunden."})",
       "Nur verbunden. (TVK_CONNECTION_REQUIRED)", "TVK_CONNECTION_REQUIRED"},
      {401, R"({"code":"tvk_unauthenticated","message":"Wer?"})", "Wer? (tvk_unauthenticated)",
       "tvk_unauthenticated"},
      {400, R"({"message":"Ohne Code."})", "Ohne Code. ()", ""},
      {400, R"({"message":"Code falsch getippt.","code":7})", "Code falsch getippt. ()", ""},
      {502, html, "Tavik antwortete mit 502", ""},
      {500, "", "Tavik antwortete mit 500", ""},
      {400, R"({"message":5,"code":"TVK_INVALID_BODY"})", "Tavik antwortete mit 400", ""},
      {400, R"(["TVK_INVALID_BODY"])", "Tavik antwortete mit 400", ""},
      {418, R"({"code":"TVK_INTERNAL","message":"abgeschnit)", "Tavik antwortete mit 418", ""},
  };
  for (const auto& f : faelle) {
    TestSteuerebene srv;
    srv.antworte("GET", "/v1/apps", f.status, f.rumpf, "text/html");
    auto a = rufMitStatus(srv.dienst(), "GET", "/v1/apps");
    ASSERT_FALSE(a.has_value()) << f.rumpf;
    EXPECT_EQ(a.error().nachricht(), f.text) << f.rumpf;
    const SteuerFehler* sf = a.error().als<SteuerFehler>();
    ASSERT_NE(sf, nullptr) << f.rumpf;
    EXPECT_EQ(sf->Status, f.status);
    EXPECT_EQ(sf->Code, f.code) << f.rumpf;
    EXPECT_EQ(sf->Rumpf, f.rumpf);
    EXPECT_EQ(sf->text, f.text);
    // With an access key a 401 or 403 is final: no second request.
    EXPECT_EQ(srv.gesehen().size(), 1u) << f.rumpf;
  }
}

TEST(Steuerung, FailuresBeforeAnAnswerAreNoRefusals) {
  TestSteuerebene srv;
  srv.schweige("GET", "/v1/apps");
  const std::string tot = [] {
    TestSteuerebene weg;
    return weg.basis();
  }();

  struct Fall {
    std::string name;
    std::string basis;
    std::string pfad;
    std::string anfang;
    std::optional<basis::HttpArt> art;
  };
  const std::vector<Fall> faelle = {
      {"refused", tot, "/v1/apps", "Tavik ist nicht erreichbar (" + tot + "): GET " + tot,
       basis::HttpArt::Abgelehnt},
      {"silent", srv.basis(), "/v1/apps",
       "Tavik ist nicht erreichbar (" + srv.basis() + "): ", basis::HttpArt::Zeitlimit},
      {"password in address", "http://ich:geheim@127.0.0.1:" + tot.substr(17), "/v1/apps",
       "Tavik ist nicht erreichbar (http://127.0.0.1:", basis::HttpArt::Abgelehnt},
      {"no address", "api.tavik.example", "/v1/apps", "ungültige Adresse", std::nullopt},
  };
  for (const auto& f : faelle) {
    Dienst d = srv.dienst();
    d.Basis = f.basis;
    d.Klient = std::make_shared<basis::Klient>(
        basis::KlientEinstellungen{.zeitlimit = 300ms, .maxAntwort = 1024});
    auto a = rufMitStatus(d, "GET", f.pfad);
    ASSERT_FALSE(a.has_value()) << f.name;
    const std::string& text = a.error().nachricht();
    EXPECT_TRUE(text.starts_with(f.anfang)) << f.name << ": " << text;
    EXPECT_EQ(text.find("geheim"), std::string::npos) << f.name << ": " << text;
    EXPECT_EQ(a.error().als<SteuerFehler>(), nullptr) << f.name;
    const auto* hf = a.error().als<basis::HttpFehler>();
    if (f.art) {
      ASSERT_NE(hf, nullptr) << f.name;
      EXPECT_EQ(hf->art, *f.art) << f.name << ": " << text;
    }
  }
}

TEST(Steuerung, AKeyWithALineBreakIsRefusedBeforeAnyRequest) {
  TestSteuerebene srv;
  for (std::string key : {"geheim\n", "\r\ngeheim", "geheim\r\nX-Evil: 1"}) {
    Dienst d = srv.dienst();
    d.Token = key;
    auto a = rufMitStatus(d, "GET", "/v1/apps");
    ASSERT_FALSE(a.has_value());
    EXPECT_TRUE(a.error().ist(kSchluesselMitUmbruch()));
    EXPECT_EQ(a.error().nachricht(),
              "TAVIK_TOKEN enthält einen Zeilenumbruch -- so lässt sich der Schlüssel nicht "
              "senden. Setz TAVIK_TOKEN auf den Schlüssel allein, ohne Zeilenumbruch davor, darin "
              "oder danach, und starte deinen Agenten neu.");
  }
  EXPECT_TRUE(srv.gesehen().empty());
}

TEST(Steuerung, ASuccessWhoseBodyDoesNotArriveWholeSaysWhy) {
  TestSteuerebene srv;
  srv.antworte("GET", "/v1/gross", 200, std::string(4096, 'x'));
  constexpr std::string_view kKopf = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
  // The head at once, then a body that stops after a few bytes or trickles on past the time-out.
  basis::test::Rohserver abgerissen(std::string(kKopf) + "[{\"slug\"");
  basis::test::Rohserver tropfend(std::string(kKopf) + std::string(100000, ' '), 2ms);
  struct Fall {
    std::string basis, pfad, text;
    basis::HttpArt art;
  } faelle[] = {
      {srv.basis(), "/v1/gross",
       "die Antwort von Tavik (Status 200) ist größer als 1,0 KiB und wurde nicht gelesen",
       basis::HttpArt::ZuGross},
      {tropfend.basis(), "/v1/apps",
       "die Antwort von Tavik (Status 200) kam nicht innerhalb von 400 ms vollständig an",
       basis::HttpArt::Zeitlimit},
      {abgerissen.basis(), "/v1/apps",
       "die Antwort von Tavik (Status 200) brach ab, bevor sie vollständig war",
       basis::HttpArt::Abgerissen},
  };
  for (const auto& f : faelle) {
    Dienst d = srv.dienst();
    d.Basis = f.basis;
    d.Klient = std::make_shared<basis::Klient>(
        basis::KlientEinstellungen{.zeitlimit = 400ms, .maxAntwort = 1024});
    auto a = rufMitStatus(d, "GET", f.pfad);
    ASSERT_FALSE(a.has_value()) << f.text;
    EXPECT_EQ(a.error().nachricht(), f.text);
    EXPECT_EQ(a.error().als<SteuerFehler>(), nullptr) << f.text;
    ASSERT_NE(a.error().als<basis::HttpFehler>(), nullptr) << f.text;
    EXPECT_EQ(a.error().als<basis::HttpFehler>()->art, f.art) << f.text;
  }
}

TEST(Steuerung, ARefusalThatBreaksOffKeepsWhatArrived) {
  TestSteuerebene srv;
  srv.antworte("GET", "/v1/kaputt", 502, "<html>" + std::string(4096, ' ') + "</html>",
               "text/html");
  Dienst d = srv.dienst();
  d.Klient = std::make_shared<basis::Klient>(basis::KlientEinstellungen{.maxAntwort = 1024});

  auto kaputt = rufMitStatus(d, "GET", "/v1/kaputt");
  ASSERT_FALSE(kaputt.has_value());
  EXPECT_EQ(kaputt.error().nachricht(), "Tavik antwortete mit 502");
  ASSERT_NE(kaputt.error().als<SteuerFehler>(), nullptr);
  const std::string& teil = kaputt.error().als<SteuerFehler>()->Rumpf;
  EXPECT_LE(teil.size(), 1024u);
  EXPECT_TRUE(("<html>" + std::string(4096, ' ')).starts_with(teil));
}

TEST(Steuerung, BaseAddressIsUsedAsConfigured) {
  TestSteuerebene srv;
  srv.antworte("GET", "//v1/apps", 200, "{}");
  Dienst d = srv.dienst();
  d.Basis = srv.basis() + "/";
  ASSERT_TRUE(rufMitStatus(d, "GET", "/v1/apps").has_value());
  ASSERT_EQ(srv.gesehen().size(), 1u);
  EXPECT_EQ(srv.gesehen()[0].ziel, "//v1/apps");

  d.Basis = "";
  EXPECT_EQ(steuerBasis(d), einstellungen::kStandardApi);
}

TEST(Steuerung, WithoutKeyOrConnectorNothingIsSent) {
  TestSteuerebene srv;
  Dienst d = srv.dienst();
  d.Token = "";
  auto a = rufMitStatus(d, "GET", "/v1/apps");
  ASSERT_FALSE(a.has_value());
  EXPECT_TRUE(a.error().ist(kOhneSchluessel()));
  EXPECT_EQ(a.error().nachricht(),
            "kein TAVIK_TOKEN gesetzt -- ohne Schlüssel kann Tavik nicht wissen, wer du bist. Den "
            "Schlüssel gibt es im Portal unter «MCP & Schlüssel» (" +
                std::string(einstellungen::kSchluesselseite) + ")");
  EXPECT_TRUE(srv.gesehen().empty());
}

TEST(Steuerung, AbbruchReportsTheCauseOnlyForTheContextsOwnError) {
  Dienst d;
  EXPECT_FALSE(abbruch(d, basis::kAbgebrochen()).has_value());

  auto [ktx, abbrechen] = basis::Kontext().mitAbbruch();
  d.Kontext = ktx;
  EXPECT_FALSE(abbruch(d, basis::kAbgebrochen()).has_value()) << "not ended yet";
  const basis::Error grund("der Client hat den Aufruf abgebrochen");
  abbrechen(grund);
  auto ursache = abbruch(d, *ktx.fehler());
  ASSERT_TRUE(ursache.has_value());
  EXPECT_TRUE(ursache->ist(grund));
  EXPECT_FALSE(abbruch(d, basis::Error::mitPrefix("Anmeldung", *ktx.fehler())).has_value());
  EXPECT_FALSE(abbruch(d, basis::Error("context canceled")).has_value());
}

}  // namespace
}  // namespace tavik::mcp
