/*
 * Tests for yamlLesen, which turns YAML text into Json according to YamlOptionen, a scalar mode
 * plus YamlGrenzen limits. Each test goes through one of two helpers: lesen expects success and
 * returns the value, and fehler expects failure and returns the message. That lets most tests be
 * tables of input and expected outcome. The cases cover core-schema and as-written scalars, keys,
 * anchors, aliases and merge keys, and exact error messages with line and column. They also cover
 * the size, value-count and depth limits that stop documents which expand without bound.
 */
#include "basis/yaml.h"

#include <gtest/gtest.h>

#include <string>

namespace tavik::basis {
namespace {

// Parses with default limits. gtest evaluates the streamed message only when the check fails, so
// r.error() is read only when there is no value. On failure a null Json is returned, so the
// caller's own comparison still runs and reports too.
Json lesen(std::string_view text, YamlSkalare s = YamlSkalare::kernschema) {
  auto r = yamlLesen(text, YamlOptionen{s, {}});
  EXPECT_TRUE(r.has_value()) << r.error().nachricht();
  return r.value_or(Json());
}

// Always uses the core schema. Returns the error message, or an empty string when parsing
// unexpectedly succeeded; in that case EXPECT_FALSE has already marked the test failed.
std::string fehler(std::string_view text, YamlGrenzen g = {}) {
  auto r = yamlLesen(text, YamlOptionen{YamlSkalare::kernschema, g});
  EXPECT_FALSE(r.has_value()) << text;
  return r ? std::string() : r.error().nachricht();
}

// Each row is a document holding one bare scalar. Worked numbers: "0o17" is octal 1*8+7 = 15, and
// "0x1F" is 16+15 = 31. "0x" without digits stays text. 18446744073709551615 is the largest
// unsigned 64-bit value and still reads as an integer. The empty document is null. Quoted scalars
// and !!str stay text, while !!float and !!int force their type, so 1 becomes 1.0 and 0x10 becomes
// 16.
TEST(YamlLesen, CoreSchemaScalars) {
  struct Fall {
    const char* yaml;
    Json erwartet;
  } faelle[] = {
      {"~", nullptr},
      {"null", nullptr},
      {"NULL", nullptr},
      {"", nullptr},
      {"True", true},
      {"FALSE", false},
      {"yes", "yes"},  // a YAML 1.1 boolean, a text in 1.2
      {"on", "on"},
      {"42", 42},
      {"-17", -17},
      {"+8", 8},
      {"0o17", 15},
      {"0x1F", 31},
      {"0x", "0x"},
      {"18446744073709551615", 18446744073709551615ULL},
      {"1.5", 1.5},
      {".5", 0.5},
      {"1e3", 1000.0},
      {"-2.", -2.0},
      {"8080:80", "8080:80"},  // sexagesimal in YAML 1.1, a text in 1.2
      {"1_000", "1_000"},
      {"'42'", "42"},
      {"\"true\"", "true"},
      {"!!str 12", "12"},
      {"!!float 1", 1.0},
      {"!!int 0x10", 16},
      {"2001-12-14", "2001-12-14"},
  };
  // The scalar is streamed with a failure so that a failing row names itself.
  for (const auto& f : faelle) EXPECT_EQ(lesen(f.yaml), f.erwartet) << f.yaml;
}

TEST(YamlLesen, WrittenFormKeepsEveryScalarAsText) {
  // In the wieGeschrieben mode only ~ and a missing value become null. Every other scalar keeps
  // its written spelling as text, and '' gives the empty string, not null.
  Json j = lesen("ports: [8080:80, 80, 0x50, True, 1.0, '', ~]\nn:\n", YamlSkalare::wieGeschrieben);
  EXPECT_EQ(j, Json::parse(R"({"ports":["8080:80","80","0x50","True","1.0","",null],"n":null})"));
}

TEST(YamlLesen, KeysAreTextsAsWritten) {
  // Keys are not typed by the core schema: 1, true and 0x10 keep their spelling, and ~ gives the
  // key "null".
  Json j = lesen("1: a\ntrue: b\n0x10: c\n~: d\n");
  EXPECT_EQ(j, Json::parse(R"({"1":"a","true":"b","0x10":"c","null":"d"})"));
}

TEST(YamlLesen, AnchorsAliasesAndMergeKeys) {
  // Under "a", a key written next to the merge overrides the merged one (image). Under "b", a list
  // of merge sources is merged, with laut's restart beating basis's. Under "c", an alias points at
  // a sequence anchor defined inside basis.
  Json j = lesen(R"(
basis: &basis
  image: app
  restart: always
  ports: &p [80]
laut: &laut
  restart: never
  log: 1
a:
  <<: *basis
  image: eigen
b:
  <<: [*laut, *basis]
c: *p
"<<": text
)");
  // ports [80] arrives through the merge of basis, together with the nested anchor &p it carries.
  EXPECT_EQ(j["a"], Json::parse(R"({"image":"eigen","restart":"always","ports":[80]})"));
  // Earlier merge sources win over later ones.
  EXPECT_EQ(j["b"], Json::parse(R"({"image":"app","restart":"never","log":1,"ports":[80]})"));
  EXPECT_EQ(j["c"], Json::parse("[80]"));
  // A quoted << is an ordinary key.
  EXPECT_EQ(j["<<"], "text");
}

// Each bad document must fail with this exact text: the prefix "yaml:", a 1-based line and column
// of the offending token, then the reason. The rows cover tab indentation, an unclosed flow, a
// non-scalar key, undefined and self-containing aliases, merging a scalar, numbers JSON cannot
// hold, a value not fitting its tag, control characters and invalid UTF-8.
TEST(YamlLesen, BadDocumentsGiveErrorsWithPlace) {
  struct Fall {
    const char* yaml;
    const char* nachricht;
  } faelle[] = {
      {"a: 1\na: 2\n", "yaml: line 2, column 1: duplicate key \"a\""},
      {"a:\n\tb: 1\n", "yaml: line 2, column 3: illegal map value"},
      {"a: [1, 2\n", "yaml: line 2, column 1: end of sequence flow not found"},
      {"? [a]\n: 1\n", "yaml: line 1, column 3: mapping key is not a scalar"},
      {"a: *fehlt\n", "yaml: line 1, column 4: the referenced anchor is not defined"},
      {"a: &x [*x]\n", "yaml: line 1, column 8: alias refers to a node that contains it"},
      {"a:\n  <<: 5\n",
       "yaml: line 2, column 7: merge key << needs a mapping or a list of mappings"},
      {"a: .inf\n",
       "yaml: line 1, column 4: float has no JSON form (infinite, not a number or out of range)"},
      {"a: 1e999\n",
       "yaml: line 1, column 4: float has no JSON form (infinite, not a number or out of range)"},
      {"a: 0x1ffffffffffffffff\n", "yaml: line 1, column 4: integer out of range"},
      {"a: !!int geheim\n", "yaml: line 1, column 4: value does not fit its tag !!int"},
      {"a: b\nc: \x01\n", "yaml: line 2, column 4: control character U+0001 is not allowed"},
      {"a: b\nc: \xc3\x28\n", "yaml: line 2, column 4: invalid UTF-8"},
      {"\xff\xfe"
       "a\0:\0",
       "yaml: line 1, column 1: invalid UTF-8"},
  };
  for (const auto& f : faelle) EXPECT_EQ(fehler(f.yaml), f.nachricht) << f.yaml;
}

TEST(YamlLesen, ErrorsNeverShowScalarValues) {
  // Tag mismatches for !!bool, !!null and !!float must fail without copying the scalar's text into
  // the message.
  for (const char* yaml : {"a: !!bool geheim\n", "a: !!null geheim\n", "a: !!float geheim\n"})
    EXPECT_EQ(fehler(yaml).find("geheim"), std::string::npos) << yaml;
}

TEST(YamlLesen, ByteOrderMarkAndEmptyStream) {
  // A leading UTF-8 byte order mark is skipped. A stream holding only a comment reads as null.
  EXPECT_EQ(lesen("\xef\xbb\xbf"
                  "a: 1\n"),
            Json::parse(R"({"a":1})"));
  EXPECT_EQ(lesen("# nur ein Kommentar\n"), Json(nullptr));
  // Only the first document is read.
  EXPECT_EQ(lesen("a: 1\n---\nb: 2\n"), Json::parse(R"({"a":1})"));
}

TEST(YamlLesen, BillionLaughsIsStoppedByTheValueLimit) {
  // Each of 30 anchors lists the previous one nine times, so a_n stands for 9^(n+1) texts. Already
  // a5 would be 9^6 = 531441 values, above the default limit of 200000, so parsing stops long
  // before the full expansion is built.
  std::string yaml = "a0: &a0 [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  for (int i = 1; i < 30; ++i) {
    yaml += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int k = 0; k < 9; ++k) yaml += (k ? ", *a" : "*a") + std::to_string(i - 1);
    yaml += "]\n";
  }
  EXPECT_NE(fehler(yaml).find("document expands to more than 200000 values"), std::string::npos);
}

