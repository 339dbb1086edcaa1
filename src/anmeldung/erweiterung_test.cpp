/*
 * Checks how a refusal's `need` and the extension errors are read, then drives
 * `Verbinder::ErweiternEntscheid` against a scripted sign-in server. The `Erweitern` fixture
 * stores one signed-in connection under the project key "/p". One POST handler answers each
 * extension request from `anfragen_` by the requested app, and one GET handler per identifier
 * answers polls from that identifier's list in `staende_`. Tests fill both maps through `skript`
 * or `anfrageAntwort` before the call under test. They then read back what the server saw through
 * `gesehen` to count requests and check headers, and some run several calls on threads at once.
 */
#include "anmeldung/erweiterung.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "anmeldung/testhilfe.h"
#include "anmeldung/testserver.h"
#include "anmeldung/verbinder.h"

namespace tavik::anmeldung {
namespace {

using namespace std::chrono;
using basis::Json;

// A body counts as a refusal only with code TVK_CONNECTION_SCOPE and an object under `need` whose
// fields have the expected types.
TEST(Bedarf, OnlyAScopeRefusalWithANeedAsksForARight) {
  const std::string need = R"("need":{"class":"manage","app":"hallo","all_apps":false,)"
                           R"("pattern":"","text":"Konfiguration von hallo ändern"})";
  auto b = bedarfAus(R"({"code":"TVK_CONNECTION_SCOPE","message":"nein",)" + need + "}");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Klasse, "manage");
  EXPECT_EQ(b->App, "hallo");
  EXPECT_FALSE(b->AlleApps);
  EXPECT_EQ(b->Text, "Konfiguration von hallo ändern");
  // The key is 22 bytes: "/p" (2) + NUL + "manage" (6) + NUL + "hallo" (5) + NUL + empty pattern +
  // NUL + "false" (5); the explicit length keeps the embedded NUL bytes in the expected string.
  EXPECT_EQ(b->schluessel("/p"), std::string("/p\0manage\0hallo\0\0false", 22));
  // Each body here must yield nothing: a missing, null or array `need`, another code, a mistyped
  // `all_apps`, a non-string code, HTML, and a body just over 1 MiB (1 << 20 filler bytes plus the
  // rest).
  for (std::string rumpf : {
           std::string(R"({"code":"TVK_CONNECTION_SCOPE","message":"nein"})"),
           std::string(R"({"code":"TVK_CONNECTION_SCOPE","need":null})"),
           std::string(R"({"code":"TVK_FORBIDDEN",)") + need + "}",
           std::string(R"({"code":"TVK_CONNECTION_SCOPE","need":{"all_apps":"ja"}})"),
           std::string(R"({"code":"TVK_CONNECTION_SCOPE","need":[]})"),
           std::string(R"({"code":5,)") + need + "}",
           std::string("<html>403</html>"),
           std::string(R"({"code":"TVK_CONNECTION_SCOPE","need":{},"x":")") +
               std::string(1 << 20, 'x') + "\"}",
       }) {
    // Only the first 80 bytes are printed, so the 1 MiB case does not flood the failure output.
    EXPECT_FALSE(bedarfAus(rumpf)) << rumpf.substr(0, 80);
  }
  // The upper-case key names are still matched, and an empty `need` object is accepted with every
  // field left at its default.
  EXPECT_TRUE(bedarfAus(R"({"CODE":"TVK_CONNECTION_SCOPE","Need":{}})"));
}

// A code survives only if it is upper-case letters and underscores; HTML or a lower-case code
// gives "unbekannt", and a 70-letter code is cut to 60.
TEST(Bedarf, RefusalsOfTheExtensionNameTheirCode) {
  EXPECT_EQ(apiFehler(400, R"({"code":"TVK_CONNECTION_EXTEND_INVALID"})").nachricht(),
            "Erweitern: Tavik antwortet 400 (TVK_CONNECTION_EXTEND_INVALID)");
  EXPECT_EQ(apiFehler(502, "<html>").nachricht(), "Erweitern: Tavik antwortet 502 (unbekannt)");
  EXPECT_EQ(apiFehler(400, R"({"code":"tvk_klein"})").nachricht(),
            "Erweitern: Tavik antwortet 400 (unbekannt)");
  EXPECT_EQ(apiFehler(400, R"({"code":")" + std::string(70, 'A') + "\"}").nachricht(),
            "Erweitern: Tavik antwortet 400 (" + std::string(60, 'A') + ")");
}

