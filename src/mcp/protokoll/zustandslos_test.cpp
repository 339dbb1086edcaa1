// Protocol tests of the stateless era: scripted lines through Bedienen, output compared byte for
// byte, beside the legacy answers the same process gives.
#include "mcp/protokoll/zustandslos.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "buendel/suche.h"
#include "mcp/server.h"
#include "mcp/verteilung/wegweiser.h"
#include "version/version.h"

namespace tavik::mcp {
namespace {

struct Lauf {
  std::string aus, diag;
};

Lauf bedienen(const std::string& eingabe, bool alleWerkzeuge = false) {
  TextLeser ein(eingabe);
  TextSchreiber aus, diag;
  EXPECT_FALSE(Bedienen(ein, aus, diag, Dienst{}, alleWerkzeuge));
  return {aus.text(), diag.text()};
}

constexpr std::string_view kMeta =
    R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
    R"("io.modelcontextprotocol/clientCapabilities":{},)"
    R"("io.modelcontextprotocol/clientInfo":{"name":"c","version":"1"}})";

// A modern request line: `params` are further members of params, put after `_meta`.
std::string modern(int id, std::string_view methode, std::string_view params = "") {
  std::string p = std::string(kMeta) + (params.empty() ? "" : ",") + std::string(params);
  return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"method\":\"" +
         std::string(methode) + "\",\"params\":{" + p + "}}\n";
}

std::string alt(int id, std::string_view methode, std::string_view params = "") {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"method\":\"" +
         std::string(methode) + "\"" +
         (params.empty() ? "" : ",\"params\":" + std::string(params)) + "}\n";
}

const std::string kServerMeta =
    R"("_meta":{"io.modelcontextprotocol/serverInfo":{"name":"tavik","version":)" +
    basis::jsonText(std::string(kVersion)) + "}}";

// The answer lines in the order of their numeric ids: the reader answers a legacy ping at once,
// so it may overtake answers of frames read before it.
std::vector<std::string> zeilen(const std::string& aus) {
  std::vector<std::string> z;
  size_t start = 0;
  for (size_t nl; (nl = aus.find('\n', start)) != std::string::npos; start = nl + 1)
    z.push_back(aus.substr(start, nl - start));
  auto kennung = [](const std::string& zeile) {
    auto w = basis::jsonLesen(zeile);
    return w && w->contains("id") && (*w)["id"].is_number() ? (*w)["id"].get<int64_t>() : -1;
  };
  std::stable_sort(z.begin(), z.end(), [&](const std::string& a, const std::string& b) {
    return kennung(a) < kennung(b);
  });
  return z;
}

std::string sortiert(const std::string& aus) {
  std::string t;
  for (const auto& z : zeilen(aus)) t += z + "\n";
  return t;
}

// The `result` of an answer line as the JSON text it was written in.
std::string ergebnis(const std::string& zeile) {
  size_t a = zeile.find(",\"result\":");
  EXPECT_NE(a, std::string::npos) << zeile;
  return zeile.substr(a + 10, zeile.size() - a - 11);
}

TEST(Zustandslos, DiscoverNamesVersionsCapabilitiesServerAndTheInitializeInstructions) {
  Lauf l = bedienen(modern(1, "server/discover"));
  std::string anleitung = wegweiser(buendel::anlassTabelle(buendel::Alle()), "");
  EXPECT_EQ(l.aus, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{" + kServerMeta +
                       R"(,"cacheScope":"private","capabilities":{"tools":{"listChanged":true}},)"
                       R"("instructions":)" +
                       basis::jsonText(anleitung) +
                       R"(,"resultType":"complete",)"
                       R"("supportedVersions":["2026-07-28","2025-11-25","2024-11-05"],)"
                       R"("ttlMs":3600000}})"
                       "\n");
  // The very text of `initialize`, whichever era asks first.
  Lauf beide = bedienen(alt(1, "initialize", R"({"protocolVersion":"2025-11-25"})") +
                        modern(2, "server/discover"));
  auto z = zeilen(beide.aus);
  ASSERT_EQ(z.size(), 2u);
  EXPECT_EQ(basis::jsonLesen(ergebnis(z[0]))->at("instructions"),
            basis::jsonLesen(ergebnis(z[1]))->at("instructions"));
}

TEST(Zustandslos, ToolsListIsTheWholeCatalogWithCachingHints) {
  Lauf l = bedienen(modern(1, "tools/list") + modern(2, "tools/list", R"("cursor":"x")"));
  // Every tool, byte for byte as a legacy session with every bundle active lists them.
  Lauf alle = bedienen(alt(1, "tools/list"), true);
  std::string tools = ergebnis(zeilen(alle.aus).at(0)).substr(9);
  tools.pop_back();
  std::string erwartet = "{" + kServerMeta + R"(,"cacheScope":"private","resultType":"complete",)" +
                         "\"tools\":" + tools + ",\"ttlMs\":0}";
  auto z = zeilen(l.aus);
  ASSERT_EQ(z.size(), 2u);
  EXPECT_EQ(z[0], "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":" + erwartet + "}");
  EXPECT_EQ(z[1], "{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":" + erwartet + "}");
  EXPECT_EQ(basis::jsonLesen(tools)->size(), 30u);
}

TEST(Zustandslos, ToolsCallGivesTheLegacyResultWithResultTypeAndRunsEveryTool) {
  std::string status = R"("name":"tavik_status","arguments":{"app":"hallo"})";
  Lauf a = bedienen(alt(1, "tools/call", "{" + status + "}"));
  Lauf m = bedienen(modern(
      1, "tools/call", status + R"(,"_meta":{"progressToken":7,)" + std::string(kMeta.substr(9))));
  std::string inhalt = ergebnis(zeilen(a.aus).at(0));
  ASSERT_EQ(inhalt.front(), '{');
  EXPECT_EQ(m.aus, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{" + kServerMeta + "," +
                       inhalt.substr(1, inhalt.size() - 2) + ",\"resultType\":\"complete\"}}\n");
  // The progress token comes from the same `_meta` as the version.
  EXPECT_EQ(m.diag.rfind("Werkzeugaufruf tavik_status fortschrittsmarke=ja (7)\n", 0), 0u)
      << m.diag;

  // A tool outside the base bundle runs (here up to the missing key) instead of being refused.
  Lauf logs = bedienen(modern(1, "tools/call", R"("name":"tavik_logs","arguments":{"app":"x"})"));
  EXPECT_EQ(logs.aus.find("TVK_SKILL_NOT_ACTIVE"), std::string::npos) << logs.aus;
  EXPECT_NE(logs.aus.find("\"isError\":true,\"resultType\":\"complete\""), std::string::npos);

  Lauf fehlt = bedienen(modern(1, "tools/call", R"("name":"gibts_nicht")") +
                        modern(2, "tools/call", R"("name":5)"));
  EXPECT_EQ(
      fehlt.aus,
      R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"das Werkzeug \"gibts_nicht\" gibt es nicht"}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"params nicht lesbar: json: cannot unmarshal number into field params.name of type string"}})"
      "\n");
}

