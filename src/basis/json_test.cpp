/*
 * Tests the JSON layer: escaping and key order on output, the scanner's accepted inputs and its
 * error texts in Go's wording, the depth limit, lone surrogate handling in both jsonLesen and
 * objektFelder, raw values, the object writer and the field readers. Most tests are tables of
 * inputs and expected texts checked in a loop.
 */
#include "basis/json.h"

#include <gtest/gtest.h>

namespace tavik::basis {
namespace {

TEST(JsonText, EscapesHtmlAndLineSeparatorsAndSortsKeys) {
  // Keys given as z, a, m come out sorted, in the nested object too; U+2028 and U+2029 in the
  // source literal become escapes.
  Json w = {{"z", "a<b>&c\u2028d\u2029"}, {"a", 1}, {"m", {{"y", true}, {"b", nullptr}}}};
  EXPECT_EQ(jsonText(w),
            R"({"a":1,"m":{"b":null,"y":true},"z":"a\u003cb\u003e\u0026c\u2028d\u2029"})");
}

TEST(JsonText, ControlCharactersAndInvalidUtf8) {
  EXPECT_EQ(jsonText(Json("\n\t\x01")), R"("\n\t\u0001")");
  EXPECT_EQ(jsonText(Json(std::string("a\xff"))), "\"a\xef\xbf\xbd\"");
}

TEST(JsonWertEnde, AcceptsValidAndRefusesMalformedInput) {
  struct Fall {
    std::string text;
    std::string fehler;  // empty: valid
  } faelle[] = {
      {R"({"a":[1,2.5e-3,-0,"x\u00e4",true,false,null],"b":{}})", ""},
      {"  [ ]  ", ""},
      {"1e999", ""},  // valid syntax; reading it as a number is another matter
      {R"({"a":1)", "unexpected end of JSON input"},
      {R"({"a" 1})", "invalid character '1' after object key"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"01", ""},  // the value ends after 0; the caller sees the rest
      {"{'a':1}", "invalid character '\\'' looking for beginning of object key string"},
      {"\"a\xff\"", "invalid UTF-8 in string literal"},
      {std::string("\"a\0b\"", 5), "invalid character '\\x00' in string literal"},
      {"[1 2]", "invalid character '2' after array element"},
      {"tru", "unexpected end of JSON input"},
      {"\"\\q\"", "invalid character 'q' in string escape code"},
  };
  for (const auto& f : faelle) {
    auto r = jsonWertEnde(f.text);
    // An empty fehler means the text must be accepted; the message printed on failure helps locate
    // the case.
    if (f.fehler.empty()) {
      EXPECT_TRUE(r.has_value()) << f.text << ": " << r.error().nachricht();
    } else {
      ASSERT_FALSE(r.has_value()) << f.text;
      EXPECT_EQ(r.error().nachricht(), f.fehler) << f.text;
    }
  }
}

TEST(JsonLesen, DeepNestingIsRefusedWithoutRecursion) {
  // 100000 levels are refused by the depth check; exactly kJsonMaxTiefe levels, closed again,
  // still parse.
  std::string tief(100000, '[');
  auto r = jsonLesen(tief);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().nachricht(), "exceeded max depth");
  std::string gerade(kJsonMaxTiefe, '[');
  gerade += std::string(kJsonMaxTiefe, ']');
  EXPECT_TRUE(jsonLesen(gerade).has_value());
}

TEST(JsonLesen, TrailingDataAndHugeNumbers) {
  EXPECT_EQ(jsonLesen("{} x").error().nachricht(), "invalid character 'x' after top-level value");
  // 1e999 passes the scanner but cannot be held as a number, so reading fails; an integer beyond
  // uint64 is kept as a float instead.
  EXPECT_FALSE(jsonLesen("1e999").has_value());
  EXPECT_EQ(jsonLesen("12345678901234567890123").value().type(), Json::value_t::number_float);
}

TEST(JsonLesen, LoneSurrogateEscapesReadAsReplacementInKeysAndValues) {
  const std::string ersatz = "\xef\xbf\xbd";  // U+FFFD
  struct Fall {
    std::string text;     // the escapes inside a JSON string
    std::string gelesen;  // the decoded text
  } faelle[] = {
      {R"(\ud800)", ersatz},
      {R"(\udc00)", ersatz},
      {R"(\ud800\ud800)", ersatz + ersatz},
      {R"(\udc00\ud800)", ersatz + ersatz},
      {R"(a\ud800b)", "a" + ersatz + "b"},
      {R"(\ud800\u0041)", ersatz + "A"},
      {R"(\ud800\n)", ersatz + "\n"},
      {R"(\\ud800)", "\\ud800"},                // an escaped backslash, no escape at all
      {R"(\ud83d\ude00)", "\xf0\x9f\x98\x80"},  // a pair stays one character
      {R"(\uD83D\uDE00\uDE00)", "\xf0\x9f\x98\x80" + ersatz},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.text);
    std::string text = "{\"" + f.text + "\":[\"" + f.text + "\"]}";
    auto w = jsonLesen(text);
    ASSERT_TRUE(w.has_value()) << w.error().nachricht();
    ASSERT_TRUE(w->contains(f.gelesen));
    EXPECT_EQ((*w)[f.gelesen][0].get<std::string>(), f.gelesen);
    auto felder = objektFelder(text);
    ASSERT_TRUE(felder.has_value()) << felder.error().nachricht();
    ASSERT_EQ(felder->size(), 1u);
    EXPECT_EQ((*felder)[0].first, f.gelesen);
    EXPECT_EQ((*felder)[0].second, "[\"" + f.text + "\"]");  // raw values stay byte for byte
  }
}

