/*
 * Checks the readable JSON writer: layout and key order, string escapes, float formatting, deep
 * nesting, the optional HTML escapes, and the raw-value object writer with its sorting, duplicate
 * and validation rules. When the call fails, the helpers lesbar and objekt record a test failure
 * with the error text. They then return an empty string, so the comparison that follows fails too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "compose/compose.h"

namespace tavik::compose {
namespace {

using basis::Json;

std::string lesbar(const Json& j) {
  auto r = LesbaresJSON(j);
  EXPECT_TRUE(r.has_value()) << r.error().nachricht();
  return r.value_or("");
}

// Keys compare bytewise, so uppercase "Z" sorts before lowercase "app". Empty containers stay
// inline, and <, > and & stay raw by default.
TEST(LesbaresJSON, IndentsSortsAndEndsWithLineFeed) {
  Json j = Json::parse(R"({"processes": {"web": {"port": 8080, "path": "/"}}, "app": "a<b>&c",
                           "egress": ["db:5432", "x:1"], "leer": {}, "nichts": [], "n": null,
                           "Z": true})");
  EXPECT_EQ(lesbar(j), R"({
  "Z": true,
  "app": "a<b>&c",
  "egress": [
    "db:5432",
    "x:1"
  ],
  "leer": {},
  "n": null,
  "nichts": [],
  "processes": {
    "web": {
      "path": "/",
      "port": 8080
    }
  }
}
)");
  EXPECT_EQ(lesbar(Json::object()), "{}\n");
  EXPECT_EQ(lesbar(Json("x")), "\"x\"\n");
}

TEST(LesbaresJSON, StringEscapes) {
  std::string roh = std::string("\"\\\b\f\n\r\t\x01\x1f\x7f ä \u2028\u2029 ") + "\xff";
  EXPECT_EQ(lesbar(Json(roh)),
            "\"\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\x7f ä \\u2028\\u2029 \\ufffd\"\n");
}

TEST(LesbaresJSON, Numbers) {
  struct Fall {
    Json zahl;
    const char* text;
  } faelle[] = {
      {Json(-42), "-42"},
      {Json(18446744073709551615ULL), "18446744073709551615"},
      {Json(8080.0), "8080"},
      {Json(0.1), "0.1"},
      {Json(-0.0), "-0"},
      {Json(1e21), "1e+21"},
      {Json(1e20), "100000000000000000000"},
      {Json(1.5e-7), "1.5e-7"},
      {Json(0.000001), "0.000001"},
      {Json(1e-100), "1e-100"},
  };
  // 8080.0 prints without a fraction. 1e20 stays fixed while 1e21 switches to exponent form.
  // 1.5e-7 loses the padded zero of e-07. 0.000001 is exactly the lower bound, so it stays fixed.
  for (const auto& f : faelle) EXPECT_EQ(lesbar(f.zahl), std::string(f.text) + "\n");
  // Non-finite floats fail even when nested inside an object.
  for (double d : {std::nan(""), std::numeric_limits<double>::infinity()})
    EXPECT_FALSE(LesbaresJSON(Json{{"x", d}}).has_value());
}

TEST(LesbaresJSON, DeepValueDoesNotExhaustTheStack) {
  // Indentation makes the text grow with the square of the depth, so this stays well below the
  // reader's own limit.
  std::string text(2000, '[');
  text += std::string(2000, ']');
  auto j = basis::jsonLesen(text);
  ASSERT_TRUE(j.has_value());
  auto r = LesbaresJSON(*j);
  ASSERT_TRUE(r.has_value());
  // Each nesting level adds an even number of bytes: two brackets, two line breaks and even
  // indentation. The innermost [] is two bytes, so only the final line feed makes the length odd.
  EXPECT_EQ(r->size() % 2, 1u);
}

TEST(LesbaresJSON, HtmlEscapesOnlyWhenAsked) {
  Json j = {{"a<b", "x>y&z"}};
  EXPECT_EQ(lesbar(j), "{\n  \"a<b\": \"x>y&z\"\n}\n");
  EXPECT_EQ(LesbaresJSON(j, {.htmlEscapes = true}).value_or(""),
            "{\n  \"a\\u003cb\": \"x\\u003ey\\u0026z\"\n}\n");
}

// Turns HTML escapes on by default, unlike LesbaresJSON.
std::string objekt(const std::vector<std::pair<std::string, std::string>>& felder,
                   Lesbar art = {.htmlEscapes = true}) {
  auto r = LesbaresObjekt(felder, art);
  EXPECT_TRUE(r.has_value()) << r.error().nachricht();
  return r.value_or("");
}

TEST(LesbaresObjekt, SortsTheKeysAndKeepsTheBytesOfEveryValue) {
  // What the user wrote stays: 1.50 and 1e2 are not re-encoded, a nested object keeps its own key
  // order, escapes stay as written, and only <, >, & and U+2028 get their escapes.
  EXPECT_EQ(objekt({{"size", "1.50"},
                    {"processes", R"({ "web" : {"port":8080, "cmd" : "a<b \u00e9 \n"},
                                       "db": {"list": [1e2, [], {}, true, null]} })"},
                    {"app", R"("shop")"},
                    {"note", "\"x\xe2\x80\xa8y&\""}}),
            R"({
  "app": "shop",
  "note": "x\u2028y\u0026",
  "processes": {
    "web": {
      "port": 8080,
      "cmd": "a\u003cb \u00e9 \n"
    },
    "db": {
      "list": [
        1e2,
        [],
        {},
        true,
        null
      ]
    }
  },
  "size": 1.50
}
)");
  // With default options, < stays raw inside a raw value.
  EXPECT_EQ(objekt({{"a", "\"<\""}}, {}), "{\n  \"a\": \"<\"\n}\n");
}

TEST(LesbaresObjekt, TheLastOfRepeatedKeysWinsAndBrokenValuesAreRefused) {
  // The second "id" replaces the first, and the keys come out sorted whatever their input order.
  EXPECT_EQ(objekt({{"id", "\"alt\""}, {"app", "1"}, {"id", "\"neu\""}}),
            "{\n  \"app\": 1,\n  \"id\": \"neu\"\n}\n");
  EXPECT_EQ(objekt({}), "{}\n");
  EXPECT_FALSE(LesbaresObjekt({{"a", "{"}}));
  EXPECT_FALSE(LesbaresObjekt({{"a", "1 2"}}));
}

}  // namespace
}  // namespace tavik::compose
