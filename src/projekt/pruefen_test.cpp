/*
 * Table-driven tests of Config::pruefen. The first test feeds a series of JSON texts, each
 * breaking one rule, and compares the code, exact message and process name of the Error that
 * abgelehnt returns. Several texts also break later rules, to prove that the earlier rule wins.
 * The second test passes texts sitting on the edges of the rules to gelesen, and the last test
 * pins how BodyGrenzeText prints byte limits.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "projekt/config.h"
#include "projekt/internal/testhilfe.h"

namespace tavik::projekt {
namespace {

using intern::abgelehnt;
using intern::gelesen;

// Every rule, in the order in which the check applies them, refusing the smallest file that
// breaks it. Where a file breaks several rules, the earlier one must win.
TEST(Pruefen, EveryRuleRefusesInItsOrder) {
  // Each case is one refusal: the configuration text and the three fields the first error must
  // carry.
  struct Fall {
    // Most texts hold only the fields their rule needs. Extra broken fields are there to show that
    // they lose to the rule under test.
    std::string json;
    std::string code;
    // The message is compared exactly, so any change to a message's wording must be made here as
    // well.
    std::string message;
    // This is empty for app-wide rules. For per-process rules it is the process being checked; for
    // a duplicate path that is the process reaching the path second.
    std::string process;
  };
  // Processes are checked in name order, as the route cases show. With web and api both lacking a
  // path, api is reported; with both on "/", web is reported as taking api's path. The third
  // budget case traces like this: web's fixed 400Mi leaves 112Mi, and db's measured 64Mi fits. The
  // even share for db is then raised to the 128Mi minimum, giving 400Mi + 128Mi = 528Mi, which is
  // above 512Mi. migrate is a release process and does not count toward the budget.
  const std::vector<Fall> faelle{
      // Size, before everything else, exact.
      {R"({"size": "xl", "access_mode": "x", "egress": ["y"],
           "processes": {"a": {"port": -1}, "b": {}, "c": {}, "d": {}, "e": {}}})",
       "TVK_BUILD_INVALID_SIZE", "size \"xl\" ist keins von s, m, l", ""},
      {R"({"size": "S"})", "TVK_BUILD_INVALID_SIZE", "size \"S\" ist keins von s, m, l", ""},
      // Memory that the budget cannot read.
      {R"({"processes": {"web": {"port": 80, "memory": "viel"}}})",
       "TVK_RELEASE_INVALID_PROJECT_CONFIG",
       "memory \"viel\" ist keine Groesse -- erwartet wird etwas wie 512Mi", "web"},
      {R"({"processes": {"w": {"memory": "-2Gi"}, "v": {}}})", "TVK_RELEASE_INVALID_PROJECT_CONFIG",
       "memory \"-2Gi\" ist negativ -- erwartet wird etwas wie 512Mi", "w"},
      // Budget, before the access mode.
      {R"({"access_mode": "privat", "processes": {"a": {}, "b": {}, "c": {}, "d": {}, "e": {}}})",
       "TVK_BUILD_BUDGET_EXCEEDED",
       "die Prozesse fordern zusammen 640Mi, die Stufe \"s\" deckt 512Mi. Nimm die naechste Stufe "
       "oder gib einzelnen Prozessen mit `memory` weniger",
       ""},
      {R"({"size": "m", "processes": {"web": {"port": 80, "memory": "1Gi"},
                                      "worker": {"memory": "1536Mi"}}})",
       "TVK_BUILD_BUDGET_EXCEEDED",
       "die Prozesse fordern zusammen 2560Mi, die Stufe \"m\" deckt 2Gi. Nimm die naechste Stufe "
       "oder gib einzelnen Prozessen mit `memory` weniger",
       ""},
      {R"({"processes": {"web": {"port": 80, "memory": "400Mi"},
                         "db": {"image": "postgres:16"},
                         "migrate": {"type": "release", "command": "alembic upgrade head"}}})",
       "TVK_BUILD_BUDGET_EXCEEDED",
       "die Prozesse fordern zusammen 528Mi, die Stufe \"s\" deckt 512Mi — db braucht 64Mi "
       "(gemessen 11.09. (46Mi im Ruhezustand)); migrate braucht 256Mi (gemessen). Nimm die "
       "naechste Stufe oder gib einzelnen Prozessen mit `memory` weniger",
       ""},
      // Access mode.
      {R"({"access_mode": "Public"})", "TVK_APP_INVALID_ACCESS_MODE",
       "access_mode \"Public\" ist keins von login, link, public", ""},
      // App image, completed before it is shown.
      {R"({"image": "nginx", "processes": {"web": {"port": 80, "image": "x y:1"}}})",
       "TVK_APP_INVALID_IMAGE",
       "image \"docker.io/library/nginx\" nennt keinen Stand: ohne Tag oder Digest gilt :latest, "
       "und das kann morgen ein anderes Abbild sein -- schreib docker.io/library/nginx:1.2.3 oder "
       "docker.io/library/nginx@sha256:...",
       ""},
      {R"({"image": "localhost:5000/app"})", "TVK_APP_INVALID_IMAGE",
       "image \"localhost:5000/app\" nennt keinen Stand: ohne Tag oder Digest gilt :latest, und "
       "das kann morgen ein anderes Abbild sein -- schreib localhost:5000/app:1.2.3 oder "
       "localhost:5000/app@sha256:...",
       ""},
      // Per process: image, command, port, volume, request size, route, schedule.
      {R"({"processes": {"web": {"port": 80, "image": "my app:1.0", "command": ""}}})",
       "TVK_APP_INVALID_IMAGE", "image \"docker.io/library/my app:1.0\" enthaelt Leerzeichen",
       "web"},
      {R"({"processes": {"job": {"schedule": "nie", "port": 99999}}})",
       "TVK_BUILD_NO_START_COMMAND", "ein cron-Prozess braucht einen command", "job"},
      {R"({"processes": {"mig": {"type": "release"}}})", "TVK_BUILD_NO_START_COMMAND",
       "ein release-Prozess braucht einen command", "mig"},
      {R"({"processes": {"w": {"port": -1, "volume": "data"}}})", "TVK_BUILD_INVALID_PORT",
       "port -1 liegt aussserhalb 0..65535", "w"},
      {R"({"processes": {"web": {"port": 65536}}})", "TVK_BUILD_INVALID_PORT",
       "port 65536 liegt aussserhalb 0..65535", "web"},
      {R"({"processes": {"db": {"volume": "data", "max_body": "1Gi"}}})",
       "TVK_BUILD_INVALID_VOLUME",
       "volume \"data\" ist kein absoluter Pfad -- erwartet wird etwas wie "
       "/var/lib/postgresql/data",
       "db"},
      {R"({"processes": {"db": {"volume": "/tmpfiles"}}})", "TVK_BUILD_INVALID_VOLUME",
       "volume \"/tmpfiles\" ist nicht erlaubt: / und /tmp sind belegt", "db"},
      {R"({"processes": {"db": {"volume": "/"}}})", "TVK_BUILD_INVALID_VOLUME",
       "volume \"/\" ist nicht erlaubt: / und /tmp sind belegt", "db"},
      {R"({"processes": {"db": {"volume": "/data", "volume_size": "1GB"}}})",
       "TVK_BUILD_INVALID_VOLUME",
       "volume_size \"1GB\" ist keine Groesse -- erwartet wird etwas wie 1Gi", "db"},
      {R"({"processes": {"w": {"max_body": "50Mi"}}})", "TVK_BUILD_INVALID_MAX_BODY",
       "max_body wirkt nur am Gateway, und dieser Prozess hat keine Route (er braucht port und "
       "path, und kein internal)",
       "w"},
      {R"({"processes": {"api": {"port": 80, "internal": true, "max_body": "50Mi"}}})",
       "TVK_BUILD_INVALID_MAX_BODY",
       "max_body wirkt nur am Gateway, und dieser Prozess hat keine Route (er braucht port und "
       "path, und kein internal)",
       "api"},
      {R"({"processes": {"web": {"port": 80, "streaming": true, "max_body": "50Mi"}}})",
       "TVK_BUILD_INVALID_MAX_BODY",
       "max_body und streaming zusammen: ein Streaming-Prozess wird nicht gepuffert, dort gilt "
       "keine Grenze -- lass max_body weg",
       "web"},
      {R"({"processes": {"web": {"port": 80, "max_body": "gross"}}})", "TVK_BUILD_INVALID_MAX_BODY",
       "max_body \"gross\" ist keine Groesse -- erwartet wird etwas wie 50Mi", "web"},
      {R"({"processes": {"web": {"port": 80, "max_body": "9Mi"}}})", "TVK_BUILD_INVALID_MAX_BODY",
       "max_body \"9Mi\" ist kleiner als die Vorgabe von 10 MiB -- die Grenze laesst sich nur "
       "erhoehen; ohne max_body gilt 10 MiB",
       "web"},
      {R"({"processes": {"web": {"port": 80, "max_body": "101Mi", "path": "x"}}})",
       "TVK_BUILD_MAX_BODY_TOO_LARGE",
       "max_body \"101Mi\" ist groesser als die Obergrenze von 100 MiB: das Gateway haelt jede "
       "Anfrage vollstaendig im Speicher. Lade grosse Dateien direkt in den Objektspeicher "
       "(vorsignierte URL, tavik_storage_provision)",
       "web"},
      {R"({"processes": {"web": {"port": 80}, "api": {"port": 81}}})",
       "TVK_BUILD_MISSING_ROUTE_PATH",
       "ein Prozess mit port braucht einen path, oder internal: true", "api"},
      {R"({"processes": {"web": {"port": 80, "path": "app"}}})",
       "TVK_RELEASE_INVALID_PROJECT_CONFIG", "path \"app\" muss mit / beginnen", "web"},
      {R"({"processes": {"web": {"port": 80, "path": "/"}, "api": {"port": 81, "path": "/"}}})",
       "TVK_BUILD_DUPLICATE_ROUTE_PATH", "path \"/\" ist schon von Prozess \"api\" belegt", "web"},
      {R"({"processes": {"db": {"port": 5432, "internal": true, "path": "/db"}}})",
       "TVK_INTERNAL_WITH_PATH", "internal und path zusammen: ein interner Dienst hat keine Route",
       "db"},
      {R"({"processes": {"job": {"command": "x", "schedule": "@daily", "timezone": "Mars/Base"}}})",
       "TVK_BUILD_INVALID_SCHEDULE",
       "schedule \"@daily\" ist kein gueltiger Cron-Ausdruck: benannte Zeitplaene wie \"@daily\" "
       "gibt es nicht -- schreib die 5 Felder aus, etwa 0 3 * * *",
       "job"},
      {R"({"processes": {"job": {"command": "x", "schedule": "0 0 3 * * *"}}})",
       "TVK_BUILD_INVALID_SCHEDULE",
       "schedule \"0 0 3 * * *\" ist kein gueltiger Cron-Ausdruck: erwartet werden 5 Felder "
       "(Minute Stunde Tag Monat Wochentag), gefunden 6",
       "job"},
      {R"({"processes": {"job": {"command": "x", "schedule": "0 3 * * *",
                                 "timezone": "Mars/Base", "concurrency": "nie"}}})",
       "TVK_BUILD_INVALID_SCHEDULE", "timezone \"Mars/Base\" ist unbekannt", "job"},
      {R"({"processes": {"job": {"command": "x", "schedule": "0 3 * * *",
                                 "concurrency": "Forbid"}}})",
       "TVK_BUILD_INVALID_CONCURRENCY",
       "concurrency \"Forbid\" ist keins von forbid, allow, replace", "job"},
      // Egress, after all processes.
      {R"({"egress": ["smtp:25", "mailer"]})", "TVK_RELEASE_INVALID_PROJECT_CONFIG",
       "egress-Ziel \"mailer\" braucht die Form host:port", ""},
  };
  // The cases run in table order, and each one compares all three fields, so a wrong code and a
  // wrong message are both reported.
  for (const auto& [json, code, message, process] : faelle) {
    // The JSON is attached to every failure in this iteration, so a mismatch names the case that
    // broke.
    SCOPED_TRACE(json);
    // The image cases show that a short image name is completed before its message is written, so
    // "nginx" appears in its full form. A bad process image loses to the bad app image.
    Error e = abgelehnt(json);
    EXPECT_EQ(e.Code, code);
    EXPECT_EQ(e.Message, message);
    EXPECT_EQ(e.Process, process);
  }
}

// Every text here must pass: the ends of the ranges, and fields that a rule ignores for that kind
// of process.
TEST(Pruefen, AcceptsTheBoundariesOfEveryRule) {
  // The max_body ends are inclusive: 10Mi and 100Mi pass, and 100M passes because it is not above
  // 104857600 bytes. Port 0 and port 65535 pass. Egress ":" passes because only a colon is needed.
  // volume_size "kaputt" passes on a process without a volume. Memory on cron and release
  // processes is neither read nor counted, so 4Gi on a job fits s and "kaputt" on mig passes.
  // health and replicas are under no rule here.
  for (std::string_view json : {
           R"({"size": "l", "access_mode": "login", "egress": ["mailer:443", ":"]})",
           R"({"size": "m", "access_mode": "public", "image": "nginx:1.27"})",
           R"({"image": "nginx@sha256:0123abcd"})",
           R"({"image": "localhost:5000/app:2"})",
           R"({"processes": {"web": {"port": 80, "max_body": "10Mi"}}})",
           R"({"processes": {"web": {"port": 80, "max_body": "100Mi"}}})",
           R"({"processes": {"web": {"port": 80, "max_body": "100M"}}})",
           R"({"processes": {"web": {"port": 65535, "streaming": true}, "w": {"port": 0}}})",
           R"({"processes": {"db": {"volume": "/var/lib/postgresql/data", "volume_size": "1Gi"},
                             "x": {"volume_size": "kaputt"}}})",
           R"({"processes": {"job": {"command": "x", "schedule": "CRON_TZ=Europe/Berlin 0 3 * * *",
                                     "memory": "4Gi"}}})",
           R"({"processes": {"job": {"command": "x", "schedule": "0 3 * * *",
                                     "timezone": "America/New_York", "concurrency": "replace"},
                             "mig": {"type": "release", "command": "x", "memory": "kaputt"},
                             "web": {"port": 80, "health": "egal", "replicas": -3}}})",
           R"({"processes": {"a": {"port": 80, "path": "/a"}, "b": {"port": 81, "path": "/b"},
                             "c": {"port": 82, "internal": true}}})",
       }) {
    // This loop compares nothing itself; acceptance is left to gelesen.
    gelesen(json);
  }
}

// Whole MiB print without a decimal point, and other byte counts print with one rounded decimal.
TEST(BodyGrenzeText, WritesWholeMiBWithoutDecimals) {
  EXPECT_EQ(BodyGrenzeText(10485760), "10 MiB");
  EXPECT_EQ(BodyGrenzeText(104857600), "100 MiB");
  // 1572864 is 1.5 times 1048576.
  EXPECT_EQ(BodyGrenzeText(1572864), "1.5 MiB");
  // 100000000 / 1048576 = 95.367..., which rounds to 95.4.
  EXPECT_EQ(BodyGrenzeText(100000000), "95.4 MiB");
  // Zero divides evenly and prints as a whole 0.
  EXPECT_EQ(BodyGrenzeText(0), "0 MiB");
}

}  // namespace
}  // namespace tavik::projekt