TEST(YamlLesen, MergeBombIsStoppedToo) {
  // Each level merges the previous mapping and also lists it twice. The expansion therefore at
  // least doubles per level over 40 levels, and merged entries count against the same value limit
  // as aliases.
  std::string yaml = "m0: &m0 {a: 1, b: 2, c: 3, d: 4}\n";
  for (int i = 1; i < 40; ++i)
    yaml += "m" + std::to_string(i) + ": &m" + std::to_string(i) + " {<<: [*m" +
            std::to_string(i - 1) + "], x" + std::to_string(i) + ": [*m" + std::to_string(i - 1) +
            ", *m" + std::to_string(i - 1) + "]}\n";
  EXPECT_NE(fehler(yaml).find("document expands to more than 200000 values"), std::string::npos);
}

TEST(YamlLesen, DepthIsBounded) {
  // 5000 opening brackets fail at column 101, the bracket that opens level 101.
  EXPECT_EQ(fehler(std::string(5000, '[') + std::string(5000, ']')),
            "yaml: line 1, column 101: nested deeper than 100 levels");
  std::string block;
  // Line i is indented by i spaces, so 150 block mappings nest one inside the next.
  for (int i = 0; i < 150; ++i) block += std::string(i, ' ') + "a:\n";
  EXPECT_NE(fehler(block).find("nested deeper than 100 levels"), std::string::npos);
  // Aliases cannot stack a shallow document deeper than the limit either.
  std::string ketten = "k0: &k0 [x]\n";
  // Each anchor wraps the previous one in a one-element list. The text stays shallow, but 200
  // links expand far past 100 levels.
  for (int i = 1; i < 200; ++i)
    ketten += "k" + std::to_string(i) + ": &k" + std::to_string(i) + " [*k" +
              std::to_string(i - 1) + "]\n";
  EXPECT_NE(fehler(ketten).find("nested deeper than 100 levels"), std::string::npos);
}

TEST(YamlLesen, SizeLimit) {
  // 300 KiB of comment characters exceeds the default 262144 bytes (256 KiB). This message carries
  // no line or column.
  std::string gross(300 * 1024, '#');
  EXPECT_EQ(fehler(gross), "yaml: document larger than 262144 bytes");
  // Keys count as values: the mapping, a, the list, 1 and then 2 is the fifth.
  EXPECT_EQ(fehler("a: [1, 2, 3, 4]\n", YamlGrenzen{.maxWerte = 4}),
            "yaml: line 1, column 8: document expands to more than 4 values (aliases counted "
            "with everything they repeat)");
}

}  // namespace
}  // namespace tavik::basis
