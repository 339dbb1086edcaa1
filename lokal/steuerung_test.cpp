// The test-control interface: scripted faults, the recorded requests, the clock and the reset.

#include <gtest/gtest.h>

#include <chrono>

#include "lokal/testhilfe.h"

namespace tavik::lokal::test {
namespace {

// A scripted fault applies only to calls that match its path and method. The calls to /v1/apps use
// up the two scripted answers in turn, and then the real handler answers again.
TEST(Stoerung, ScriptedAnswersReplaceTheNextMatchingCallsThenStop) {
  Lokal l;
  ASSERT_EQ(
      l.steuern("POST", "/_lokal/stoerung",
                Json{{"pfad", "/v1/apps"},
                     {"methode", "GET"},
                     {"status", 503},
                     {"anzahl", 2},
                     {"rumpf", {{"code", "TVK_INTERNAL"}, {"message", "kaputt"}, {"case", "X-1"}}}})
          .status,
      201);
  // The empty token leaves out the Authorization header, and /v1/version still answers 200, so a
  // fault scripted for /v1/apps does not touch this path.
  EXPECT_EQ(l.rufe("GET", "/v1/version", "", "").status, 200);  // another path is untouched
  for (int i = 0; i < 2; ++i) {
    Antwort a = l.rufe("GET", "/v1/apps");
    EXPECT_EQ(a.status, 503);
    EXPECT_EQ(a.json["case"], "X-1");
  }
  EXPECT_EQ(l.rufe("GET", "/v1/apps").status, 200);

  // The html502 kind answers with an HTML page instead of JSON, so only `text` can be checked
  // here; `json` stays unset.
  ASSERT_EQ(l.steuern("POST", "/_lokal/stoerung", Json{{"art", "html502"}}).status, 201);
  Antwort html = l.rufe("GET", "/v1/apps");
  EXPECT_EQ(html.status, 502);
  EXPECT_TRUE(html.text.starts_with("<html>"));

  // An empty string as `rumpf` gives an empty body, not the JSON text of an empty string.
  ASSERT_EQ(l.steuern("POST", "/_lokal/stoerung", Json{{"status", 500}, {"rumpf", ""}}).status,
            201);
  Antwort leer = l.rufe("GET", "/v1/apps");
  EXPECT_EQ(leer.status, 500);
  EXPECT_EQ(leer.text, "");

  // An unknown `art` and a non-numeric `anzahl` are both refused with 400.
  EXPECT_EQ(l.steuern("POST", "/_lokal/stoerung", Json{{"art", "unsinn"}}).status, 400);
  EXPECT_EQ(l.steuern("POST", "/_lokal/stoerung", Json{{"anzahl", "viele"}}).status, 400);
}

// With `genau` the fault matches /v1/apps/shop only. `anzahl` 0 keeps it in force, so both GETs
// get the scripted body while the longer paths reach the real handlers.
TEST(Stoerung, AnExactPathLeavesLongerPathsAlone) {
  Lokal l;
  ASSERT_EQ(l.rufe("POST", "/v1/apps", Json{{"slug", "shop"}}).status, 201);
  ASSERT_EQ(l.steuern("POST", "/_lokal/stoerung",
                      Json{{"pfad", "/v1/apps/shop"},
                           {"genau", true},
                           {"anzahl", 0},
                           {"status", 200},
                           {"rumpf", {{"slug", "geskriptet"}}}})
                .status,
            201);
  EXPECT_EQ(l.rufe("GET", "/v1/apps/shop").json["slug"], "geskriptet");
  EXPECT_EQ(l.rufe("GET", "/v1/apps/shop").json["slug"], "geskriptet");
  EXPECT_EQ(l.rufe("GET", "/v1/apps/shop/domains").json["domains"], Json::array());
  // Only "shop" was created, so the real handler reports this slug as unknown.
  EXPECT_EQ(l.rufe("GET", "/v1/apps/shopping").json["code"], "TVK_APP_NOT_FOUND");
  // Without `genau` the same path is a prefix of both.
  ASSERT_EQ(l.steuern("DELETE", "/_lokal/stoerung").status, 200);
  // Without `genau` the match is a plain string prefix, not a path-segment prefix, so
  // "/v1/apps/shopping" is caught too.
  ASSERT_EQ(l.steuern("POST", "/_lokal/stoerung",
                      Json{{"pfad", "/v1/apps/shop"}, {"anzahl", 2}, {"status", 503}})
                .status,
            201);
  EXPECT_EQ(l.rufe("GET", "/v1/apps/shop/domains").status, 503);
  EXPECT_EQ(l.rufe("GET", "/v1/apps/shopping").status, 503);

  // `genau` needs a non-empty `pfad`; it is refused both when `pfad` is absent and when it is
  // empty.
  EXPECT_EQ(l.steuern("POST", "/_lokal/stoerung", Json{{"genau", true}}).status, 400);
  EXPECT_EQ(l.steuern("POST", "/_lokal/stoerung", Json{{"pfad", ""}, {"genau", true}}).status, 400);
}

TEST(Stoerung, DelayDroppedConnectionAndObjectStoreFaults) {
  Lokal l;
  ASSERT_EQ(
      l.steuern("POST", "/_lokal/stoerung", Json{{"art", "verzoegerung"}, {"ms", 300}}).status,
      201);
  // The delay kind still lets the real answer through, just no earlier than 300 ms after the
  // request.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(l.rufe("GET", "/v1/apps").status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

  ASSERT_EQ(l.steuern("POST", "/_lokal/stoerung", Json{{"art", "abbruch"}}).status, 201);
  // With `abbruch` the connection closes without any answer, which senden reports as status 0; the
  // next call is served normally.
  EXPECT_EQ(l.rufe("GET", "/v1/apps").status, 0);  // no answer at all
  EXPECT_EQ(l.rufe("GET", "/v1/apps").status, 200);

  ASSERT_EQ(l.rufe("POST", "/v1/apps", Json{{"slug", "hallo"}}).status, 201);
  // The `objektspeicher` target hits only uploads to the object-store port, so the bundle request
  // on the control plane below still succeeds.
  ASSERT_EQ(l.steuern("POST", "/_lokal/stoerung",
                      Json{{"ziel", "objektspeicher"}, {"status", 503}, {"anzahl", 0}})
                .status,
            201);
  std::string url = l.rufe("POST", "/v1/apps/hallo/bundles").json["upload_url"];
  EXPECT_EQ(l.hochladen(url).status, 503);
  EXPECT_EQ(l.hochladen(url).status, 503);
  // DELETE clears the scripted faults; the same upload URL then works.
  ASSERT_EQ(l.steuern("DELETE", "/_lokal/stoerung").status, 200);
  EXPECT_EQ(l.hochladen(url).status, 200);
}

TEST(Steuerung, RecordsRequestsMovesTheClockAndResets) {
  Lokal l;
  // senden is called directly so that a custom X-Tavik-Call-Id can be set. The record keeps the
  // path without its query string, the call id, the status and the target.
  Lokal::senden(
      l.port(), "GET", "/v1/apps?x=1", "",
      {{"Authorization", std::string("Bearer ") + kSchluessel}, {"X-Tavik-Call-Id", "aufruf-7"}},
      "application/json");
  Json e = l.steuern("GET", "/_lokal/anfragen").json["anfragen"].back();
  EXPECT_EQ(e["pfad"], "/v1/apps");
  EXPECT_EQ(e["aufruf"], "aufruf-7");
  EXPECT_EQ(e["status"], 200);
  EXPECT_EQ(e["ziel"], "steuerebene");

  std::string vorher = l.steuern("GET", "/_lokal/zustand").json["jetzt"];
  // The clock moves only through the control route, and `jetzt` before and after differ by exactly
  // the two hours given.
  l.uhrVor("2h");
  EXPECT_EQ(zeitLesen(l.steuern("GET", "/_lokal/zustand").json.value("jetzt", "")).value() -
                zeitLesen(vorher).value(),
            std::chrono::hours(2));
  // "bald" is not a duration, so the clock route answers 400.
  EXPECT_EQ(l.steuern("POST", "/_lokal/uhr", Json{{"vor", "bald"}}).status, 400);

  // The app created here must be gone after the reset, which shows that the reset clears apps as
  // well as faults.
  l.appLive("hallo");
  ASSERT_EQ(l.steuern("POST", "/_lokal/zuruecksetzen").status, 200);
  EXPECT_TRUE(l.rufe("GET", "/v1/apps").json["apps"].empty());
  // Unknown control paths answer with a JSON error code.
  EXPECT_EQ(l.steuern("GET", "/_lokal/gibtsnicht").json["code"], "TVK_PATH_UNKNOWN");
}

}  // namespace
}  // namespace tavik::lokal::test
