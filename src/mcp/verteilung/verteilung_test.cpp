// Protocol tests: scripted input lines through Bedienen, output compared byte for byte.
#include "mcp/verteilung/verteilung.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "buendel/suche.h"
#include "mcp/protokoll/handschlag.h"
#include "mcp/server.h"
#include "mcp/verteilung/wegweiser.h"
#include "version/version.h"

namespace tavik::mcp {
namespace {

// What one run of Bedienen leaves behind: the answer channel's text, the diagnostic channel's
// text, and the error Bedienen returned, if any.
struct Lauf {
  std::string aus, diag;
  std::optional<basis::Error> fehler;
};

// Feeds the whole input through in-memory reader and writers with a default Dienst. Both texts are
// taken only after Bedienen has returned, so each test compares complete output.
Lauf bedienen(const std::string& eingabe) {
  TextLeser ein(eingabe);
  TextSchreiber aus, diag;
  Lauf l;
  l.fehler = Bedienen(ein, aus, diag, Dienst{});
  l.aus = aus.text();
  l.diag = diag.text();
  return l;
}

// The exact frame expected for each line that is no usable request. It has no id at all, so the
// comparison also checks that nothing is echoed from a broken line.
constexpr const char* kKaputt =
    R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"kein gültiges JSON"}})"
    "\n";

TEST(Bedienen, EchoesIdsByteForByteAndRefusesUnknownMethods) {
  Lauf l = bedienen(
      "{\"jsonrpc\":\"2.0\",\"id\":1.50,\"method\":\"ping\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":\"\\u0041\",\"method\":\"ping\"}\r\n"
      "{\"jsonrpc\":\"2.0\",\"id\":null,\"method\":\"ping\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\" : [ 1 , {\"a\" : \"<\"} ],\"method\":\"ping\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":1e999,\"METHOD\":\"ping\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"resources/list\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":8,\"method\":\"notifications/cancelled\"}\n");
  EXPECT_FALSE(l.fehler);
  EXPECT_EQ(l.aus,
            "{\"jsonrpc\":\"2.0\",\"id\":1.50,\"result\":{}}\n"
            "{\"jsonrpc\":\"2.0\",\"id\":\"\\u0041\",\"result\":{}}\n"
            "{\"jsonrpc\":\"2.0\",\"id\":null,\"result\":{}}\n"
            "{\"jsonrpc\":\"2.0\",\"id\":[1,{\"a\":\"\\u003c\"}],\"result\":{}}\n"
            "{\"jsonrpc\":\"2.0\",\"id\":1e999,\"result\":{}}\n"
            "{\"jsonrpc\":\"2.0\",\"id\":7,\"error\":{\"code\":-32601,\"message\":\"die Methode "
            "\\\"resources/list\\\" gibt es nicht\"}}\n"
            "{\"jsonrpc\":\"2.0\",\"id\":8,\"error\":{\"code\":-32601,\"message\":\"die Methode "
            "\\\"notifications/cancelled\\\" gibt es nicht\"}}\n");
}

// Every line that is not valid JSON, not a single object, or has a field of the wrong type gets
// one parse-error frame, and reading goes on with the next line.
TEST(Bedienen, MalformedLinesGetParseErrorAndServerGoesOn) {
  // The NUL entry is built with an explicit length of 22, because the constructor would otherwise
  // stop at the NUL and drop the closing bytes.
  std::vector<std::string> kaputt = {
      "{\"jsonrpc\":\"2.0\",\"id\":1,",                  // truncated
      "{\"id\":1,\"method\":\"pi\xffng\"}",              // invalid UTF-8
      std::string("{\"id\":1,\"method\":\"p\0\"}", 22),  // NUL byte
      "[]",
      "[{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}]",  // a batch
      std::string(100000, '['),
      "{\"id\":1,\"method\":5}",  // wrong field type
      "{\"id\":1,\"error\":\"x\"}",
      "{\"id\":1,\"error\":{\"code\":1.5}}",
      "{\"result\":1e999}",
      "\"text\"",
  };
  std::string ein;
  for (const auto& k : kaputt) ein += k + "\n";
  // Whitespace-only lines, including a bare \r\n, and an empty object produce no frame. A
  // tools/call and a notification without id are not answered either.
  ein +=
      "  \t \r\n\r\n{}\n{\"method\":\"tools/call\"}\n{\"method\":\"notifications/initialized\"}\n";
  // The dispatcher must answer the last line; the reader would answer a ping ahead of the rest.
  ein += "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"x\"}";  // no final line break
  Lauf l = bedienen(ein);
  std::string erwartet;
  // One parse-error frame for each of the eleven broken lines, in input order, then only the
  // answer for id 2.
  for (size_t i = 0; i < kaputt.size(); ++i) erwartet += kKaputt;
  erwartet +=
      "{\"jsonrpc\":\"2.0\",\"id\":2,\"error\":{\"code\":-32601,\"message\":\"die Methode "
      "\\\"x\\\" gibt es nicht\"}}\n";
  EXPECT_EQ(l.aus, erwartet);
  EXPECT_FALSE(l.fehler);
  EXPECT_EQ(l.diag, "");  // the tools/call without id runs nothing
}

