// The deploy against a real tavik-lokal in this process: real sockets, a real object store, real
// packing. Following runs with its clock and pause given: each pause moves lokal's clock as far as
// it moves following's, so ten minutes of following take milliseconds and every phase of a
// release with a 3 s beat is seen exactly once.
#include "mcp/werkzeuge/deploy.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "basis/datei.h"
#include "basis/url.h"
#include "lokal/testhilfe.h"
#include "mcp/protokoll/fortschritt.h"
#include "mcp/protokoll/leitung.h"
#include "mcp/werkzeuge/deploy_identitaet.h"

namespace tavik::mcp {
namespace {

namespace fs = std::filesystem;
using basis::Json;
using lokal::test::Lokal;

// Each test gets its own temporary root, and example projects are copied into it so a deploy may
// write tavik.json without touching the source tree.
class Ordner {
 public:
  Ordner() {
    char muster[] = "/tmp/deploy-test-XXXXXX";
    if (::mkdtemp(muster) == nullptr) ADD_FAILURE() << "mkdtemp";
    wurzel_ = muster;
  }
  ~Ordner() {
    std::error_code ec;
    fs::remove_all(wurzel_, ec);
  }
  // A copy of an example project under `name`.
  std::string beispiel(const std::string& beispiel, const std::string& name) const {
    fs::path ziel = wurzel_ / name;
    // The copy is recursive, so the example's tavik.json and all its other files arrive under the
    // new name.
    fs::copy(fs::path(TAVIK_QUELLEN) / "examples" / beispiel, ziel, fs::copy_options::recursive);
    return ziel.string();
  }
  std::string leer(const std::string& name) const {
    fs::create_directories(wurzel_ / name);
    return (wurzel_ / name).string();
  }

 private:
  fs::path wurzel_;
};

// Writes in binary mode so the content reaches the file byte for byte.
void schreiben(const std::string& pfad, const std::string& inhalt) {
  std::ofstream(pfad, std::ios::binary) << inhalt;
}
std::string lesen(const std::string& pfad) {
  return basis::dateiLesen(pfad).value_or("<nicht lesbar>");
}
bool endetMit(std::string_view text, std::string_view ende) { return text.ends_with(ende); }

// One Phase callback as received: progress value, total, message and detail; the defaulted
// equality lets whole sequences be compared at once.
struct Gesendet {
  int64_t wert, gesamt;
  std::string meldung, detail;
  bool operator==(const Gesendet&) const = default;
};

class DeployLokal : public ::testing::Test {
 protected:
  // Each test runs its own local control plane; a subclass can pass other options, such as a
  // smaller package.
  explicit DeployLokal(lokal::Optionen o = Lokal::standard()) : l_(std::move(o)) {}

  Dienst dienst() {
    // A Dienst aimed at this test's local server with its key; each call gets its own Hinweise
    // list and Erweitert flag.
    Dienst d;
    d.Basis = l_.server().adresse();
    d.Token = lokal::test::kSchluessel;
    d.Aufruf = "0123456789abcdef0123456789abcdef";
    d.Begruendung = "der Test rollt aus";
    d.Hinweise = std::make_shared<std::vector<std::string>>();
    d.Erweitert = std::make_shared<std::atomic<bool>>(false);
    return d;
  }
  Dienst mitPhasen() {
    Dienst d = dienst();
    // The same Dienst, but every Phase report is appended to gesendet_ so a test can compare the
    // exact sequence.
    d.Phase = [this](int64_t w, int64_t g, const std::string& m, const std::string& det) {
      gesendet_.push_back({w, g, m, det});
    };
    return d;
  }

  // Following's clock and pause: a pause moves following's clock and lokal's by the same time.
  Begleitung uhr() {
    // The time point is shared by both lambdas, so a pause moves what jetzt returns; the same
    // duration is sent to lokal in whole milliseconds so its releases advance in step. warten
    // returns false when lokal does not answer 200.
    auto jetzt = std::make_shared<basis::Uhr::time_point>(basis::Uhr::now());
    return Begleitung{
        .jetzt = [jetzt] { return *jetzt; },
        .warten =
            [this, jetzt](basis::Uhr::duration d) {
              *jetzt += d;
              auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
              return l_.steuern("POST", "/_lokal/uhr", Json{{"vor", fmt::format("{}ms", ms)}})
                         .status == 200;
            },
    };
  }

  basis::Result<std::string> ausrollen(const Dienst& d, const Json& argumente) {
    // deployMit with this test's clock, so pauses while following only move the two clocks.
    return deployMit(d, basis::RohJSON::von(argumente), uhr());
  }
  // Expects success and returns the text, or an empty string after a failed expectation.
  std::string ausgerollt(const Dienst& d, const Json& argumente) {
    auto r = ausrollen(d, argumente);
    EXPECT_TRUE(r) << r.error().nachricht();
    return r.value_or("");
  }
  // Expects a refusal and returns its message; the streamed *r is only evaluated when the
  // expectation fails, which is when r holds a value.
  std::string abgelehnt(const Dienst& d, const Json& argumente) {
    auto r = ausrollen(d, argumente);
    EXPECT_FALSE(r) << *r;
    return r ? "" : r.error().nachricht();
  }

  // Sends to lokal's control endpoints and asserts the status; an ASSERT inside a void helper ends
  // only this helper, not the calling test.
  void steuern(const std::string& pfad, const Json& rumpf, int erwartet = 200) {
    auto a = l_.steuern("POST", pfad, rumpf);
    ASSERT_EQ(a.status, erwartet) << a.text;
  }
  // "METHOD path" of the recorded requests, in order; object-store requests start with "objekt ".
  std::vector<std::string> anfragen() {
    std::vector<std::string> liste;
    // Only requests recorded since the last DELETE of /_lokal/anfragen appear, so tests clear the
    // list before the part they inspect.
    const Json alle = l_.steuern("GET", "/_lokal/anfragen").json["anfragen"];
    for (const Json& a : alle)
      liste.push_back((a["ziel"] == "objektspeicher" ? "objekt " : "") +
                      a["methode"].get<std::string>() + " " + a["pfad"].get<std::string>());
    return liste;
  }
  // The number of releases lokal holds for the slug, or -1 when no app has that slug.
  int releasesVon(const std::string& slug) {
    const Json apps = l_.steuern("GET", "/_lokal/zustand").json["apps"];
    for (const Json& a : apps)
      if (a["slug"] == slug) return static_cast<int>(a["releases"].size());
    return -1;
  }
  std::string kennung(const std::string& slug) {
    // Reads lokal's platform state directly under its mutex; at() throws when the slug is unknown.
    std::lock_guard g(l_.plattform().mu);
    return l_.plattform().apps.at(slug).id;
  }
  std::string adresse(const std::string& slug) {
    std::lock_guard g(l_.plattform().mu);
    return l_.plattform().url(l_.plattform().apps.at(slug));
  }

