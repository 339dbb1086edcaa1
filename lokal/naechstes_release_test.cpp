// The test control's script for the next release: a release that hangs in one phase, and one that
// goes live with a process that never becomes ready.
#include "lokal/testhilfe.h"

namespace tavik::lokal::test {
namespace {

Json zustandVon(Lokal& l, const std::string& slug) {
  return l.rufe("GET", "/v1/apps/" + slug).json;
}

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
  for (const Json& p : a["processes"])
    erwartet.push_back(
        {{"name", p["name"]}, {"ready", p["ready"]}, {"reason", p.value("reason", "")}});
  EXPECT_EQ(erwartet, (Json{{{"name", "web"}, {"ready", true}, {"reason", ""}},
                            {{"name", "worker"}, {"ready", false}, {"reason", "wartet auf db."}}}));
}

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
  };
  for (const Fall& f : faelle)
    EXPECT_EQ(l.steuern("POST", "/_lokal/fehlschlag", f.rumpf).status, f.status) << f.rumpf.dump();
}

}  // namespace
}  // namespace tavik::lokal::test