// An overlong line stops Bedienen with an error. The frames before it were already answered, and
// the ping with id 4 after it is never answered.
TEST(Bedienen, OverlongLineEndsWithErrorAfterEarlierFramesAreAnswered) {
  std::string ein = "{\"id\":1,\"method\":\"ping\"}\n{\"id\":2,\"method\":\"ping\"}\n";
  std::string lang = "{\"id\":3,\"method\":\"ping\",\"x\":\"";
  // The prefix is 29 bytes, so kMaxZeile - 30 'a's plus the two closing bytes make the line
  // exactly kMaxZeile + 1 long.
  lang += std::string(kMaxZeile + 1 - lang.size() - 2, 'a') + "\"}";
  ASSERT_EQ(lang.size(), kMaxZeile + 1);
  Lauf l = bedienen(ein + lang + "\n{\"id\":4,\"method\":\"ping\"}\n");
  EXPECT_EQ(l.aus,
            "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n"
            "{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{}}\n");
  // The overlong line gives no parse-error frame; it ends the run with a returned error instead.
  ASSERT_TRUE(l.fehler);
  EXPECT_EQ(l.fehler->nachricht(), "die Eingabezeile ist länger als 4 MiB");

  // One byte less fits, with its line break; a "\r" before it counts as part of the line.
  std::string passt = "{\"id\":3,\"method\":\"ping\",\"x\":\"";
  // 29 + (kMaxZeile - 31) + 2 makes this line exactly kMaxZeile bytes, the largest that is
  // accepted.
  passt += std::string(kMaxZeile - passt.size() - 2, 'a') + "\"}";
  Lauf ok = bedienen(passt + "\n");
  EXPECT_FALSE(ok.fehler);
  EXPECT_EQ(ok.aus, "{\"jsonrpc\":\"2.0\",\"id\":3,\"result\":{}}\n");
  EXPECT_TRUE(bedienen(passt + "\r\n").fehler);
}

// A requested 2025-11-25, or a later date such as 2030-01-01, is answered with 2025-11-25. An
// older, malformed, non-string or missing version falls back to 2024-11-05. In these cases URL
// elicitation counts when "url" is an object, empty or not, but not when it is null or true.
TEST(Bedienen, InitializeNegotiatesVersionAndElicitation) {
  struct Fall {
    std::string params;
    std::string version;
    bool url;
  } faelle[] = {
      {R"({"protocolVersion":"2025-11-25","capabilities":{"elicitation":{"url":{}}}})",
       "2025-11-25", true},
      {R"({"protocolVersion":"2030-01-01","capabilities":{"elicitation":{"url":{"x":1}}}})",
       "2025-11-25", true},
      {R"({"protocolVersion":"2025-11-25","capabilities":{"elicitation":{"url":null}}})",
       "2025-11-25", false},
      {R"({"protocolVersion":"2025-11-25","capabilities":{"elicitation":{"url":true}}})",
       "2025-11-25", false},
      {R"({"protocolVersion":"2025-06-18","capabilities":{"elicitation":{"url":{}}}})",
       "2024-11-05", false},
      {R"({"protocolVersion":"2026-01-01x"})", "2024-11-05", false},
      {R"({"protocolVersion":20251125})", "2024-11-05", false},
      {R"({})", "2024-11-05", false},
      {R"(null)", "2024-11-05", false},
  };
  for (const auto& f : faelle) {
    // Every params text in the table is valid JSON, the bare null included, so the result is
    // dereferenced without a check.
    RohJSON p = *RohJSON::aus(f.params);
    EXPECT_EQ(ausgehandelt(p), f.version) << f.params;
    // The expectation joins both calls, so the url column states only what the combination gives
    // under 2025-11-25, not urlNachfrageMoeglich alone.
    EXPECT_EQ(ausgehandelt(p) == "2025-11-25" && urlNachfrageMoeglich(p), f.url) << f.params;
  }
  Lauf l = bedienen(
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","clientInfo":{"name":"c"}}})"
      "\n");
  // The answer must equal, byte for byte, what jsonText makes of this value. The note is empty
  // because a default Dienst has an empty Basis, for which erwarteteFassung returns "" and
  // Fassungshinweis then returns "".
  basis::Json erwartet = {{"protocolVersion", "2025-11-25"},
                          {"capabilities", {{"tools", {{"listChanged", true}}}}},
                          {"serverInfo", {{"name", "tavik"}, {"version", std::string(kVersion)}}},
                          {"instructions", wegweiser(buendel::anlassTabelle(buendel::Alle()), "")}};
  EXPECT_EQ(l.aus, "{\"jsonrpc\":\"2.0\",\"id\":0,\"result\":" + basis::jsonText(erwartet) + "}\n");
}