  Lokal l_;
  Ordner ordner_;
  std::vector<Gesendet> gesendet_;
};

TEST_F(DeployLokal, FollowsEveryPhaseOnceAndRecordsTheIdentity) {
  // A 3 s beat moves lokal's release one phase per pause of following, so each of the phases 1 to
  // 6 is reported exactly once.
  steuern("/_lokal/takt", Json{{"ms", 3000}});
  std::string hallo = ordner_.beispiel("hallo", "hallo");
  // Packed here only to obtain the size text that the deploy reports for the same three files.
  auto gepackt = bundle::packen(hallo);
  ASSERT_TRUE(gepackt);
  // The example's original tavik.json, kept to show below that the first deploy changed it.
  const std::string vorher = lesen(hallo + "/tavik.json");

  // The project file holds no id yet, so the deploy creates the app, records the identity and
  // reports that before the release text.
  std::string text = ausgerollt(mitPhasen(), Json{{"pfad", hallo}});
  EXPECT_EQ(
      text,
      "tavik.json wurde ins Projekt geschrieben und hält Kennung und Name der App fest. Bitte "
      "einchecken (commit) — sonst ist sie beim nächsten Klon weg.\n\n"
      "Release r1 von \"hallo\" ist angenommen und wird gebaut.\n"
      "Gepackt: 3 Dateien, " +
          bundle::GroesseText(gepackt->ergebnis.groesse) +
          ".\n\n"
          "Deine App sieht aus wie: statische-website. `tavik_guide` mit diesem Thema "
          "erklaert die Grenzen dazu.\n\n"
          "Release r1 von \"hallo\" läuft.\nAdresse: " +
          adresse("hallo") + "\n");
  // Only phase 5 carries a detail: each process with its state and release.
  EXPECT_EQ(gesendet_,
            (std::vector<Gesendet>{
                {1, 6, "1/6 Bündel angenommen, Abbild wird gebaut", ""},
                {2, 6, "2/6 Abbild gebaut", ""},
                {3, 6, "3/6 Migration", ""},
                {4, 6, "4/6 Probelauf", ""},
                {5, 6, "5/6 umgeschaltet, Prozesse werden bereit", "web: startet (Release r1)"},
                {6, 6, "6/6 läuft", ""},
            }));
  const std::string mitKennung = lesen(hallo + "/tavik.json");
  // The written file keeps the example's processes and adds app and id, with keys sorted.
  EXPECT_EQ(mitKennung, "{\n  \"app\": \"hallo\",\n  \"id\": \"" + kennung("hallo") +
                            "\",\n  \"processes\": {\n    \"web\": {\n      \"health\": "
                            "\"/gesund\",\n      \"port\": 8080\n    }\n  }\n}\n");
  EXPECT_NE(mitKennung, vorher);

  // The second deploy sends the identity, asks nothing and leaves the file alone.
  steuern("/_lokal/takt", Json{{"ms", 0}});
  // Clearing the record leaves only the second deploy's requests: four in all, namely creation or
  // claim with the id, the bundle slot, the object-store upload and the release. No lookup GET
  // appears because the project already claims the app.
  l_.steuern("DELETE", "/_lokal/anfragen");
  text = ausgerollt(dienst(), Json{{"pfad", hallo}});
  EXPECT_TRUE(text.starts_with("Release r2 von \"hallo\" ist angenommen und wird gebaut.\n"))
      << text;
  EXPECT_TRUE(endetMit(text, "\nFrag mit `tavik_status` nach, wie es weitergeht.")) << text;
  // Byte-identical: app and id already hold, so nothing is rewritten.
  EXPECT_EQ(lesen(hallo + "/tavik.json"), mitKennung);
  auto a = anfragen();
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(a[0], "POST /v1/apps");
  EXPECT_EQ(a[1], "POST /v1/apps/hallo/bundles");
  EXPECT_TRUE(a[2].starts_with("objekt PUT /buendel/")) << a[2];
  EXPECT_EQ(a[3], "POST /v1/apps/hallo/releases");
}

TEST_F(DeployLokal, StuckOrNeverReadyReleasesEndStillRunningAfterTenMinutes) {
  std::string hallo = ordner_.beispiel("hallo", "hallo");
  // A first deploy so the app exists and tavik.json holds its id.
  ausgerollt(dienst(), Json{{"pfad", hallo}});
  const std::string ende =
      "\nDer Deploy läuft im Cluster weiter. `tavik_status` sagt, wie es ausgegangen ist.";

  steuern("/_lokal/takt", Json{{"ms", 3000}});
  // The next release hangs in migrating, so following sees phases 1 to 3 and then nothing new
  // until its ten-minute limit.
  steuern("/_lokal/fehlschlag", Json{{"app", "hallo"}, {"haengen", true}, {"phase", "migrating"}});
  l_.steuern("DELETE", "/_lokal/anfragen");
  std::string text = ausgerollt(mitPhasen(), Json{{"pfad", hallo}});
  EXPECT_TRUE(endetMit(
      text, "\nRelease r2 von \"hallo\" läuft noch.\nZuletzt gesehen: 3/6 Migration.\n" + ende))
      << text;
  // Phases 1, 2 and 3 were sent, and none after them.
  ASSERT_EQ(gesendet_.size(), 3u);
  EXPECT_EQ(gesendet_.back().meldung, "3/6 Migration");
  auto a = anfragen();
  // 201 polls of the app's state: with a 3 s beat over ten minutes that is one at 0 s and one
  // every 3 s up to 600 s.
  EXPECT_EQ(std::count(a.begin(), a.end(), "GET /v1/apps/hallo"), 201);

  // A release that hangs blocks the next one, as on the platform.
  auto r = ausrollen(dienst(), Json{{"pfad", hallo}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().nachricht().starts_with(
      "Release r2 von «hallo» läuft noch; warte, bis es durch ist. "
      "(TVK_RELEASE_DEPLOY_IN_PROGRESS, Vorgang L-"))
      << r.error().nachricht();
  EXPECT_NE(r.error().nachricht().find("\n→ "), std::string::npos);

  // Live, with one process that never becomes ready: phase 5 with its reason, until the limit.
  steuern("/_lokal/zuruecksetzen", Json::object());
  gesendet_.clear();
  fs::remove(hallo + "/tavik.json");
  schreiben(
      hallo + "/tavik.json",
      R"({"app":"hallo","processes":{"web":{"port":8080},"worker":{"command":"node w.js"}}})");
  ausgerollt(dienst(), Json{{"pfad", hallo}});
  // The worker never becomes ready, so following stays in phase 5; the detail names the worker
  // with its reason, whose final period is dropped.
  steuern("/_lokal/fehlschlag",
          Json{{"app", "hallo"}, {"nie_bereit", "worker"}, {"grund", "wartet auf db."}});
  text = ausgerollt(mitPhasen(), Json{{"pfad", hallo}});
  EXPECT_TRUE(endetMit(text,
                       "\nRelease r2 von \"hallo\" läuft noch.\nZuletzt gesehen: 5/6 umgeschaltet, "
                       "Prozesse werden bereit.\n" +
                           ende))
      << text;
  // Phase 5 is the only report, and it is sent once.
  EXPECT_EQ(gesendet_, (std::vector<Gesendet>{{5, 6, "5/6 umgeschaltet, Prozesse werden bereit",
                                               "worker: wartet auf db"}}));
}

TEST_F(DeployLokal, AFailedReleaseEndsWithTheFailureText) {
  std::string hallo = ordner_.beispiel("hallo", "hallo");
  ausgerollt(dienst(), Json{{"pfad", hallo}});
  // A scripted failure while building with its error, code and next step.
  steuern("/_lokal/fehlschlag", Json{{"app", "hallo"},
                                     {"phase", "building"},
                                     {"error", "npm install brach ab\n"},
                                     {"error_code", "TVK_BUILD_FAILED"},
                                     {"next_step", "Lies das Build-Protokoll."}});
  std::string text = ausgerollt(mitPhasen(), Json{{"pfad", hallo}});
  // The text ends with the error, its code, the next step, and pointers to the fix and feedback
  // tools.
  EXPECT_TRUE(endetMit(
      text,
      "\nRelease r2 von \"hallo\" ist gescheitert.\nnpm install brach ab\n(TVK_BUILD_FAILED)\n\n"
      "Nächster Schritt: Lies das Build-Protokoll.\n\n`tavik_fix` sagt, was zu tun ist.\n\nHat "
      "dich das Zeit gekostet? Sag es uns: `tavik_feedback` mit deinen eigenen Worten — vorher "
      "`tavik_activate_skill` mit `name: konto`. Tavik wird aus diesen Fällen besser, und aus "
      "keiner anderen Quelle so genau."))
      << text;
  EXPECT_TRUE(gesendet_.empty());
}

// Odd, garbage and missing states, played by lokal in place of the app's answer.
TEST_F(DeployLokal, FollowingTurnsEveryOddStateIntoAText) {
  // The shared end of every text in which following gives up without a final state.
  const std::string ende =
      "\nDer Deploy läuft im Cluster weiter. `tavik_status` sagt, wie es ausgegangen ist.";
  // A scripted answer of the app's state with this body (JSON or not), or another fault.
  auto antwort = [](std::string rumpf, int anzahl = 1) {
    // A body that parses to JSON other than null is scripted as JSON; anything else, including
    // 'null', is scripted as the raw string. anzahl is how many polls receive this answer, and the
    // cases give 0 to an answer that lasts until following's limit.
    auto j = basis::jsonLesen(rumpf);
    return Json{{"art", "antwort"},
                {"status", 200},
                {"anzahl", anzahl},
                {"rumpf", j && !j->is_null() ? *j : Json(rumpf)}};
  };
  auto fehler = [](const char* art) { return Json{{"art", art}}; };
  // A processes list whose only process is ready, which together with 'active' gives phase 6.
  const std::string bereit = R"("processes":[{"name":"web","ready":true}])";
  // Each case holds the faults in poll order, begleiten's text for release r7 of app x, and the
  // phase values sent.
  struct Fall {
    std::string name;
    std::vector<Json> stoerungen;  // in the order the polls meet them
    std::string text;
    std::vector<int64_t> phasen;
  } faelle[] = {
      {"unbekannt bis zur Frist",
       {antwort(R"({"status":"queued"})", 0)},
       "Release r7 von \"x\" läuft noch.\n" + ende,
       {}},
      {"aktiv ohne Prozesse ist Phase 5",
       {antwort(R"({"status":"active","processes":[]})", 0)},
       "Release r7 von \"x\" läuft noch.\nZuletzt gesehen: 5/6 umgeschaltet, Prozesse werden "
       "bereit.\n" +
           ende,
       {5}},
      {"öffentliche Adresse vor der anderen",
       {antwort(R"({"status":"active","url":"https://x-1.apps","public_url":"https://x.example",)" +
                bereit + "}")},
       "Release r7 von \"x\" läuft.\nAdresse: https://x.example\n",
       {6}},
      {"keine Adresse",
       {antwort(R"({"status":"active",)" + bereit + "}")},
       "Release r7 von \"x\" läuft.\n",
       {6}},
      {"zurückgefallene Phase wird gesehen, nicht gesendet",
       {antwort(R"({"status":"migrating"})"), antwort(R"({"status":"built"})"), antwort("{}")},
       "Release r7 von \"x\" läuft noch — die Steuerebene nennt keinen Releasezustand.\nZuletzt "
       "gesehen: 2/6 Abbild gebaut.\n" +
           ende,
       {3}},
      {"leerer Zustand",
       {antwort("null")},
       "Release r7 von \"x\" läuft noch — die Steuerebene nennt keinen Releasezustand.\n" + ende,
       {}},
      {"falscher Typ",
       {antwort(R"({"status":"active","processes":"web"})")},
       "Release r7 von \"x\" läuft noch — die Antwort der Steuerebene war nicht lesbar.\n" + ende,
       {}},
      {"kein JSON",
       {antwort("<html>bald</html>")},
       "Release r7 von \"x\" läuft noch — die Antwort der Steuerebene war nicht lesbar.\n" + ende,
       {}},
      {"Steuerebene weg",
       {fehler("abbruch")},
       "Release r7 von \"x\" läuft noch — die Steuerebene ist gerade nicht erreichbar.\n" + ende,
       {}},
      {"502 nach dem Bau",
       {antwort(R"({"status":"building"})"), fehler("html502")},
       "Release r7 von \"x\" läuft noch — die Steuerebene ist gerade nicht erreichbar.\nZuletzt "
       "gesehen: 1/6 Bündel angenommen, Abbild wird gebaut.\n" +
           ende,
       {1}},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    // Faults and recorded requests are cleared for each case so none sees another's answers.
    l_.steuern("DELETE", "/_lokal/stoerung");
    l_.steuern("DELETE", "/_lokal/anfragen");
    gesendet_.clear();
    for (Json s : f.stoerungen) {
      // Every fault targets the GET of the app's state that following polls.
      s["pfad"] = "/v1/apps/x";
      s["methode"] = "GET";
      steuern("/_lokal/stoerung", s, 201);
    }
    // In the falling-back case, migrating is sent as phase 3, the later built is only kept as last
    // seen, and the empty object ends following with 'no release state'; so the text names 2/6
    // while the phases sent are just {3}.
    EXPECT_EQ(begleiten(mitPhasen(), "x", 7, uhr()), f.text);
    std::vector<int64_t> phasen;
    for (const Gesendet& g : gesendet_) phasen.push_back(g.wert);
    EXPECT_EQ(phasen, f.phasen);
    // No case exceeds the 201 polls counted for a release stuck for the whole ten minutes.
    EXPECT_LE(anfragen().size(), 201u);
  }
}

TEST_F(DeployLokal, CancelledWhileFollowingEndsAtOnceWithTheStillRunningText) {
  // A 60 s beat keeps the release in phase 1 during the 300 ms before the cancel.
  steuern("/_lokal/takt", Json{{"ms", 60000}});
  std::string hallo = ordner_.beispiel("hallo", "hallo");
  auto [ktx, abbrechen] = basis::Kontext().mitAbbruch();
  Dienst d = mitPhasen();
  d.Kontext = ktx;
  std::jthread agent([abbrechen] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    abbrechen(kClientAbbruch());
  });
  auto start = std::chrono::steady_clock::now();
  // deploy is called without a test clock; finishing in under 3 s shows the cancel ends following
  // at once, and the result is still a success carrying the still-running text.
  auto r = deploy(d, basis::RohJSON::von(Json{{"pfad", hallo}}));
  auto dauer = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r) << r.error().nachricht();
  EXPECT_LT(dauer, std::chrono::seconds(3));
  EXPECT_TRUE(endetMit(*r,
                       "\nRelease r1 von \"hallo\" läuft noch.\nZuletzt gesehen: 1/6 Bündel "
                       "angenommen, Abbild wird gebaut.\n\nDer Deploy läuft im Cluster weiter. "
                       "`tavik_status` sagt, wie es ausgegangen ist."))
      << *r;
}

// With a progress token, a phase that lasts goes out again every Takt with how long it has
// lasted; it stops when the call ends, even between the end of a pause and the next repeat.
TEST_F(DeployLokal, ALongPhaseIsSentAgainEveryTaktBelowTheNextPhase) {
  // Scripts `anzahl` answers of the state poll with the given body; 0 scripts an answer that
  // lasts.
  auto stand = [&](const std::string& rumpf, int anzahl) {
    steuern("/_lokal/stoerung",
            Json{{"art", "antwort"},
                 {"status", 200},
                 {"anzahl", anzahl},
                 {"rumpf", *basis::jsonLesen(rumpf)},
                 {"pfad", "/v1/apps/x"},
                 {"methode", "GET"}},
            201);
  };
  // The notifications as (progress, total, message), progress as the agent reads it.
  using Zeile = std::tuple<std::string, int64_t, std::string>;
  // Parses each notification line written to the TextSchreiber and keeps progress as its JSON
  // text, so '1.1' and '1.91' compare exactly as sent.
  auto gelesen = [](TextSchreiber& aus) {
    std::vector<Zeile> liste;
    std::string text = aus.text();
    for (size_t a = 0, e; (e = text.find('\n', a)) != std::string::npos; a = e + 1) {
      Json p = (*basis::jsonLesen(text.substr(a, e - a)))["params"];
      liste.emplace_back(p["progress"].dump(), p["total"], p["message"]);
    }
    return liste;
  };
  auto mitFortschritt = [&](Leitung& leitung, basis::Kontext k) {
    Dienst d = dienst();
    // Progress token 7 goes through the leitung; Phase and PhaseDauert feed the same Fortschritt,
    // and the 7 s Takt sets how often a lasting phase goes out again.
    auto f = std::make_shared<Fortschritt>(*basis::RohJSON::aus("7"), leitung);
    d.Phase = [f](int64_t w, int64_t g, const std::string& m, const std::string& det) {
      f->phase(w, g, m, det);
    };
    d.PhaseDauert = [f](const std::string& zusatz) { f->phaseDauert(zusatz); };
    d.Takt = std::chrono::seconds(7);
    d.Kontext = std::move(k);
    return d;
  };

  // Building for the polls at 0 s … 69 s, live at 72 s: repeats at 7 s … 70 s.
  stand(R"({"status":"building"})", 24);
  stand(R"({"status":"active","processes":[{"name":"web","ready":true}]})", 1);
  TextSchreiber aus;
  Leitung leitung(aus);
  EXPECT_EQ(begleiten(mitFortschritt(leitung, {}), "x", 7, uhr()), "Release r7 von \"x\" läuft.\n");
  const std::string bau = "1/6 Bündel angenommen, Abbild wird gebaut";
  // Ten repeats fall at 7 s to 70 s, each with its elapsed time, 63 s shown as '1 min 3 s'.
  // Progress rises by 0.1 per repeat up to 1.9 and then by 0.01 to 1.91, staying below the next
  // phase's 2.
  EXPECT_EQ(gelesen(aus), (std::vector<Zeile>{
                              {"1", 6, bau},
                              {"1.1", 6, bau + " — seit 7 s"},
                              {"1.2", 6, bau + " — seit 14 s"},
                              {"1.3", 6, bau + " — seit 21 s"},
                              {"1.4", 6, bau + " — seit 28 s"},
                              {"1.5", 6, bau + " — seit 35 s"},
                              {"1.6", 6, bau + " — seit 42 s"},
                              {"1.7", 6, bau + " — seit 49 s"},
                              {"1.8", 6, bau + " — seit 56 s"},
                              {"1.9", 6, bau + " — seit 1 min 3 s"},
                              {"1.91", 6, bau + " — seit 1 min 10 s"},
                              {"6", 6, "6/6 läuft"},
                          }));

  // The agent cancels just as the pause before the first repeat ends: no repeat goes out.
  l_.steuern("DELETE", "/_lokal/stoerung");
  TextSchreiber ausAbgebrochen;
  Leitung leitungAbgebrochen(ausAbgebrochen);
  // A lasting migrating state, so the first report is phase 3 and later polls only repeat it.
  stand(R"({"status":"migrating"})", 0);
  auto [ktx, abbrechen] = basis::Kontext().mitAbbruch();
  Begleitung b = uhr();
  auto beginn = b.jetzt();
  // Wraps the pause so the cancel fires right after the first pause that takes the clock 7 s or
  // more past the start, when the first repeat would be due.
  b.warten = [warten = b.warten, jetzt = b.jetzt, beginn, abbrechen](basis::Uhr::duration d) {
    bool weiter = warten(d);
    if (jetzt() - beginn >= std::chrono::seconds(7)) abbrechen(kClientAbbruch());
    return weiter;
  };
  EXPECT_EQ(begleiten(mitFortschritt(leitungAbgebrochen, ktx), "x", 7, b),
            "Release r7 von \"x\" läuft noch.\nZuletzt gesehen: 3/6 Migration.\n\nDer Deploy "
            "läuft im Cluster weiter. `tavik_status` sagt, wie es ausgegangen ist.");
  // Only the first report of phase 3 went out.
  EXPECT_EQ(gelesen(ausAbgebrochen), (std::vector<Zeile>{{"3", 6, "3/6 Migration"}}));
}

TEST_F(DeployLokal, CancelledDuringTheUploadStartsNoRelease) {
  std::string hallo = ordner_.beispiel("hallo", "hallo");
  // Each PUT to the object store is delayed by 1 s, and the cancel comes at 300 ms, in the middle
  // of the upload.
  steuern(
      "/_lokal/stoerung",
      Json{{"art", "verzoegerung"}, {"ms", 1000}, {"ziel", "objektspeicher"}, {"methode", "PUT"}},
      201);
  auto [ktx, abbrechen] = basis::Kontext().mitAbbruch();
  Dienst d = dienst();
  d.Kontext = ktx;
  std::jthread agent([abbrechen] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    abbrechen(kClientAbbruch());
  });
  auto start = std::chrono::steady_clock::now();
  auto r = ausrollen(d, Json{{"pfad", hallo}});
  ASSERT_FALSE(r);
  // The upload in flight finished; nothing after it started.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  // The cancel ends the call with an error, since no release has been started that could be
  // reported on.
  EXPECT_EQ(r.error().nachricht(),
            "der Deploy wurde angehalten, bevor ein Release startete: der Client hat den Aufruf "
            "abgebrochen");
  // No release exists and the last request was the upload, so the release call was never made.
  EXPECT_EQ(releasesVon("hallo"), 0);
  EXPECT_TRUE(anfragen().back().starts_with("objekt PUT")) << anfragen().back();
}

