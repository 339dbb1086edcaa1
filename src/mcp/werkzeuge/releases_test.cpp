/*
 * Tests the release tools `releases`, `releaseDiff` and `rollback` against a `TestSteuerebene`.
 * The test server gives a canned answer for each method and target and records every request it
 * receives. Each test runs a table of cases through `rufen` and compares the tool's text or error
 * message word for word. Where it matters, a test also compares the exact list of requests sent.
 * That shows which inputs are rejected before any request, and which numbers the tools fill in
 * from the history. Expected refusal texts are built from the error catalogue, so the tests follow
 * its wording.
 */
#include "mcp/werkzeuge/releases.h"

#include <gtest/gtest.h>

#include "mcp/steuerung/steuerung.h"
#include "mcp/steuerung/steuerung_testserver.h"

namespace tavik::mcp {
namespace {

using test::TestSteuerebene;

using Werkzeug = basis::Result<std::string> (*)(const Dienst&, const basis::RohJSON&);

// An empty argument string stands for absent arguments and becomes a default `RohJSON`, which the
// first bad-argument case expects to fail with "unexpected end of JSON input". Any other string
// must parse, because the result of `aus` is dereferenced without a check.
basis::Result<std::string> rufen(const TestSteuerebene& srv, Werkzeug w,
                                 const std::string& argumente) {
  return w(srv.dienst(), argumente.empty() ? basis::RohJSON() : *basis::RohJSON::aus(argumente));
}

// Flattens the recorded requests, in the order received, into "METHOD target" strings such as "GET
// /v1/apps/shop/releases". A whole call sequence can then be checked with one comparison.
std::vector<std::string> anfragen(const TestSteuerebene& srv) {
  std::vector<std::string> l;
  for (const auto& g : srv.gesehen()) l.push_back(g.methode + " " + g.ziel);
  return l;
}

// The refusal text the call layer makes of a control-plane refusal with this code.
std::string ablehnung(const std::string& code, const std::string& satz) {
  std::string text = satz + " (" + code + ")";
  // The step line is added only when the catalogue has a non-empty step for the code. For example,
  // "Gibt es nicht." with TVK_APP_NOT_FOUND gives "Gibt es nicht. (TVK_APP_NOT_FOUND)", followed
  // by "\n→ step" if one exists.
  std::string_view schritt = (*Fehlerkatalog())->schrittFuer(code);
  if (!schritt.empty()) text += "\n→ " + std::string(schritt);
  return text;
}

std::string ablehnungsRumpf(const std::string& code, const std::string& satz) {
  // Builds a refusal body by plain concatenation, so `code` and `satz` must not contain quotes or
  // backslashes.
  return R"({"code":")" + code + R"(","message":")" + satz + R"("})";
}

// Three entries, newest first. Entry 3 carries every field, and its expected line shows status,
// error code, time and author but not the digest or the error text. Entry 1 carries an unknown
// `future_field`, which must not break decoding.
constexpr const char* kVerlauf = R"({"releases":[
  {"seq":3,"status":"failed","error_code":"TVK_MIGRATION_FAILED","created_at":"2026-09-05T10:00:00Z",
   "by":"anna","image_digest":"sha256:c","active":false,"can_rollback":false,"error":"Exit 1"},
  {"seq":2,"status":"active","active":true,"can_rollback":true,"by":"anna"},
  {"seq":1,"status":"superseded","can_rollback":true,"future_field":{"x":[1]}}]})";