// Params that are missing, or whose name is not a string, give -32602 with the decoder's message.
// A readable but unknown tool name gives -32601 naming the tool.
TEST(Bedienen, ToolCallParamsAndUnknownTools) {
  Lauf l = bedienen(
      "{\"id\":1,\"method\":\"tools/call\"}\n"
      "{\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":3}}\n"
      "{\"id\":3,\"method\":\"tools/call\",\"params\":{\"name\":\"gibts\\\"nicht\","
      "\"_meta\":{\"progressToken\":\"abc\"}}}\n");
  // The quote in "gibts\"nicht" is escaped twice: once when it is quoted inside the message, and
  // once more when the message goes into the frame.
  EXPECT_EQ(l.aus,
            "{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":-32602,\"message\":\"params nicht "
            "lesbar: unexpected end of JSON input\"}}\n"
            "{\"jsonrpc\":\"2.0\",\"id\":2,\"error\":{\"code\":-32602,\"message\":\"params nicht "
            "lesbar: json: cannot unmarshal number into field params.name of type string\"}}\n"
            "{\"jsonrpc\":\"2.0\",\"id\":3,\"error\":{\"code\":-32601,\"message\":\"das Werkzeug "
            "\\\"gibts\\\\\\\"nicht\\\" gibt es nicht\"}}\n");
  // Only the call with a readable name writes a line here, with the raw quote and the progress
  // token. Calls 1 and 2 fail before any line is written.
  EXPECT_EQ(l.diag, "Werkzeugaufruf gibts\"nicht fortschrittsmarke=ja (abc)\n");
}

TEST(Bedienen, LoneSurrogateEscapesReadAsReplacementAndTheServerGoesOn) {
  // Each of these once ended the process: the key reader threw on a lone surrogate escape.
  Lauf l =
      bedienen(R"({"\ud800":1})"
               "\n"
               R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"\udc00":{"\ud800\ud800":1}}})"
               "\n"
               R"({"method":"notifications/cancelled","params":{"\udc00":0,"requestId":"\ud800"}})"
               "\n"
               R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"x\ud800",)"
               R"("arguments":{"\ud800":"\udc00"},"_meta":{"\ud800":1,"progressToken":"p\ud800"}}})"
               "\n"
               R"({"jsonrpc":"2.0","id":"\ud800","method":"\ud800"})"
               "\n"
               R"({"jsonrpc":"2.0","id":3,"method":"x"})"
               "\n");
  EXPECT_FALSE(l.fehler);
  EXPECT_EQ(l.aus,
            "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n"
            "{\"jsonrpc\":\"2.0\",\"id\":2,\"error\":{\"code\":-32601,\"message\":\"das Werkzeug "
            "\\\"x\uFFFD\\\" gibt es nicht\"}}\n"
            "{\"jsonrpc\":\"2.0\",\"id\":\"\\ud800\",\"error\":{\"code\":-32601,\"message\":"
            "\"die Methode \\\"\uFFFD\\\" gibt es nicht\"}}\n"
            "{\"jsonrpc\":\"2.0\",\"id\":3,\"error\":{\"code\":-32601,\"message\":"
            "\"die Methode \\\"x\\\" gibt es nicht\"}}\n");
  EXPECT_EQ(l.diag, "Werkzeugaufruf x\uFFFD fortschrittsmarke=ja (p\uFFFD)\n");
}