// Faults of the control plane and the object store: each ends the call with the call layer's or
// the upload's text, and no release is started.
TEST_F(DeployLokal, ControlPlaneAndUploadFaultsEndTheCallWithoutARelease) {
  // Each case faults either the bundle request or the upload; text is only the error's start, so
  // the empty text accepts any error.
  struct Fall {
    std::string name;
    Json stoerung;
    std::string text;  // the error's beginning
    int anzahl = 1;
  } faelle[] = {
      {"Bündelantwort kein JSON",
       {{"pfad", "/v1/apps/hallo/bundles"}, {"status", 201}, {"rumpf", "ok"}},
       "invalid character 'o' looking for beginning of value"},
      {"Bündelantwort falsch getippt",
       {{"pfad", "/v1/apps/hallo/bundles"}, {"status", 201}, {"rumpf", {{"bundle_key", 5}}}},
       "json: cannot unmarshal number into field bundleAntwort.bundle_key of type string"},
      {"Hochladeadresse unbrauchbar",
       {{"pfad", "/v1/apps/hallo/bundles"},
        {"status", 201},
        {"rumpf", {{"bundle_key", "b"}, {"upload_url", "ftp://irgendwo/b"}}}},
       ""},
      {"HTML 502",
       {{"pfad", "/v1/apps/hallo/bundles"}, {"art", "html502"}},
       "Tavik antwortete mit 502"},
      {"Verbindung gekappt",
       // Twice: curl sends a request again once when a reused connection dies unanswered.
       {{"pfad", "/v1/apps/hallo/bundles"}, {"art", "abbruch"}, {"anzahl", 2}},
       "Tavik ist nicht erreichbar (http://127.0.0.1:"},
      {"zu langsam",
       {{"pfad", "/v1/apps/hallo/bundles"}, {"art", "verzoegerung"}, {"ms", 2000}},
       "Tavik ist nicht erreichbar (http://127.0.0.1:"},
      {"Objektspeicher 403",
       {{"ziel", "objektspeicher"}, {"status", 403}, {"rumpf", "nein"}},
       "der Objektspeicher lehnte das Bündel ab (403)"},
      {"Objektspeicher dreimal 503",
       {{"ziel", "objektspeicher"}, {"status", 503}, {"rumpf", "später"}, {"anzahl", 3}},
       "der Objektspeicher lehnte das Bündel ab (503) — auch nach 3 Versuchen"},
      {"Objektspeicher kappt",
       {{"ziel", "objektspeicher"}, {"art", "abbruch"}, {"anzahl", 3}},
       "das Bündel konnte nicht hochgeladen werden: "},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    // lokal is reset and a fresh copy of the example used for every case, so no case sees
    // another's app, identity or faults.
    steuern("/_lokal/zuruecksetzen", Json::object());
    Ordner ordner;
    std::string hallo = ordner.beispiel("hallo", "hallo");
    Json s = f.stoerung;
    // A fault without `art` is a scripted answer.
    if (!s.contains("art")) s["art"] = "antwort";
    steuern("/_lokal/stoerung", s, 201);
    Dienst d = dienst();
    // A 500 ms client timeout turns the 2 s delay into an unreachable error quickly.
    d.Klient = std::make_shared<basis::Klient>(
        basis::KlientEinstellungen{.zeitlimit = std::chrono::milliseconds(500)});
    std::string fehler = abgelehnt(d, Json{{"pfad", hallo}});
    EXPECT_TRUE(fehler.starts_with(f.text)) << fehler;
    // Whatever the fault, no release was started.
    EXPECT_EQ(releasesVon("hallo"), 0);
  }
}

