// Apps, bundles, the object store and releases: identity, the phases on the platform's clock,
// real failures from the project file or the bundle, history, diff and rollback.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/socket.h>
#include <unistd.h>

#include "lokal/testhilfe.h"

namespace tavik::lokal::test {
namespace {

// A 10 second tick paired with uhrVor("10s") moves a release exactly one phase per step, which the
// phase test relies on.
Optionen mitTakt() {
  Optionen o = Lokal::standard();
  o.takt = std::chrono::seconds(10);
  return o;
}

TEST(Apps, CreateClaimAndIdentityFollowTheBodysChoice) {
  Lokal l;
  // The first creation answers 201 and the id it returns is the one every later claim must echo.
  Antwort neu = l.rufe("POST", "/v1/apps", Json{{"slug", "laden"}, {"expect_new", true}});
  ASSERT_EQ(neu.status, 201) << neu.text;
  std::string id = neu.json["id"];
  EXPECT_EQ(neu.json["health"], "never_deployed");

  // The cases run in order against one platform where only "laden" exists. Their outcomes depend
  // on that: a plain or expect_new creation is refused, adopt and the matching id claim it, and
  // laden's id under "neu" collides. "Laden", "ab" and "laden-" break the slug rule. adopt with
  // expect_new breaks the one-choice rule, and a numeric slug is a type error.
  struct Fall {
    Json rumpf;
    int status;
    std::string code;
  } faelle[] = {
      {{{"slug", "laden"}, {"expect_new", true}}, 409, "TVK_APP_EXISTS"},
      {{{"slug", "laden"}}, 409, "TVK_APP_EXISTS"},
      {{{"slug", "laden"}, {"adopt", true}}, 200, ""},
      {{{"slug", "laden"}, {"id", id}}, 200, ""},
      {{{"slug", "laden"}, {"id", "00000000-0000-4000-8000-000000000000"}},
       409,
       "TVK_APP_ID_MISMATCH"},
      {{{"slug", "neu"}, {"id", id}}, 409, "TVK_APP_ID_MISMATCH"},
      {{{"slug", "Laden"}}, 400, "TVK_APP_INVALID_SLUG"},
      {{{"slug", "ab"}}, 400, "TVK_APP_INVALID_SLUG"},
      {{{"slug", "laden-"}}, 400, "TVK_APP_INVALID_SLUG"},
      {{{"slug", "laden"}, {"adopt", true}, {"expect_new", true}}, 400, "TVK_INVALID_BODY"},
      {{{"slug", 7}}, 400, "TVK_INVALID_BODY"},
  };
  for (const Fall& f : faelle) {
    Antwort a = l.rufe("POST", "/v1/apps", f.rumpf);
    EXPECT_EQ(a.status, f.status) << f.rumpf.dump();
    if (!f.code.empty()) {
      EXPECT_EQ(a.json["code"], f.code) << f.rumpf.dump();
    }
    // A 200 must carry the first id, proving the request claimed the app rather than creating
    // another.
    if (f.status == 200) {
      EXPECT_EQ(a.json["id"], id);
    }
  }
  // The refusal carries the existing app's short record, with health and created_at.
  Antwort besteht = l.rufe("POST", "/v1/apps", Json{{"slug", "laden"}, {"expect_new", true}});
  EXPECT_EQ(besteht.json["app"]["slug"], "laden");
  EXPECT_EQ(besteht.json["app"]["health"], "never_deployed");
  EXPECT_TRUE(besteht.json["app"].contains("created_at"));
  // One app after all cases shows that no refused or claiming request created a second one.
  EXPECT_EQ(l.rufe("GET", "/v1/apps").json["apps"].size(), 1u);
  EXPECT_EQ(l.rufe("GET", "/v1/apps/fehlt").json["code"], "TVK_APP_NOT_FOUND");
}

TEST(Apps, RefusalsForKeyPathMethodBodyAndJustificationCarryCodeAndCase) {
  Lokal l;
  // Each answer is fetched while the array is built, so all requests run in order before any
  // check. The last three differ from a passing creation only in their justification.
  struct Fall {
    Antwort a;
    int status;
    std::string code;
  } faelle[] = {
      {l.rufe("GET", "/v1/apps", "", "falsch"), 401, "TVK_UNAUTHENTICATED"},
      {l.rufe("GET", "/v1/apps", "", ""), 401, "TVK_UNAUTHENTICATED"},
      {l.rufe("GET", "/v1/gibtsnicht"), 404, "TVK_PATH_UNKNOWN"},
      {l.rufe("PUT", "/v1/apps"), 405, "TVK_METHOD_NOT_ALLOWED"},
      {l.rufe("POST", "/v1/apps", "{kaputt"), 400, "TVK_INVALID_BODY"},
      {l.rufe("POST", "/v1/apps", "[]"), 400, "TVK_INVALID_BODY"},
      {l.rufe("POST", "/v1/apps", R"({"slug":"laden"})", kSchluessel, ""), 400,
       "TVK_REASON_INVALID"},
      {l.rufe("POST", "/v1/apps", R"({"slug":"laden"})", kSchluessel, "ab"), 400,
       "TVK_REASON_INVALID"},
      {l.rufe("POST", "/v1/apps", R"({"slug":"laden"})", kSchluessel, "zwei\nZeilen"), 400,
       "TVK_REASON_INVALID"},
  };
  for (const Fall& f : faelle) {
    EXPECT_EQ(f.a.status, f.status) << f.a.text;
    EXPECT_EQ(f.a.json["code"], f.code) << f.a.text;
    // Every refusal, whatever its cause, carries a case tag of "L-" and six digits.
    EXPECT_TRUE(RE2::FullMatch(f.a.json.value("case", ""), "L-[0-9]{6}")) << f.a.text;
  }
  // A justification as the client escapes it: "+" for blanks, umlauts percent-encoded.
  Antwort gut = Lokal::senden(l.port(), "POST", "/v1/apps", R"({"slug":"laden"})",
                              {{"Authorization", std::string("Bearer ") + kSchluessel},
                               {"X-Tavik-Reason", "f%C3%BCr+den+ersten+Deploy"}},
                              "application/json");
  EXPECT_EQ(gut.status, 201) << gut.text;
  // The newest entry of the control endpoint's request log holds the justification in decoded
  // form.
  Antwort log = l.steuern("GET", "/_lokal/anfragen");
  EXPECT_EQ(log.json["anfragen"].back()["begruendung"], "für den ersten Deploy");
}

TEST(Releases, MoveThroughTheirPhasesOnTheClockAndLogThem) {
  Lokal l(mitTakt());
  ASSERT_EQ(l.rufe("POST", "/v1/apps", Json{{"slug", "hallo"}}).status, 201);
  Json config = {{"app", "hallo"}, {"processes", {{"web", {{"port", 8080}, {"replicas", 2}}}}}};
  // A new release starts as seq 1 in building; nothing moves until the clock does.
  Antwort r = l.releaseMitBuendel("hallo", config, nodeProjekt());
  EXPECT_EQ(r.json["seq"], 1);
  EXPECT_EQ(r.json["status"], "building");

  // Five clock steps of 10 s each: four move the status from built to active while health stays
  // working. The fifth leaves it active and makes the process ready, so health becomes running one
  // step after activation.
  struct Schritt {
    std::string status, health;
    bool bereit;
  } schritte[] = {{"built", "working", false},
                  {"migrating", "working", false},
                  {"smoking", "working", false},
                  {"active", "working", false},
                  {"active", "running", true}};
  for (const Schritt& s : schritte) {
    l.uhrVor("10s");
    Json app = l.rufe("GET", "/v1/apps/hallo").json;
    EXPECT_EQ(app["status"], s.status);
    EXPECT_EQ(app["health"], s.health) << s.status;
    if (s.status == "active") {
      ASSERT_EQ(app["processes"].size(), 1u);
      EXPECT_EQ(app["processes"][0]["ready"], s.bereit);
      // A budget appears in the app record once the release is active.
      EXPECT_EQ(app.contains("budget"), true);
    }
  }
  // A second release is accepted, and a third while the second is still in flight is refused with
  // 409.
  ASSERT_EQ(l.releaseMitBuendel("hallo", config, nodeProjekt()).status, 201);
  EXPECT_EQ(l.releaseMitBuendel("hallo", config, nodeProjekt(), 409).json["code"],
            "TVK_RELEASE_DEPLOY_IN_PROGRESS");

  // The web process wrote five lines: started and listening on each of two replicas, then ready. A
  // limit of 3 returns three lines with "bereit" first and reports the other two as omitted.
  Antwort log = l.rufe("GET", "/v1/apps/hallo/logs?limit=3&process=web");
  ASSERT_EQ(log.json["lines"].size(), 3u);
  EXPECT_EQ(log.json["lines"][0]["text"], "bereit");
  EXPECT_EQ(log.json["omitted"], 2);  // started and listening on two replicas, then ready
  // %20 encodes the blank; the search matches exactly one line.
  Antwort suche = l.rufe("GET", "/v1/apps/hallo/logs?q=ABBILD%20GEBAUT");
  EXPECT_EQ(suche.json["lines"].size(), 1u);
  // A limit of 0 and a since that is no timestamp are refused with their own codes.
  EXPECT_EQ(l.rufe("GET", "/v1/apps/hallo/logs?limit=0").json["code"], "TVK_LOGS_INVALID_LIMIT");
  EXPECT_EQ(l.rufe("GET", "/v1/apps/hallo/logs?since=gestern").json["code"],
            "TVK_LOGS_INVALID_SINCE");
  // %2B encodes the "+" of the offset. A since far in the future leaves no line to return.
  Antwort spaeter = l.rufe("GET", "/v1/apps/hallo/logs?since=2199-01-01T00:00:00%2B02:00");
  EXPECT_EQ(spaeter.json["lines"].size(), 0u);
}

TEST(Releases, FailWithARealErrorWhenTheProjectOrBundleCannotWork) {
  // Each case pairs a project file or archive with the code and a phrase its error text must
  // contain. The problems cover size, access mode, cron command and schedule, image tag, route
  // paths, memory budget, Node version, nothing to build from and a Dockerfile.
  struct Fall {
    Json config;
    std::string archiv, code, phrase;
  } faelle[] = {
      {{{"size", "xl"}},
       nodeProjekt(),
       "TVK_BUILD_INVALID_SIZE",
       "size «xl» ist keins von s, m, l"},
      {{{"access_mode", "login"}}, nodeProjekt(), "TVK_APP_ACCESS_MODE_NOT_AVAILABLE", "login"},
      {{{"processes", {{"putzen", {{"schedule", "0 3 * * *"}}}}}},
       nodeProjekt(),
       "TVK_BUILD_NO_START_COMMAND",
       "Prozess «putzen»: ein cron-Prozess braucht einen command"},
      {{{"processes", {{"putzen", {{"schedule", "@daily"}, {"command", "x"}}}}}},
       nodeProjekt(),
       "TVK_BUILD_INVALID_SCHEDULE",
       "@daily"},
      {{{"processes",
         {{"web", {{"port", 80}, {"path", "/"}}},
          {"db", {{"image", "postgres"}, {"internal", true}, {"port", 5432}}}}}},
       nodeProjekt(),
       "TVK_APP_INVALID_IMAGE",
       "image «postgres» nennt keinen Stand"},
      {{{"processes",
         {{"a", {{"port", 80}, {"path", "/"}}}, {"b", {{"port", 81}, {"path", "/"}}}}}},
       nodeProjekt(),
       "TVK_BUILD_DUPLICATE_ROUTE_PATH",
       "schon von Prozess «a» belegt"},
      {{{"processes", {{"web", {{"port", 80}, {"memory", "600Mi"}}}}}},
       nodeProjekt(),
       "TVK_BUILD_BUDGET_EXCEEDED",
       "die Stufe «s» deckt 512Mi"},
      {Json::object(), nodeProjekt("^14.17"), "TVK_BUILD_NODE_VERSION", "Node «^14.17»"},
      {Json::object(), packen({{"LIESMICH", "nichts"}}), "TVK_BUILD_FAILED", "woraus Tavik baut"},
      {Json::object(), packen({{"Dockerfile", "RUN echo"}}), "TVK_BUILD_DOCKERFILE_INVALID",
       "FROM"},
  };
  for (const Fall& f : faelle) {
    // A fresh platform per case keeps one failure from affecting the next.
    Lokal l;
    ASSERT_EQ(l.rufe("POST", "/v1/apps", Json{{"slug", "hallo"}}).status, 201);
    Json config = f.config;
    config["app"] = "hallo";
    // The release is still accepted with 201. The failure shows only afterwards in the app's
    // status, health and error fields.
    ASSERT_EQ(l.releaseMitBuendel("hallo", config, f.archiv).status, 201);
    Json app = l.rufe("GET", "/v1/apps/hallo").json;
    EXPECT_EQ(app["status"], "failed") << f.code;
    EXPECT_EQ(app["health"], "failed");
    EXPECT_EQ(app["error_code"], f.code);
    EXPECT_NE(app.value("error", "").find(f.phrase), std::string::npos) << app["error"];
    // A failed app must name a next step, and the same text appears under next.text.
    EXPECT_FALSE(app.value("next_step", "").empty());
    EXPECT_EQ(app["next"]["text"], app["next_step"]);
    // The fix endpoint reports the same code and calls the app unhealthy.
    Json fix = l.rufe("GET", "/v1/apps/hallo/fix").json;
    EXPECT_EQ(fix["code"], f.code);
    EXPECT_EQ(fix["healthy"], false);
  }
}

TEST(Releases, RefuseWithoutUsableConfigOrBundle) {
  Lokal l;
  ASSERT_EQ(l.rufe("POST", "/v1/apps", Json{{"slug", "hallo"}}).status, 201);
  ASSERT_EQ(l.rufe("POST", "/v1/apps", Json{{"slug", "andere"}}).status, 201);
  // One bundle belongs to another app and one is opened but never uploaded; the cases use both
  // keys.
  Antwort fremd = l.rufe("POST", "/v1/apps/andere/bundles");
  Antwort offen = l.rufe("POST", "/v1/apps/hallo/bundles");
  Json cfg = {{"app", "hallo"}};
  // The cases show the order of the release checks. project_config is required before bundle_key
  // and must be an object with typed fields (a string port fails). Then come the key: missing,
  // unknown (404), not uploaded (409) or another app's (400). An image with a bundle is refused.
  // The last case has no bundle_key yet gets TVK_APP_ID_MISMATCH, so the id check comes before the
  // key requirement.
  struct Fall {
    Json rumpf;
    int status;
    std::string code;
  } faelle[] = {
      {{{"bundle_key", "x"}}, 400, "TVK_RELEASE_PROJECT_CONFIG_REQUIRED"},
      {{{"project_config", Json::array()}}, 400, "TVK_RELEASE_INVALID_PROJECT_CONFIG"},
      {{{"project_config", {{"processes", {{"web", {{"port", "80"}}}}}}}},
       400,
       "TVK_RELEASE_INVALID_PROJECT_CONFIG"},
      {{{"project_config", cfg}}, 400, "TVK_BUNDLE_KEY_REQUIRED"},
      {{{"project_config", cfg}, {"bundle_key", "bdl_gibtsnicht"}}, 404, "TVK_BUNDLE_NOT_FOUND"},
      {{{"project_config", cfg}, {"bundle_key", offen.json["bundle_key"]}},
       409,
       "TVK_BUNDLE_NOT_FOUND"},
      {{{"project_config", cfg}, {"bundle_key", fremd.json["bundle_key"]}},
       400,
       "TVK_BUNDLE_INVALID_KEY"},
      {{{"project_config", {{"image", "nginx:1.27"}}}, {"bundle_key", offen.json["bundle_key"]}},
       400,
       "TVK_RELEASE_BUNDLE_NOT_NEEDED"},
      {{{"project_config", {{"id", "00000000-0000-4000-8000-000000000000"}}}},
       409,
       "TVK_APP_ID_MISMATCH"},
  };
  for (const Fall& f : faelle) {
    Antwort a = l.rufe("POST", "/v1/apps/hallo/releases", f.rumpf);
    EXPECT_EQ(a.status, f.status) << f.rumpf.dump() << a.text;
    EXPECT_EQ(a.json["code"], f.code) << a.text;
  }
  // A ready-made image needs no bundle and is not built.
  Antwort bild = l.rufe("POST", "/v1/apps/hallo/releases",
                        Json{{"project_config", {{"image", "nginx:1.27"}}}});
  EXPECT_EQ(bild.status, 201) << bild.text;
  EXPECT_EQ(l.rufe("GET", "/v1/apps/hallo").json["health"], "running");
}

TEST(Objektspeicher, TakesOnlyASignedGzippedTarOfRegularFilesInsideTheProject) {
  Lokal l;
  ASSERT_EQ(l.rufe("POST", "/v1/apps", Json{{"slug", "hallo"}}).status, 201);
  // Each case opens its own bundle and uploads to that URL. Rejected archives: junk, one cut to 40
  // bytes, a symbolic link, a path leaving the project, an absolute path and an empty archive.
  // .env.* files and a .PEM file, whose extension is matched regardless of case, count as secrets.
  struct Fall {
    std::string archiv;
    int status;
    std::string code;
  } faelle[] = {
      {nodeProjekt(), 200, ""},
      {packen({{"package.json", "{}"}}, false), 400, "TVK_BUNDLE_INVALID"},
      {"kein archiv", 400, "TVK_BUNDLE_INVALID"},
      {nodeProjekt().substr(0, 40), 400, "TVK_BUNDLE_INVALID"},
      {packen({{"link", "/etc/passwd", AE_IFLNK}}), 400, "TVK_BUNDLE_INVALID"},
      {packen({{"../aussen.txt", "x"}}), 400, "TVK_BUNDLE_INVALID"},
      {packen({{"/etc/cron.d/x", "x"}}), 400, "TVK_BUNDLE_INVALID"},
      {packen({{"app/.env.production", "GEHEIM=1"}}), 400, "TVK_BUNDLE_CONTAINS_SECRETS"},
      {packen({{"certs/server.PEM", "x"}}), 400, "TVK_BUNDLE_CONTAINS_SECRETS"},
      {packen({}), 400, "TVK_BUNDLE_INVALID"},
  };
  for (const Fall& f : faelle) {
    Antwort b = l.rufe("POST", "/v1/apps/hallo/bundles");
    Antwort a = l.hochladen(b.json["upload_url"], f.archiv);
    EXPECT_EQ(a.status, f.status) << f.code << " " << a.text;
    if (!f.code.empty()) {
      EXPECT_EQ(a.json["code"], f.code) << a.text;
    }
  }
  std::string url = l.rufe("POST", "/v1/apps/hallo/bundles").json["upload_url"];
  // Changes only the last character of a valid URL (0 becomes 1, anything else 0), which must cost
  // the upload its acceptance.
  std::string falsch = url.substr(0, url.size() - 1) + (url.back() == '0' ? "1" : "0");
  EXPECT_EQ(l.hochladen(falsch).status, 403);
  // After 61 minutes even the unchanged URL is refused.
  l.uhrVor("61m");
  EXPECT_EQ(l.hochladen(url).status, 403);
}

TEST(Objektspeicher, RefusesABodyOverTwoHundredMebibytes) {
  Lokal l;
  ASSERT_EQ(l.rufe("POST", "/v1/apps", Json{{"slug", "hallo"}}).status, 201);
  std::string url = l.rufe("POST", "/v1/apps/hallo/bundles").json["upload_url"];
  std::string pfad = url.substr(url.find('/', 7));
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in ziel{};
  ziel.sin_family = AF_INET;
  ziel.sin_port = htons(static_cast<uint16_t>(l.server().objektPort()));
  inet_pton(AF_INET, "127.0.0.1", &ziel.sin_addr);
  ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&ziel), sizeof ziel), 0);
  // 209715201 is 200 × 1048576 + 1, one byte over 200 MiB. No body follows, so the refusal must
  // come from the header alone.
  std::string kopf = "PUT " + pfad + " HTTP/1.1\r\nHost: x\r\nContent-Length: 209715201\r\n\r\n";
  ASSERT_EQ(write(s, kopf.data(), kopf.size()), static_cast<ssize_t>(kopf.size()));
  // Headers and body may arrive in separate pieces: read until the announced body is complete.
  timeval bis{5, 0};
  // A 5 second receive timeout keeps the read loop from hanging if the server stays silent.
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &bis, sizeof bis);
  std::string antwort;
  char puffer[4096];
  // The answer is complete once the header end is seen and the body reaches its announced length.
  // With the header end at index 100 and Content-Length 50, it needs 154 bytes. stoul stops at the
  // "\r" after the digits.
  auto vollstaendig = [&] {
    size_t ende = antwort.find("\r\n\r\n");
    size_t laenge = antwort.find("Content-Length: ");
    if (ende == std::string::npos || laenge == std::string::npos) return false;
    return antwort.size() >= ende + 4 + std::stoul(antwort.substr(laenge + 16));
  };
  // Reading stops on a complete answer, end of stream, error or timeout.
  for (ssize_t n; !vollstaendig() && (n = read(s, puffer, sizeof puffer)) > 0;)
    antwort.append(puffer, static_cast<size_t>(n));
  close(s);
  EXPECT_TRUE(antwort.starts_with("HTTP/1.1 413")) << antwort;
  EXPECT_NE(antwort.find("TVK_BUNDLE_TOO_LARGE"), std::string::npos);
}

