/*
 * Tests ParseProjectConfig end to end through gelesen and abgelehnt, which by their use here yield
 * the parsed Config or the refusing Error. The suite covers defaults, error messages, name
 * ordering, letter-case matching, route paths, cron defaults, a large file, image completion and
 * BrauchtBuild. Small helpers pick processes out of a Config by name or list their names in order.
 */
#include "projekt/config.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "projekt/internal/testhilfe.h"

namespace tavik::projekt {
namespace {

using intern::abgelehnt;
using intern::gelesen;

std::vector<std::string> namen(const Config& c) {
  std::vector<std::string> n;
  for (const auto& p : c.Processes) n.push_back(p.Name);
  return n;
}

// Falls back to a static empty Process after recording a failure, so a missing name fails the test
// without returning a dangling reference.
const Process& prozess(const Config& c, std::string_view name) {
  for (const auto& p : c.Processes)
    if (p.Name == name) return p;
  static const Process leer;
  ADD_FAILURE() << "no process " << name;
  return leer;
}

// The last input shows that the processes key is found with exact case through roh.find, unlike
// the typed fields. "Processes" is therefore an unknown key, and the standard process is added.
TEST(ParseProjectConfig, FileWithoutProcessesGetsTheStandardWebProcess) {
  for (std::string_view json :
       {"{}", "null", " {\"processes\": {}} ", "{\"processes\": null}", "{\"Processes\": 5}"}) {
    SCOPED_TRACE(json);
    Config c = gelesen(json);
    ASSERT_EQ(c.Processes.size(), 1u);
    const Process& web = c.Processes[0];
    EXPECT_EQ(web.Name, "web");
    EXPECT_EQ(web.Port, 8080);
    EXPECT_EQ(web.Path, "/");
    EXPECT_EQ(web.Replicas, 1);
    EXPECT_EQ(web.Kind(), "web");
    EXPECT_EQ(c.Size, "s");
    EXPECT_EQ(c.AccessMode, "link");
    EXPECT_TRUE(c.roh.is_object());
  }
}

// Messages keep the JSON reader's English wording behind a German prefix that tells the stage:
// parsing, top-level structure, or one process. Only per-process failures fill Process, and the
// last case shows a name with a NUL byte kept as three bytes.
TEST(ParseProjectConfig, RefusesMalformedFilesWithTheReadersMessage) {
  struct Fall {
    std::string_view json;
    std::string message;
    std::string process;
  };
  for (const auto& [json, message, process] : std::vector<Fall>{
           {"", "kein gueltiges JSON: unexpected end of JSON input", ""},
           {"{\"app\": \"a\",}",
            "kein gueltiges JSON: invalid character '}' looking for beginning of object key string",
            ""},
           {"{} {}", "kein gueltiges JSON: invalid character '{' after top-level value", ""},
           {"[]", "kein gueltiges JSON: json: cannot unmarshal array into value of type object",
            ""},
           {"{\"app\": 1e999}", "kein gueltiges JSON: number out of range", ""},
           {"{\"app\": 7}",
            "unerwartete Struktur: json: cannot unmarshal number into field Config.app of type "
            "string",
            ""},
           {"{\"egress\": \"mailer:25\"}",
            "unerwartete Struktur: json: cannot unmarshal string into field Config.egress of type "
            "[]string",
            ""},
           {"{\"egress\": [\"a:1\", 2]}",
            "unerwartete Struktur: json: cannot unmarshal number into field Config.egress of type "
            "string",
            ""},
           {"{\"processes\": []}", "processes muss ein Objekt sein, Name auf Prozess", ""},
           {"{\"processes\": {\"api\": {\"port\": \"8080\"}}}",
            "Prozess nicht lesbar: json: cannot unmarshal string into field Process.port of type "
            "int",
            "api"},
           {"{\"processes\": {\"api\": {\"port\": 80.5}}}",
            "Prozess nicht lesbar: json: cannot unmarshal number 80.5 into field Process.port of "
            "type int",
            "api"},
           {"{\"processes\": {\"w\": {\"internal\": \"yes\"}}}",
            "Prozess nicht lesbar: json: cannot unmarshal string into field Process.internal of "
            "type bool",
            "w"},
           {"{\"processes\": {\"a\\u0000b\": [1]}}",
            "Prozess nicht lesbar: json: cannot unmarshal array into value of type Process",
            std::string("a\0b", 3)},
       }) {
    SCOPED_TRACE(json);
    Error e = abgelehnt(json);
    EXPECT_EQ(e.Code, "TVK_RELEASE_INVALID_PROJECT_CONFIG");
    EXPECT_EQ(e.Message, message);
    EXPECT_EQ(e.Process, process);
  }
}

// The process name goes through basis::quote, so an embedded quote appears escaped with a
// backslash; without a process the parenthesis is left out.
TEST(ParseProjectConfig, ErrorTextNamesCodeMessageAndQuotedProcess) {
  EXPECT_EQ(abgelehnt("{\"processes\": {\"a\\\"b\": 5}}").text(),
            "TVK_RELEASE_INVALID_PROJECT_CONFIG: Prozess nicht lesbar: json: cannot unmarshal "
            "number into value of type Process (Prozess \"a\\\"b\")");
  EXPECT_EQ(abgelehnt("{\"processes\": 5}").text(),
            "TVK_RELEASE_INVALID_PROJECT_CONFIG: processes muss ein Objekt sein, Name auf Prozess");
}

// Byte order puts uppercase names before lowercase ones, and the null entry db becomes a worker
// because its port stays 0.
TEST(ParseProjectConfig, ProcessesComeSortedByNameInByteOrder) {
  Config c = gelesen(
      R"({"size": "m", "processes": {"web": {}, "db": null, "api": {}, "Zeta": {}, "Api": {}}})");
  EXPECT_EQ(namen(c), (std::vector<std::string>{"Api", "Zeta", "api", "db", "web"}));
  EXPECT_EQ(prozess(c, "db").Kind(), "worker");
}

// "APP" and "app" both match Config.app. The exact-case key wins, and "APP" survives only in roh.
TEST(ParseProjectConfig, FieldNamesMatchInAnyLetterCaseExactPreferred) {
  Config c = gelesen(
      R"({"APP": "laden", "app": "shop", "Access_Mode": "public", "region": "eu",
          "processes": {"web": {"Port": 3000, "PATH": "/", "Replicas": 3}}})");
  EXPECT_EQ(c.App, "shop");
  EXPECT_EQ(c.AccessMode, "public");
  EXPECT_EQ(prozess(c, "web").Port, 3000);
  EXPECT_EQ(prozess(c, "web").Replicas, 3);
  // Unknown keys stay in the raw object and change nothing.
  EXPECT_EQ(c.roh.at("region"), "eu");
  EXPECT_EQ(c.roh.at("APP"), "laden");
}

// The four cases trace mitRoute. One public web process gets "/". A lone internal one counts 0 and
// stays empty. Web plus an internal db counts 1. Two public ones count 2, so neither gets a path,
// and the refusal names api, which is first in name order.
TEST(ParseProjectConfig, DefaultPathGoesToTheOnlyWebProcessWithARoute) {
  Config einer = gelesen(R"({"processes": {"api": {"port": 8000}}})");
  EXPECT_EQ(prozess(einer, "api").Path, "/");

  Config intern = gelesen(R"({"processes": {"db": {"port": 5432, "internal": true}}})");
  EXPECT_EQ(prozess(intern, "db").Path, "");

  // An internal database next to the web process does not compete for "/".
  Config beide = gelesen(
      R"({"processes": {"web": {"port": 3000},
                        "db": {"port": 5432, "internal": true, "image": "postgres:16"}}})");
  EXPECT_EQ(prozess(beide, "web").Path, "/");
  EXPECT_EQ(prozess(beide, "db").Path, "");

  Error zwei = abgelehnt(R"({"processes": {"web": {"port": 3000}, "api": {"port": 8000}}})");
  EXPECT_EQ(zwei.Code, "TVK_BUILD_MISSING_ROUTE_PATH");
  EXPECT_EQ(zwei.Process, "api");
}