TEST_F(DeployLokal, AReleaseAnswerWithoutReadableNumberIsReleaseZero) {
  // No seq, a string seq and a fractional seq all report release r0 instead of failing the deploy.
  for (const Json& rumpf : {Json::object(), Json{{"seq", "7"}}, Json{{"seq", 1.5}}}) {
    SCOPED_TRACE(rumpf.dump());
    steuern("/_lokal/zuruecksetzen", Json::object());
    Ordner ordner;
    std::string hallo = ordner.beispiel("hallo", "hallo");
    steuern("/_lokal/stoerung",
            Json{{"art", "antwort"},
                 {"pfad", "/v1/apps/hallo/releases"},
                 {"status", 201},
                 {"rumpf", rumpf}},
            201);
    std::string text = ausgerollt(dienst(), Json{{"pfad", hallo}});
    EXPECT_NE(text.find("Release r0 von \"hallo\" ist angenommen und wird gebaut.\n"),
              std::string::npos)
        << text;
  }
}

TEST_F(DeployLokal, RefusalsOfTheControlPlaneCarryTheirCodeAndStep) {
  std::string hallo = ordner_.beispiel("hallo", "hallo");
  // The first deploy records hallo's identity in the project.
  ausgerollt(dienst(), Json{{"pfad", hallo}});

  // A copied project that names another app keeps the first app's identity.
  std::string kopie = ordner_.leer("kopie");
  // The copy keeps hallo's id; the first '"hallo"' in the sorted file is the app field, since
  // 'app' comes first, so only the name changes to 'andere'.
  fs::copy(hallo, kopie, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  std::string text = lesen(kopie + "/tavik.json");
  text.replace(text.find("\"hallo\""), 7, "\"andere\"");
  schreiben(kopie + "/tavik.json", text);
  std::string fehler = abgelehnt(dienst(), Json{{"pfad", kopie}});
  EXPECT_TRUE(
      fehler.starts_with("Diese Kennung gehört der App «hallo», nicht «andere». "
                         "(TVK_APP_ID_MISMATCH, Vorgang L-"))
      << fehler;
  EXPECT_NE(fehler.find(")\n→ "), std::string::npos) << fehler;
  // The refusal comes at the create-or-claim request, and nothing is sent after it.
  EXPECT_EQ(anfragen().back(), "POST /v1/apps");
}

class DeployKleinesPaket : public DeployLokal {
 protected:
  static lokal::Optionen klein() {
    lokal::Optionen o = Lokal::standard();
    // Package 'start', which the refusal below shows allows two apps.
    o.paket = "start";
    return o;
  }
  DeployKleinesPaket() : DeployLokal(klein()) {}
};

TEST_F(DeployKleinesPaket, TheQuotaRefusalEndsTheCallAfterPackingWithoutUpload) {
  for (const char* slug : {"eins", "zwei"})
    ASSERT_EQ(l_.rufe("POST", "/v1/apps", Json{{"slug", slug}, {"expect_new", true}}).status, 201);
  std::string hallo = ordner_.beispiel("hallo", "hallo");
  std::string fehler = abgelehnt(dienst(), Json{{"pfad", hallo}});
  EXPECT_TRUE(
      fehler.starts_with("Das Paket «start» erlaubt 2 Apps, und so viele gibt es schon. "
                         "(TVK_APP_QUOTA_EXCEEDED, Vorgang L-"))
      << fehler;
  EXPECT_NE(fehler.find(")\n→ "), std::string::npos) << fehler;
  // Refused at creation: POST /v1/apps is the last request, so no upload followed.
  EXPECT_EQ(anfragen().back(), "POST /v1/apps");
}

// Names of every shape reach the control plane as one escaped path segment and nowhere else.
TEST_F(DeployLokal, OddAppNamesStayOnePathSegment) {
  std::string hallo = ordner_.beispiel("hallo", "hallo");
  // Each name reaches lokal only as the escaped segment of the lookup and inside the create body;
  // lokal refuses it as an invalid slug, and the record shows exactly these two requests.
  for (std::string name : {"../x", "a/b", "..", "x?y#z", "zeile\nneu\x01", "gro\xc3\x9f"}) {
    SCOPED_TRACE(name);
    l_.steuern("DELETE", "/_lokal/anfragen");
    std::string fehler = abgelehnt(dienst(), Json{{"pfad", hallo}, {"app", name}});
    EXPECT_NE(fehler.find("(TVK_APP_INVALID_SLUG"), std::string::npos) << fehler;
    EXPECT_EQ(anfragen(), (std::vector<std::string>{"GET /v1/apps/" + basis::pfadSegment(name),
                                                    "POST /v1/apps"}));
  }
  // Too long for lokal's request line: refused there, and nothing else is asked or created.
  l_.steuern("DELETE", "/_lokal/anfragen");
  // A 10240-byte name makes the request line too long for lokal, so the refusal comes before any
  // request is recorded, and the error still carries a code.
  std::string fehler = abgelehnt(dienst(), Json{{"pfad", hallo}, {"app", std::string(10240, 'a')}});
  EXPECT_NE(fehler.find("(TVK_"), std::string::npos) << fehler;
  EXPECT_TRUE(anfragen().empty());
}

// Project folders whose files cannot be read as expected: a clear message, never a wait, and
// nothing is created.
TEST_F(DeployLokal, UnfitFoldersAreRefusedBeforeAnythingIsCreated) {
  struct Fall {
    std::string name;
    // Shapes the empty project folder for one case; `text` is the error's start, with <pfad>
    // standing for that folder.
    std::function<void(const std::string&)> vorbereiten;
    Json argumente;  // `pfad` is added
    std::string text;
  };
  // Helpers that return preparation steps: a FIFO, a file with fixed content, or a folder under
  // the given name.
  auto fifo = [](const char* datei) {
    return [datei](const std::string& p) { ::mkfifo((p + "/" + datei).c_str(), 0644); };
  };
  auto datei = [](const char* name, const char* inhalt) {
    return [name, inhalt](const std::string& p) { schreiben(p + "/" + name, inhalt); };
  };
  auto ordner = [](const char* name) {
    return [name](const std::string& p) { fs::create_directory(p + "/" + name); };
  };
  // A link out of the folder, to a file that must be neither sent nor changed.
  Ordner draussen;
  const std::string fremd = draussen.leer("fremd") + "/verbindungen.json";
  schreiben(fremd, R"({"app": "fremd", "services": {}})");
  // A link to the outside file, or with `haengend` to a name beside it that does not exist; fremd
  // is captured by reference and outlives every case.
  auto verweis = [&fremd](const char* name, bool haengend) {
    return [name, haengend, &fremd](const std::string& p) {
      fs::create_symlink(haengend ? fremd + ".fehlt" : fremd, p + "/" + name);
    };
  };
  const std::string link =
      " ist ein symbolischer Link, keine gewöhnliche Datei — Tavik folgt ihm nicht";
  const std::string P = "\"<pfad>\"";
  std::vector<Fall> faelle = {
      {"tavik.json als FIFO", fifo("tavik.json"), Json{{"app", "neu"}},
       "die tavik.json in " + P +
           " ist nicht lesbar: <pfad>/tavik.json ist keine gewöhnliche Datei"},
      {"tavik.json als FIFO ohne App", fifo("tavik.json"), Json::object(),
       "keine App genannt und keine tavik.json in " + P +
           " gefunden -- nenne die App oder lege eine tavik.json mit dem Feld `app` an"},
      {"tavik.json als Ordner", ordner("tavik.json"), Json{{"app", "neu"}},
       "die tavik.json in " + P + " ist nicht lesbar: read <pfad>/tavik.json: is a directory"},
      {"tavik.json kein JSON", datei("tavik.json", "{app: neu}"), Json{{"app", "neu"}},
       "die tavik.json ist nicht brauchbar: "},
      {"tavik.json kein JSON ohne App", datei("tavik.json", "{app: neu}"), Json::object(),
       "die tavik.json in " + P + " ist kein gültiges JSON: "},
      {"name falsch getippt", datei("tavik.json", R"({"app": 5})"), Json::object(),
       "die tavik.json in " + P +
           " ist kein gültiges JSON: json: cannot unmarshal number into field Config.app of type "
           "string"},
      {"compose.yml als FIFO", fifo("compose.yml"), Json{{"app", "neu"}},
       "compose.yml ist nicht lesbar: <pfad>/compose.yml ist keine gewöhnliche Datei"},
      {"tavik.json als Link", verweis("tavik.json", false), Json{{"app", "neu"}},
       "die tavik.json in " + P + " ist nicht lesbar: <pfad>/tavik.json" + link},
      {"tavik.json als Link ohne App", verweis("tavik.json", false), Json::object(),
       "die tavik.json in " + P + " ist nicht lesbar: <pfad>/tavik.json" + link},
      {"tavik.json als Link ins Leere, Vorschlag übernehmen",
       [&](const std::string& p) {
         verweis("tavik.json", true)(p);
         schreiben(p + "/compose.yml", "services:\n  web:\n    build: .\n");
       },
       Json{{"app", "neu"}, {"uebernehmen", true}},
       "die tavik.json in " + P + " ist nicht lesbar: <pfad>/tavik.json" + link},
      {"compose.yml als Link", verweis("compose.yml", false), Json{{"app", "neu"}},
       "compose.yml ist nicht lesbar: <pfad>/compose.yml" + link},
      {"compose.yml als Ordner", ordner("compose.yml"), Json{{"app", "neu"}},
       "compose.yml ist nicht lesbar: read <pfad>/compose.yml: is a directory"},
      {"compose.yml kein YAML", datei("compose.yml", "services: [a: {"), Json{{"app", "neu"}},
       "die compose.yml ist nicht lesbar: "},
  };
  // Each case gets its own folder; afterwards every recorded request must be a GET, so nothing was
  // created or uploaded.
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    l_.steuern("DELETE", "/_lokal/anfragen");
    Ordner o;
    std::string pfad = o.leer("projekt");
    f.vorbereiten(pfad);
    Json argumente = f.argumente;
    argumente["pfad"] = pfad;
    std::string fehler = abgelehnt(dienst(), argumente);
    std::string erwartet = f.text;
    // Replaces each <pfad>, six characters long, with the real folder.
    for (size_t i; (i = erwartet.find("<pfad>")) != std::string::npos;)
      erwartet.replace(i, 6, pfad);
    EXPECT_TRUE(fehler.starts_with(erwartet)) << fehler;
    for (const std::string& a : anfragen()) EXPECT_TRUE(a.starts_with("GET ")) << a;
  }
  // The outside file is unchanged and the dangling link's target was never created, so no link was
  // followed for reading or writing.
  EXPECT_EQ(basis::dateiLesen(fremd).value_or(""), R"({"app": "fremd", "services": {}})");
  EXPECT_FALSE(fs::exists(fremd + ".fehlt"));

  // A package.json that is a FIFO leaves the folder's name for the proposal.
  std::string laden = ordner_.leer("Mein Laden");
  ::mkfifo((laden + "/package.json").c_str(), 0644);
  // With a FIFO as package.json the proposal still comes from the folder name 'Mein Laden'.
  EXPECT_NE(ausgerollt(dienst(), Json{{"pfad", laden}}).find("\nVorschlag: mein-laden\n"),
            std::string::npos);

  // The folder itself.
  std::string notiz = laden + "/notiz.txt";
  schreiben(notiz, "x");
  l_.steuern("DELETE", "/_lokal/anfragen");
  // A path to a file is refused as not a folder.
  EXPECT_EQ(abgelehnt(dienst(), Json{{"pfad", notiz}}),
            "quellverzeichnis \"" + notiz + "\": kein Ordner");
  // A missing folder is refused with the stat error; the trailing '/' is gone from the path shown.
  EXPECT_EQ(abgelehnt(dienst(), Json{{"pfad", laden + "/fehlt/"}, {"app", "neu"}}),
            "quellverzeichnis \"" + laden + "/fehlt\": stat " + laden +
                "/fehlt: no such file or directory");
  // Neither refusal reached the control plane.
  EXPECT_TRUE(anfragen().empty());
}