// An extension service on the sign-in server: each app asked for gets its own identifier, and
// each identifier answers its script of states in turn (the last one repeating).
class Erweitern : public test::Umgebung {
 protected:
  // One answer to a poll; the delay is slept before sending, which can push a poll past the
  // client's time limit.
  struct Stand {
    int status;
    std::string rumpf;
    milliseconds verzoegerung{0};
  };
  // Builds a connector with a 2 s time limit and a 50 ms tick, then stores a fresh token pair
  // valid for an hour under "/p".
  void SetUp() override {
    test::Umgebung::SetUp();
    speicher_ = std::make_shared<test::Speicher>();
    v_ = std::make_shared<Verbinder>(speicher_,
                                     Anmeldung{.Basis = server_.basis(), .Zeitlimit = seconds(2)});
    v_->Takt = milliseconds(50);
    auto [zugang, erneuerung] = server_.ausstellen();
    Eintrag e;
    e.Zugang = zugang;
    e.Erneuerung = erneuerung;
    e.ZugangBis = Zeitpunkt::aus(system_clock::now() + hours(1));
    e.Geraet = "Laptop";
    // Every test needs this entry, so setup stops if it cannot be stored.
    ASSERT_TRUE(v_->speichern("/p", "p", e));
    zugang_ = zugang;
    // An app that no test scripted gets 400 TVK_CONNECTION_EXTEND_INVALID, so a request the test
    // did not expect fails at once.
    server_.skript().bei(
        "POST", "/v1/connection/extend", [this](const test::Anfrage& q, httplib::Response& a) {
          std::string app = Json::parse(q.rumpf).value("app", "");
          // Handlers run on server threads while the test thread may still call `skript` or
          // `anfrageAntwort`.
          std::lock_guard g(mu_);
          auto it = anfragen_.find(app);
          if (it == anfragen_.end()) {
            a.status = 400;
            a.set_content(R"({"code":"TVK_CONNECTION_EXTEND_INVALID"})", "application/json");
            return;
          }
          a.status = it->second.first;
          a.set_content(it->second.second, "application/json");
        });
  }
  // The extension request for `app` gets identifier `id`, whose states follow `staende`.
  void skript(const std::string& app, const std::string& id, std::vector<Stand> staende) {
    {
      std::lock_guard g(mu_);
      // 201 with a complete answer naming `id`; `anfrageAntwort` can overwrite this entry later.
      anfragen_[app] = {201, antwort(id)};
      staende_[id] = std::move(staende);
    }
    // Registered per identifier, so polls of different extensions step through separate lists.
    server_.skript().bei("GET", "/v1/connection/extend/" + id,
                         [this, id](const test::Anfrage&, httplib::Response& a) {
                           // An identifier with an empty list answers "pending".
                           Stand s{200, R"({"status":"pending"})"};
                           {
                             std::lock_guard g(mu_);
                             auto& liste = staende_[id];
                             if (!liste.empty()) {
                               s = liste.front();
                               // The last state is never removed, so it repeats: {pending, once}
                               // answers pending, then once on every later poll.
                               if (liste.size() > 1) liste.erase(liste.begin());
                             }
                           }
                           // The sleep runs after the lock is released, so a hanging answer does
                           // not hold up handlers for other identifiers.
                           std::this_thread::sleep_for(s.verzoegerung);
                           a.status = s.status;
                           a.set_content(s.rumpf, "application/json");
                         });
  }
  void anfrageAntwort(const std::string& app, int status, std::string rumpf) {
    std::lock_guard g(mu_);
    anfragen_[app] = {status, std::move(rumpf)};
  }
  // A complete, well-formed extension answer; each key in `mehr` replaces one field, so a refusal
  // test can break exactly one.
  std::string antwort(const std::string& id, Json mehr = Json::object()) const {
    Json j = {{"id", id},
              {"user_code", "KLMN-5678"},
              {"verification_uri", server_.basis() + "/verbinden"},
              {"verification_uri_complete", server_.basis() + "/verbinden?code=KLMN-5678"},
              {"match_code", "8642"},
              {"expires_in", 600},
              {"interval", 1}};
    for (auto& [k, w] : mehr.items()) j[k] = w;
    return j.dump();
  }
  // Always class "manage" for one app, with `all_apps` false and text "Konfiguration von <app>
  // ändern".
  static Bedarf bedarf(const std::string& app, std::string muster = "") {
    return {"manage", app, std::move(muster), "Konfiguration von " + app + " ändern", false};
  }
  // A heartbeat that shows nothing: a call with it waits for the decision.
  static void still(int64_t, int64_t, const std::string&) {}
  // Unless a test says otherwise, the call has heartbeats.
  basis::Result<Entscheid> entscheid(const std::string& app, milliseconds warten,
                                     LebenszeichenFn lz = still, NachfrageFn nf = nullptr,
                                     std::string muster = "") {
    // Every call uses an empty first argument, project "/p" and the access token stored in
    // `SetUp`.
    return v_->ErweiternEntscheid({}, "/p", "p", zugang_, bedarf(app, std::move(muster)), warten,
                                  lz, nf);
  }
  // Counts the POSTs the server saw for `app`; a count that stays the same shows that calls shared
  // one extension.
  int anfragen(const std::string& app) {
    int n = 0;
    for (auto& a : server_.skript().gesehen("POST", "/v1/connection/extend"))
      if (Json::parse(a.rumpf).value("app", "") == app) ++n;
    return n;
  }