TEST(Releases, HistoryDiffAndRollbackKeepTrackOfWhatWasLive) {
  Lokal l;
  // Release 1 goes live with size s, and release 2 with size m follows.
  l.appLive("hallo", {{"size", "s"}});
  ASSERT_EQ(l.releaseMitBuendel("hallo", {{"app", "hallo"}, {"size", "m"}}, nodeProjekt()).status,
            201);
  // The control endpoint makes the next release of hallo fail, so release 3 fails with
  // TVK_MIGRATION_FAILED.
  ASSERT_EQ(l.steuern("POST", "/_lokal/fehlschlag", Json{{"app", "hallo"}}).status, 200);
  ASSERT_EQ(l.releaseMitBuendel("hallo", {{"app", "hallo"}, {"size", "l"}}, nodeProjekt()).status,
            201);

  // The history lists newest first: 3 failed, 2 active, 1 superseded and open to rollback.
  Json verlauf = l.rufe("GET", "/v1/apps/hallo/releases").json["releases"];
  ASSERT_EQ(verlauf.size(), 3u);
  EXPECT_EQ(verlauf[0]["seq"], 3);
  EXPECT_EQ(verlauf[0]["status"], "failed");
  EXPECT_EQ(verlauf[0]["error_code"], "TVK_MIGRATION_FAILED");
  EXPECT_EQ(verlauf[1]["active"], true);
  EXPECT_EQ(verlauf[2]["status"], "superseded");
  EXPECT_EQ(verlauf[2]["can_rollback"], true);
  Json app = l.rufe("GET", "/v1/apps/hallo").json;
  EXPECT_EQ(app["health"], "degraded");  // r2 still runs while r3 failed
  EXPECT_EQ(app["size"], "m");

  // gegen names the release to compare with. Each change holds the field with its value before and
  // after.
  Json diff = l.rufe("GET", "/v1/apps/hallo/releases/2/diff?gegen=1").json;
  EXPECT_EQ(diff["from_seq"], 1);
  EXPECT_EQ(diff["to_seq"], 2);
  EXPECT_EQ(diff["changes"][0], (Json{{"field", "size"}, {"before", "s"}, {"after", "m"}}));
  // Without gegen the comparison is refused; a non-numeric seq gets its own code and an unknown
  // seq gets 404.
  EXPECT_EQ(l.rufe("GET", "/v1/apps/hallo/releases/2/diff").json["code"],
            "TVK_RELEASE_COMPARE_MISSING");
  EXPECT_EQ(l.rufe("GET", "/v1/apps/hallo/releases/x/diff?gegen=1").json["code"],
            "TVK_RELEASE_INVALID_SEQ");
  EXPECT_EQ(l.rufe("GET", "/v1/apps/hallo/releases/9/diff?gegen=1").status, 404);

  // Neither the failed release 3 nor the already active release 2 is a valid rollback target.
  EXPECT_EQ(l.rufe("POST", "/v1/apps/hallo/rollback", Json{{"seq", 3}}).json["code"],
            "TVK_RELEASE_INVALID_ROLLBACK_TARGET");
  EXPECT_EQ(l.rufe("POST", "/v1/apps/hallo/rollback", Json{{"seq", 2}}).json["code"],
            "TVK_RELEASE_INVALID_ROLLBACK_TARGET");
  // An empty body rolls back to the superseded release 1.
  Antwort zurueck = l.rufe("POST", "/v1/apps/hallo/rollback", "{}");
  ASSERT_EQ(zurueck.status, 200) << zurueck.text;
  EXPECT_EQ(zurueck.json["seq"], 1);
  // The history keeps three entries after the rollback: release 1 is active again and release 2
  // becomes superseded and open to rollback.
  verlauf = l.rufe("GET", "/v1/apps/hallo/releases").json["releases"];
  EXPECT_EQ(verlauf[2]["active"], true);
  EXPECT_EQ(verlauf[1]["status"], "superseded");
  EXPECT_EQ(verlauf[1]["can_rollback"], true);
  // A second bare rollback finds no target, and the app is back at release 1's size s.
  EXPECT_EQ(l.rufe("POST", "/v1/apps/hallo/rollback", "{}").json["code"],
            "TVK_RELEASE_NO_ROLLBACK_TARGET");
  EXPECT_EQ(l.rufe("GET", "/v1/apps/hallo").json["size"], "s");
}

}  // namespace
}  // namespace tavik::lokal::test
