#include "basis/url.h"

#include <gtest/gtest.h>

namespace tavik::basis {
namespace {

// Expected values are what Go's url.PathEscape and url.QueryEscape give for the same input.
TEST(Url, EscapesSegmentsAndQueryComponentsAsGoDoes) {
  struct Fall {
    std::string ein, segment, query;
  } faelle[] = {
      {"hallo-welt_1.0~x", "hallo-welt_1.0~x", "hallo-welt_1.0~x"},
      {"", "", ""},
      {"a b", "a%20b", "a+b"},
      {"a/b?c;d,e", "a%2Fb%3Fc%3Bd%2Ce", "a%2Fb%3Fc%3Bd%2Ce"},
      {"$&+:=@", "$&+:=@", "%24%26%2B%3A%3D%40"},
      {"!*'()#%[]", "%21%2A%27%28%29%23%25%5B%5D", "%21%2A%27%28%29%23%25%5B%5D"},
      {"..", "%2E%2E", ".."},
      {".", "%2E", "."},
      {"...", "...", "..."},
      {"Grüße", "Gr%C3%BC%C3%9Fe", "Gr%C3%BC%C3%9Fe"},
      {std::string("\x00\r\n\x7f\xff", 5), "%00%0D%0A%7F%FF", "%00%0D%0A%7F%FF"},
      {"Port auf 8080, weil der Healthcheck fehlschlug",
       "Port%20auf%208080%2C%20weil%20der%20Healthcheck%20fehlschlug",
       "Port+auf+8080%2C+weil+der+Healthcheck+fehlschlug"},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(pfadSegment(f.ein), f.segment) << f.ein;
    EXPECT_EQ(queryKomponente(f.ein), f.query) << f.ein;
  }
}

TEST(Url, FormSortsByKeyAndKeepsTheOrderOfOneKeysValues) {
  EXPECT_EQ(formKodieren({}), "");
  EXPECT_EQ(formKodieren({{"scope", "b"}, {"client_id", "tavik mcp"}, {"scope", "a"}}),
            "client_id=tavik+mcp&scope=b&scope=a");
  EXPECT_EQ(formKodieren({{"a&b", "c=d"}}), "a%26b=c%3Dd");
}

}  // namespace
}  // namespace tavik::basis
