/*
 * Tests the transport: how server requests are numbered and their answers routed, and what closing
 * the Leitung does to pending requests and remembered calls. It also covers how the reader applies
 * cancellations by exact id and how the bounded Schlange blocks.
 */
#include "mcp/protokoll/leitung.h"

#include <gtest/gtest.h>

#include <thread>

#include "mcp/protokoll/fortschritt.h"
#include "mcp/server.h"
#include "mcp/verteilung/verteilung.h"

namespace tavik::mcp {
namespace {

using namespace std::chrono_literals;

// Assumes the line is a readable frame.
Rahmen lies(const std::string& zeile) { return *rahmenLesen(zeile); }

TEST(Leitung, RequestsAreNumberedAndAnswersRoutedByStringId) {
  TextSchreiber aus;
  Leitung l(aus);
  auto a = l.anfragen("elicitation/create", Json{{"mode", "url"}});
  auto b = l.anfragen("x", Json::object());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->id, "tavik-1");
  EXPECT_EQ(b->id, "tavik-2");
  EXPECT_EQ(aus.text(),
            "{\"jsonrpc\":\"2.0\",\"id\":\"tavik-1\",\"method\":\"elicitation/create\","
            "\"params\":{\"mode\":\"url\"}}\n"
            "{\"jsonrpc\":\"2.0\",\"id\":\"tavik-2\",\"method\":\"x\",\"params\":{}}\n");
  // Only string ids are looked up among pending requests, so the number 1 reaches nothing.
  l.zustellen(lies(R"({"id":1,"result":{}})"));  // the count as a number is not the id
  EXPECT_FALSE(a->antwort->versuchen());
  l.zustellen(lies(R"({"id":"tavik-1","result":{"action":"accept"}})"));
  // The first answer removes the pending entry, so this one finds nothing. That is also why
  // vergessen below finds tavik-1 gone but tavik-2 still pending.
  l.zustellen(lies(R"({"id":"tavik-1","result":{"action":"decline"}})"));  // second is dropped
  auto r = a->antwort->versuchen();
  ASSERT_TRUE(r);
  EXPECT_EQ(aktion(*r), "accept");
  EXPECT_FALSE(l.vergessen("tavik-1"));
  EXPECT_TRUE(l.vergessen("tavik-2"));
}

// Closing marks pending slots Geschlossen and cancels remembered calls with kEingabeEnde.
// abgebrochen does not count that as an agent cancel, and output still works afterwards.
TEST(Leitung, EndOfInputClosesRequestsAndCancelsCalls) {
  TextSchreiber aus;
  Leitung l(aus);
  auto a = l.anfragen("x", Json::object());
  auto [k, ab] = basis::Kontext().mitAbbruch();
  l.aufrufMerken(*RohJSON::aus("7"), ab);
  l.schliessen();
  EXPECT_EQ(a->antwort->nehmen().grund, basis::Slot<Rahmen>::Grund::Geschlossen);
  EXPECT_TRUE(k.ursache()->ist(kEingabeEnde()));
  EXPECT_FALSE(abgebrochen(k));
  auto spaet = l.anfragen("x", Json::object());
  ASSERT_FALSE(spaet);
  EXPECT_EQ(spaet.error().nachricht(), "die Eingabe ist zu Ende");
  auto [k2, ab2] = basis::Kontext().mitAbbruch();
  l.aufrufMerken(*RohJSON::aus("8"), ab2);  // registered after the end: cancelled at once
  EXPECT_TRUE(k2.beendet());
  EXPECT_TRUE(l.encode(mitteilung("still/writes")).has_value());
}

// The ids 5 and "5" have different keys, so cancelling 5 hits only the first call. The last line's
// params are no object and name no call. The second call is cut off only when lesen ends and
// closes the Leitung.
TEST(Lesen, CancellationReachesQueuedCallByExactId) {
  TextSchreiber aus;
  Leitung l(aus);
  Schlange s;
  TextLeser ein(
      "{\"jsonrpc\":\"2.0\",\"id\":5,\"method\":\"tools/call\",\"params\":{\"name\":\"a\"}}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":\"5\",\"method\":\"tools/call\",\"params\":{\"name\":\"b\"}}\n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/cancelled\",\"params\":{\"requestId\":5}}\n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/cancelled\",\"params\":7}\n");
  lesen(ein, l, s);
  auto a = s.raus();
  auto b = s.raus();
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(s.raus());  // cancellations are never queued
  EXPECT_TRUE(abgebrochen(a->ktx));
  // "5" is another id; it was cancelled only by the end of input.
  EXPECT_FALSE(abgebrochen(b->ktx));
  EXPECT_TRUE(b->ktx.ursache()->ist(kEingabeEnde()));
}

// behandeln receives a context the reader already cancelled. The test expects it to report the
// cancel on the diagnostic writer and write no answer.
TEST(Lesen, CancelledQueuedCallIsNeverAnswered) {
  // The reader sees the cancellation while the call still waits in the queue.
  TextSchreiber aus, diag;
  Leitung l(aus);
  Schlange s;
  TextLeser ein(
      "{\"id\":5,\"method\":\"tools/call\",\"params\":{\"name\":\"tavik_status\"}}\n"
      "{\"method\":\"notifications/cancelled\",\"params\":{\"requestId\":5}}\n");
  lesen(ein, l, s);
  auto e = s.raus();
  ASSERT_TRUE(e);
  Sitzung sitzung;
  Behandelt b = behandeln(e->ktx, sitzung, diag, &l, e->r, Dienst{});
  EXPECT_FALSE(b.antworten);
  EXPECT_EQ(diag.text(), "tavik-mcp: tavik_status: abgebrochen\n");
  EXPECT_EQ(aus.text(), "");
}

// With room for two, the third rein must block until raus frees a place; the 20 ms sleep gives the
// thread time to get stuck.
TEST(Schlange, ReaderWaitsWhileFull) {
  Schlange s(2);
  EXPECT_TRUE(s.rein({}));
  EXPECT_TRUE(s.rein({}));
  std::atomic<bool> drin = false;
  std::thread t([&] {
    s.rein({});
    drin = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(drin);
  EXPECT_TRUE(s.raus());
  t.join();
  EXPECT_TRUE(drin);
  s.schliessen(std::nullopt);
  EXPECT_TRUE(s.raus());  // entries queued before the end are still handed out
  EXPECT_TRUE(s.raus());
  EXPECT_FALSE(s.raus());
}

TEST(Kennung, KeyIsCompactJsonText) {
  EXPECT_EQ(kennungSchluessel(*RohJSON::aus(" 7 ")), "7");
  EXPECT_EQ(kennungSchluessel(*RohJSON::aus("\"7\"")), "\"7\"");
  EXPECT_EQ(kennungSchluessel(*RohJSON::aus("[1, 2]")), "[1,2]");
}

}  // namespace
}  // namespace tavik::mcp