TEST_F(DeployLokal, AComposeProposalFirstThenItsTakeOver) {
  std::string p = ordner_.beispiel("hallo", "laden");
  fs::remove(p + "/tavik.json");
  schreiben(p + "/compose.yml", "services:\n  web:\n    build: .\n    ports: [\"3000:3000\"]\n");
  schreiben(p + "/compose.prod.yml",
            "services:\n  web:\n    build: .\n    ports: [\"8080:8080\"]\n  cache:\n    "
            "ports: [\"6379\"]\n");
  // Without tavik.json the first deploy only proposes one built from compose.prod.yml; the 'cache'
  // service has neither build nor image and is listed as unsupported.
  std::string text = ausgerollt(dienst(), Json{{"pfad", p}});
  EXPECT_TRUE(
      text.starts_with("TVK_COMPOSE_IMPORT_PENDING — compose.prod.yml gefunden, keine "
                       "tavik.json.\n\nEs wurde NICHTS ausgerollt. Das ist der "
                       "Vorschlag:\n\n{\n  \"processes\": {\n"))
      << text;
  EXPECT_NE(text.find("\nTVK_COMPOSE_UNSUPPORTED_SERVICE: cache. Diese Dienste brauchen `build` "
                      "oder `image` — sie fehlen im Vorschlag.\n"),
            std::string::npos)
      << text;
  EXPECT_TRUE(endetMit(text,
                       "\nPasst das? Dann nochmal mit `uebernehmen: true` und `app: "
                       "\"<kennung>\"` — dann wird die tavik.json ins Projekt geschrieben und "
                       "deployt. Danach gilt sie, und die compose.yml wird nicht mehr gelesen."))
      << text;
  // Only a proposal: nothing written and no request made.
  EXPECT_FALSE(fs::exists(p + "/tavik.json"));
  EXPECT_TRUE(anfragen().empty());

  // Taken over without a name: written, and then the name is missing.
  EXPECT_EQ(abgelehnt(dienst(), Json{{"pfad", p}, {"uebernehmen", true}}),
            "die tavik.json in \"" + p +
                "\" hat kein Feld `app` -- ohne Kennung weiss Tavik nicht, welche App gemeint ist");
  // Taking the proposal over without a name writes tavik.json and then fails for the missing app;
  // the file is removed so the next call starts from the compose files again.
  fs::remove(p + "/tavik.json");

  // With a name the proposal is written, the app created, its id recorded and release r1 started.
  text = ausgerollt(dienst(), Json{{"pfad", p}, {"uebernehmen", true}, {"app", "laden"}});
  EXPECT_TRUE(
      text.starts_with("tavik.json wurde ins Projekt geschrieben — ab jetzt gilt sie, und "
                       "die compose.yml wird nicht mehr gelesen. Bitte einchecken.\n\n"
                       "Release r1 von \"laden\" ist angenommen und wird gebaut.\n"))
      << text;
  EXPECT_EQ(kennungAusTavikJson(p), kennung("laden"));
  EXPECT_EQ(releasesVon("laden"), 1);
}