// Entry 2 has both `active` and `can_rollback` set, yet shows only "(aktiv)": the active marker
// takes the place of the rollback marker. Entry 3, with `can_rollback` false, gets no marker at
// all.
TEST(Releases, OneLinePerReleaseWithItsMarkerThenHowToGoBack) {
  TestSteuerebene srv;
  srv.antworte("GET", "/v1/apps/shop/releases", 200, kVerlauf);
  auto text = rufen(srv, releases, R"({"app":"shop"})");
  ASSERT_TRUE(text.has_value()) << text.error().nachricht();
  EXPECT_EQ(*text,
            "3 — failed · TVK_MIGRATION_FAILED · 2026-09-05T10:00:00Z · anna\n"
            "2 — active (aktiv) · anna\n"
            "1 — superseded (zurück möglich)\n"
            "\n"
            "`tavik_rollback` ohne Nummer geht einen Schritt zurück; mit `seq` auf einen "
            "bestimmten Stand. `tavik_release_diff` zeigt, was sich geändert hat.");

  // An empty history gives a first-deploy hint instead of release lines, and it has no rollback
  // footer.
  TestSteuerebene leer;
  leer.antworte("GET", "/v1/apps/neu/releases", 200, R"({"releases":[]})");
  EXPECT_EQ(*rufen(leer, releases, R"({"app":"neu"})"),
            "Für diese App gibt es noch kein Release. `tavik_deploy` mit dem Pfad deines Projekts "
            "rollt sie das erste Mal aus.");
}

// Each name must reach the server as exactly one path segment. "/" becomes %2F and a bare ".."
// becomes %2E%2E, while dots inside "../x" stay. "&" and "=" pass unchanged, and "?" and "#" are
// encoded. No length limit applies: 2000 slashes become 6000 characters of %2F.
TEST(Releases, AHostileAppNameStaysOnePathSegment) {
  struct Fall {
    std::string app, ziel;
  } faelle[] = {
      {"../x", "/v1/apps/..%2Fx/releases"},
      {"..", "/v1/apps/%2E%2E/releases"},
      {"a/b", "/v1/apps/a%2Fb/releases"},
      {"&q=?#", "/v1/apps/&q=%3F%23/releases"},
      {std::string(2000, '/'), "/v1/apps/" +
                                   [] {
                                     std::string s;
                                     for (int i = 0; i < 2000; ++i) s += "%2F";
                                     return s;
                                   }() +
                                   "/releases"},
  };
  for (const auto& f : faelle) {
    // A fresh server per case keeps `gesehen` limited to this one call.
    TestSteuerebene srv;
    srv.antworte("GET", f.ziel, 200, R"({"releases":[]})");
    auto text = rufen(srv, releases, basis::jsonText({{"app", f.app}}));
    // The app name is cut to 20 characters in the failure message so the 2000-slash case stays
    // readable.
    ASSERT_TRUE(text.has_value()) << f.app.substr(0, 20) << ": " << text.error().nachricht();
    EXPECT_EQ(anfragen(srv), std::vector<std::string>{"GET " + f.ziel});
  }
}

