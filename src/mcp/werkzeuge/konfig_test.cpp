/*
 * Runs konfig against a TestSteuerebene, which answers each method and path with a canned status
 * and body and records every request it sees. Most tests check both the returned text and the
 * exact sequence of requests, so a refusal is proven to happen before anything is sent. Covered
 * are listing, setting with and without creating the app, removing, the order of local refusals
 * relative to the creation request, and the app taken from a project file. Broken answers and
 * redirects run against a raw server and plain httplib servers instead.
 */
#include "mcp/werkzeuge/konfig.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "basis/http_testserver.h"
#include "mcp/steuerung/steuerung_testserver.h"

namespace tavik::mcp {
namespace {

using test::TestSteuerebene;

// A distinctive value, so a plain find proves it appears in no answer and no error message.
constexpr const char* kGeheim = "s3cr3t-W3rt";

// Copies the server's Dienst and sets the justification, which every request then carries as the
// X-Tavik-Reason header.
basis::Result<std::string> rufen(const TestSteuerebene& srv, const std::string& argumente,
                                 const std::string& begruendung = "") {
  Dienst d = srv.dienst();
  d.Begruendung = begruendung;
  return konfig(d, *basis::RohJSON::aus(argumente));
}

// "METHOD target" for each request, in the order the server saw them.
std::vector<std::string> anfragen(const TestSteuerebene& srv) {
  std::vector<std::string> l;
  for (const auto& g : srv.gesehen()) l.push_back(g.methode + " " + g.ziel);
  return l;
}

// The answer carries a value for ZETA and an unknown kind "file": the text must be sorted, omit
// the value and pass the kind through unchanged.
TEST(Konfig, ListsNamesAndKindsSortedAndNeverValues) {
  TestSteuerebene srv;
  srv.antworte("GET", "/v1/apps/shop/config", 200, R"({"entries":[
      {"key":"ZETA","kind":"env","value":"sollte nie kommen"},
      {"key":"DATABASE_URL","kind":"secret","origin":"platform"},
      {"key":"API_KEY","kind":"secret"},
      {"key":"MODE","kind":"file"}]})");
  // `name` and `art` without `wert` only list.
  auto text = rufen(srv, R"({"app":"shop","name":"ZETA","art":"env"})");
  ASSERT_TRUE(text.has_value()) << text.error().nachricht();
  EXPECT_EQ(*text,
            "Die Konfiguration von shop:\n"
            "  API_KEY (Geheimnis)\n"
            "  DATABASE_URL (Geheimnis) — von der Plattform verwaltet, nicht änderbar\n"
            "  MODE (file)\n"
            "  ZETA (Wert)\n"
            "\n"
            "Werte zeigt Tavik nie — nur Namen und Art.");
  EXPECT_EQ(anfragen(srv), std::vector<std::string>{"GET /v1/apps/shop/config"});

  // Four bodies that must all read as "no configuration": an empty list, no `entries` field, a
  // body that is not JSON, and an entry whose key is a number.
  for (std::string rumpf : {R"({"entries":[]})", "{}", "<html>", R"({"entries":[{"key":1}]})"}) {
    TestSteuerebene leer;
    leer.antworte("GET", "/v1/apps/shop/config", 200, rumpf);
    text = rufen(leer, R"({"app":"shop"})");
    ASSERT_TRUE(text.has_value()) << rumpf;
    EXPECT_EQ(*text,
              "Diese App hat keine Konfiguration.\n\nSetz einen Wert mit `tavik_config` und "
              "`name`, `wert` und `art`.")
        << rumpf;
  }
}

