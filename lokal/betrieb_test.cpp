// Operating a live app: configuration values, runtime control, addresses and domains, deletion,
// storage, the account and the catalog.

#include <gtest/gtest.h>

#include "lokal/testhilfe.h"

namespace tavik::lokal::test {
namespace {

// No response or log may ever contain this value; the checks below search raw response text for
// it.
constexpr const char* kGeheim = "s3cr3t-wert-der-nie-erscheint";

TEST(Konfig, ValuesGoInButNeverComeOutAnywhere) {
  Lokal l;
  l.appLive("hallo");
  Antwort setzen =
      l.rufe("PUT", "/v1/apps/hallo/config",
             Json{{"entries", {{{"key", "API_KEY"}, {"kind", "secret"}, {"value", kGeheim}}}}});
  ASSERT_EQ(setzen.status, 200) << setzen.text;
  // The answer lists entries by key, kind and origin only, never with values. The platform-managed
  // PORT appears beside the user's key.
  EXPECT_EQ(setzen.json["entries"],
            (Json{{{"key", "API_KEY"}, {"kind", "secret"}, {"origin", "user"}},
                  {{"key", "PORT"}, {"kind", "env"}, {"origin", "platform"}}}));
  // Every app view, and below every control view, is searched as raw text, so the value cannot
  // hide in any field.
  for (const char* pfad : {"/v1/apps/hallo/config", "/v1/apps/hallo", "/v1/apps/hallo/logs",
                           "/v1/apps/hallo/deletion"})
    EXPECT_EQ(l.rufe("GET", pfad).text.find(kGeheim), std::string::npos) << pfad;
  for (const char* pfad : {"/_lokal/zustand", "/_lokal/anfragen"})
    EXPECT_EQ(l.steuern("GET", pfad).text.find(kGeheim), std::string::npos) << pfad;
  // Setting a value leaves the web process ready.
  EXPECT_EQ(l.rufe("GET", "/v1/apps/hallo").json["processes"][0]["ready"], true);

  // The cases refuse a platform-managed key (409) and a change of an existing key's kind (409). A
  // lower case key, an unknown kind, and an empty or non-string value get 400.
  struct Fall {
    Json eintrag;
    int status;
    std::string code;
  } faelle[] = {
      {{{"key", "PORT"}, {"kind", "env"}, {"value", "1"}}, 409, "TVK_CONFIG_MANAGED"},
      {{{"key", "API_KEY"}, {"kind", "env"}, {"value", "1"}}, 409, "TVK_CONFIG_KIND_IMMUTABLE"},
      {{{"key", "kleine_buchstaben"}, {"kind", "env"}, {"value", "1"}},
       400,
       "TVK_CONFIG_INVALID_KEY"},
      {{{"key", "X"}, {"kind", "geheim"}, {"value", "1"}}, 400, "TVK_CONFIG_INVALID_KIND"},
      {{{"key", "X"}, {"kind", "env"}, {"value", ""}}, 400, "TVK_INVALID_BODY"},
      {{{"key", "X"}, {"kind", "env"}, {"value", 5}}, 400, "TVK_INVALID_BODY"},
  };
  for (const Fall& f : faelle) {
    Antwort a = l.rufe("PUT", "/v1/apps/hallo/config", Json{{"entries", {f.eintrag}}});
    EXPECT_EQ(a.status, f.status) << f.eintrag.dump();
    EXPECT_EQ(a.json["code"], f.code) << a.text;
  }
  // Deleting twice shows the second call finds nothing. PORT stays managed and cannot be deleted
  // either.
  EXPECT_EQ(l.rufe("DELETE", "/v1/apps/hallo/config/API_KEY").status, 200);
  EXPECT_EQ(l.rufe("DELETE", "/v1/apps/hallo/config/API_KEY").json["code"], "TVK_CONFIG_NOT_FOUND");
  EXPECT_EQ(l.rufe("DELETE", "/v1/apps/hallo/config/PORT").json["code"], "TVK_CONFIG_MANAGED");
}

TEST(Laufzeit, RestartsPausesRunsAndSizeActOnTheLiveRelease) {
  Lokal l;
  // An app without any release cannot be restarted.
  ASSERT_EQ(l.rufe("POST", "/v1/apps", Json{{"slug", "leer"}}).status, 201);
  EXPECT_EQ(l.rufe("POST", "/v1/apps/leer/restart").json["code"], "TVK_RUN_NO_RELEASE");
  l.appLive("hallo", {{"processes",
                       {{"web", {{"port", 8080}}},
                        {"worker", {{"command", "node worker.js"}}},
                        {"putzen", {{"schedule", "0 3 * * *"}, {"command", "node putzen.js"}}}}}});

  // Pausing the worker makes health degraded. The worker entry then carries the reason angehalten
  // and a note names it.
  EXPECT_EQ(l.rufe("POST", "/v1/apps/hallo/processes/worker/pause").status, 200);
  Json app = l.rufe("GET", "/v1/apps/hallo").json;
  EXPECT_EQ(app["health"], "degraded");
  EXPECT_EQ(
      app["processes"][1],
      (Json{{"name", "worker"}, {"ready", false}, {"reason", "angehalten"}, {"stale", false}}));
  EXPECT_EQ(app["notes"][0]["process"], "worker");
  EXPECT_EQ(l.rufe("GET", "/v1/apps/hallo/fix").json["code"], "process_paused");
  // A second pause still succeeds and only notes that the worker was already paused.
  EXPECT_EQ(l.rufe("POST", "/v1/apps/hallo/processes/worker/pause").json["note"],
            "Er war schon angehalten.");
  // Lifting the pause makes the app healthy again.
  EXPECT_EQ(l.rufe("DELETE", "/v1/apps/hallo/processes/worker/pause").status, 200);
  EXPECT_EQ(l.rufe("GET", "/v1/apps/hallo/fix").json["healthy"], true);
  // A cron process cannot be paused through the processes path.
  EXPECT_EQ(l.rufe("POST", "/v1/apps/hallo/processes/putzen/pause").json["code"],
            "TVK_PROCESS_NOT_FOUND");

  // The unrun cron process shows never_run and a next_run that parses as a time.
  Json zeitplan = l.rufe("GET", "/v1/apps/hallo").json["schedules"][0];
  EXPECT_EQ(zeitplan["timezone"], "Europe/Zurich");
  EXPECT_EQ(zeitplan["never_run"], true);
  EXPECT_TRUE(zeitLesen(zeitplan.value("next_run", "")).has_value());
  // A manual run records a successful last run. A process without a schedule cannot be run this
  // way.
  EXPECT_EQ(l.rufe("POST", "/v1/apps/hallo/cron/putzen/run").json["process"], "putzen");
  EXPECT_EQ(l.rufe("GET", "/v1/apps/hallo").json["schedules"][0]["last_ok"], true);
  EXPECT_EQ(l.rufe("POST", "/v1/apps/hallo/cron/web/run").json["code"],
            "TVK_CRON_PROCESS_NOT_FOUND");
  // A paused schedule no longer shows a next run.
  EXPECT_EQ(l.rufe("POST", "/v1/apps/hallo/cron/putzen/pause").status, 200);
  EXPECT_FALSE(l.rufe("GET", "/v1/apps/hallo").json["schedules"][0].contains("next_run"));

  // An empty process name picks web, and the command is kept with its leading blanks.
  Antwort lauf = l.rufe("POST", "/v1/apps/hallo/run",
                        Json{{"command", "  manage.py migrate"}, {"process", ""}});
  EXPECT_EQ(lauf.json, (Json{{"process", "web"}, {"command", "  manage.py migrate"}}));
  // A command of only blanks counts as empty, and an unknown process name is refused.
  EXPECT_EQ(
      l.rufe("POST", "/v1/apps/hallo/run", Json{{"command", "   "}, {"process", ""}}).json["code"],
      "TVK_RUN_COMMAND_EMPTY");
  EXPECT_EQ(l.rufe("POST", "/v1/apps/hallo/run", Json{{"command", "ls"}, {"process", "nix"}})
                .json["code"],
            "TVK_RUN_PROCESS_NOT_FOUND");
  // The run appears in the logs as "$ " followed by the command exactly as sent.
  Antwort log = l.rufe("GET", "/v1/apps/hallo/logs?q=manage.py");
  EXPECT_EQ(log.json["lines"][0]["text"], "$   manage.py migrate");

  // There is no size override at first. Setting m records who set it, and removing it falls back
  // to the project file's size s.
  EXPECT_FALSE(l.rufe("GET", "/v1/apps/hallo/size").json.contains("size"));
  EXPECT_EQ(l.rufe("PUT", "/v1/apps/hallo/size", Json{{"size", "xl"}}).json["code"],
            "TVK_APP_INVALID_SIZE");
  Antwort m = l.rufe("PUT", "/v1/apps/hallo/size", Json{{"size", "m"}});
  EXPECT_EQ(m.json["size"], "m");
  EXPECT_EQ(m.json["by"], "Schlüssel");
  EXPECT_EQ(l.rufe("GET", "/v1/apps/hallo").json["size"], "m");
  EXPECT_EQ(l.rufe("DELETE", "/v1/apps/hallo/size").json["note"],
            "Es gilt wieder die Grösse aus der tavik.json (s).");
}

TEST(Laufzeit, ARunWithoutProcessTakesThePublicWebProcessNotAnInternalOne) {
  Lokal l;
  // The internal db is declared first, yet a run without a process must still go to the public web
  // process.
  l.appLive("laden", {{"processes",
                       {{"db", {{"command", "node db.js"}, {"internal", true}, {"port", 5432}}},
                        {"web", {{"port", 8080}, {"path", "/"}}}}}});
  Antwort lauf = l.rufe("POST", "/v1/apps/laden/run", Json{{"command", "ls"}, {"process", ""}});
  EXPECT_EQ(lauf.json["process"], "web") << lauf.text;
  // Pausing db for the first time gives an empty note, unlike a repeated pause.
  EXPECT_EQ(l.rufe("POST", "/v1/apps/laden/processes/db/pause").json["note"], "");
}

TEST(Netz, NameModeOfflineAndDomainsShapeTheAddresses) {
  // A one-second tick lets the domain states below move after 2 s and 10 s.
  Optionen o = Lokal::standard();
  o.takt = std::chrono::seconds(1);
  Lokal l(o);
  ASSERT_EQ(l.rufe("POST", "/v1/apps", Json{{"slug", "hallo"}}).status, 201);
  ASSERT_EQ(l.rufe("POST", "/v1/apps", Json{{"slug", "andere"}}).status, 201);
  // "-x-" is refused as a name. A valid name sets the URL, and no second app may take it.
  EXPECT_EQ(l.rufe("POST", "/v1/apps/hallo/public-name", Json{{"name", "-x-"}}).json["code"],
            "TVK_APP_INVALID_NAME");
  Antwort name = l.rufe("POST", "/v1/apps/hallo/public-name", Json{{"name", "mein-laden"}});
  EXPECT_EQ(name.json["url"], "https://mein-laden.tavik.localhost");
  EXPECT_EQ(
      l.rufe("POST", "/v1/apps/andere/public-name", Json{{"name", "mein-laden"}}).json["code"],
      "TVK_APP_NAME_TAKEN");
  // With a name but access mode not yet public, the app shows the host but no public URL.
  Json app = l.rufe("GET", "/v1/apps/hallo").json;
  EXPECT_EQ(app["public_host"], "mein-laden.tavik.localhost");
  EXPECT_FALSE(app.contains("public_url"));

  EXPECT_EQ(
      l.rufe("POST", "/v1/apps/hallo/access-mode", Json{{"access_mode", "login"}}).json["code"],
      "TVK_APP_ACCESS_MODE_NOT_AVAILABLE");
  // Switching to public brings the public URL; the login mode is not available.
  Antwort pub = l.rufe("POST", "/v1/apps/hallo/access-mode", Json{{"access_mode", "public"}});
  EXPECT_EQ(pub.json["public_url"], "https://mein-laden.tavik.localhost");
  EXPECT_EQ(l.rufe("GET", "/v1/apps/hallo").json["access_mode"], "public");

  // Going offline needs a non-blank reason and hides the public URL. Ending it succeeds even when
  // repeated, and clearing the access mode returns to link.
  EXPECT_EQ(l.rufe("POST", "/v1/apps/hallo/offline", Json{{"grund", " "}}).json["code"],
            "TVK_INVALID_BODY");
  EXPECT_EQ(l.rufe("POST", "/v1/apps/hallo/offline", Json{{"grund", "Wartung"}}).status, 200);
  app = l.rufe("GET", "/v1/apps/hallo").json;
  EXPECT_EQ(app["health"], "offline");
  EXPECT_FALSE(app.contains("public_url"));
  EXPECT_EQ(l.rufe("DELETE", "/v1/apps/hallo/offline").status, 200);
  EXPECT_EQ(l.rufe("DELETE", "/v1/apps/hallo/offline").status, 200);
  EXPECT_EQ(l.rufe("DELETE", "/v1/apps/hallo/access-mode").json["access_mode"], "link");

  // The domain is stored in lower case. A subdomain needs a CNAME record and the apex example.org
  // an A record, and the challenge name prefixes the domain.
  Antwort d = l.rufe("POST", "/v1/apps/hallo/domains", Json{{"domain", "Shop.Example.ORG"}});
  ASSERT_EQ(d.status, 201) << d.text;
  EXPECT_EQ(d.json["domain"], "shop.example.org");
  EXPECT_EQ(d.json["state"], "dns_missing");
  EXPECT_EQ(d.json["record_kind"], "cname");
  EXPECT_EQ(d.json["txt_name"], "_tavik-challenge.shop.example.org");
  EXPECT_EQ(
      l.rufe("POST", "/v1/apps/hallo/domains", Json{{"domain", "example.org"}}).json["record_kind"],
      "a");
  // A domain held by one app is refused for another. A single label, an empty label, a leading
  // hyphen and a path are invalid.
  EXPECT_EQ(l.rufe("POST", "/v1/apps/andere/domains", Json{{"domain", "example.org"}}).json["code"],
            "TVK_DOMAIN_TAKEN");
  for (const char* falsch : {"localhost", "nur-ein-label", "a..b.org", "-x.org", "x.org/pfad"})
    EXPECT_EQ(l.rufe("POST", "/v1/apps/hallo/domains", Json{{"domain", falsch}}).json["code"],
              "TVK_DOMAIN_INVALID")
        << falsch;
  // The domain moves to verification_pending after 2 s and to active after a further 10 s. hallo
  // was created but never released here.
  l.uhrVor("2s");
  EXPECT_EQ(l.rufe("GET", "/v1/apps/hallo/domains").json["domains"][0]["state"],
            "verification_pending");
  l.uhrVor("10s");
  Json aktiv = l.rufe("GET", "/v1/apps/hallo/domains").json["domains"][0];
  EXPECT_EQ(aktiv["state"], "active");
  EXPECT_EQ(aktiv["app_online"], false);
  // Removing a domain or the public name a second time is refused as not found or missing.
  EXPECT_EQ(l.rufe("DELETE", "/v1/apps/hallo/domains/shop.example.org").status, 200);
  EXPECT_EQ(l.rufe("DELETE", "/v1/apps/hallo/domains/shop.example.org").json["code"],
            "TVK_NOT_FOUND");
  EXPECT_EQ(l.rufe("DELETE", "/v1/apps/hallo/public-name").status, 200);
  EXPECT_EQ(l.rufe("DELETE", "/v1/apps/hallo/public-name").json["code"],
            "TVK_APP_PUBLIC_NAME_MISSING");
}

TEST(Loeschen, PreviewDeleteUndoAndTheEndOfTheGracePeriod) {
  Lokal l;
  l.appLive("hallo", {{"processes",
                       {{"web", {{"port", 8080}, {"path", "/"}}},
                        {"db",
                         {{"image", "postgres:16"},
                          {"port", 5432},
                          {"internal", true},
                          {"volume", "/data"},
                          {"volume_size", "2Gi"}}}}}});
  // Two values, one of them a secret, so the preview below counts 2 values and 1 secret.
  ASSERT_EQ(l.rufe("PUT", "/v1/apps/hallo/config",
                   Json{{"entries",
                         {{{"key", "A"}, {"kind", "env"}, {"value", "1"}},
                          {{"key", "B"}, {"kind", "secret"}, {"value", "2"}}}}})
                .status,
            200);
  // The preview counts releases, values, secrets and bundles and lists each volume with its
  // process, path and requested size.
  Json vorschau = l.rufe("GET", "/v1/apps/hallo/deletion").json;
  EXPECT_EQ(vorschau["status"], "active");
  EXPECT_EQ(vorschau["preview"]["releases"], 1);
  EXPECT_EQ(vorschau["preview"]["config_values"], 2);
  EXPECT_EQ(vorschau["preview"]["secrets"], 1);
  EXPECT_EQ(vorschau["preview"]["bundles"], 1);
  EXPECT_EQ(vorschau["preview"]["volumes"][0],
            (Json{{"process", "db"}, {"path", "/data"}, {"requested", "2Gi"}}));

  // The confirmation must equal the slug.
  EXPECT_EQ(l.rufe("DELETE", "/v1/apps/hallo", Json{{"confirm", "falsch"}}).json["code"],
            "TVK_APP_DELETE_CONFIRM_REQUIRED");
  // Deletion is scheduled with 7 days left. Meanwhile health reads deleting, runtime actions are
  // refused, and undelete works once.
  Antwort weg = l.rufe("DELETE", "/v1/apps/hallo", Json{{"confirm", "hallo"}});
  ASSERT_EQ(weg.status, 200) << weg.text;
  EXPECT_EQ(weg.json["status"], "scheduled");
  EXPECT_EQ(weg.json["days_left"], 7);
  EXPECT_EQ(l.rufe("GET", "/v1/apps/hallo").json["health"], "deleting");
  EXPECT_EQ(l.rufe("POST", "/v1/apps/hallo/restart").json["code"], "TVK_APP_DELETION_PENDING");
  EXPECT_EQ(l.rufe("POST", "/v1/apps/hallo/undelete").status, 200);
  EXPECT_EQ(l.rufe("POST", "/v1/apps/hallo/undelete").json["code"], "TVK_APP_NOT_DUE_FOR_DELETION");
  EXPECT_EQ(l.rufe("GET", "/v1/apps/hallo").json["health"], "running");

  // Scheduled again, 6 days later one day is left. After the seventh day the app is gone from
  // lookup and list, its status is final and undelete is refused.
  ASSERT_EQ(l.rufe("DELETE", "/v1/apps/hallo", Json{{"confirm", "hallo"}}).status, 200);
  l.uhrVor("6d");
  EXPECT_EQ(l.rufe("GET", "/v1/apps/hallo/deletion").json["days_left"], 1);
  l.uhrVor("1d");
  EXPECT_EQ(l.rufe("GET", "/v1/apps/hallo").json["code"], "TVK_APP_NOT_FOUND");
  EXPECT_EQ(l.rufe("GET", "/v1/apps/hallo/deletion").json["status"], "final");
  EXPECT_EQ(l.rufe("POST", "/v1/apps/hallo/undelete").json["code"], "TVK_APP_DELETION_FINAL");
  EXPECT_TRUE(l.rufe("GET", "/v1/apps").json["apps"].empty());
  // The slug is free again.
  EXPECT_EQ(l.rufe("POST", "/v1/apps", Json{{"slug", "hallo"}, {"expect_new", true}}).status, 201);
}

TEST(Speicher, ObjectStorageRotatesItsKeyAndVolumesOnlyGrow) {
  Lokal l;
  l.appLive(
      "hallo",
      {{"processes", {{"web", {{"port", 8080}, {"volume", "/daten"}, {"volume_size", "512Mi"}}}}}});
  // The first call creates five keys without rotating; the second rotates them.
  Antwort s = l.rufe("POST", "/v1/apps/hallo/storage");
  EXPECT_EQ(s.json["rotated"], false);
  EXPECT_EQ(s.json["keys"].size(), 5u);
  EXPECT_EQ(l.rufe("POST", "/v1/apps/hallo/storage").json["rotated"], true);
  // PORT heads the list and the storage secret key sits at index 5, so at least six entries exist.
  Json konfig = l.rufe("GET", "/v1/apps/hallo/config").json["entries"];
  EXPECT_EQ(konfig[0], (Json{{"key", "PORT"}, {"kind", "env"}, {"origin", "platform"}}));
  EXPECT_EQ(
      konfig[5],
      (Json{{"key", "TAVIK_S3_SECRET_ACCESS_KEY"}, {"kind", "secret"}, {"origin", "platform"}}));

  // The declared 512Mi is raised to a minimum of 1Gi, shown with origin minimum and a limit of 10
  // GiB.
  Json v = l.rufe("GET", "/v1/apps/hallo/volumes").json["volumes"][0];
  EXPECT_EQ(v["requested"], "1Gi");
  EXPECT_EQ(v["origin"], "minimum");
  EXPECT_EQ(v["declared"], "512Mi");
  EXPECT_EQ(v["max_gib"], 10);
  struct Fall {
    std::string groesse;
    int status;
    std::string code;
  } faelle[] = {{"5Gi", 200, ""},
                {"5Gi", 200, ""},
                {"2Gi", 409, "TVK_VOLUME_SHRINK_NOT_POSSIBLE"},
                {"5G", 400, "TVK_VOLUME_INVALID_SIZE"},
                {"0Gi", 400, "TVK_VOLUME_INVALID_SIZE"},
                {"11Gi", 409, "TVK_QUOTA_EXCEEDED"}};
  for (const Fall& f : faelle) {
    Antwort a = l.rufe("PUT", "/v1/apps/hallo/volumes/web", Json{{"size", f.groesse}});
    EXPECT_EQ(a.status, f.status) << f.groesse << a.text;
    if (!f.code.empty()) {
      EXPECT_EQ(a.json["code"], f.code);
    }
  }
  // An unknown process has no volume, and the app view keeps the 5Gi grown above.
  EXPECT_EQ(l.rufe("PUT", "/v1/apps/hallo/volumes/nix", Json{{"size", "5Gi"}}).json["code"],
            "TVK_VOLUME_NOT_FOUND");
  EXPECT_EQ(l.rufe("GET", "/v1/apps/hallo").json["volumes"][0]["requested"], "5Gi");
}

TEST(Konto, UsagePlanSwitchAndFeedback) {
  Lokal l;
  l.appLive("eins");
  l.appLive("zwei");
  l.appLive("drei");
  // Three live apps under package klein with 5 app slots leave 2 free.
  Json usage = l.rufe("GET", "/v1/usage").json;
  EXPECT_EQ(usage["package"], "klein");
  EXPECT_EQ(usage["resources"][0],
            (Json{{"resource", "app"}, {"purchased", 5.0}, {"used", 3.0}, {"free", 2.0}}));
  EXPECT_FALSE(usage.contains("visible_apps"));

  // The smaller package start is shown as unavailable with the reason: 3 apps against its limit of
  // 2.
  Json plan = l.rufe("GET", "/v1/tenant/plan").json;
  EXPECT_EQ(plan["price_chf"], 12);
  EXPECT_EQ(plan["catalog"][0]["name"], "start");
  EXPECT_EQ(plan["catalog"][0]["available"], false);
  EXPECT_EQ(plan["catalog"][0]["blocked_by"], "3 Apps, das Paket erlaubt 2");
  // Switching to start or to an unknown package is refused. team succeeds and names klein as the
  // previous package.
  EXPECT_EQ(l.rufe("POST", "/v1/tenant/plan", Json{{"package", "start"}}).json["code"],
            "TVK_PACKAGE_TOO_SMALL");
  EXPECT_EQ(l.rufe("POST", "/v1/tenant/plan", Json{{"package", "riesig"}}).json["code"],
            "TVK_PACKAGE_UNKNOWN");
  Antwort team = l.rufe("POST", "/v1/tenant/plan", Json{{"package", "team"}});
  EXPECT_EQ(team.json["previous"], "klein");
  EXPECT_EQ(team.json["package"], "team");

  // Blank text is refused. The first feedback gets id fb-000001 and lands in the control state
  // with its text.
  Json leer = {{"source", "mcp"}, {"text", "  "}, {"topic", ""}, {"app", ""}, {"version", "x"}};
  EXPECT_EQ(l.rufe("POST", "/v1/feedback", leer).json["code"], "TVK_FEEDBACK_EMPTY");
  leer["text"] = "Der Deploy hing.";
  Antwort fb = l.rufe("POST", "/v1/feedback", leer);
  EXPECT_EQ(fb.status, 201);
  EXPECT_EQ(fb.json["id"], "fb-000001");
  EXPECT_EQ(l.steuern("GET", "/_lokal/zustand").json["rueckmeldungen"][0]["text"],
            "Der Deploy hing.");
}

TEST(Katalog, VersionBundlesCentralToolsAndRunbooks) {
  Lokal l;
  // The version endpoint answers even with an empty key.
  EXPECT_EQ(l.rufe("GET", "/v1/version", "", "").json["version"], "test-fassung");
  // Seven skill bundles hold 30 tools in all, six of them in platform, and an unknown bundle is
  // refused.
  Json skills = l.rufe("GET", "/v1/skills").json["skills"];
  ASSERT_EQ(skills.size(), 7u);
  size_t werkzeuge = 0;
  for (const Json& b : skills) werkzeuge += b["tools"].size();
  EXPECT_EQ(werkzeuge, 30u);
  Json platform = l.rufe("GET", "/v1/skills/platform").json;
  EXPECT_EQ(platform["tools"].size(), 6u);
  EXPECT_EQ(l.rufe("GET", "/v1/skills/gibtsnicht").json["code"], "TVK_SKILL_NOT_FOUND");

  // A central tool is called by name with an arguments object, and an unknown tool is refused.
  Antwort zentral =
      l.rufe("POST", "/v1/tools/tavik_support_zugriffe", Json{{"arguments", Json::object()}});
  EXPECT_NE(zentral.json.value("text", "").find("Niemand"), std::string::npos);
  EXPECT_EQ(l.rufe("POST", "/v1/tools/tavik_gibtsnicht", Json{{"arguments", Json::object()}})
                .json["code"],
            "TVK_TOOL_NOT_FOUND");

  // Six runbooks are listed. Each starts with a heading and names the always active platform
  // bundle.
  Json themen = l.rufe("GET", "/v1/runbooks").json["runbooks"];
  EXPECT_EQ(themen,
            (Json{"ai-app-mit-inferenz", "api-mit-workern-und-cron", "interne-app-hinter-login",
                  "konto-und-zugriffe", "statische-website", "web-app-mit-datenbank"}));
  for (const Json& t : themen) {
    std::string text = l.rufe("GET", "/v1/runbooks/" + t.get<std::string>()).json["text"];
    EXPECT_TRUE(text.starts_with("# ")) << t;
    EXPECT_NE(text.find("**Bündel:** `platform` (immer aktiv) — dazu"), std::string::npos) << t;
  }
  // Runbook lookup is case-sensitive: a capitalised name is not found.
  EXPECT_EQ(l.rufe("GET", "/v1/runbooks/Statische-Website").json["code"], "TVK_RUNBOOK_NOT_FOUND");
}

}  // namespace
}  // namespace tavik::lokal::test