// Errors fall into four groups. Argument errors come before any request. Undecodable answers carry
// the "nicht lesbar" prefix. A non-JSON 502 gives "antwortete mit 502". A JSON refusal gives the
// catalogue text.
TEST(Releases, BadArgumentsAndBadAnswersFailWithTheirReason) {
  struct Fall {
    std::string argumente, status_rumpf, fehler;
    // Defaults to 200 so that only the two last cases need to name a status.
    int status = 200;
  } faelle[] = {
      {"", "", "unexpected end of JSON input"},
      {"[]", "", "json: cannot unmarshal array into value of type releaseArgumente"},
      {"null", "", "es fehlt die Kennung der App (`app`)"},
      {R"({"app":""})", "", "es fehlt die Kennung der App (`app`)"},
      {R"({"app":7})", "",
       "json: cannot unmarshal number into field releaseArgumente.app of type string"},
      {R"({"app":"shop"})", "",
       "die Antwort von Tavik ist nicht lesbar: unexpected end of JSON input"},
      {R"({"app":"shop"})", "<html>",
       "die Antwort von Tavik ist nicht lesbar: invalid character '<' looking for beginning of "
       "value"},
      {R"({"app":"shop"})", R"({"releases":[{"seq":"3"}]})",
       "die Antwort von Tavik ist nicht lesbar: json: cannot unmarshal string into field "
       "verlauf.releases.seq of type int64"},
      {R"({"app":"shop"})", R"({"releases":{}})",
       "die Antwort von Tavik ist nicht lesbar: json: cannot unmarshal object into field "
       "verlauf.releases of type list"},
      {R"({"app":"shop"})", "<html>502</html>", "Tavik antwortete mit 502", 502},
      {R"({"app":"shop"})", ablehnungsRumpf("TVK_APP_NOT_FOUND", "Gibt es nicht."),
       ablehnung("TVK_APP_NOT_FOUND", "Gibt es nicht."), 404},
  };
  for (const auto& f : faelle) {
    TestSteuerebene srv;
    // The answer is registered even for argument errors, so an empty request list proves nothing
    // was sent, rather than that sending failed.
    srv.antworte("GET", "/v1/apps/shop/releases", f.status, f.status_rumpf);
    auto text = rufen(srv, releases, f.argumente);
    ASSERT_FALSE(text.has_value()) << f.argumente << " " << f.status_rumpf;
    EXPECT_EQ(text.error().nachricht(), f.fehler) << f.argumente << " " << f.status_rumpf;
    // Only cases with an empty body and no "Antwort" in the message are argument errors. The case
    // `{"app":"shop"}` with an empty body does send a request, and its message contains "Antwort",
    // so it is excluded here.
    if (f.status_rumpf.empty() && f.fehler.find("Antwort") == std::string::npos) {
      EXPECT_TRUE(srv.gesehen().empty()) << f.argumente;
    }
  }
}

// Without `seq`, the history's first entry is used. Without `gegen`, the entry after `seq` is
// used; for an unknown `seq`, the second entry is used. When both are given, the history is not
// fetched, and even -1 is passed through. With `gegen` given but no `seq`, a one-entry history
// still ends in the "nur ein Release" sentence.
TEST(ReleaseDiff, MissingNumbersComeFromTheHistoryAndSeqKeepsItsOwnPredecessor) {
  constexpr const char* kDrei = R"({"releases":[{"seq":3,"status":"active"},{"seq":2},{"seq":1}]})";
  struct Fall {
    std::string argumente, verlauf;
    std::vector<std::string> anfragen;
    std::string text = {};  // set when no diff is sent
  } faelle[] = {
      {R"({"app":"shop"})",
       kDrei,
       {"GET /v1/apps/shop/releases", "GET /v1/apps/shop/releases/3/diff?gegen=2"}},
      {R"({"app":"shop","gegen":1})",
       kDrei,
       {"GET /v1/apps/shop/releases", "GET /v1/apps/shop/releases/3/diff?gegen=1"}},
      // The predecessor of a given `seq` is the entry after it, not the history's second one.
      {R"({"app":"shop","seq":2})",
       kDrei,
       {"GET /v1/apps/shop/releases", "GET /v1/apps/shop/releases/2/diff?gegen=1"}},
      {R"({"app":"shop","seq":1})",
       kDrei,
       {"GET /v1/apps/shop/releases"},
       "Vor r1 gibt es kein Release — damit ist nichts zu vergleichen. `tavik_releases` zeigt "
       "den Verlauf."},
      // A number the history does not know is the control plane's to refuse.
      {R"({"app":"shop","seq":9})",
       kDrei,
       {"GET /v1/apps/shop/releases", "GET /v1/apps/shop/releases/9/diff?gegen=2"}},
      {R"({"app":"shop","seq":5,"gegen":4})", "", {"GET /v1/apps/shop/releases/5/diff?gegen=4"}},
      {R"({"app":"shop","seq":-1,"gegen":4})", "", {"GET /v1/apps/shop/releases/-1/diff?gegen=4"}},
      {R"({"app":"shop","gegen":1})",
       R"({"releases":[{"seq":1}]})",
       {"GET /v1/apps/shop/releases"},
       "Es gibt nur ein Release — damit ist nichts zu vergleichen. `tavik_releases` zeigt den "
       "Verlauf."},
      {R"({"app":"shop"})",
       R"({"releases":null})",
       {"GET /v1/apps/shop/releases"},
       "Es gibt nur ein Release — damit ist nichts zu vergleichen. `tavik_releases` zeigt den "
       "Verlauf."},
  };
  for (const auto& f : faelle) {
    TestSteuerebene srv;
    // The history is registered in every case, so cases that list no history request prove it is
    // skipped when both numbers are given.
    srv.antworte("GET", "/v1/apps/shop/releases", 200, f.verlauf);
    // Only the expected diff targets get an answer; `substr(4)` removes the "GET " prefix. Every
    // case shares the same diff body, so the expected "1 → 2" comes from that answer's from_seq
    // and to_seq, not from the numbers requested.
    for (const std::string& a : f.anfragen) {
      if (a.find("/diff") != std::string::npos) {
        srv.antworte("GET", a.substr(4), 200,
                     R"({"from_seq":1,"to_seq":2,"changes":[{"field":"size","before":"s",)"
                     R"("after":"m"}]})");
      }
    }
    auto text = rufen(srv, releaseDiff, f.argumente);
    ASSERT_TRUE(text.has_value()) << f.argumente << ": " << text.error().nachricht();
    EXPECT_EQ(anfragen(srv), f.anfragen) << f.argumente;
    // An empty `text` means a diff is expected, and its rendering is the shared body above.
    EXPECT_EQ(*text, f.text.empty() ? "1 → 2\n\nsize: s → m\n" : f.text) << f.argumente;
  }
}