// Creating the app and setting a secret in one call, as needed before a first start.
TEST(Konfig, SetsOneEntryWithTheReasonAndShowsOnlyItsName) {
  TestSteuerebene srv;
  srv.antworte("POST", "/v1/apps", 201, R"({"slug":"db"})");
  srv.antworte("PUT", "/v1/apps/db/config", 200,
               R"({"entries":[{"key":"POSTGRES_PASSWORD","kind":"secret"},
                              {"key":"PGDATA","kind":"env","origin":"platform"}]})");
  auto text = rufen(srv,
                    std::string(R"({"app":"db","name":"POSTGRES_PASSWORD","art":"secret",)") +
                        R"("anlegen":true,"wert":")" + kGeheim + "\"}",
                    "Passwort vor dem ersten Start");
  ASSERT_TRUE(text.has_value()) << text.error().nachricht();
  EXPECT_EQ(*text,
            "Die App \"db\" wurde angelegt — sie zählt ab jetzt gegen dein Paket "
            "(`tavik_resources` zeigt den Stand).\n\n"
            "POSTGRES_PASSWORD ist gesetzt (Geheimnis).\n\n"
            "Die Prozesse deiner App starten neu: die Umgebung wird beim Start gelesen.\n"
            "\nDer Wert steht in keiner Antwort und in keinem Protokoll — Tavik gibt ihn nie "
            "wieder heraus.\n"
            "\nDie App hat jetzt:\n"
            "  PGDATA (Wert) — von der Plattform verwaltet, nicht änderbar\n"
            "  POSTGRES_PASSWORD (Geheimnis)\n");
  // Checks the secret value directly, beyond the exact text compared above.
  EXPECT_EQ(text->find(kGeheim), std::string::npos);

  auto g = srv.gesehen();
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0].methode + " " + g[0].ziel, "POST /v1/apps");
  // The creation request asks to adopt an app that already exists.
  EXPECT_EQ(g[0].rumpf, R"({"adopt":true,"slug":"db"})");
  EXPECT_EQ(g[1].methode + " " + g[1].ziel, "PUT /v1/apps/db/config");
  EXPECT_EQ(g[1].rumpf, std::string(R"({"entries":[{"key":"POSTGRES_PASSWORD","kind":"secret",)") +
                            R"("value":")" + kGeheim + "\"}]}");
  // Both requests, the creation included, carry the justification, form-encoded with "+" for
  // spaces.
  for (const auto& a : g) {
    EXPECT_EQ(a.kopfwert("X-Tavik-Reason"), "Passwort+vor+dem+ersten+Start");
  }
}

// A 200 to the creation drops the "angelegt" paragraph, and a PUT answer that is not JSON drops
// the closing list; the set itself still succeeds.
TEST(Konfig, ExistingAppAndUnreadableSetAnswerLeaveTheirParagraphsOut) {
  TestSteuerebene srv;
  srv.antworte("POST", "/v1/apps", 200, "{}");
  srv.antworte("PUT", "/v1/apps/shop/config", 200, "kein json");
  auto text =
      rufen(srv, R"({"app":"shop","name":"MODE","art":"env","wert":"prod","anlegen":true})");
  ASSERT_TRUE(text.has_value()) << text.error().nachricht();
  EXPECT_EQ(*text,
            "MODE ist gesetzt (Wert).\n\n"
            "Die Prozesse deiner App starten neu: die Umgebung wird beim Start gelesen.\n"
            "\nDer Wert steht in keiner Antwort und in keinem Protokoll — Tavik gibt ihn nie "
            "wieder heraus.\n");
}

// `wert`, `art` and `anlegen` are given too, but only the DELETE goes out, with the name escaped
// as one segment.
TEST(Konfig, RemovesTheNamedEntryAndIgnoresAValue) {
  TestSteuerebene srv;
  srv.antworte("DELETE", "/v1/apps/shop/config/A%2FB%3F", 204, "");
  auto text = rufen(srv, R"({"app":"shop","name":"A/B?","wert":"x","art":"env","entfernen":true,
                            "anlegen":true})");
  ASSERT_TRUE(text.has_value()) << text.error().nachricht();
  EXPECT_EQ(*text,
            "A/B? ist entfernt.\n\nDie Prozesse deiner App starten neu: die Umgebung wird beim "
            "Start gelesen.");
  EXPECT_EQ(anfragen(srv), std::vector<std::string>{"DELETE /v1/apps/shop/config/A%2FB%3F"});
}

