/*
 * Checks logAntwortLesen end to end: that it keeps the first kLogZeilen lines and counts the rest
 * into Weitere, that keys match without regard to case with the last duplicate winning, how broken
 * UTF-8 and lone surrogates are mended, and the exact message for each syntax or type error. The
 * cases are table-driven, so a new error case is one more row.
 */
#include "mcp/werkzeuge/logantwort.h"

#include <gtest/gtest.h>

#include <string>

namespace tavik::mcp {
namespace {

// Uses the default limit, so the expected 40 kept lines is kLogZeilen.
TEST(LogAntwort, KeepsTheFirstLinesCountsTheRestAndMendsBrokenText) {
  std::string viele = R"({"omitted":7,"lines":[)";
  // Only the first element says "z0", so Zeilen[0] proves that the kept lines are the first ones
  // sent and not the last.
  for (int i = 0; i < 1'000'000; ++i) viele += i ? R"(,{"text":"z"})" : R"({"text":"z0"})";
  viele += "]}";
  auto a = logAntwortLesen(viele);
  ASSERT_TRUE(a.has_value()) << a.error().nachricht();
  EXPECT_EQ(a->Zeilen.size(), 40u);
  EXPECT_EQ(a->Zeilen[0].Text, "z0");
  EXPECT_EQ(a->Uebrig, 7);
  // Every line past the 40 kept ones is read and counted: 1,000,000 - 40 = 999,960.
  EXPECT_EQ(a->Weitere, 1'000'000 - 40);

  // "LINES" is replaced by the later "Lines", so "weg" is gone. The null element becomes an empty
  // LogZeile. "text":null after "Text" leaves the text as it was. "process" after "Process" wins
  // with "worker".
  auto b = logAntwortLesen(
      "{\"LINES\":[{\"text\":\"weg\"}],\"Lines\":[null,{\"Text\":\"a\\u0000\\u001b["
      "31m\\ud83d\\ude00"
      "\\ud800x\\udc00\xff\xc3\x28 \xe2\x82\xac\",\"text\":null,\"x\":{\"y\":[{}]},"
      "\"Process\":\"web\",\"process\":\"worker\"}],\"omitted\":-3,\"extra\":[1,2]}");
  ASSERT_TRUE(b.has_value()) << b.error().nachricht();
  ASSERT_EQ(b->Zeilen.size(), 2u);
  EXPECT_EQ(b->Zeilen[0].Text, "");
  EXPECT_EQ(b->Zeilen[1].Text,
            std::string("a") + '\0' + "\x1b[31m\U0001F600\uFFFDx\uFFFD\uFFFD\uFFFD( \u20ac");
  EXPECT_EQ(b->Zeilen[1].Process, "worker");
  EXPECT_EQ(b->Uebrig, -3);

  // Each of these stands for an answer with no lines and must succeed rather than fail.
  for (std::string leer : {"null", "{}", R"({"lines":null,"omitted":null})"}) {
    auto c = logAntwortLesen(leer);
    ASSERT_TRUE(c.has_value()) << leer;
    EXPECT_TRUE(c->Zeilen.empty());
  }
}

TEST(LogAntwort, MalformedAnswersAndWrongTypesFail) {
  // 10001 nested arrays inside a member that is only skipped still hit the depth limit.
  std::string tief = R"({"x":)" + std::string(10001, '[') + std::string(10001, ']') + "}";
  struct Fall {
    std::string rumpf, fehler;
  } faelle[] = {
      {"", "unexpected end of JSON input"},
      {"<html>", "invalid character '<' looking for beginning of value"},
      {R"({"lines":[{"text":"ab)", "unexpected end of JSON input"},
      {R"({"lines":[]} x)", "invalid character 'x' after top-level value"},
      {R"({"lines":[] "omitted":1})", "invalid character '\"' after object key:value pair"},
      {R"({"lines":[{"text":"a"} {}]})", "invalid character '{' after array element"},
      {"{\"lines\":[{\"text\":\"a\tb\"}]}", "invalid character '\\x09' in string literal"},
      {R"({"lines":[{"text":"\q"}]})", "invalid character 'q' in string escape code"},
      {R"({"lines":[{"text":"\u12g4"}]})",
       "invalid character 'g' in \\u hexadecimal character escape"},
      {R"({"omitted":-})", "invalid character '}' in numeric literal"},
      {R"({"lines":tru})", "invalid character '}' in literal"},
      {tief, "exceeded max depth"},
      {R"({"lines":{}})", "json: cannot unmarshal object into field logAntwort.lines of type list"},
      {R"({"lines":[1]})",
       "json: cannot unmarshal number into field logAntwort.lines of type logZeile"},
      {R"({"lines":[{"text":5}]})",
       "json: cannot unmarshal number into field logAntwort.lines.text of type string"},
      {R"({"omitted":1e30,"lines":[]})",
       "json: cannot unmarshal number 1e30 into field logAntwort.omitted of type int64"},
      {R"({"omitted":1.5})",
       "json: cannot unmarshal number 1.5 into field logAntwort.omitted of type int64"},
      {R"({"omitted":9223372036854775808})",
       "json: cannot unmarshal number 9223372036854775808 into field logAntwort.omitted of type "
       "int64"},
      {R"({"omitted":"3"})",
       "json: cannot unmarshal string into field logAntwort.omitted of type int64"},
      {"[]", "json: cannot unmarshal array into value of type logAntwort"},
      // A syntax error anywhere wins over a type error met before it.
      {R"({"lines":{},"omitted":})", "invalid character '}' looking for beginning of value"},
  };
  // Every case must fail with exactly this message; substr(0, 40) keeps the deep case from
  // flooding the failure output.
  for (const auto& f : faelle) {
    auto a = logAntwortLesen(f.rumpf);
    ASSERT_FALSE(a.has_value()) << f.rumpf.substr(0, 40);
    EXPECT_EQ(a.error().nachricht(), f.fehler) << f.rumpf.substr(0, 40);
  }
}

}  // namespace
}  // namespace tavik::mcp