TEST(Zustandslos, BadMetaAndVersionsGetTheErasErrors) {
  const std::string kFehlt =
      R"({"code":-32602,"message":"params._meta fehlt; eine Anfrage ohne initialize nennt darin )"
      R"(io.modelcontextprotocol/protocolVersion und io.modelcontextprotocol/clientCapabilities"})";
  auto ungueltig = [](std::string_view text) {
    return R"({"code":-32602,"message":")" + std::string(text) + "\"}";
  };
  auto version = [](std::string_view verlangt) {
    return R"({"code":-32022,"message":"diese Protokollversion wird nicht unterstützt )"
           R"x((unterstützt: 2026-07-28, 2025-11-25, 2024-11-05)","data":{"requested":)x" +
           basis::jsonText(std::string(verlangt)) +
           R"(,"supported":["2026-07-28","2025-11-25","2024-11-05"]}})";
  };
  const std::string lang(10240, '9');
  const std::string kCaps = R"("io.modelcontextprotocol/clientCapabilities":{})";
  auto mit = [&](std::string_view v) {
    return R"({"_meta":{"io.modelcontextprotocol/protocolVersion":)" + std::string(v) + "," +
           kCaps + "}}";
  };
  struct Fall {
    std::string params, fehler;
  } faelle[] = {
      {"", kFehlt},
      {"null", kFehlt},
      {"[]", kFehlt},
      {"{}", kFehlt},
      {R"({"_meta":null})", kFehlt},
      {R"({"_meta":5})", ungueltig("params._meta ist kein Objekt")},
      {R"({"_meta":"2026-07-28"})", ungueltig("params._meta ist kein Objekt")},
      {R"({"_meta":{}})",
       ungueltig("params._meta nennt keine io.modelcontextprotocol/protocolVersion")},
      {"{\"_meta\":{" + kCaps + "}}",
       ungueltig("params._meta nennt keine io.modelcontextprotocol/protocolVersion")},
      {mit("null"), ungueltig("params._meta nennt keine io.modelcontextprotocol/protocolVersion")},
      {mit("20260728"), ungueltig("io.modelcontextprotocol/protocolVersion ist kein Text")},
      {mit(R"(["2026-07-28"])"),
       ungueltig("io.modelcontextprotocol/protocolVersion ist kein Text")},
      {mit(R"("2026-07-28x")"), version("2026-07-28x")},
      {mit(R"("2026-07-27")"), version("2026-07-27")},
      {mit(R"("")"), version("")},
      {mit(R"(" 2026-07-28")"), version(" 2026-07-28")},
      {mit("\"" + lang + "\""), version(lang)},
      {mit(R"("\ud800")"), version("\xEF\xBF\xBD")},
      {mit(R"("2025-11-25")"),
       R"({"code":-32022,"message":"die Protokollversion 2025-11-25 spricht dieser Server nur )"
       R"(nach initialize","data":{"requested":"2025-11-25",)"
       R"("supported":["2026-07-28","2025-11-25","2024-11-05"]}})"},
      // The version is checked before the capabilities, so a probe learns the supported ones.
      {R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2027-01-01"}})",
       version("2027-01-01")},
      {R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}})",
       ungueltig("params._meta nennt keine io.modelcontextprotocol/clientCapabilities")},
      {R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
       R"("io.modelcontextprotocol/clientCapabilities":null}})",
       ungueltig("params._meta nennt keine io.modelcontextprotocol/clientCapabilities")},
      {R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
       R"("io.modelcontextprotocol/clientCapabilities":"alle"}})",
       ungueltig("io.modelcontextprotocol/clientCapabilities ist kein Objekt")},
      // The last of duplicate keys counts, as everywhere in a frame.
      {R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
       R"("io.modelcontextprotocol/protocolVersion":"1900-01-01",)" +
           kCaps + "}}",
       version("1900-01-01")},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.params.substr(0, 200));
    Lauf l = bedienen(alt(3, "server/discover", f.params));
    EXPECT_EQ(l.aus, "{\"jsonrpc\":\"2.0\",\"id\":3,\"error\":" + f.fehler + "}\n");
  }
  // A per-request protocol field makes a request modern, and so subject to the same checks;
  // other keys of the prefix, which legacy clients use too, leave it a legacy request.
  Lauf l = bedienen(
      alt(4, "tools/list",
          R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-27"}})") +
      alt(5, "tools/call",
          R"({"name":"tavik_status","_meta":{"io.modelcontextprotocol/clientInfo":{}}})") +
      alt(6, "ping", R"({"_meta":{"io.modelcontextprotocol/related-task":{"taskId":"t"}}})"));
  EXPECT_EQ(sortiert(l.aus),
            "{\"jsonrpc\":\"2.0\",\"id\":4,\"error\":" + version("2026-07-27") +
                "}\n{\"jsonrpc\":\"2.0\",\"id\":5,\"error\":" +
                ungueltig("params._meta nennt keine io.modelcontextprotocol/protocolVersion") +
                "}\n{\"jsonrpc\":\"2.0\",\"id\":6,\"result\":{}}\n");
  EXPECT_EQ(l.diag, "");  // nothing ran

  // A client's name that is no name only goes unused.
  Lauf info = bedienen(alt(6, "tools/list",
                           R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)" +
                               kCaps + R"(,"io.modelcontextprotocol/clientInfo":5}})"));
  EXPECT_NE(info.aus.find("\"resultType\":\"complete\""), std::string::npos);
}