TEST(Konfig, LocalRefusalsComeBeforeAnyRequestButAfterTheCreation) {
  const std::string ohneArt =
      "es fehlt die `art`: `env` für einen gewöhnlichen Wert, `secret` für ein Geheimnis. Eine "
      "Vorgabe gibt es hier absichtlich nicht — ein Geheimnis, das versehentlich als `env` "
      "landet, liegt im Klartext";
  struct Fall {
    std::string argumente;
    std::string fehler;
    std::vector<std::string> anfragen;
  };
  // The second case shows the creation request is sent before the missing `art` is refused; the
  // case without `anlegen` sends nothing at all.
  const std::vector<Fall> faelle = {
      {R"({"app":"shop","name":"A","wert":"geheim"})", ohneArt, {}},
      {R"({"app":"shop","name":"A","wert":"geheim","anlegen":true})", ohneArt, {"POST /v1/apps"}},
      {R"({"app":"shop","wert":"geheim","art":"secret"})",
       "zum Setzen fehlt der `name` des Eintrags",
       {}},
      {R"({"app":"shop","entfernen":true})", "zum Entfernen fehlt der `name` des Eintrags", {}},
      {R"({"app":"shop","wert":7})",
       "die Argumente sind kein gültiges JSON: json: cannot unmarshal number into field "
       "konfigArgumente.wert of type string",
       {}},
      {"[1]",
       "die Argumente sind kein gültiges JSON: json: cannot unmarshal array into value of type "
       "konfigArgumente",
       {}},
      {R"({"app":"shop","wert":"geheim","art":"secret","name":"A","anlegen":true})",
       "Dein Paket ist voll. (TVK_APP_QUOTA_EXCEEDED)",
       {"POST /v1/apps"}},
  };
  for (const auto& f : faelle) {
    TestSteuerebene srv;
    // Every case gets the same quota body, but only the quota case gets status 409. With 201 the
    // body is never looked at, since creation reads only the status.
    srv.antworte("POST", "/v1/apps", f.fehler.starts_with("Dein") ? 409 : 201,
                 R"({"code":"TVK_APP_QUOTA_EXCEEDED","message":"Dein Paket ist voll."})");
    auto text = rufen(srv, f.argumente);
    ASSERT_FALSE(text.has_value()) << f.argumente;
    EXPECT_TRUE(text.error().nachricht().starts_with(f.fehler)) << f.argumente << "\n"
                                                                << text.error().nachricht();
    // The value "geheim" must not leak into any refusal, including the decoder's message about
    // `wert`.
    EXPECT_EQ(text.error().nachricht().find("geheim"), std::string::npos) << f.argumente;
    EXPECT_EQ(anfragen(srv), f.anfragen) << f.argumente;
  }
}