TEST_F(DeployLokal, NameProposalExistingAppQuestionAndTakeOver) {
  std::string laden = ordner_.beispiel("hallo", "Mein Laden");
  fs::remove(laden + "/tavik.json");
  // With tavik.json and package.json removed, the folder name is the only source, and 'Mein Laden'
  // becomes 'mein-laden'.
  fs::remove(laden + "/package.json");
  std::string text = ausgerollt(dienst(), Json{{"pfad", laden}});
  EXPECT_TRUE(text.starts_with("TVK_APP_NAME_PENDING — ")) << text;
  EXPECT_NE(text.find("\n  deploy mit pfad=\"" + laden + "\" und app=\"mein-laden\"\n"),
            std::string::npos)
      << text;

  // The proposed name is taken: the proposal shows the app and both ways; nothing is created.
  ASSERT_EQ(l_.rufe("POST", "/v1/apps", Json{{"slug", "mein-laden"}, {"expect_new", true}}).status,
            201);
  // Once an app 'mein-laden' exists, the proposal adds its line and the two ways out.
  text = ausgerollt(dienst(), Json{{"pfad", laden}});
  EXPECT_NE(text.find("(TVK_APP_EXISTS):\n\n  mein-laden \u00b7 angelegt am "), std::string::npos)
      << text;
  EXPECT_NE(text.find(" \u00b7 nie ausgerollt \u00b7 https://mein-laden-"), std::string::npos);

  // Named, while the project does not claim it: the question, nothing packed or written.
  l_.steuern("DELETE", "/_lokal/anfragen");
  // Naming the app without ersetzen asks the question after just the lookup.
  text = ausgerollt(dienst(), Json{{"pfad", laden}, {"app", "mein-laden"}});
  EXPECT_TRUE(
      text.starts_with("TVK_APP_EXISTS — in deinem Konto gibt es schon eine App "
                       "«mein-laden»"))
      << text;
  EXPECT_EQ(anfragen(), std::vector<std::string>{"GET /v1/apps/mein-laden"});
  EXPECT_FALSE(fs::exists(laden + "/tavik.json"));

  // ersetzen claims the existing app and records its id.
  text = ausgerollt(dienst(), Json{{"pfad", laden}, {"app", "mein-laden"}, {"ersetzen", true}});
  EXPECT_TRUE(
      text.starts_with("tavik.json wurde ins Projekt geschrieben und hält Kennung und Name "
                       "der App fest."))
      << text;
  EXPECT_EQ(lesen(laden + "/tavik.json"),
            "{\n  \"app\": \"mein-laden\",\n  \"id\": \"" + kennung("mein-laden") + "\"\n}\n");
}