TEST(Zustandslos, PingAndUnknownMethodsAreUnknownInTheModernEra) {
  Lauf l = bedienen(modern(1, "ping") + modern(2, "resources/list") + modern(3, "initialized") +
                    alt(4, "ping") + modern(5, "server/discover") + alt(6, "ping"));
  auto z = zeilen(l.aus);
  ASSERT_EQ(z.size(), 6u);
  l.aus = z[0] + "\n" + z[1] + "\n" + z[2] + "\n" + z[3] + "\n" + z[5] + "\n";
  EXPECT_EQ(
      l.aus,
      R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"die Methode \"ping\" gibt es nicht"}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"die Methode \"resources/list\" gibt es nicht"}})"
      "\n"
      R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"die Methode \"initialized\" gibt es nicht"}})"
      "\n"
      // Unknown methods decide no era: the legacy ping is still answered.
      R"({"jsonrpc":"2.0","id":4,"result":{}})"
      "\n"
      // A ping without `_meta` is the legacy one, answered by the reader at once in any era.
      R"({"jsonrpc":"2.0","id":6,"result":{}})"
      "\n");
}

TEST(Zustandslos, MixedUseInOneProcess) {
  const std::string kBasis = bedienen(alt(9, "tools/list")).aus;  // the six base tools
  const std::string kFehlt =
      R"("error":{"code":-32602,"message":"params._meta fehlt; eine Anfrage ohne initialize nennt )"
      R"(darin io.modelcontextprotocol/protocolVersion und )"
      R"(io.modelcontextprotocol/clientCapabilities"}})";

  // After a modern request, a frame without `_meta` is a modern request that lacks it; a later
  // initialize (a client whose probe timed out) selects the legacy era with the short list.
  Lauf nachModern = bedienen(modern(1, "server/discover") + alt(2, "tools/list") +
                             alt(3, "tools/call", R"({"name":"tavik_status"})") +
                             alt(4, "initialize", "{}") + alt(9, "tools/list") + alt(5, "ping"));
  auto z = zeilen(nachModern.aus);
  ASSERT_EQ(z.size(), 6u);
  EXPECT_EQ(z[1], "{\"jsonrpc\":\"2.0\",\"id\":2," + kFehlt);
  EXPECT_EQ(z[2], "{\"jsonrpc\":\"2.0\",\"id\":3," + kFehlt);
  EXPECT_EQ(z[3].rfind(R"({"jsonrpc":"2.0","id":4,"result":{"capabilities":{"tools":{)", 0), 0u);
  EXPECT_EQ(z[4], R"({"jsonrpc":"2.0","id":5,"result":{}})");
  EXPECT_EQ(z[5] + "\n", kBasis);

  // A probe with a version this server does not speak leaves the process undecided.
  Lauf probe =
      bedienen(alt(1, "server/discover",
                   R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2099-01-01"}})") +
               alt(2, "ping"));
  EXPECT_EQ(zeilen(probe.aus).at(1), R"({"jsonrpc":"2.0","id":2,"result":{}})");

  // After initialize, modern requests are served in their form but see the legacy session, whose
  // list does not change behind the legacy client's back.
  Lauf nachAlt = bedienen(alt(1, "initialize", "{}") + modern(2, "tools/list") +
                          modern(3, "tools/call", R"("name":"tavik_logs")") + alt(9, "tools/list"));
  z = zeilen(nachAlt.aus);
  ASSERT_EQ(z.size(), 4u);
  std::string basis = ergebnis(kBasis.substr(0, kBasis.size() - 1));
  EXPECT_EQ(ergebnis(z[1]), "{" + kServerMeta +
                                R"(,"cacheScope":"private","resultType":"complete",)" +
                                basis.substr(1, basis.size() - 2) + ",\"ttlMs\":0}");
  EXPECT_NE(
      z[2].find(R"({"text":"TVK_SKILL_NOT_ACTIVE: tavik_logs gehört zum Bündel observability)"),
      std::string::npos);
  EXPECT_NE(z[2].find(R"("isError":true,"resultType":"complete"}})"), std::string::npos);
  EXPECT_EQ(z[3] + "\n", kBasis);

  // Every tool is what a modern client without subscription sees; a later initialize still
  // gets the legacy session's short list, which that client's calls never changed.
  Lauf offen =
      bedienen(modern(1, "tools/list") + alt(2, "initialize", "{}") + alt(3, "tools/list"));
  z = zeilen(offen.aus);
  ASSERT_EQ(z.size(), 3u);
  EXPECT_EQ(basis::jsonLesen(ergebnis(z[0]))->at("tools").size(), 30u);
  EXPECT_EQ(z[2] + "\n", kBasis.substr(0, 22) + "3" + kBasis.substr(23));
}

}  // namespace
}  // namespace tavik::mcp