// job has port 8080, but its schedule makes it cron, and retries 0 is read as unset and becomes 2.
// ein is a release despite its schedule, so no cron defaults apply. web has type "worker", which
// is not "release", so its port makes it web, and as the only process with a route it gets "/".
TEST(ParseProjectConfig, KindDecidesTheCronDefaults) {
  Config c = gelesen(R"({"processes": {
      "job": {"schedule": "0 3 * * *", "command": "backup", "port": 8080, "retries": 0},
      "ein": {"type": "release", "schedule": "0 3 * * *", "command": "migrate"},
      "mal": {"schedule": "*/5 * * * *", "command": "x", "timezone": "UTC",
              "concurrency": "allow", "deadline": 60, "retries": 5, "replicas": 2},
      "web": {"type": "worker", "port": 3000},
      "wrk": {"port": 0}}})");
  const Process& job = prozess(c, "job");
  EXPECT_EQ(job.Kind(), "cron");
  EXPECT_EQ(job.TimeZone, "Europe/Zurich");
  EXPECT_EQ(job.Concurrency, "forbid");
  EXPECT_EQ(job.Deadline, 3600);
  EXPECT_EQ(job.Retries, 2);
  EXPECT_EQ(job.Replicas, 1);

  const Process& mal = prozess(c, "mal");
  EXPECT_EQ(mal.TimeZone, "UTC");
  EXPECT_EQ(mal.Concurrency, "allow");
  EXPECT_EQ(mal.Deadline, 60);
  EXPECT_EQ(mal.Retries, 5);
  EXPECT_EQ(mal.Replicas, 2);

  const Process& ein = prozess(c, "ein");
  EXPECT_EQ(ein.Kind(), "release");
  EXPECT_EQ(ein.TimeZone, "");
  EXPECT_EQ(ein.Deadline, 0);

  EXPECT_EQ(prozess(c, "web").Kind(), "web");
  EXPECT_EQ(prozess(c, "web").Path, "/");
  EXPECT_EQ(prozess(c, "wrk").Kind(), "worker");
}

