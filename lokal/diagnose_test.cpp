// Logs for tests: lines appended through the test control, and log answers of any size made up
// while they are sent.

#include <gtest/gtest.h>

#include "lokal/testhilfe.h"

namespace tavik::lokal::test {
namespace {

// The test appends three worker lines of 20 bytes each, 2 s apart, and expects them back newest
// first.
TEST(Log, AppendedLinesComeBackNewestFirstWithinTheBound) {
  Lokal l;
  l.appLive("hallo");
  ASSERT_EQ(l.steuern("POST", "/_lokal/log",
                      Json{{"app", "hallo"},
                           {"anzahl", 3},
                           {"process", "worker"},
                           {"replica", "worker-1"},
                           {"laenge", 20},
                           {"abstand", "2s"}})
                .status,
            201);
  Json log = l.rufe("GET", "/v1/apps/hallo/logs?process=worker").json;
  ASSERT_EQ(log["lines"].size(), 3u);
  // "Zeile 000003 " is 13 bytes, so 7 'x' pad it to 20.
  EXPECT_EQ(log["lines"][0]["text"], "Zeile 000003 xxxxxxx");
  EXPECT_EQ(log["lines"][0]["replica"], "worker-1");
  auto zeit = [&](int i) { return *zeitLesen(log["lines"][i]["time"].get<std::string>()); };
  // The last line is stamped now and each earlier one 2 s before the next.
  EXPECT_EQ(zeit(0) - zeit(1), std::chrono::seconds(2));

  // The explicit length keeps the embedded NUL in the text. The search for "ROT" finds "rot"
  // because the query is folded to lower case, and the process defaults to web.
  ASSERT_EQ(l.steuern("POST", "/_lokal/log",
                      Json{{"app", "hallo"}, {"text", std::string("\x1b[31mrot\0!", 10)}})
                .status,
            201);
  Json rot = l.rufe("GET", "/v1/apps/hallo/logs?q=ROT").json;
  ASSERT_EQ(rot["lines"].size(), 1u);
  EXPECT_EQ(rot["lines"][0]["text"], std::string("\x1b[31mrot\0!", 10));
  EXPECT_EQ(rot["lines"][0]["process"], "web");

  Antwort voll =
      l.steuern("POST", "/_lokal/log", Json{{"app", "hallo"}, {"anzahl", 10000}, {"laenge", 200}});
  ASSERT_EQ(voll.status, 201);
  // 10004 lines have been appended so far, yet 10000 are expected, so the log is expected to hold
  // at most that many.
  EXPECT_EQ(voll.json["zeilen"], 10000);
  Json alle = l.rufe("GET", "/v1/apps/hallo/logs?limit=1000").json;
  // With a limit of 1000, the remaining 10000 − 1000 = 9000 lines are counted as omitted.
  EXPECT_EQ(alle["omitted"], 9000);

  for (const Json& falsch :
       {Json{{"app", "fehlt"}}, Json{{"app", "hallo"}, {"anzahl", 10001}},
        Json{{"app", "hallo"}, {"anzahl", 0}}, Json{{"app", "hallo"}, {"text", "a"}, {"laenge", 3}},
        Json{{"app", "hallo"}, {"abstand", "gestern"}},
        Json{{"app", "hallo"}, {"anzahl", "viele"}}}) {
    // An unknown app gives 404. Every other body breaks a rule: anzahl outside 1..10000 or not a
    // number, text combined with laenge, or an abstand that is not a duration.
    EXPECT_EQ(l.steuern("POST", "/_lokal/log", falsch).status, falsch["app"] == "fehlt" ? 404 : 400)
        << falsch.dump();
  }
}

// The fault answers even though no app named hallo is created here.
TEST(Stoerung, GrossSendsAMadeUpLogAnswerOfExactlyThatSizeOrCutShort) {
  Lokal l;
  ASSERT_EQ(l.steuern("POST", "/_lokal/stoerung",
                      Json{{"art", "gross"}, {"bytes", 100000}, {"laenge", 50}})
                .status,
            201);
  Antwort a = l.rufe("GET", "/v1/apps/hallo/logs?limit=40");
  EXPECT_EQ(a.status, 200);
  ASSERT_EQ(a.text.size(), 100000u);
  ASSERT_TRUE(a.json.is_object()) << a.text.substr(0, 100);
  EXPECT_EQ(a.json["omitted"], 0);
  // More than 700 lines show that limit=40 does not bound the made-up answer.
  ASSERT_GT(a.json["lines"].size(), 700u);
  EXPECT_EQ(a.json["lines"][0]["text"].get<std::string>().size(), 50u);
  EXPECT_TRUE(a.json["lines"][0]["text"].get<std::string>().starts_with("Zeile 000001 x"));

  // With kaputt set, lines keep coming to the cut and the closing brackets never arrive, so the
  // 5000 bytes do not parse as JSON.
  ASSERT_EQ(l.steuern("POST", "/_lokal/stoerung",
                      Json{{"art", "gross"}, {"bytes", 5000}, {"kaputt", true}})
                .status,
            201);
  Antwort kaputt = l.rufe("GET", "/v1/apps/hallo/logs");
  EXPECT_EQ(kaputt.text.size(), 5000u);
  EXPECT_FALSE(basis::jsonLesen(kaputt.text).has_value());

  // A tiny size and one just over 1 GiB are both refused.
  for (int64_t bytes : {int64_t{10}, (int64_t{1} << 30) + 1}) {
    EXPECT_EQ(
        l.steuern("POST", "/_lokal/stoerung", Json{{"art", "gross"}, {"bytes", bytes}}).status,
        400);
  }
}

}  // namespace
}  // namespace tavik::lokal::test