  // Declared before the server, so they outlive the handler threads that read them.
  std::mutex mu_;  // guards anfragen_ and staende_
  // App → status and body of the POST answer.
  std::map<std::string, std::pair<int, std::string>> anfragen_;
  // Identifier → the poll states still to answer.
  std::map<std::string, std::vector<Stand>> staende_;
  test::Anmeldeserver server_;
  std::shared_ptr<test::Speicher> speicher_;
  std::shared_ptr<Verbinder> v_;
  std::string zugang_;
};

const std::string kId1 = "11111111-1111-4111-8111-111111111111";

// One POST carries only class, app, pattern and `all_apps`, with bearer and JSON headers. The
// dialog shows the complete address and the match code, and the heartbeat asks the user to confirm
// the dialog.
TEST_F(Erweitern, TheDecisionComesBackAndTheRequestNamesOnlyTheRight) {
  skript("hallo", kId1, {{200, R"({"status":"pending"})"}, {200, R"({"status":"once"})"}});
  std::vector<std::string> texte, dialoge;
  std::mutex mu;
  auto nf = [&](const std::string& adresse, const std::string& meldung) {
    std::lock_guard g(mu);
    dialoge.push_back(adresse + " " + meldung);
    // An empty slot and a default end: the test only records what the dialog was asked to show.
    return std::make_pair(std::make_shared<basis::Slot<std::string>>(), NachfrageEnde());
  };
  auto e = entscheid(
      "hallo", seconds(20),
      [&](int64_t, int64_t, const std::string& t) {
        std::lock_guard g(mu);
        texte.push_back(t);
      },
      nf);
  ASSERT_TRUE(e) << e.error().nachricht();
  EXPECT_EQ(*e, "once");
  auto g = server_.skript().gesehen("POST", "/v1/connection/extend");
  ASSERT_EQ(g.size(), 1u);
  // The keys appear sorted in the serialized body, and the user-facing text is not sent.
  EXPECT_EQ(g[0].rumpf, R"({"all_apps":false,"app":"hallo","class":"manage","pattern":""})");
  EXPECT_EQ(g[0].kopfwert("Authorization"), "Bearer " + zugang_);
  EXPECT_EQ(g[0].kopfwert("Content-Type"), "application/json");
  EXPECT_EQ(g[0].kopfwert("Accept"), "application/json");
  ASSERT_EQ(dialoge.size(), 1u);
  EXPECT_EQ(dialoge[0], server_.basis() +
                            "/verbinden?code=KLMN-5678 Tavik fragt für «Laptop» nach: "
                            "Konfiguration von hallo ändern. Öffne die Seite und tippe die "
                            "Nummer 8642 ab.");
  EXPECT_EQ(texte.at(0), "Bestätige den Dialog von Tavik.");

  // Without a dialog the instruction line ends a wait that is over.
  skript("zwei", "22222222-2222-4222-8222-222222222222", {{200, R"({"status":"pending"})"}});
  // Only "pending", no dialog and a 200 ms wait: the error carries the instructions to finish in
  // the browser.
  auto w = entscheid("zwei", milliseconds(200));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().nachricht(),
            "Öffne " + server_.basis() +
                "/verbinden, gib KLMN-5678 ein und danach die Nummer 8642. Bestätige im Browser, "
                "dann ruf das Werkzeug erneut auf.");
}