// An empty `before` or `after` is shown as "(nichts)". Both an empty and a null `changes` list
// give one sentence that names the two numbers.
TEST(ReleaseDiff, ChangesShowNothingForEmptyValuesAndAnEmptyListSaysSo) {
  struct Fall {
    std::string rumpf, text;
  } faelle[] = {
      {R"({"from_seq":2,"to_seq":3,"changes":[
          {"field":"env.MODE","before":"","after":"prod"},
          {"field":"image","before":"sha256:a","after":""}]})",
       "2 → 3\n\nenv.MODE: (nichts) → prod\nimage: sha256:a → (nichts)\n"},
      {R"({"from_seq":2,"to_seq":3,"changes":[]})",
       "Zwischen 2 und 3 hat sich an Konfiguration und Abbild nichts geändert."},
      {R"({"from_seq":2,"to_seq":3,"changes":null})",
       "Zwischen 2 und 3 hat sich an Konfiguration und Abbild nichts geändert."},
  };
  for (const auto& f : faelle) {
    TestSteuerebene srv;
    srv.antworte("GET", "/v1/apps/shop/releases/3/diff?gegen=2", 200, f.rumpf);
    auto text = rufen(srv, releaseDiff, R"({"app":"shop","seq":3,"gegen":2})");
    ASSERT_TRUE(text.has_value()) << text.error().nachricht();
    EXPECT_EQ(*text, f.text);
  }

  // Forty changes exceed the output limit. The text must end after the line for f26, with a
  // closing line that reports 14 lines left out.
  TestSteuerebene viele;
  std::string aenderungen;
  for (int i = 0; i < 40; ++i) {
    aenderungen += (i ? "," : "") + std::string(R"({"field":"f)") + std::to_string(i) +
                   R"(","before":"a","after":"b"})";
  }
  viele.antworte("GET", "/v1/apps/shop/releases/3/diff?gegen=2", 200,
                 R"({"from_seq":2,"to_seq":3,"changes":[)" + aenderungen + "]}");
  auto text = rufen(viele, releaseDiff, R"({"app":"shop","seq":3,"gegen":2})");
  ASSERT_TRUE(text.has_value());
  EXPECT_TRUE(text->ends_with("f26: a → b\n… 14 weitere Zeilen weggelassen.")) << *text;

  // A `from_seq` sent as a string fails the whole call, because diff answers are decoded strictly
  // and report the field path.
  TestSteuerebene falsch;
  falsch.antworte("GET", "/v1/apps/shop/releases/3/diff?gegen=2", 200,
                  R"({"from_seq":"2","to_seq":3})");
  auto fehler = rufen(falsch, releaseDiff, R"({"app":"shop","seq":3,"gegen":2})");
  ASSERT_FALSE(fehler.has_value());
  EXPECT_EQ(fehler.error().nachricht(),
            "die Antwort von Tavik ist nicht lesbar: json: cannot unmarshal string into field "
            "diffAntwort.from_seq of type int64");
}