TEST(RohJSON, KeepsBytesAndCompactsOutsideStrings) {
  // aus drops only the outer white space; kompakt then removes the inner spacing, while the
  // escaped quote inside the string survives.
  auto r = RohJSON::aus(" { \"a\" : 1.50 , \"b\":\"x y\\\" z\" } ");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text(), "{ \"a\" : 1.50 , \"b\":\"x y\\\" z\" }");
  EXPECT_EQ(r->kompakt(), R"({"a":1.50,"b":"x y\" z"})");
  // Escapes are not decoded by kompakt.
  EXPECT_EQ(RohJSON::aus(R"("\u0041")")->kompakt(), R"("\u0041")");
  EXPECT_FALSE(RohJSON::aus("1 2"));
  EXPECT_TRUE(RohJSON().leer());
}

TEST(ObjektSchreiber, WritesFieldsInGivenOrderWithEscapes) {
  // Field order follows the calls while the nested Json object is sorted; the raw id is escaped
  // only when fertig runs.
  std::string t = ObjektSchreiber()
                      .feld("jsonrpc", "2.0")
                      .roh("id", *RohJSON::aus("\"<1>\""))
                      .feld("result", Json::object({{"b", 1}, {"a", "&"}}))
                      .fertig();
  EXPECT_EQ(t, R"({"jsonrpc":"2.0","id":"\u003c1\u003e","result":{"a":"\u0026","b":1}})");
}

TEST(FeldLeser, GoRulesForNamesNullsAndTypes) {
  // Name and name test exact-match preference, PORT the case-insensitive fallback, frac and big
  // the int rules.
  Json o = *jsonLesen(R"({"Name":"x","name":"y","PORT":8080,"frac":1.5,"n":null,"b":"t",
                         "big":18446744073709551615})");
  EXPECT_EQ(*leseText(o, "name", "P.name"), "y");   // exact match wins
  EXPECT_EQ(*leseGanz(o, "port", "P.port"), 8080);  // case-insensitive fallback
  EXPECT_EQ(*leseText(o, "n", "P.n"), "");          // null leaves the zero value
  EXPECT_FALSE(leseTextOpt(o, "fehlt", "P.fehlt")->has_value());
  EXPECT_EQ(leseGanz(o, "frac", "P.frac").error().nachricht(),
            "json: cannot unmarshal number 1.5 into field P.frac of type int");
  EXPECT_EQ(leseFlag(o, "b", "P.b").error().nachricht(),
            "json: cannot unmarshal string into field P.b of type bool");
  EXPECT_EQ(leseText(o, "port", "P.port").error().nachricht(),
            "json: cannot unmarshal number into field P.port of type string");
  // 18446744073709551615 fits uint64 but not int64, so it is refused.
  EXPECT_FALSE(leseGanz(o, "big", "P.big"));
}

}  // namespace
}  // namespace tavik::basis
