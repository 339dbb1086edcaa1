// The test control's script for the next release: a release that hangs in one phase, and one that
// goes live with a process that never becomes ready.
#include "lokal/testhilfe.h"

namespace tavik::lokal::test {
namespace {

// The state the public API reports for the app, read after each step of the clock.
Json zustandVon(Lokal& l, const std::string& slug) {
  return l.rufe("GET", "/v1/apps/" + slug).json;
}

// A hold without ms keeps the release in its phase even after an hour of clock, with health still
// working.
TEST(NaechstesRelease, HangsInItsPhaseWhateverTheClockSays) {
  Lokal l;
  l.appLive("hallo");
  ASSERT_EQ(l.steuern("POST", "/_lokal/fehlschlag",
                      Json{{"app", "hallo"}, {"haengen", true}, {"phase", "smoking"}})
                .status,
            200);
  l.releaseMitBuendel("hallo", {{"app", "hallo"}}, nodeProjekt());
  l.uhrVor("1h");
  Json a = zustandVon(l, "hallo");
  EXPECT_EQ(a["status"], "smoking");
  EXPECT_EQ(a["health"], "working");
  // It holds the next release back, as any release still under way does.
  EXPECT_EQ(l.releaseMitBuendel("hallo", {{"app", "hallo"}}, nodeProjekt(), 409).json["code"],
            "TVK_RELEASE_DEPLOY_IN_PROGRESS");
}

// Each case sets the platform's takt, then holds one phase for 8000 ms. With takt 0 the release
// sits in building from the start, is still there after 7.5 s and is active after 8.5 s. With takt
// 1000 it is built at 1.5 s, migrating at 2.5 s, still migrating at 9.5 s and smoking at 10.5 s.
TEST(NaechstesRelease, AHoldWithTimeKeepsItsPhaseThatLongThenGoesOn) {
  struct Fall {
    int takt;
    std::string phase;
    // After each step of the clock, the status.
    std::vector<std::pair<std::string, std::string>> verlauf;
  } faelle[] = {
      {0, "building", {{"7500ms", "building"}, {"1s", "active"}}},
      {1000,
       "migrating",
       {{"1500ms", "built"}, {"1s", "migrating"}, {"7s", "migrating"}, {"1s", "smoking"}}},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.phase);
    Lokal l;
    l.appLive("hallo");
    ASSERT_EQ(l.steuern("POST", "/_lokal/takt", Json{{"ms", f.takt}}).status, 200);
    ASSERT_EQ(l.steuern("POST", "/_lokal/fehlschlag",
                        Json{{"app", "hallo"}, {"haengen", true}, {"phase", f.phase}, {"ms", 8000}})
                  .status,
              200);
    l.releaseMitBuendel("hallo", {{"app", "hallo"}}, nodeProjekt());
    // Right after the release, takt 0 puts it straight into its held phase; otherwise it starts at
    // building.
    EXPECT_EQ(zustandVon(l, "hallo")["status"], f.takt == 0 ? f.phase : "building");
    for (const auto& [vor, status] : f.verlauf) {
      l.uhrVor(vor);
      EXPECT_EQ(zustandVon(l, "hallo")["status"], status) << "nach " << vor;
    }
  }
}

// A process that never becomes ready does not stop the release: it goes active with health
// working, and only the worker reports ready false with the given reason.
TEST(NaechstesRelease, GoesLiveWithOneProcessNeverReady) {
  Lokal l;
  Json config = {
      {"processes",
       {{"web", {{"port", 8080}, {"path", "/"}}}, {"worker", {{"command", "node worker.js"}}}}}};
  l.appLive("hallo", config);
  ASSERT_EQ(l.steuern("POST", "/_lokal/fehlschlag",
                      Json{{"app", "hallo"}, {"nie_bereit", "worker"}, {"grund", "wartet auf db."}})
                .status,
            200);
  Json c = config;
  c["app"] = "hallo";
  l.releaseMitBuendel("hallo", c, nodeProjekt());
  l.uhrVor("1h");
  Json a = zustandVon(l, "hallo");
  EXPECT_EQ(a["status"], "active");
  EXPECT_EQ(a["health"], "working");
  Json erwartet = Json::array();
  // Each process is reduced to name, ready and reason, with a missing reason read as empty, so the
  // web process compares with reason "".
  for (const Json& p : a["processes"])
    erwartet.push_back(
        {{"name", p["name"]}, {"ready", p["ready"]}, {"reason", p.value("reason", "")}});
  EXPECT_EQ(erwartet, (Json{{{"name", "web"}, {"ready", true}, {"reason", ""}},
                            {{"name", "worker"}, {"ready", false}, {"reason", "wartet auf db."}}}));
}

// An unknown app gives 404; every other case gives 400. These are holding the active phase, a
// phase without haengen, an empty, spaced or non-string nie_bereit, a non-boolean haengen, and a
// negative or non-numeric ms.
TEST(NaechstesRelease, RefusesUnknownAppsPhasesAndProcesses) {
  Lokal l;
  l.appLive("hallo");
  struct Fall {
    Json rumpf;
    int status;
  } faelle[] = {
      {{{"app", "fehlt"}, {"haengen", true}}, 404},
      {{{"app", "hallo"}, {"haengen", true}, {"phase", "active"}}, 400},
      {{{"app", "hallo"}, {"phase", "irgendwann"}}, 400},
      {{{"app", "hallo"}, {"nie_bereit", ""}}, 400},
      {{{"app", "hallo"}, {"nie_bereit", "Web Prozess"}}, 400},
      {{{"app", "hallo"}, {"nie_bereit", 7}}, 400},
      {{{"app", "hallo"}, {"haengen", "ja"}}, 400},
      {{{"app", "hallo"}, {"haengen", true}, {"ms", -1}}, 400},
      {{{"app", "hallo"}, {"haengen", true}, {"ms", "8s"}}, 400},
  };
  for (const Fall& f : faelle)
    EXPECT_EQ(l.steuern("POST", "/_lokal/fehlschlag", f.rumpf).status, f.status) << f.rumpf.dump();
}

}  // namespace
}  // namespace tavik::lokal::test