// Builds a file over ten megabytes; the name with a NUL byte sorts first because "a" comes before
// "p" in byte order.
TEST(ParseProjectConfig, ReadsATenMegabyteFileOfTenThousandProcesses) {
  const std::string befehl(1000, 'x');
  std::string datei = R"({"size": "l", "processes": {)";
  for (int i = 0; i < 10000; ++i) {
    datei += fmt::format(
        R"("p{}": {{"port": 80, "path": "/p{}", "memory": "0", "command": "{}"}},)", i, i, befehl);
  }
  std::string gut = datei + R"("a\u0000b": {"memory": "0"}}})";
  ASSERT_GT(gut.size(), 10'000'000u);
  Config c = gelesen(gut);
  ASSERT_EQ(c.Processes.size(), 10001u);
  EXPECT_EQ(c.Processes.front().Name, std::string("a\0b", 3));
  EXPECT_EQ(c.Processes.back().Name, "p9999");

  // The path taken first in name order is found among all the others.
  Error e = abgelehnt(datei + R"("q": {"port": 80, "path": "/p5000", "memory": "0"}}})");
  EXPECT_EQ(e.Code, "TVK_BUILD_DUPLICATE_ROUTE_PATH");
  EXPECT_EQ(e.Message, "path \"/p5000\" ist schon von Prozess \"p5000\" belegt");
  EXPECT_EQ(e.Process, "q");
}

// "registry.example.org/" has nothing after its slash, so HatRegistry is false and it is completed
// like a namespaced reference.
TEST(Bildreferenz, CompletesReferencesWithoutRegistry) {
  struct Fall {
    std::string_view referenz;
    bool registry;
    std::string_view vollstaendig;
  };
  for (auto [referenz, registry, vollstaendig] : {
           Fall{"", false, ""},
           {"postgres:16", false, "docker.io/library/postgres:16"},
           {"nginx", false, "docker.io/library/nginx"},
           {"myuser/app:2", false, "docker.io/myuser/app:2"},
           {"bitnami/redis:7", false, "docker.io/bitnami/redis:7"},
           {"ghcr.io/org/app:1", true, "ghcr.io/org/app:1"},
           {"localhost/app", true, "localhost/app"},
           {"localhost:5000/app", true, "localhost:5000/app"},
           {"registry.example.org/", false, "docker.io/registry.example.org/"},
       }) {
    EXPECT_EQ(HatRegistry(referenz), registry) << referenz;
    EXPECT_EQ(vollstaendigeBildreferenz(referenz), vollstaendig) << referenz;
  }
  Config c = gelesen(R"({"image": "shop:1", "processes": {"db": {"image": "postgres:16"}}})");
  EXPECT_EQ(c.Image, "docker.io/library/shop:1");
  EXPECT_EQ(prozess(c, "db").Image, "docker.io/library/postgres:16");
}

// A default Config has no image and no processes, so it needs a build. One process with its own
// image is enough until a process without one is added, and an app-wide image then covers that one
// too.
TEST(Config, NeedsABuildUnlessEveryProcessHasAnImage) {
  Config c;
  EXPECT_TRUE(c.BrauchtBuild());
  Process db;
  db.Image = "docker.io/library/postgres:16";
  c.Processes = {db};
  EXPECT_FALSE(c.BrauchtBuild());
  c.Processes.push_back(Process());
  EXPECT_TRUE(c.BrauchtBuild());
  c.Image = "docker.io/library/shop:1";
  EXPECT_FALSE(c.BrauchtBuild());
}

}  // namespace
}  // namespace tavik::projekt
