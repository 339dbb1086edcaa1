/*
 * Checks what reaches the output line: a Fortschritt writes `notifications/progress` frames
 * through a Leitung into a TextSchreiber, and the nachfrager sends `elicitation/create` requests
 * whose answers the tests hand back through Leitung::zustellen. The expected texts fix the
 * numbering of phases, heartbeats and repeats. They also fix the verdict each answer yields and
 * which closing notification a finished request sends.
 */
#include "mcp/protokoll/fortschritt.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tavik::mcp {
namespace {

using namespace std::chrono_literals;

// Expected trace: phases 1 to 3 report as given. The first heartbeat starts at 4, one above the
// last value, with no total, and the second adds its 5 to reach 9. Phase 4 of 6 is then shifted by
// that 9 to 13 of 15, so no value falls below one already sent.
TEST(Fortschritt, ValuesNeverGoBackAcrossPhasesAndHeartbeats) {
  TextSchreiber aus;
  Leitung l(aus);
  Fortschritt f(*RohJSON::aus("7"), l);
  f.phase(1, 6, "Bauen", "");
  f.phase(2, 6, "Gebaut", "Bild fertig");
  f.phase(3, 6, "Migrieren", "");
  f.lebenszeichen(0, 600, "Bestätige im Browser");
  f.lebenszeichen(5, 600, "Bestätige im Browser");
  f.phase(4, 6, "Prüfen", "");
  EXPECT_EQ(
      aus.text(),
      R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":7,"progress":1,"total":6,"message":"Bauen"}}
{"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":7,"progress":2,"total":6,"message":"Gebaut — Bild fertig"}}
{"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":7,"progress":3,"total":6,"message":"Migrieren"}}
{"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":7,"progress":4,"message":"Aktion nötig: Bestätige im Browser"}}
{"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":7,"progress":9,"message":"Aktion nötig: Bestätige im Browser"}}
{"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":7,"progress":13,"total":15,"message":"Prüfen"}}
)");
}

// Traced: the heartbeat of 1 gives progress 1, so phase 2 of 6 becomes 3 of 7. Eleven repeats step
// by tenths to 3.9, then by hundredths to 3.91 and 3.92, never reaching 4. Phase 3 restarts at 4,
// and its repeat gives 4.1 with the duration appended.
TEST(Fortschritt, RepeatsOfAPhaseRiseBelowTheNextAndStartAgainWithIt) {
  TextSchreiber aus;
  Leitung l(aus);
  Fortschritt f(*RohJSON::aus("\"m\""), l);
  f.phaseDauert("seit 1 s");  // no phase yet: nothing to repeat
  f.lebenszeichen(1, 600, "Bestätige im Browser");
  f.phase(2, 6, "Bauen", "");
  for (int i = 0; i < 11; ++i) f.phaseDauert("x");
  f.phase(3, 6, "Prüfen", "web");
  f.phaseDauert("seit 10 s");
  // After 4.1 the heartbeat starts at the next whole value, 5.
  f.lebenszeichen(0, 600, "Tippe");
  f.phaseDauert("seit 20 s");  // during a wait a repeat would go back: none
  std::vector<std::string> gesehen;
  std::string text = aus.text();
  // Splits the output at line breaks; a missing total is read as JSON null, so it shows as "null".
  for (size_t a = 0, e; (e = text.find('\n', a)) != std::string::npos; a = e + 1) {
    Json p = (*basis::jsonLesen(text.substr(a, e - a)))["params"];
    gesehen.push_back(p["progress"].dump() + " " + p.value("total", Json()).dump() + " " +
                      p["message"].get<std::string>());
  }
  // The wait's heartbeat moved the phases on by one: phase 2 is 3 of 7.
  EXPECT_EQ(gesehen,
            (std::vector<std::string>{
                "1 null Aktion nötig: Bestätige im Browser", "3 7 Bauen", "3.1 7 Bauen — x",
                "3.2 7 Bauen — x", "3.3 7 Bauen — x", "3.4 7 Bauen — x", "3.5 7 Bauen — x",
                "3.6 7 Bauen — x", "3.7 7 Bauen — x", "3.8 7 Bauen — x", "3.9 7 Bauen — x",
                "3.91 7 Bauen — x", "3.92 7 Bauen — x", "4 7 Prüfen — web",
                "4.1 7 Prüfen — web — seit 10 s", "5 null Aktion nötig: Tippe"}));
}