// A body of "{}" is sent when `seq` is absent, 0 or negative; only a positive number is sent as
// `{"seq":3}`. The answer body is never read: a non-JSON 200 still succeeds. The fixed text does
// not depend on `seq`, and it sends the user to the status tool instead of waiting.
TEST(Rollback, SendsTheTargetOnlyWhenPositiveAndDoesNotWait) {
  struct Fall {
    std::string argumente, rumpf;
  } faelle[] = {
      {R"({"app":"shop"})", "{}"},
      {R"({"app":"shop","seq":0})", "{}"},
      {R"({"app":"shop","seq":-1})", "{}"},
      {R"({"app":"shop","seq":3})", R"({"seq":3})"},
  };
  for (const auto& f : faelle) {
    TestSteuerebene srv;
    srv.antworte("POST", "/v1/apps/shop/rollback", 200, "kein json, wird nicht gelesen");
    auto text = rufen(srv, rollback, f.argumente);
    ASSERT_TRUE(text.has_value()) << text.error().nachricht();
    EXPECT_EQ(*text,
              "shop wird auf den vorherigen Stand zurückgestellt. Frag mit `tavik_status` nach.");
    auto g = srv.gesehen();
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].rumpf, f.rumpf) << f.argumente;
    EXPECT_EQ(g[0].kopfwert("Content-Type"), "application/json");
  }
}

// A string, a fraction or 1e30 (reported as 1e+30) for `seq` fails decoding before any request.
// `{}` gets a rollback-specific missing-app message.
TEST(Rollback, BadNumbersAndRefusalsEndTheCall) {
  struct Fall {
    std::string argumente, fehler;
  } faelle[] = {
      {R"({"app":"shop","seq":"3"})",
       "json: cannot unmarshal string into field releaseArgumente.seq of type int64"},
      {R"({"app":"shop","seq":1.5})",
       "json: cannot unmarshal number 1.5 into field releaseArgumente.seq of type int64"},
      {R"({"app":"shop","seq":1e30})",
       "json: cannot unmarshal number 1e+30 into field releaseArgumente.seq of type int64"},
      {"{}", "welche App? Ohne Kennung weiss Tavik nicht, was zurückgestellt werden soll"},
  };
  for (const auto& f : faelle) {
    TestSteuerebene srv;
    auto text = rufen(srv, rollback, f.argumente);
    ASSERT_FALSE(text.has_value()) << f.argumente;
    EXPECT_EQ(text.error().nachricht(), f.fehler);
    EXPECT_TRUE(srv.gesehen().empty());
  }
  // Each of these 409 refusal codes is turned into its catalogue text, with the next step if the
  // catalogue has one.
  for (std::string code : {"TVK_RELEASE_NO_ROLLBACK_TARGET", "TVK_RELEASE_INVALID_ROLLBACK_TARGET",
                           "TVK_RELEASE_DEPLOY_IN_PROGRESS", "TVK_RELEASE_NOT_FOUND"}) {
    TestSteuerebene srv;
    srv.antworte("POST", "/v1/apps/shop/rollback", 409, ablehnungsRumpf(code, "Geht nicht."));
    auto text = rufen(srv, rollback, R"({"app":"shop","seq":2})");
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().nachricht(), ablehnung(code, "Geht nicht.")) << code;
  }
}

}  // namespace
}  // namespace tavik::mcp
