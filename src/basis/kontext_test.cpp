/*
 * Tests Kontext cancellation, deadline inheritance and children, the single-value hand-over of
 * Slot and the ways it wakes a waiter, and the shape and freshness of aufrufkennung.
 */
#include "basis/kontext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "basis/kennung.h"
#include "basis/slot.h"

namespace tavik::basis {
namespace {

using namespace std::chrono_literals;

// The parent is cancelled with a cause. The child must report kAbgebrochen as its error and the
// parent's cause, its callback must run once despite a second cancellation, and the ohneAbbruch
// Kontext must stay open.
TEST(Kontext, CancelWithCauseReachesChildrenButNotDetached) {
  static const Error grund("der Client hat den Aufruf abgebrochen");
  auto [eltern, ab] = Kontext().mitAbbruch();
  auto [kind, kindAb] = eltern.mitAbbruch();
  Kontext frei = kind.ohneAbbruch();
  std::atomic<int> gerufen = 0;
  kind.beiEnde([&] { ++gerufen; });
  ab(grund);
  ab(Error("später"));  // only the first cancellation counts
  EXPECT_TRUE(kind.beendet());
  EXPECT_TRUE(kind.ursache()->ist(grund));
  EXPECT_TRUE(kind.fehler()->ist(kAbgebrochen()));
  EXPECT_EQ(gerufen, 1);
  EXPECT_FALSE(frei.beendet());
  EXPECT_FALSE(Kontext().beendet());
  // A child of an ended parent is born ended.
  EXPECT_TRUE(eltern.mitAbbruch().first.ursache()->ist(grund));
  // Calls the child's own Abbrecher after the child has already ended; this changes nothing.
  kindAb(std::nullopt);
}

TEST(Kontext, CancelWithoutCauseReportsCanceled) {
  auto [k, ab] = Kontext().mitAbbruch();
  ab(std::nullopt);
  EXPECT_TRUE(k.ursache()->ist(kAbgebrochen()));
}

// The 10s child inherits the 30ms deadline and gets no timer of its own. It ends with its parent,
// so schlafe returns false after about 30ms, not 10s.
TEST(Kontext, DeadlineEndsWaitsAndTakesEarlierParentDeadline) {
  auto [k, ab] = Kontext().mitZeitlimit(30ms);
  auto [spaet, ab2] = k.mitZeitlimit(10s);
  EXPECT_EQ(spaet.frist(), k.frist());
  EXPECT_FALSE(spaet.schlafe(10s));
  EXPECT_TRUE(spaet.fehler()->ist(kFristAbgelaufen()));
  EXPECT_TRUE(k.beendet());
  EXPECT_TRUE(Kontext().schlafe(1ms));
}

// The slot holds one value. nehmen is then checked against a value put from another thread, a
// cancellation, a 1ms deadline and closing, each told apart by grund.
TEST(Slot, HandsOverOneValueAndWakesOnCloseOrCancel) {
  Slot<int> s;
  EXPECT_TRUE(s.legen(1));
  EXPECT_FALSE(s.legen(2));  // room for one; putting never waits
  EXPECT_EQ(*s.nehmen().wert, 1);

  std::thread t([&] {
    std::this_thread::sleep_for(5ms);
    s.legen(7);
  });
  EXPECT_EQ(*s.nehmen().wert, 7);
  t.join();

  auto [k, ab] = Kontext().mitAbbruch();
  std::thread u([&, ab = ab] {
    std::this_thread::sleep_for(5ms);
    ab(std::nullopt);
  });
  EXPECT_EQ(s.nehmen(k).grund, Slot<int>::Grund::Beendet);
  u.join();
  EXPECT_EQ(s.nehmen({}, Uhr::now() + 1ms).grund, Slot<int>::Grund::Zeitablauf);
  s.schliessen();
  EXPECT_EQ(s.nehmen().grund, Slot<int>::Grund::Geschlossen);
}

// Two different results show only that calls give fresh values, not how random they are.
TEST(Aufrufkennung, Is32LowercaseHexDigitsAndFresh) {
  std::string a = aufrufkennung();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, aufrufkennung());
}

}  // namespace
}  // namespace tavik::basis