// The token comes back as raw JSON text, quotes included; null, an empty string, a missing token
// and empty params give none.
TEST(Fortschritt, TokenIsEchoedRawAndNullOrEmptyMeansNone) {
  EXPECT_EQ(fortschrittsmarkeRoh(*RohJSON::aus(R"({"_meta":{"progressToken":"abc"}})"))->text(),
            "\"abc\"");
  EXPECT_FALSE(fortschrittsmarkeRoh(*RohJSON::aus(R"({"_meta":{"progressToken":null}})")));
  EXPECT_FALSE(fortschrittsmarkeRoh(*RohJSON::aus(R"({"_meta":{"progressToken":""}})")));
  EXPECT_FALSE(fortschrittsmarkeRoh(*RohJSON::aus(R"({"_meta":{}})")));
  EXPECT_FALSE(fortschrittsmarkeRoh(RohJSON()));
}

struct Elicitation : ::testing::Test {
  TextSchreiber aus;
  Leitung l{aus};
  // The id of the n-th request the server wrote.
  std::string anfrageId(int n) { return "tavik-" + std::to_string(n); }
  // Delivers `rest` as the client's answer to the request with this string id, as the reader
  // would.
  void antworte(const std::string& id, const std::string& rest) {
    l.zustellen(*rahmenLesen("{\"id\":\"" + id + "\"," + rest + "}"));
  }
};

// Each case makes a fresh request, so ids run tavik-1 to tavik-7 and anfrageId(++n) matches them.
// Unknown or non-string actions, a non-object result and an error answer all give an empty
// verdict.
TEST_F(Elicitation, VerdictsFromAnswers) {
  struct Fall {
    std::string antwort, verdikt;
  } faelle[] = {
      {R"("result":{"action":"accept","content":{}})", "accept"},
      {R"("result":{"action":"decline"})", "decline"},
      {R"("result":{"action":"cancel"})", "cancel"},
      {R"("result":{"action":"maybe"})", ""},
      {R"("result":{"action":1})", ""},
      {R"("result":[])", ""},
      {R"("error":{"code":-1,"message":"nein"})", ""},
  };
  auto nachfrage = nachfrager(l, basis::Kontext());
  int n = 0;
  for (const auto& f : faelle) {
    auto [slot, fertig] = nachfrage("https://x.example/a", "Bitte bestätigen");
    antworte(anfrageId(++n), f.antwort);
    EXPECT_EQ(*slot->nehmen().wert, f.verdikt) << f.antwort;
    fertig(false);
  }
  EXPECT_NE(aus.text().find(R"("method":"elicitation/create","params":{"elicitationId":")"),
            std::string::npos);
  EXPECT_NE(aus.text().find(
                R"(","message":"Bitte bestätigen","mode":"url","url":"https://x.example/a"}})"),
            std::string::npos);
}

// Closing closes the pending slot, and a request made afterwards cannot be sent; both are expected
// to yield "ende".
TEST_F(Elicitation, EndOfInputGivesEnde) {
  auto [slot, fertig] = nachfrager(l, basis::Kontext())("u", "m");
  l.schliessen();
  EXPECT_EQ(*slot->nehmen().wert, "ende");
  auto [spaet, f2] = nachfrager(l, basis::Kontext())("u", "m");
  EXPECT_EQ(*spaet->nehmen().wert, "ende");
  fertig(true);
  f2(true);
}

// Two threads finish one accepted request at once, and only one complete notification may appear.
// An agent-cancelled request finished with false then sends `notifications/cancelled` for tavik-2,
// the second request on this Leitung.
TEST_F(Elicitation, FinishingActsOnceAndCancelsOnlyAfterAgentCancel) {
  auto [slot, fertig] = nachfrager(l, basis::Kontext())("u", "m");
  antworte(anfrageId(1), R"("result":{"action":"accept"})");
  EXPECT_EQ(*slot->nehmen().wert, "accept");
  std::thread t([&, f = fertig] { f(true); });
  fertig(true);
  t.join();
  std::string text = aus.text();
  size_t erste = text.find("notifications/elicitation/complete");
  ASSERT_NE(erste, std::string::npos);
  EXPECT_EQ(text.find("notifications/elicitation/complete", erste + 1), std::string::npos);

  auto [k, ab] = basis::Kontext().mitAbbruch();
  auto [s2, fertig2] = nachfrager(l, k)("u", "m");
  ab(kClientAbbruch());
  fertig2(false);
  EXPECT_NE(
      aus.text().find(
          R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"reason":"der Werkzeugaufruf wurde abgebrochen","requestId":"tavik-2"}})"),
      std::string::npos);

  auto [s3, fertig3] = nachfrager(l, basis::Kontext())("u", "m");
  std::string vorher = aus.text();
  fertig3(false);  // not cancelled by the agent: nothing is sent
  EXPECT_EQ(aus.text(), vorher);
}

}  // namespace
}  // namespace tavik::mcp
