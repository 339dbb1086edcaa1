// Sign-in, the consent page and the rights of connections, driven over HTTP like a client would.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <re2/re2.h>

#include "lokal/testhilfe.h"

namespace tavik::lokal::test {
namespace {

// A PKCE pair: the verifier and its S256 challenge.
std::pair<std::string, std::string> pkce() {
  // Fixed verifier, so each call returns the same pair; that is why the default verifier in
  // abholen matches the challenge that geraetStarten sent.
  std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  unsigned char d[32];
  unsigned int n = 0;
  // SHA-256 of the verifier's bytes fills all 32 bytes of d.
  EVP_Digest(verifier.data(), verifier.size(), d, &n, EVP_sha256(), nullptr);
  // 32 bytes encode to 44 base64 characters, and EVP_EncodeBlock also writes a terminating NUL,
  // hence room for 45.
  std::string b(45, '\0');
  // Shrinks to the length EVP_EncodeBlock returns (44), dropping the NUL it wrote.
  b.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b.data()), d, 32));
  // Switches to the URL-safe base64 alphabet that S256 challenges use; the trailing '=' padding is
  // stripped next.
  for (char& c : b) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (b.back() == '=') b.pop_back();
  return {verifier, b};
}

class Anmeldung : public ::testing::Test {
 protected:
  Lokal l;

  // The default device name is what the token answer must echo back in the polling test.
  Json geraetStarten(const std::string& geraet = "Claude Code · laptop") {
    auto [verifier, challenge] = pkce();
    // The project "hallo" sent here comes back as the connection's project from /v1/connection.
    Antwort a = l.form("/v1/oauth/device", {{"client_id", "tavik-mcp"},
                                            {"code_challenge", challenge},
                                            {"code_challenge_method", "S256"},
                                            {"device_name", geraet},
                                            {"project", "hallo"},
                                            {"client", "claude-code"}});
    // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning
    // void; on failure the test goes on with whatever JSON came back.
    EXPECT_EQ(a.status, 200) << a.text;
    return a.json;
  }