// Seven extensions poll at once, each ending its own way. "drei" (three hung polls in a row) fails
// as unreachable, while "zwei" (never more than two hung polls in a row) still reaches
// "permanent".
TEST_F(Erweitern, EveryEndOfThePollingGetsItsSentence) {
  const std::string abgelaufen =
      "Die Freigabe wurde nicht innerhalb von 10 Minuten bestätigt. Ruf das Werkzeug erneut auf, "
      "um es noch einmal zu versuchen.";
  // Past the client's time limit of 2 s, which leaves room for slow machines and sanitizers.
  const Stand haengt{200, R"({"status":"pending"})", milliseconds(3000)};
  struct Fall {
    std::string app, id;
    std::vector<Stand> staende;
    std::string text;
  } faelle[] = {
      {"nein",
       "a0000000-0000-4000-8000-000000000000",
       {{200, R"({"status":"denied"})"}},
       "Du hast «Konfiguration von nein ändern» für diesen Agenten abgelehnt."},
      {"alt",
       "a1000000-0000-4000-8000-000000000000",
       {{200, R"({"status":"expired"})"}},
       abgelaufen},
      {"weg",
       "a2000000-0000-4000-8000-000000000000",
       {{404, R"({"code":"TVK_NOT_FOUND"})"}},
       abgelaufen},
      {"wie",
       "a3000000-0000-4000-8000-000000000000",
       {{200, R"({"status":"vielleicht"})"}},
       "Erweitern: Tavik antwortet mit einem unbekannten Stand"},
      {"kaputt",
       "a4000000-0000-4000-8000-000000000000",
       {{502, "<html>"}},
       "Erweitern: Tavik antwortet 502 (unbekannt)"},
      {"drei",
       "a5000000-0000-4000-8000-000000000000",
       {haengt, haengt, haengt},
       // The client's own words for its time-out follow.
       "Erweitern: Tavik nicht erreicht: …"},
      {"zwei",
       "a6000000-0000-4000-8000-000000000000",
       {haengt,
        haengt,
        {200, R"({"status":"pending"})"},
        haengt,
        haengt,
        {200, R"({"status":"permanent"})"}},
       ""},
  };
  // Each case runs on its own thread with a 30 s wait, so the hanging polls overlap instead of
  // adding up.
  std::vector<std::future<basis::Result<Entscheid>>> laeufe;
  for (const auto& f : faelle) {
    skript(f.app, f.id, f.staende);
    laeufe.push_back(
        std::async(std::launch::async, [&, app = f.app] { return entscheid(app, seconds(30)); }));
  }
  for (size_t i = 0; i < laeufe.size(); ++i) {
    auto e = laeufe[i].get();
    // An empty expected text marks the one case that must succeed.
    if (faelle[i].text.empty()) {
      ASSERT_TRUE(e) << faelle[i].app << ": " << e.error().nachricht();
      EXPECT_EQ(*e, "permanent");
      continue;
    }
    ASSERT_FALSE(e) << faelle[i].app;
    const std::string& text = faelle[i].text;
    // The ellipsis is three bytes in UTF-8, so the substring drops exactly it, and only the prefix
    // before the client's own wording is compared.
    if (text.ends_with("…")) {
      EXPECT_TRUE(e.error().nachricht().starts_with(text.substr(0, text.size() - 3)))
          << e.error().nachricht();
    } else {
      EXPECT_EQ(e.error().nachricht(), text) << faelle[i].app;
    }
  }
}