TEST_F(DeployLokal, AReadyMadeImageIsReleasedWithoutBundle) {
  std::string p = ordner_.leer("abbild");
  // A process with a ready-made image: the release starts without packing, bundle request or
  // upload.
  schreiben(p + "/tavik.json",
            R"({"app":"abbild","processes":{"web":{"image":"nginx:1.27","port":80,"path":"/"}}})");
  std::string text = ausgerollt(mitPhasen(), Json{{"pfad", p}});
  EXPECT_EQ(
      text,
      "tavik.json wurde ins Projekt geschrieben und hält Kennung und Name der App fest. Bitte "
      "einchecken (commit) — sonst ist sie beim nächsten Klon weg.\n\n"
      "Release r1 von \"abbild\" ist angenommen.\n"
      "Es wurde NICHTS gebaut und nichts hochgeladen: deine tavik.json nennt ein fertiges "
      "Abbild.\n\nFrag mit `tavik_status` nach, wie es weitergeht.");
  // No phase is reported for this release.
  EXPECT_TRUE(gesendet_.empty());
  for (const std::string& a : anfragen()) {
    EXPECT_EQ(a.find("bundles"), std::string::npos) << a;
    EXPECT_FALSE(a.starts_with("objekt")) << a;
  }
}

TEST_F(DeployLokal, NotesAndEnvironmentFilesAreReported) {
  std::string laden = ordner_.beispiel("laden", "laden");
  std::string t = lesen(laden + "/tavik.json");
  // Lowering the db volume to 512Mi yields a warning that it gets 1Gi instead.
  t.replace(t.find("\"1Gi\""), 5, "\"512Mi\"");
  schreiben(laden + "/tavik.json", t);
  // .env files are not packed; only their variable names are reported, the one set with 'export'
  // included, and the value itself never appears in the text.
  schreiben(laden + "/.env", "# Zugang\nDATABASE_URL=postgres://geheim\nexport PORT=8000\n");
  std::string text = ausgerollt(dienst(), Json{{"pfad", laden}});
  EXPECT_NE(
      text.find("Release r1 von \"laden\" ist angenommen und wird gebaut.\n\n\u26a0\ufe0f Das "
                "Volume von db bekommt 1Gi statt 512Mi"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("\n1 .env-Datei(en) wurden NICHT mitgepackt. Setze die Werte als "
                      "Konfiguration:\n  .env: DATABASE_URL, PORT\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Deine App sieht aus wie: api-mit-workern-und-cron."), std::string::npos);
  EXPECT_EQ(text.find("geheim"), std::string::npos);
}

}  // namespace
}  // namespace tavik::mcp