  // The default argument pairs with the challenge from geraetStarten; passing any other verifier
  // tests a PKCE mismatch.
  Antwort abholen(const Json& start, const std::string& verifier = pkce().first) {
    return l.form("/v1/oauth/token",
                  {{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                   {"device_code", start.value("device_code", "")},
                   {"client_id", "tavik-mcp"},
                   {"code_verifier", verifier}});
  }

  // Takes the form fields by value so it can add the request's code before posting the consent
  // page.
  Antwort entscheiden(const Json& start, httplib::Params mehr) {
    mehr.emplace("code", start.value("user_code", ""));
    // The shown match number is added only when the test gave none, so a test can send a wrong
    // one.
    if (!mehr.count("nummer")) mehr.emplace("nummer", start.value("match_code", ""));
    return l.form("/verbinden", mehr);
  }

  // A connection with the rights chosen on the consent page; returns the token answer.
  Json verbinden(httplib::Params rechte) {
    Json start = geraetStarten();
    // Every connection made this way is allowed; the caller's fields choose only the rights and
    // apps.
    rechte.emplace("entscheidung", "erlauben");
    EXPECT_EQ(entscheiden(start, rechte).status, 200);
    // Fetched right after consent with the matching default verifier, so a 200 with tokens is
    // expected.
    Antwort t = abholen(start);
    EXPECT_EQ(t.status, 200) << t.text;
    return t.json;
  }

  // Refresh grant with no verifier; the tests use it both for rotation and for refused tokens.
  Antwort erneuern(const std::string& erneuerung) {
    return l.form("/v1/oauth/token", {{"grant_type", "refresh_token"},
                                      {"refresh_token", erneuerung},
                                      {"client_id", "tavik-mcp"}});
  }
};

TEST_F(Anmeldung, DeviceAnswerHasTheFormsTheClientChecks) {
  Json s = geraetStarten();
  // The user code is four consonants, a hyphen and four digits.
  EXPECT_TRUE(RE2::FullMatch(s.value("user_code", ""), "[BCDFGHJKLMNPQRSTVWXZ]{4}-[0-9]{4}"));
  // The match code never starts with 0, so "0000" in a later test cannot match any request.
  EXPECT_TRUE(RE2::FullMatch(s.value("match_code", ""), "[1-9][0-9]{3}"));
  std::string seite = l.server().adresse() + "/verbinden";
  EXPECT_EQ(s["verification_uri"], seite);
  EXPECT_EQ(s["verification_uri_complete"], seite + "?code=" + s.value("user_code", ""));
  // Ten minutes of lifetime; the expiry test moves the clock to 601s to pass it by one second.
  EXPECT_EQ(s["expires_in"], 600);
  EXPECT_EQ(s["interval"], 1);

  // A device request without code_challenge is refused as invalid_request.
  Antwort ohnePkce = l.form("/v1/oauth/device", {{"client_id", "tavik-mcp"}});
  EXPECT_EQ(ohnePkce.status, 400);
  EXPECT_EQ(ohnePkce.json["error"], "invalid_request");
  // An unknown client_id is refused before anything else, as invalid_client.
  EXPECT_EQ(l.form("/v1/oauth/device", {{"client_id", "anderer"}}).json["error"], "invalid_client");
}

TEST_F(Anmeldung, PollingWaitsForTheConsentThenHandsOutTokensOnce) {
  Json s = geraetStarten();
  // Before any consent, polling reports authorization_pending.
  EXPECT_EQ(abholen(s).json["error"], "authorization_pending");
  // A second poll at once, inside the 1-second interval, gets slow_down instead.
  Antwort zuFrueh = abholen(s);
  EXPECT_EQ(zuFrueh.status, 400);
  EXPECT_EQ(zuFrueh.json["error"], "slow_down");

  // "verwalten" on the consent page shows up as rights "manage" on the connection.
  ASSERT_EQ(entscheiden(s, {{"entscheidung", "erlauben"}, {"recht", "verwalten"}}).status, 200);
  // A wrong verifier is refused, yet the next poll with the right one still succeeds, so the
  // failure does not use up the request.
  EXPECT_EQ(abholen(s, "falscher-verifier").json["error"], "invalid_grant");
  Antwort t = abholen(s);
  ASSERT_EQ(t.status, 200) << t.text;
  EXPECT_EQ(t.json["tenant"], "lokal");
  EXPECT_EQ(t.json["email"], "entwickler@tavik.localhost");
  EXPECT_EQ(t.json["device"], "Claude Code · laptop");
  EXPECT_EQ(t.kopf.find("Cache-Control")->second, "no-store");
  // Tokens come out once; polling again after success is invalid_grant.
  EXPECT_EQ(abholen(s).json["error"], "invalid_grant");

  Antwort ich = l.rufe("GET", "/v1/connection", "", t.json["access_token"]);
  ASSERT_EQ(ich.status, 200) << ich.text;
  EXPECT_EQ(ich.json["rights"], "manage");
  EXPECT_EQ(ich.json["delete"], false);
  // No apps were chosen on the consent page, so the connection has no app list.
  EXPECT_TRUE(ich.json["apps"].is_null());
  EXPECT_EQ(ich.json["project"], "hallo");
  EXPECT_TRUE(zeitLesen(ich.json.value("expires_at", "")).has_value());
}

TEST_F(Anmeldung, DeclineWrongMatchAndExpiryEndTheRequest) {
  Json abgelehnt = geraetStarten();
  EXPECT_EQ(entscheiden(abgelehnt, {{"entscheidung", "ablehnen"}}).status, 200);
  EXPECT_EQ(abholen(abgelehnt).json["error"], "access_denied");

  Json falsch = geraetStarten();
  Antwort seite =
      entscheiden(falsch, {{"entscheidung", "erlauben"}, {"recht", "lesen"}, {"nummer", "0000"}});
  EXPECT_EQ(seite.status, 400);
  EXPECT_NE(seite.text.find("Diese Nummer zeigt dein Agent nicht. Die Anfrage ist abgelehnt."),
            std::string::npos);
  EXPECT_EQ(abholen(falsch).json["error"], "access_denied");
  // Once denied, any further decision is a conflict.
  EXPECT_EQ(entscheiden(falsch, {{"entscheidung", "erlauben"}}).status, 409);

  Json alt = geraetStarten();
  // 601 seconds is one past expires_in, so both the poll and the consent page see the request as
  // expired.
  l.uhrVor("601s");
  EXPECT_EQ(abholen(alt).json["error"], "expired_token");
  EXPECT_EQ(entscheiden(alt, {{"entscheidung", "erlauben"}}).status, 410);
}

TEST_F(Anmeldung, ConsentPageEscapesNamesAndKeepsTheRequestOpenAfterAnInvalidChoice) {
  // The device name carries markup so the consent page's escaping can be checked.
  Json s = geraetStarten("<script>alert(1)</script>");
  Antwort seite = l.rufe("GET", "/verbinden?code=" + s.value("user_code", ""), "", "");
  ASSERT_EQ(seite.status, 200);
  EXPECT_EQ(seite.text.find("<script>"), std::string::npos);
  EXPECT_NE(seite.text.find("&lt;script&gt;"), std::string::npos);

  // Each case is a consent form that must be refused with the given code while the request stays
  // open.
  struct Fall {
    httplib::Params felder;
    std::string code;
  } faelle[] = {
      {{{"entscheidung", "erlauben"}, {"recht", "lesen"}, {"loeschen", "ja"}},
       "TVK_CONSENT_INVALID"},
      {{{"entscheidung", "erlauben"}, {"recht", "alles"}}, "TVK_CONSENT_INVALID"},
      {{{"entscheidung", "erlauben"}, {"recht", "lesen"}, {"geraet", "Gerät 1234"}},
       "TVK_CONSENT_INVALID"},
      {{{"entscheidung", "erlauben"}, {"recht", "lesen"}, {"apps", "gibtsnicht"}},
       "TVK_CONSENT_UNKNOWN_APP"},
  };
  for (const Fall& f : faelle) {
    Antwort a = entscheiden(s, f.felder);
    EXPECT_EQ(a.status, 400);
    EXPECT_NE(a.text.find(f.code), std::string::npos) << a.text;
  }
  // After all four refused choices the request is still pending, not denied.
  EXPECT_EQ(abholen(s).json["error"], "authorization_pending");
  // A code no request carries gives 404 on the consent page.
  EXPECT_EQ(l.rufe("GET", "/verbinden?code=ZZZZ-0000", "", "").status, 404);
}

TEST_F(Anmeldung, RefreshRotatesAndTellsALateReuseThatItWasJustRotated) {
  Json t = verbinden({{"recht", "lesen"}});
  std::string alt = t["refresh_token"];
  // Refreshing hands out a new refresh token; the old one is refused from then on.
  Antwort neu = erneuern(alt);
  ASSERT_EQ(neu.status, 200) << neu.text;
  EXPECT_NE(neu.json["refresh_token"], alt);
  EXPECT_EQ(l.rufe("GET", "/v1/apps", "", neu.json["access_token"]).status, 200);

  // Reusing the old refresh token soon after rotation names the reason "rotiert".
  Antwort spaet = erneuern(alt);
  EXPECT_EQ(spaet.json["error"], "invalid_grant");
  EXPECT_EQ(spaet.json["tavik_grund"], "rotiert");
  // Eleven minutes later the reuse is still refused but no longer names a reason.
  l.uhrVor("11m");
  EXPECT_FALSE(erneuern(alt).json.contains("tavik_grund"));

  // Revoking the refresh token ends the connection with every token it had.
  std::string zugang = neu.json["access_token"];
  // Revoking the new refresh token also ends its access token, as the 401 below shows.
  Antwort w = l.form("/v1/oauth/revoke",
                     {{"token", neu.json["refresh_token"]}, {"client_id", "tavik-mcp"}});
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(l.rufe("GET", "/v1/apps", "", zugang).status, 401);
  EXPECT_EQ(erneuern(neu.json["refresh_token"]).json["error"], "invalid_grant");
  // Revoking a token no one knows still answers 200.
  EXPECT_EQ(l.form("/v1/oauth/revoke", {{"token", "unbekannt"}, {"client_id", "tavik-mcp"}}).status,
            200);
}

TEST_F(Anmeldung, ExpiredAccessTokenIsRefusedWhileItsRefreshStillWorks) {
  Json t = verbinden({{"recht", "lesen"}});
  // The test control marks only the access token as expired; its refresh token keeps working.
  ASSERT_EQ(l.steuern("POST", "/_lokal/ablauf", Json{{"token", t["access_token"]}}).status, 200);
  Antwort a = l.rufe("GET", "/v1/apps", "", t["access_token"]);
  EXPECT_EQ(a.status, 401);
  EXPECT_EQ(a.json["code"], "TVK_UNAUTHENTICATED");
  EXPECT_EQ(erneuern(t["refresh_token"]).status, 200);

  // Expiring the refresh token through the same control makes refreshing fail.
  ASSERT_EQ(l.steuern("POST", "/_lokal/ablauf", Json{{"token", t["refresh_token"]}}).status, 200);
  EXPECT_EQ(erneuern(t["refresh_token"]).json["error"], "invalid_grant");
}

TEST_F(Anmeldung, MissingRightIsRefusedWithANeedThatAnExtensionGrantsOnceOrForGood) {
  l.appLive("hallo");
  Json t = verbinden({{"recht", "lesen"}});
  std::string token = t["access_token"];
  // A restart needs the manage right, so the read-only connection is refused with the need it
  // lacks.
  Antwort nein = l.rufe("POST", "/v1/apps/hallo/restart", "", token);
  ASSERT_EQ(nein.status, 403) << nein.text;
  EXPECT_EQ(nein.json["code"], "TVK_CONNECTION_SCOPE");
  EXPECT_EQ(nein.json["need"], (Json{{"class", "manage"},
                                     {"app", "hallo"},
                                     {"all_apps", false},
                                     {"pattern", ""},
                                     {"text", "die App «hallo» ausrollen und ändern"}}));

  Json bitte = {{"all_apps", false}, {"app", "hallo"}, {"class", "manage"}, {"pattern", ""}};
  // Same as the need but asking for delete, a class the refusal did not name, so the extension is
  // invalid.
  Json ungefragt = {{"all_apps", false}, {"app", "hallo"}, {"class", "delete"}, {"pattern", ""}};
  EXPECT_EQ(l.rufe("POST", "/v1/connection/extend", basis::jsonText(ungefragt), token).json["code"],
            "TVK_CONNECTION_EXTEND_INVALID");
  Antwort e = l.rufe("POST", "/v1/connection/extend", basis::jsonText(bitte), token);
  ASSERT_EQ(e.status, 201) << e.text;
  EXPECT_TRUE(RE2::FullMatch(e.json.value("id", ""),
                             "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"));
  std::string stand = "/v1/connection/extend/" + e.json.value("id", "");
  EXPECT_EQ(l.rufe("GET", stand, "", token).json["status"], "pending");
  // Without the connection's token the extension is hidden as 404.
  EXPECT_EQ(l.rufe("GET", stand).status, 404);  // not the key's extension

  // The extension answer carries user_code and match_code, so it goes through the same consent
  // page as a device request.
  ASSERT_EQ(entscheiden(e.json, {{"entscheidung", "einmal"}}).status, 200);
  EXPECT_EQ(l.rufe("GET", stand, "", token).json["status"], "once");
  EXPECT_EQ(l.rufe("POST", "/v1/apps/hallo/restart", "", token).status, 200);
  // "einmal" grants one call: the first restart passes, the second is refused again.
  EXPECT_EQ(l.rufe("POST", "/v1/apps/hallo/restart", "", token).status, 403);

  Antwort e2 = l.rufe("POST", "/v1/connection/extend", basis::jsonText(bitte), token);
  // "dauerhaft" raises the connection itself, so both restarts pass and its rights read "manage".
  ASSERT_EQ(entscheiden(e2.json, {{"entscheidung", "dauerhaft"}}).status, 200);
  EXPECT_EQ(l.rufe("POST", "/v1/apps/hallo/restart", "", token).status, 200);
  EXPECT_EQ(l.rufe("POST", "/v1/apps/hallo/restart", "", token).status, 200);
  EXPECT_EQ(l.rufe("GET", "/v1/connection", "", token).json["rights"], "manage");
  // Taking the app off the net needs the delete right on top.
  Antwort netz = l.rufe("POST", "/v1/apps/hallo/offline", R"({"grund":"Wartung"})", token);
  EXPECT_EQ(netz.json["need"]["class"], "delete");
}

TEST_F(Anmeldung, ConnectionLimitedToAppsSeesOnlyThoseAndIsAskedForOthers) {
  l.appLive("hallo");
  l.appLive("andere");
  // Manage rights limited to the app "hallo".
  Json t = verbinden({{"recht", "verwalten"}, {"apps", "hallo"}});
  std::string token = t["access_token"];
  Antwort liste = l.rufe("GET", "/v1/apps", "", token);
  ASSERT_EQ(liste.json["apps"].size(), 1u);
  EXPECT_EQ(liste.json["apps"][0]["slug"], "hallo");
  Antwort fremd = l.rufe("GET", "/v1/apps/andere", "", token);
  EXPECT_EQ(fremd.status, 403);
  // Reading the other app is refused with a read need naming that app.
  EXPECT_EQ(fremd.json["need"]["class"], "read");
  EXPECT_EQ(fremd.json["need"]["app"], "andere");
  EXPECT_EQ(l.rufe("GET", "/v1/usage", "", token).json["visible_apps"], Json({"hallo"}));
  Antwort paket = l.rufe("POST", "/v1/tenant/plan", R"({"package":"team"})", token);
  // Changing the plan touches the whole tenant, so the need asks for all apps.
  EXPECT_EQ(paket.json["need"]["all_apps"], true);
  EXPECT_EQ(l.rufe("GET", "/v1/connection", "", token).json["apps"], Json({"hallo"}));
  // Without any token the endpoint asks for a connection.
  EXPECT_EQ(l.rufe("GET", "/v1/connection").json["code"], "TVK_CONNECTION_REQUIRED");
}

TEST_F(Anmeldung, ThePortalEndsAConnectionAndTheLogNamesGrantsButNoToken) {
  // Empties the request log so the rows below come only from this test.
  ASSERT_EQ(l.steuern("DELETE", "/_lokal/anfragen").status, 200);
  Json start = geraetStarten();
  ASSERT_EQ(abholen(start).status, 400);  // still pending
  Json t = verbinden({{"recht", "lesen"}});
  ASSERT_EQ(erneuern("tle_gibt-es-nicht").status, 400);

  Antwort log = l.steuern("GET", "/_lokal/anfragen");
  std::vector<std::string> zeilen;
  // Only calls to the token endpoint count: the pending poll, the successful fetch inside
  // verbinden and the unknown refresh token.
  for (const Json& a : log.json["anfragen"])
    if (a["pfad"] == "/v1/oauth/token")
      zeilen.push_back(a.value("grant", "") + " " + a.value("oauth_fehler", "") + " " +
                       std::to_string(a.value("status", 0)));
  // The successful row has an empty oauth_fehler, hence the two spaces between grant and status.
  EXPECT_EQ(zeilen, (std::vector<std::string>{
                        "urn:ietf:params:oauth:grant-type:device_code authorization_pending 400",
                        "urn:ietf:params:oauth:grant-type:device_code  200",
                        "refresh_token invalid_grant 400"}));
  // Neither the issued tokens nor the rejected refresh token may appear anywhere in the log text.
  EXPECT_EQ(log.text.find(t.value("access_token", "")), std::string::npos);
  EXPECT_EQ(log.text.find(t.value("refresh_token", "")), std::string::npos);
  EXPECT_EQ(log.text.find("tle_gibt-es-nicht"), std::string::npos);

  std::string zugang = t.value("access_token", "");
  ASSERT_EQ(l.rufe("GET", "/v1/connection", "", zugang).status, 200);
  Json verbindungen = l.steuern("GET", "/_lokal/zustand").json["verbindungen"];
  // The still pending device request is not a connection, so only the one from verbinden is
  // listed.
  ASSERT_EQ(verbindungen.size(), 1u);
  std::string id = verbindungen[0].value("id", "");
  EXPECT_EQ(l.steuern("DELETE", "/_lokal/verbindungen/" + id).status, 200);
  // Deleting the same connection again finds nothing.
  EXPECT_EQ(l.steuern("DELETE", "/_lokal/verbindungen/" + id).status, 404);
  EXPECT_EQ(l.rufe("GET", "/v1/connection", "", zugang).status, 401);
  // Ending the connection in the portal also ends its refresh token.
  EXPECT_EQ(erneuern(t.value("refresh_token", "")).json.value("error", ""), "invalid_grant");
  EXPECT_TRUE(l.steuern("GET", "/_lokal/zustand").json["verbindungen"].empty());
}

}  // namespace
}  // namespace tavik::lokal::test