// Each unusable answer to the POST gets its own sentence; once the server is stopped, the refusal
// to connect gets its own sentence too.
TEST_F(Erweitern, AnExtensionRequestThatCannotBeUsedIsRefused) {
  struct Fall {
    int status;
    std::string rumpf, text;
  } faelle[] = {
      {400, R"({"code":"TVK_CONNECTION_EXTEND_INVALID","message":"x"})",
       "Erweitern: Tavik antwortet 400 (TVK_CONNECTION_EXTEND_INVALID)"},
      {200, antwort(kId1), "Erweitern: Tavik antwortet 200 (unbekannt)"},
      {201, "<html>", "Erweitern: Tavik antwortet kein gültiges JSON"},
      {201, antwort("123"), "Erweitern: Tavik antwortet mit einer Kennung in fremder Form"},
      {201, antwort("11111111-1111-4111-8111-11111111111A"),
       "Erweitern: Tavik antwortet mit einer Kennung in fremder Form"},
      {201, antwort(kId1, {{"user_code", "klmn-5678"}}),
       "Erweitern: Tavik antwortet mit Code oder Abgleichnummer in fremder Form"},
      {201, antwort(kId1, {{"verification_uri", "http://tavik.example/verbinden"}}),
       "Erweitern: Tavik nennt eine Adresse, die tavik-mcp nicht zeigt"},
      {201, antwort(kId1, {{"verification_uri_complete", "https://anders.example/v"}}),
       "Erweitern: Tavik nennt eine Adresse, die tavik-mcp nicht oeffnet"},
  };
  for (const auto& f : faelle) {
    // Overwrites the POST answer for app "x" before each case.
    anfrageAntwort("x", f.status, f.rumpf);
    auto e = entscheid("x", seconds(5));
    ASSERT_FALSE(e) << f.rumpf;
    EXPECT_EQ(e.error().nachricht(), f.text);
  }
  // With the server stopped, the next request meets a refused connection.
  server_.skript().anhalten();
  auto e = entscheid("x", seconds(5));
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().nachricht(), "Erweitern: Tavik nicht erreicht: Verbindung abgelehnt");
}

// A short wait ends with `ErrWartet` while polling goes on. The denial that arrives later is told
// to the next call without a new POST, and only the call after that makes a new request.
TEST_F(Erweitern, ADenialNobodyWaitedForIsToldOnceWithoutANewPage) {
  skript("hallo", kId1, {{200, R"({"status":"pending"})"}, {200, R"({"status":"denied"})"}});
  auto e = entscheid("hallo", milliseconds(200));
  ASSERT_FALSE(e);
  ASSERT_NE(e.error().als<ErrWartet>(), nullptr);
  // The second poll, a second later, brings the denial while no call waits.
  std::this_thread::sleep_for(milliseconds(2500));
  auto danach = entscheid("hallo", seconds(5));
  ASSERT_FALSE(danach);
  EXPECT_TRUE(danach.error().ist(kErweiterungAbgelehnt()));
  EXPECT_EQ(anfragen("hallo"), 1);
  // The same identifier now answers "once" to the new request.
  skript("hallo", kId1, {{200, R"({"status":"once"})"}});
  auto neu = entscheid("hallo", seconds(5));
  ASSERT_TRUE(neu) << neu.error().nachricht();
  // A second POST shows that the denial was dropped once it had been told.
  EXPECT_EQ(anfragen("hallo"), 2);
}