// Line breaks, NUL and U+2028 in a tool name or progress token are written as escapes, so a name
// cannot start a second line that looks like one of the program's own diagnostic lines.
TEST(Bedienen, NamesAndTokensCannotForgeDiagnosticLines) {
  Lauf l =
      bedienen(R"({"id":1,"method":"tools/call","params":{"name":"x\ntavik-mcp: gefälscht\u0000",)"
               R"("_meta":{"progressToken":"a\r\nb\u2028"}}})"
               "\n");
  EXPECT_EQ(
      l.diag,
      "Werkzeugaufruf x\\ntavik-mcp: gefälscht\\x00 fortschrittsmarke=ja (a\\r\\nb\\u2028)\n");
}

// abgesichert runs a handler and catches what escapes it. A request with an id then gets -32603,
// while a notification gets no answer. Either way one diagnostic line names the method, with \n
// escaped, and only the exception's type name, or "unbekannte Ausnahme" for a non-exception value.
// A handler that returns normally passes through and writes nothing.
TEST(Abgesichert, AnEscapedExceptionIsAnsweredAsInternalErrorAndReported) {
  struct Fall {
    std::string zeile;
    std::function<Behandelt()> handeln;
    std::string aus, diag;
  } faelle[] = {
      {R"({"id":7,"method":"tools/call"})",
       []() -> Behandelt { throw std::out_of_range("geheim"); },
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32603,"message":"interner Fehler: die )"
       R"(Anfrage wurde nicht zu Ende bearbeitet"}})",
       "tavik-mcp: interner Fehler bei \"tools/call\" (std::out_of_range)\n"},
      {R"({"method":"notifications/x\n"})", []() -> Behandelt { throw 5; }, "",
       "tavik-mcp: interner Fehler bei \"notifications/x\\n\" (unbekannte Ausnahme)\n"},
      {R"({"id":8,"method":"ping"})",
       [] {
         return Behandelt{true, false, antwort(*RohJSON::aus("8"), Json::object())};
       },
       R"({"jsonrpc":"2.0","id":8,"result":{}})", ""},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.zeile);
    TextSchreiber diag;
    // Each test line is valid JSON, so rahmenLesen's result is dereferenced without a check.
    Behandelt b = abgesichert(*rahmenLesen(f.zeile), diag, f.handeln);
    // When the handler's result has antworten false, no frame is written, which is compared as "".
    EXPECT_EQ(b.antworten ? rahmenText(b.antwort) : "", f.aus);
    EXPECT_EQ(diag.text(), f.diag);  // the exception's text may quote a secret: never shown
  }
}

// A tools/call waits on a local control plane that withholds its reply until all 3000 ping answers
// (ids 2 to 3001) are in the output. Pings read after the call must be answered while it is still
// running.
TEST(Bedienen, PingsAreAnsweredWhileACallIsBlocked) {
  constexpr int kPings = 3000;
  std::string ein =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"tavik_status",)"
      R"("arguments":{"app":"x"}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"ping"})"
      "\n";
  std::string pings;
  for (int i = 2; i < 2 + kPings; ++i) {
    ein += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"ping"})" + "\n";
    pings += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"result":{}})" + "\n";
  }
  TextSchreiber aus, diag;

  // A control plane that holds the call's request until every ping is answered (at most five
  // seconds), then refuses it.
  int lauscher = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(lauscher, 0);
  // Port zero in a zeroed address lets the system pick a free loopback port; getsockname below
  // reads it back into a.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t laenge = sizeof a;
  ASSERT_EQ(::bind(lauscher, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(lauscher, 4), 0);
  ASSERT_EQ(::getsockname(lauscher, reinterpret_cast<sockaddr*>(&a), &laenge), 0);
  std::thread steuerebene([&] {
    for (int v; (v = ::accept(lauscher, nullptr, nullptr)) >= 0; ::close(v)) {
      // The five-second deadline makes a dispatcher that answers no pings during the call fail the
      // checks below rather than hang the test.
      auto bis = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (aus.text().size() < pings.size() && std::chrono::steady_clock::now() < bis)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::string_view nein =
          "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)!::write(v, nein.data(), nein.size());
    }
  });
  Dienst d;
  d.Basis = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  d.Token = "t";
  TextLeser leser(ein);
  // The control plane's 404 makes the tool call fail, yet Bedienen itself returns no error.
  EXPECT_FALSE(Bedienen(leser, aus, diag, d));
  ::shutdown(lauscher, SHUT_RDWR);
  // The shutdown above wakes the blocked accept with an error, which ends the thread's loop so the
  // join can return.
  steuerebene.join();
  ::close(lauscher);

  std::string text = aus.text();
  // Every ping before the call's answer, in order; the notification without id gets none.
  EXPECT_TRUE(text.starts_with(pings)) << text.substr(0, 200);
  // The call's answer starts exactly where the pings end, and it is a result, not a JSON-RPC
  // error.
  EXPECT_EQ(text.find(R"({"jsonrpc":"2.0","id":1,"result":)"), pings.size());
  // 3000 ping answers plus the call's answer; the ping without an id added nothing.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kPings + 1);
}

