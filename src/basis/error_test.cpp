/*
 * Tests that wrapping keeps an error's identity and builds the prefixed message. It also checks
 * that typed payloads are found through wraps and that Result carries either a value or an Error.
 */
#include "basis/error.h"

#include <gtest/gtest.h>

namespace tavik::basis {
namespace {

struct Nutzlast {
  int status;
};

TEST(Error, WrappingKeepsIdentityAndPrefixesMessage) {
  // Kept as one static value so that ist can recognise it as a sentinel.
  static const Error wartet("wartet noch");
  Error einmal = Error::mitPrefix("Anmeldung", wartet);
  Error zweimal = Error::mitPrefix("Werkzeug", einmal);
  EXPECT_EQ(zweimal.nachricht(), "Werkzeug: Anmeldung: wartet noch");
  EXPECT_TRUE(zweimal.ist(wartet));
  EXPECT_TRUE(zweimal.ist(einmal));
  EXPECT_FALSE(wartet.ist(zweimal));
  // Same text is not the same error.
  EXPECT_FALSE(zweimal.ist(Error("wartet noch")));
  ASSERT_TRUE(zweimal.ursache().has_value());
  EXPECT_EQ(*zweimal.ursache(), einmal);
  EXPECT_FALSE(wartet.ursache().has_value());
}

TEST(Error, TypedPayloadIsFoundThroughWrapping) {
  Error e = Error::mitWert("abgelehnt", Nutzlast{403});
  Error w = Error::mitUrsache("Aufruf fehlgeschlagen (abgelehnt)", e);
  ASSERT_NE(w.als<Nutzlast>(), nullptr);
  EXPECT_EQ(w.als<Nutzlast>()->status, 403);
  EXPECT_EQ(Error("x").als<Nutzlast>(), nullptr);
  Error mit = Error::mitWertUndUrsache("oben", Nutzlast{1}, w);
  // The search starts at the outermost node, so its own payload 1 is found before the wrapped 403.
  EXPECT_EQ(mit.als<Nutzlast>()->status, 1);
  EXPECT_TRUE(mit.ist(e));
}

TEST(Error, ResultCarriesValueOrError) {
  auto teile = [](int a) -> Result<int> {
    // fehlschlag turns the message into an Error inside std::unexpected, which converts to
    // Result<int>.
    if (a == 0) return fehlschlag("durch null");
    return 10 / a;
  };
  EXPECT_EQ(*teile(2), 5);
  EXPECT_EQ(teile(0).error().nachricht(), "durch null");
}

}  // namespace
}  // namespace tavik::basis