// `a` and `b` need the same right and share one extension; `c` adds the pattern "*.log", which
// changes the key and needs its own.
TEST_F(Erweitern, CallsNeedingTheSameRightShareOnePage) {
  skript("hallo", kId1, {{200, R"({"status":"pending"})"}, {200, R"({"status":"permanent"})"}});
  auto a = std::async(std::launch::async, [&] { return entscheid("hallo", seconds(20)); });
  auto b = std::async(std::launch::async, [&] { return entscheid("hallo", seconds(20)); });
  auto c = std::async(std::launch::async,
                      [&] { return entscheid("hallo", seconds(20), still, nullptr, "*.log"); });
  for (auto* f : {&a, &b}) {
    auto e = f->get();
    ASSERT_TRUE(e) << e.error().nachricht();
    EXPECT_EQ(*e, "permanent");
  }
  auto mitMuster = c.get();
  EXPECT_TRUE(mitMuster) << mitMuster.error().nachricht();
  EXPECT_EQ(anfragen("hallo"), 2) << "one for the pattern, one shared";
}

// No heartbeats, no dialog, no browser: the first call hands the instructions back at once, and
// the next one, made after the user has them, waits for the decision.
TEST_F(Erweitern, AnExtensionNobodyCanSeeEndsTheFirstCallAtOnce) {
  skript("hallo", kId1, {{200, R"({"status":"pending"})"}, {200, R"({"status":"once"})"}});
  auto beginn = steady_clock::now();
  auto e = entscheid("hallo", seconds(20), nullptr);
  // The first call does not wait even one poll interval of 1 s before handing back the
  // instructions.
  EXPECT_LT(steady_clock::now() - beginn, milliseconds(900));
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().nachricht(),
            "Öffne " + server_.basis() +
                "/verbinden, gib KLMN-5678 ein und danach die Nummer 8642. Bestätige im Browser, "
                "dann ruf das Werkzeug erneut auf.");
  // The second call waits on the extension the first one started, as the single POST below shows.
  auto danach = entscheid("hallo", seconds(20), nullptr);
  ASSERT_TRUE(danach) << danach.error().nachricht();
  EXPECT_EQ(*danach, "once");
  EXPECT_EQ(anfragen("hallo"), 1);
}

// A 401 on a poll refreshes the token once, stores the new token and repeats the poll with it.
TEST_F(Erweitern, ATokenRefusedWhilePollingIsRefreshedOnce) {
  skript("hallo", kId1,
         {{401, R"({"code":"TVK_UNAUTHENTICATED"})"}, {200, R"({"status":"once"})"}});
  auto e = entscheid("hallo", seconds(20));
  ASSERT_TRUE(e) << e.error().nachricht();
  auto g = server_.skript().gesehen("GET", "/v1/connection/extend/" + kId1);
  // Two polls: the refused one and its repeat.
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0].kopfwert("Authorization"), "Bearer " + zugang_);
  auto gespeichert = speicher_->Lesen("/p");
  ASSERT_TRUE(gespeichert);
  EXPECT_NE(gespeichert->Zugang, zugang_);
  EXPECT_EQ(g[1].kopfwert("Authorization"), "Bearer " + gespeichert->Zugang);
  // Exactly one refresh for the single 401.
  EXPECT_EQ(server_.erneuerungen(), 1);
}

}  // namespace
}  // namespace tavik::anmeldung