// Every write fails, and Bedienen stops and returns that write error with its message unchanged.
TEST(Bedienen, WriteFailureStopsTheServer) {
  struct Kaputt : Schreiber {
    basis::Result<void> schreiben(std::string_view) override {
      return basis::fehlschlag("write: Broken pipe");
    }
  } aus;
  std::string viele;
  for (int i = 0; i < 5000; ++i) viele += "{\"id\":1,\"method\":\"ping\"}\n";
  TextLeser ein(viele);
  TextSchreiber diag;
  auto f = Bedienen(ein, aus, diag, Dienst{});
  ASSERT_TRUE(f);
  EXPECT_EQ(f->nachricht(), "write: Broken pipe");
}

// A string token is shown as its text. A number or object is shown as compact JSON, so {"a" : 1}
// loses its spaces. An empty string, null, a non-object _meta, or no token at all show "nein".
TEST(Messzeile, ShowsProgressTokenAsTextOrJson) {
  struct Fall {
    std::string params, zeile;
  } faelle[] = {
      {R"({"_meta":{"progressToken":7}})", "Werkzeugaufruf t fortschrittsmarke=ja (7)"},
      {R"({"_meta":{"progressToken":"abc"}})", "Werkzeugaufruf t fortschrittsmarke=ja (abc)"},
      {R"({"_meta":{"progressToken":{"a" : 1}}})",
       "Werkzeugaufruf t fortschrittsmarke=ja ({\"a\":1})"},
      {R"({"_meta":{"progressToken":""}})", "Werkzeugaufruf t fortschrittsmarke=nein"},
      {R"({"_meta":{"progressToken":null}})", "Werkzeugaufruf t fortschrittsmarke=nein"},
      {R"({"_meta":5})", "Werkzeugaufruf t fortschrittsmarke=nein"},
      {R"({})", "Werkzeugaufruf t fortschrittsmarke=nein"},
  };
  for (const auto& f : faelle) EXPECT_EQ(messzeile("t", *RohJSON::aus(f.params)), f.zeile);
}

// A tool's text becomes the content of a result frame, with < and > escaped. A failed tool is also
// a result, marked isError, and its message is copied to a diagnostic line naming the tool.
TEST(Werkzeugergebnis, FramingAndNotes) {
  TextSchreiber diag;
  RohJSON id = *RohJSON::aus("4");
  EXPECT_EQ(
      rahmenText(mitInhalt(id, std::string("fertig <ok>"), "tavik_x", diag)),
      R"({"jsonrpc":"2.0","id":4,"result":{"content":[{"text":"fertig \u003cok\u003e","type":"text"}]}})");
  Rahmen f = mitInhalt(id, basis::fehlschlag("App nicht gefunden"), "tavik_x", diag);
  EXPECT_EQ(
      rahmenText(f),
      R"({"jsonrpc":"2.0","id":4,"result":{"content":[{"text":"App nicht gefunden","type":"text"}],"isError":true}})");
  EXPECT_EQ(diag.text(), "tavik-mcp: tavik_x: App nicht gefunden\n");

  // The notes are joined by line breaks, and a blank line separates them from the tool's own text.
  Rahmen mit = hinweiseVoran({"Verbunden: Konto «a» als b, Gerät «c».", "Zweiter."}, f);
  EXPECT_EQ(mit.result->at("content")[0]["text"],
            "Verbunden: Konto «a» als b, Gerät «c».\nZweiter.\n\nApp nicht gefunden");
  Rahmen fehler = fehlerAntwort(id, -32601, "x");
  // An error frame has no content to prefix, so the notes are dropped, just as an empty note list
  // leaves a result unchanged.
  EXPECT_EQ(rahmenText(hinweiseVoran({"n"}, fehler)), rahmenText(fehler));
  EXPECT_EQ(rahmenText(hinweiseVoran({}, f)), rahmenText(f));
}

}  // namespace
}  // namespace tavik::mcp