// Uses explicit base addresses rather than TestSteuerebene, so the transport failure and redirect
// behaviour of the request layer is exercised end to end.
TEST(Konfig, ACutAnswerOrARedirectIsNoSuccessAndTakesNothingAlong) {
  const std::string setzen =
      R"({"app":"shop","name":"API_KEY","wert":")" + std::string(kGeheim) + R"(","art":"secret"})";
  auto rufenBei = [&](const std::string& basisAdresse) {
    Dienst d;
    d.Basis = basisAdresse;
    d.Token = "k-test";
    d.Begruendung = "Schlüssel setzen";
    return konfig(d, *basis::RohJSON::aus(setzen));
  };

  // The header breaks off: no status, however good it looked.
  basis::test::Rohserver kurz("HTTP/1.1 200 OK\r\nContent-Ty");
  // The raw server sends a status line and a header cut off mid-name; the call must fail even
  // though it says 200.
  auto text = rufenBei(kurz.basis());
  ASSERT_FALSE(text.has_value()) << *text;
  // The error names the base address, the method and the full target, so the agent can see which
  // request broke.
  EXPECT_EQ(text.error().nachricht(),
            "Tavik ist nicht erreichbar (" + kurz.basis() + "): PUT " + kurz.basis() +
                "/v1/apps/shop/config: Verbindung abgerissen (die Kopfzeilen der Antwort brechen "
                "ab)");

  // Redirects to another port, to another host on the same port, and into a GET: the key, the
  // reason and the value go nowhere else, and nothing counts as set.
  httplib::Server steuer, fremd, zweiterHost;
  // The handlers run on the server threads while the test thread reads `anderswo` at the end.
  std::mutex mu;
  std::vector<std::string> anderswo;
  auto merken = [&](const httplib::Request& q, httplib::Response& a) {
    std::lock_guard<std::mutex> l(mu);
    anderswo.push_back(q.method + " " + q.path + " " + q.body);
    a.set_content(R"({"entries":[]})", "application/json");
  };
  // Any PUT that reaches this other port is recorded.
  fremd.Put(".*", merken);
  const int steuerPort = steuer.bind_to_any_port("127.0.0.1");
  const int fremdPort = fremd.bind_to_any_port("127.0.0.1");
  zweiterHost.Put(".*", merken);
  // Same port as the control server, different loopback address, so the case differs from the
  // control server only in its host.
  ASSERT_TRUE(zweiterHost.bind_to_port("127.0.0.2", steuerPort));
  std::string wohin;
  // Read by the PUT handler on the server thread and set for each case before the call.
  int status = 307;
  steuer.Put("/v1/apps/shop/config", [&](const httplib::Request&, httplib::Response& a) {
    a.status = status;
    a.set_header("Location", wohin);
  });
  // A GET on the control server is recorded too: following the 302 would turn the PUT into a GET
  // back to this path.
  steuer.Get("/v1/apps/shop/config", merken);
  std::thread t1([&] { steuer.listen_after_bind(); }), t2([&] { fremd.listen_after_bind(); }),
      t3([&] { zweiterHost.listen_after_bind(); });
  // A stop before the accept loop runs would be lost and the join would hang.
  while (!steuer.is_running() || !fremd.is_running() || !zweiterHost.is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string basisAdresse = "http://127.0.0.1:" + std::to_string(steuerPort);
  // Per case: the status to answer, the Location header, and a piece the error message must
  // contain.
  struct Fall {
    int status;
    std::string wohin, ziel;
  } faelle[] = {
      {307, "http://127.0.0.1:" + std::to_string(fremdPort) + "/v1/apps/shop/config",
       "(http://127.0.0.1:" + std::to_string(fremdPort) + ")"},
      {307, "http://127.0.0.2:" + std::to_string(steuerPort) + "/v1/apps/shop/config",
       "(http://127.0.0.2:" + std::to_string(steuerPort) + ")"},
      {302, "/v1/apps/shop/config", "wo aus PUT ein GET würde"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.wohin);
    status = f.status;
    wohin = f.wohin;
    // Each call must fail with the unreachable message for the PUT to the control server. Its
    // message names the redirect target, and the secret appears nowhere in it.
    text = rufenBei(basisAdresse);
    ASSERT_FALSE(text.has_value()) << *text;
    EXPECT_TRUE(text.error().nachricht().starts_with("Tavik ist nicht erreichbar (" + basisAdresse +
                                                     "): PUT " + basisAdresse))
        << text.error().nachricht();
    EXPECT_NE(text.error().nachricht().find(f.ziel), std::string::npos) << text.error().nachricht();
    EXPECT_EQ(text.error().nachricht().find(kGeheim), std::string::npos);
  }
  // All three servers are stopped before joining the threads that run their accept loops.
  steuer.stop();
  fremd.stop();
  zweiterHost.stop();
  t1.join();
  t2.join();
  t3.join();
  // Empty means no redirect was followed to another server or into a GET. The streamed `front()`
  // is only evaluated when the check fails, that is, when the list is not empty.
  EXPECT_TRUE(anderswo.empty()) << anderswo.front();
}

TEST(Konfig, TakesTheAppFromTheProjectFileAndPassesRefusalsOn) {
  // mkdtemp replaces the XXXXXX in place and creates the directory.
  char muster[] = "/tmp/tavik-konfig-XXXXXX";
  const std::filesystem::path ordner = mkdtemp(muster);
  // The project file names the app, so the request path must use "aus-datei".
  std::ofstream(ordner / "tavik.json") << R"({"app":"aus-datei"})";
  TestSteuerebene srv;
  srv.antworte("PUT", "/v1/apps/aus-datei/config", 403,
               R"({"code":"TVK_CONFIG_MANAGED","message":"Das verwaltet die Plattform."})");
  auto text = rufen(srv, R"({"pfad":")" + ordner.string() +
                             R"(","name":"DATABASE_URL","wert":"x","art":"secret"})");
  // Removed before the assertions, so a failing ASSERT cannot leave the directory behind.
  std::filesystem::remove_all(ordner);
  ASSERT_FALSE(text.has_value());
  // A control-plane refusal is passed on with its message and code, followed by a line starting
  // with "→ ".
  EXPECT_TRUE(
      text.error().nachricht().starts_with("Das verwaltet die Plattform. (TVK_CONFIG_MANAGED)\n→ "))
      << text.error().nachricht();

  // A `pfad` without a project file is refused before any request is sent.
  auto ohne = rufen(srv, R"({"pfad":"/gibt/es/nicht"})");
  ASSERT_FALSE(ohne.has_value());
  EXPECT_TRUE(
      ohne.error().nachricht().starts_with("keine App genannt und keine tavik.json in "
                                           "\"/gibt/es/nicht\" gefunden"));
}

}  // namespace
}  // namespace tavik::mcp
