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

// Expected parts are what Go's url.Parse, Hostname and Port give for the same input.
TEST(Url, DecodingUndoesTheEscapesAndRefusesBrokenOnes) {
  for (const char* ein : {"a b", "Grüße", "a/b?c;d,e", "$&+:=@", "100%", ""}) {
    EXPECT_EQ(prozentDekodieren(queryKomponente(ein), true), ein) << ein;
    EXPECT_EQ(prozentDekodieren(pfadSegment(ein), false), ein) << ein;
  }
  EXPECT_EQ(prozentDekodieren("a+b%2b", false), "a+b+");
  for (const char* kaputt : {"%", "%4", "%zz", "a%g1", "%%41"})
    EXPECT_EQ(prozentDekodieren(kaputt, true), std::nullopt) << kaputt;
}

TEST(Url, ParsesAddressesIntoTheirPartsAsGoDoes) {
  struct Fall {
    std::string ein, schema, host, hostname, port, pfad, benutzer, fragment, opak;
  } faelle[] = {
      {"HTTPS://Api.Example:8443/v1/x?q=1#Teil%20a", "https", "Api.Example:8443", "Api.Example",
       "8443", "/v1/x", "", "Teil a", ""},
      {"http://u%40x:p%3Aw@host/", "http", "host", "host", "", "/", "u@x:p:w", "", ""},
      {"http://[::1]:80", "http", "[::1]:80", "::1", "80", "", "", "", ""},
      {"http://[fe80::1%25en0]/", "http", "[fe80::1%en0]", "fe80::1%en0", "", "/", "", "", ""},
      {"https://h%C3%B6st", "https", "h\xC3\xB6st", "h\xC3\xB6st", "", "", "", "", ""},
      {"https://host:", "https", "host:", "host", "", "", "", "", ""},
      {"localhost:8080", "localhost", "", "", "", "", "", "", "8080"},
      {"mailto:a@b", "mailto", "", "", "", "", "", "", "a@b"},
      {"//host/pfad", "", "host", "host", "", "/pfad", "", "", ""},
      {"///pfad", "", "", "", "", "///pfad", "", "", ""},
      {"api.example", "", "", "", "", "api.example", "", "", ""},
      {"", "", "", "", "", "", "", "", ""},
  };
  for (const auto& f : faelle) {
    auto u = urlParsen(f.ein);
    ASSERT_TRUE(u) << f.ein << ": " << u.error().nachricht();
    EXPECT_EQ(u->schema, f.schema) << f.ein;
    EXPECT_EQ(u->host, f.host) << f.ein;
    EXPECT_EQ(u->hostname(), f.hostname) << f.ein;
    EXPECT_EQ(u->port(), f.port) << f.ein;
    EXPECT_EQ(u->pfad, f.pfad) << f.ein;
    EXPECT_EQ(u->benutzer, f.benutzer) << f.ein;
    EXPECT_EQ(u->fragment, f.fragment) << f.ein;
    EXPECT_EQ(u->opak, f.opak) << f.ein;
  }
}

TEST(Url, RefusesWhatGoRefuses) {
  struct Fall {
    std::string ein, fehler;
  } faelle[] = {
      {":x", R"(parse ":x": missing protocol scheme)"},
      {"http://a\x01" "b", "parse \"http://a\\x01b\": net/url: invalid control character in URL"},
      {"http://host:port", R"(parse "http://host:port": invalid port ":port" after host)"},
      {"http://[::1", R"(parse "http://[::1": missing ']' in host)"},
      {"http://[::1]x", R"(parse "http://[::1]x": invalid port "x" after host)"},
      {"http://ho st", R"(parse "http://ho st": invalid character " " in host name)"},
      {"http://ho%41st", R"(parse "http://ho%41st": invalid URL escape "%41")"},
      {"http://host/%zz", R"(parse "http://host/%zz": invalid URL escape "%zz")"},
      {"http://a b@host", R"(parse "http://a b@host": net/url: invalid userinfo)"},
      {"a:b/c:d", ""},
      {"1a:b", R"(parse "1a:b": first path segment in URL cannot contain colon)"},
      {"http://host#%zz", R"(parse "http://host#%zz": invalid URL escape "%zz")"},
  };
  for (const auto& f : faelle) {
    auto u = urlParsen(f.ein);
    if (f.fehler.empty()) {
      EXPECT_TRUE(u) << f.ein;
      continue;
    }
    ASSERT_FALSE(u) << f.ein;
    EXPECT_EQ(u.error().nachricht(), f.fehler);
  }
}

}  // namespace
}  // namespace tavik::basis
