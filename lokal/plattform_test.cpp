// The platform's state machine without the HTTP around it: a release's course on the clock and
// what it leaves in the log, the app record in a few states, and the platform's own readers.
#include "lokal/plattform.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

namespace tavik::lokal {
namespace {

using std::chrono::hours;
using std::chrono::seconds;

// Bytes in one Mi, so expected sizes read like the quantities they stand for: 512 * kMi is
// "512Mi".
constexpr int64_t kMi = 1024 * 1024;
// The length of one phase for test platforms. Tests move the clock in whole multiples of it, so
// each check lands exactly on a phase boundary.
constexpr seconds kTakt{10};

// A platform with one app, "hallo", whose releases take `takt` per phase.
struct Buehne {
  // The app is put straight into `apps` with no releases, so `aktiv` stays 0 and the record says
  // never_deployed. `angelegt` is read from the platform's own clock, so it follows any offset set
  // later.
  explicit Buehne(milliseconds takt = kTakt) : p(optionen(takt)) {
    App& a = p.apps["hallo"];
    a.slug = "hallo";
    a.id = "0a1b2c3d-0000-4000-8000-000000000000";
    a.angelegt = p.uhr.jetzt();
  }

  // Every option keeps its default except the length of a phase.
  static Optionen optionen(milliseconds takt) {
    Optionen o;
    o.takt = takt;
    return o;
  }

  // The app, brought up to now.
  App& app() { return *p.app("hallo"); }

  // The config passes through `projektLesen` exactly as a client's tavik.json would, with no
  // bundle and "test" as its author. The closing `app()` runs `fortschreiben`, so a release with
  // zero phase length has already walked its whole course when this returns.
  Release& ausrollen(Json config) {
    auto projekt = projektLesen(config);
    EXPECT_TRUE(projekt.has_value()) << config.dump();
    Release& r = p.releaseStarten(p.apps["hallo"], std::move(config), *projekt, "", "test");
    app();
    return r;
  }

  // A first release that is live and ready at once; later releases take `kTakt` per phase.
  void live(Json config = Json::object()) {
    // Zeroing the platform's phase length makes every phase fall on the start instant. The old
    // value is put back afterwards, so only this release is instant and later ones take the normal
    // time per phase.
    milliseconds takt = p.takt;
    p.takt = milliseconds(0);
    ausrollen(std::move(config));
    p.takt = takt;
  }

  // Only the clock moves here. Phases and log lines catch up on the next access through `app()`.
  void vor(milliseconds d) { p.uhr.vor(d); }

  Plattform p;
};

// A log line without its time, so whole steps compare with `==`. The `<<` below lets gtest print a
// differing line in a readable form.
struct Zeile {
  std::string prozess, replica, text;
  bool operator==(const Zeile&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Zeile& z) {
  return o << z.prozess << "/" << z.replica << ": " << z.text;
}

// The log lines from index `ab` on.
std::vector<Zeile> zeilenAb(const App& app, size_t ab) {
  // Returns an empty list when `ab` is at or past the end. Tests use this to see only the lines
  // added since their last check.
  std::vector<Zeile> z;
  for (size_t i = ab; i < app.log.size(); ++i)
    z.push_back({app.log[i].prozess, app.log[i].replica, app.log[i].text});
  return z;
}

// --- Releases on the clock -----------------------------------------------------------------------

TEST(Phasen, WalksItsPhasesOnTheClockAndLogsEachOnceAtItsTime) {
  // At the default of 10 s per phase, the release reaches phase i at start + 10 s × i.
  Buehne b;
  Release& r =
      b.ausrollen({{"processes",
                    {{"web", {{"port", 8080}, {"replicas", 2}}},
                     {"migrate", {{"type", "release"}, {"command", "rake db:migrate"}}},
                     {"nacht", {{"schedule", "0 3 * * *"}, {"command", "node putzen.js"}}}}}});
  // The build line names the image by the first 12 characters of its digest.
  const std::string abbild = "Abbild gebaut: sha256:" + r.digest.substr(0, 12);
  // For each step: the expected status, the seq of the live release, and the log lines that are
  // new since the previous step. The scheduled process "nacht" writes nothing during any phase. At
  // phase 5 only replica web-r1-0 logs "bereit". At step 6 the course is over and nothing more
  // appears.
  struct Schritt {
    std::string stand;
    int aktiv;
    std::vector<Zeile> neu;
  } schritte[] = {
      {"building", 0, {{"build", "r1", "Ohne Bündel übernommen (tavik-lokal --app)."}}},
      {"built", 0, {{"build", "r1", abbild}}},
      {"migrating",
       0,
       {{"migrate", "migrate-r1", "$ rake db:migrate"},
        {"migrate", "migrate-r1", "beendet mit Exit 0"}}},
      {"smoking", 0, {{"probe", "r1", "Probelauf: web antwortet auf GET / mit 200."}}},
      {"active",
       1,
       {{"web", "web-r1-0", "gestartet (Release r1)"},
        {"web", "web-r1-0", "horcht auf :8080"},
        {"web", "web-r1-1", "gestartet (Release r1)"},
        {"web", "web-r1-1", "horcht auf :8080"}}},
      {"active", 1, {{"web", "web-r1-0", "bereit"}}},
      {"active", 1, {}},
  };
  // The count of log lines already checked by earlier steps.
  size_t gelesen = 0;
  for (size_t i = 0; i < std::size(schritte); ++i) {
    // Step 0 is checked at the start instant, before the clock moves.
    if (i > 0) b.vor(kTakt);
    const App& app = b.app();
    EXPECT_EQ(b.p.stand(r), schritte[i].stand) << i;
    EXPECT_EQ(app.aktiv, schritte[i].aktiv) << i;
    EXPECT_EQ(zeilenAb(app, gelesen), schritte[i].neu) << i;
    // A line carries the time of the phase that wrote it, not the time it was read. The two
    // migrate lines of step 2, for example, are both stamped at start + 20 s.
    for (size_t k = gelesen; k < app.log.size(); ++k)
      EXPECT_EQ(app.log[k].zeit, r.start + kTakt * static_cast<int>(i)) << app.log[k].text;
    gelesen = app.log.size();
  }
  // Both active phases are one state, since the switch.
  EXPECT_EQ(b.p.standSeit(r), r.start + kTakt * kPhaseAktiv);
}

TEST(Phasen, TakesOverFromTheLiveOneOnlyWhenItSwitches) {
  // Release r1 goes live at once. Release r2 starts at the same instant and takes 10 s per phase.
  Buehne b;
  b.live();
  b.ausrollen(Json::object());
  // Three phase lengths bring r2 to phase 3 (smoking). Until r2 switches over, r1 stays live.
  b.vor(kTakt * 3);
  EXPECT_EQ(b.p.stand(*b.app().release(1)), "active");
  EXPECT_EQ(b.p.stand(*b.app().release(2)), "smoking");
  EXPECT_EQ(b.app().aktiv, 1);
  // The fourth phase length is `kPhaseAktiv`. Here r2 takes over, r1 turns superseded, and
  // `warAktiv` keeps the record that r1 was live.
  b.vor(kTakt);
  EXPECT_EQ(b.p.stand(*b.app().release(1)), "superseded");
  EXPECT_EQ(b.p.stand(*b.app().release(2)), "active");
  EXPECT_EQ(b.app().aktiv, 2);
  EXPECT_TRUE(b.app().release(1)->warAktiv);
}

TEST(Phasen, FailsInItsScriptedPhaseSaysWhereInTheLogAndLeavesTheLiveOneAlone) {
  // `wo` is the process name the failure lines carry: "build" for both build phases, "release" for
  // migrating, "probe" for smoking.
  struct Fall {
    std::string phase;
    int schritte;  // phases passed before it fails
    std::string wo;
  } faelle[] = {
      {"building", 0, "build"},
      {"built", 1, "build"},
      {"migrating", 2, "release"},
      {"smoking", 3, "probe"},
  };
  for (const Fall& f : faelle) {
    // Each case gets a fresh platform, so no failure or log carries over between cases.
    Buehne b;
    b.live();
    // Set before the release starts, because the test expects r2, the next release, to carry this
    // failure.
    b.app().naechsterFehlschlag =
        Fehlschlag{.phase = f.phase, .error = "kaputt", .errorCode = "TVK_X", .nextStep = "so"};
    b.ausrollen(Json::object());
    // Brings r2 into the scripted phase. For "migrating" that is 2 × 10 s.
    b.vor(kTakt * f.schritte);
    EXPECT_EQ(b.p.stand(*b.app().release(2)), f.phase);
    // At the moment r2 would move on, it fails instead.
    b.vor(kTakt);
    const App& app = b.app();
    EXPECT_EQ(b.p.stand(*app.release(2)), "failed") << f.phase;
    // Guards the `size() - 2` below against underflow when the log is short.
    ASSERT_GE(app.log.size(), 2u);
    EXPECT_EQ(zeilenAb(app, app.log.size() - 2),
              (std::vector<Zeile>{{f.wo, "r2", "FEHLER: kaputt"},
                                  {f.wo, "r2", "Release r2 ist gescheitert (TVK_X)."}}))
        << f.phase;
    // An hour later nothing new has been logged and r1 is still live. The failure is written once,
    // and the failed release no longer advances.
    const size_t zeilen = app.log.size();
    b.vor(hours(1));
    EXPECT_EQ(b.p.stand(*b.app().release(2)), "failed");
    EXPECT_EQ(b.app().log.size(), zeilen) << f.phase;
    EXPECT_EQ(b.app().aktiv, 1) << f.phase;
  }
}

TEST(Phasen, EndOfTheGracePeriodFreesTheNameAndDomains) {
  Buehne b;
  b.live();
  App& app = b.app();
  // The public name and the domain are registered by hand on both sides, in the app and in the
  // platform's lookup maps. Both must be released when the deletion ends.
  app.name = "laden";
  b.p.namen["laden"] = "hallo";
  Domain d;
  d.name = "www.laden.example";
  app.domains.push_back(d);
  b.p.domainsVon["www.laden.example"] = "hallo";
  // The grace period ends 24 h from now.
  app.loeschung = Loeschung{.frist = b.p.uhr.jetzt() + hours(24), .von = "test"};
  // One hour before the deadline the app is still there and its name is still taken.
  b.vor(hours(23));
  EXPECT_FALSE(b.app().endgueltig);
  EXPECT_EQ(b.p.namen.size(), 1u);
  // Reaching the deadline itself is enough: at exactly 24 h the app is gone for good and both maps
  // are empty.
  b.vor(hours(1));
  EXPECT_TRUE(b.app().endgueltig);
  EXPECT_TRUE(b.p.namen.empty());
  EXPECT_TRUE(b.p.domainsVon.empty());
}

// --- The app record ------------------------------------------------------------------------------

// The fields of the record that say how the app is: status, health, next step and its processes
// ("web" when ready, else "web: reason").
Json kurz(const Json& a) {
  // `health` is always copied. `status` and `next` are copied only when present, so a
  // never-deployed app shows no status. `next` is cut down to its code.
  Json k = {{"health", a["health"]}};
  if (a.contains("status")) k["status"] = a["status"];
  if (a.contains("next")) k["next"] = a["next"]["code"];
  k["processes"] = Json::array();
  for (const Json& p : a["processes"])
    k["processes"].push_back(
        p["ready"] == true
            ? p["name"].get<std::string>()
            : fmt::format("{}: {}", p["name"].get<std::string>(), p.value("reason", "")));
  return k;
}

TEST(AppAussen, SaysHowTheAppIsInEachState) {
  // The failure keeps its default phase "building", so a single phase length after the start is
  // enough to fail the release.
  auto scheitert = [](Buehne& b) {
    b.app().naechsterFehlschlag =
        Fehlschlag{.error = "kaputt", .errorCode = "TVK_X", .nextStep = "so"};
    b.ausrollen(Json::object());
    b.vor(kTakt);
  };
  struct Fall {
    std::string name;
    std::function<void(Buehne&)> aufbau;
    Json erwartet;
  } faelle[] = {
      {"nie ausgerollt",
       [](Buehne&) {},
       {{"health", "never_deployed"}, {"next", "deploy"}, {"processes", Json::array()}}},
      {"erster Build",
       [](Buehne& b) { b.ausrollen(Json::object()); },
       {{"status", "building"}, {"health", "working"}, {"processes", Json::array()}}},
      {"läuft",
       [](Buehne& b) { b.live(); },
       {{"status", "active"}, {"health", "running"}, {"processes", {"web"}}}},
      {"schaltet um",
       [](Buehne& b) {
         // Phase 4 of r2: the switch has happened, but r2's web is still starting. The status is
         // active while health is working.
         b.live();
         b.ausrollen(Json::object());
         b.vor(kTakt * kPhaseAktiv);
       },
       {{"status", "active"}, {"health", "working"}, {"processes", {"web: startet (Release r2)"}}}},
      {"startet neu",
       [](Buehne& b) {
         b.live();
         // While the restart window is open, web reports "startet neu" instead of ready.
         b.app().neustartBis = b.p.uhr.jetzt() + hours(1);
       },
       {{"status", "active"}, {"health", "working"}, {"processes", {"web: startet neu"}}}},
      {"angehalten",
       [](Buehne& b) {
         b.live();
         // One paused process is enough to lower health to degraded, even though the release
         // itself is active.
         b.app().angehalten.insert("web");
       },
       {{"status", "active"}, {"health", "degraded"}, {"processes", {"web: angehalten"}}}},
      {"erstes Release gescheitert",
       scheitert,
       {{"status", "failed"},
        {"health", "failed"},
        {"next", "TVK_X"},
        {"processes", Json::array()}}},
      {"neues Release gescheitert, das alte läuft",
       [&](Buehne& b) {
         // The live r1 keeps web running, so a failed r2 only degrades health. Status and next
         // come from the failed newest release.
         b.live();
         scheitert(b);
       },
       {{"status", "failed"}, {"health", "degraded"}, {"next", "TVK_X"}, {"processes", {"web"}}}},
      {"offline",
       [](Buehne& b) {
         b.live();
         // Being offline changes health and next, but not the release status.
         b.app().offline = true;
       },
       {{"status", "active"}, {"health", "offline"}, {"next", "offline"}, {"processes", {"web"}}}},
      {"wird gelöscht",
       [](Buehne& b) {
         b.live();
         // Deletion outranks offline in health, while next still says offline.
         b.app().offline = true;
         b.app().loeschung = Loeschung{.frist = b.p.uhr.jetzt() + hours(1), .von = "test"};
       },
       {{"status", "active"}, {"health", "deleting"}, {"next", "offline"}, {"processes", {"web"}}}},
  };
  for (const Fall& f : faelle) {
    Buehne b;
    f.aufbau(b);
    // Each case builds its own platform through `aufbau` and compares only the fields that `kurz`
    // keeps.
    EXPECT_EQ(kurz(b.p.appAussen(b.app())), f.erwartet) << f.name;
  }
}

TEST(AppAussen, CarriesTheFailureAndTheNotesOfPausedProcesses) {
  Buehne b;
  // The pauses are set on the live r1, whose processes are web and nacht.
  b.live({{"processes",
           {{"web", {{"port", 8080}}}, {"nacht", {{"schedule", "0 3 * * *"}, {"command", "x"}}}}}});
  b.app().angehalten.insert("web");
  b.app().cronAngehalten.insert("nacht");
  b.app().naechsterFehlschlag = Fehlschlag{
      .phase = "smoking", .error = "keine Antwort", .errorCode = "TVK_Y", .nextStep = "nachsehen"};
  b.ausrollen(Json::object());
  // Three phase lengths reach smoking and the fourth fails it. The failed r2 is the newest release
  // while r1 stays live.
  b.vor(kTakt * 4);
  Json a = b.p.appAussen(b.app());
  // The failure's fields appear twice: at the top of the record, and again in `next` as code and
  // text.
  EXPECT_EQ(a["error"], "keine Antwort");
  EXPECT_EQ(a["error_code"], "TVK_Y");
  EXPECT_EQ(a["next_step"], "nachsehen");
  EXPECT_EQ(a["next"], (Json{{"code", "TVK_Y"}, {"text", "nachsehen"}}));
  // Paused processes come first, then paused schedules. Each note names the tool that undoes it.
  EXPECT_EQ(a["notes"],
            (Json{{{"code", "PROCESS_PAUSED"},
                   {"process", "web"},
                   {"text",
                    "angehalten — `tavik_process_pause` mit `starten: true` startet ihn "
                    "wieder."}},
                  {{"code", "CRON_PAUSED"},
                   {"process", "nacht"},
                   {"text",
                    "Zeitplan angehalten — `tavik_cron_pause` mit `fortsetzen: true` "
                    "setzt ihn fort."}}}));
}

TEST(AppAussen, SplitsTheBudgetAndListsVolumesLimitsAndSchedulesOfTheLiveRelease) {
  Buehne b;
  // No size is given, so the project gets the default "s". The test expects this to mean a 512Mi
  // budget.
  b.live({{"processes",
           {{"web", {{"port", 8080}, {"path", "/"}, {"max_body", "50Mi"}}},
            {"api", {{"port", 9000}, {"path", "/api"}, {"streaming", true}}},
            {"worker", {{"command", "node w.js"}, {"memory", "100Mi"}}},
            {"db",
             {{"image", "postgres:16"},
              {"port", 5432},
              {"internal", true},
              {"volume", "/data"},
              {"volume_size", "512Mi"}}},
            {"nacht", {{"schedule", "0 3 * * *"}, {"command", "node putzen.js"}}}}}});
  Json a = b.p.appAussen(b.app());
  // What `memory` leaves of the 512Mi goes in equal parts to the other lasting processes; the
  // scheduled one takes no part.
  const int64_t anteil = (512 * kMi - 100 * kMi) / 3;
  EXPECT_EQ(a["budget"]["budget_bytes"], 512 * kMi);
  // The other three lasting processes (web, api, db) each get (536,870,912 − 104,857,600) / 3 =
  // 144,004,437 bytes after integer division. The allocated sum is therefore 536,870,911, one byte
  // under the budget.
  EXPECT_EQ(a["budget"]["allocated_bytes"], 3 * anteil + 100 * kMi);
  EXPECT_EQ(a["budget"]["used_measured"], true);
  // db declares 512Mi, but the volume is asked for at 1Gi with origin "minimum". Sizes are counted
  // in whole GiB, and 1 is the floor.
  EXPECT_EQ(a["volumes"], (Json{{{"process", "db"},
                                 {"path", "/data"},
                                 {"requested", "1Gi"},
                                 {"declared", "512Mi"},
                                 {"origin", "minimum"},
                                 {"backed_up", false},
                                 {"max_gib", 10}}}));
  // Only the processes with a path are listed, api before web. Streaming api gets 0 bytes, shown
  // as "unbegrenzt". web keeps its declared 50Mi. Both share a 100Mi ceiling.
  EXPECT_EQ(a["request_limits"], (Json{{{"process", "api"},
                                        {"max_body_bytes", 0},
                                        {"max_body", "unbegrenzt"},
                                        {"origin", "streaming"},
                                        {"max_body_limit_bytes", 100 * kMi}},
                                       {{"process", "web"},
                                        {"max_body_bytes", 50 * kMi},
                                        {"max_body", "50Mi"},
                                        {"origin", "project_config"},
                                        {"max_body_limit_bytes", 100 * kMi}}}));
  // Only the scheduled process "nacht" appears among the schedules.
  ASSERT_EQ(a["schedules"].size(), 1u);
  Json z = a["schedules"][0];
  // A scheduled process without its own zone gets Europe/Zurich.
  EXPECT_EQ(z["timezone"], "Europe/Zurich");
  EXPECT_EQ(z["never_run"], true);
  // A daily schedule runs next within a day of now. The upper bound allows one hour beyond that.
  auto naechster = zeitLesen(z.value("next_run", ""));
  ASSERT_TRUE(naechster.has_value());
  EXPECT_GT(*naechster, b.p.uhr.jetzt());
  EXPECT_LE(*naechster, b.p.uhr.jetzt() + hours(25));

  // A paused schedule loses `next_run`. A recorded failed run turns `never_run` off and brings out
  // the last error.
  b.app().cronAngehalten.insert("nacht");
  b.app().crons["nacht"] = CronStand{.letzterLauf = *naechster, .ok = false, .fehler = "Exit 1"};
  z = b.p.appAussen(b.app())["schedules"][0];
  EXPECT_FALSE(z.contains("next_run"));
  EXPECT_EQ(z["never_run"], false);
  EXPECT_EQ(z["last_ok"], false);
  EXPECT_EQ(z["last_error"], "Exit 1");
}

// --- The platform's own readers ------------------------------------------------------------------

TEST(Leser, TimesInRfc3339WithinWhatTheClockCanHold) {
  // An empty `utc` means the text must be refused. Otherwise the parsed time must print back as
  // exactly `utc`.
  struct Fall {
    std::string text, utc;  // utc empty: refused
  } faelle[] = {
      {"2026-09-05T10:00:00Z", "2026-09-05T10:00:00Z"},
      {"2026-09-05t10:00:00z", "2026-09-05T10:00:00Z"},
      {"2026-09-05T12:30:00+02:30", "2026-09-05T10:00:00Z"},
      {"2026-09-05T00:00:00-01:00", "2026-09-05T01:00:00Z"},
      {"2026-09-05T10:00:00.999999999Z", "2026-09-05T10:00:00Z"},
      {"2200-12-31T23:59:59Z", "2200-12-31T23:59:59Z"},
      {"2201-01-01T00:00:00Z", ""},
      {"2026-09-05T10:00:00", ""},
      {"2026-09-05T10:00:00.Z", ""},
      {"2026-09-05T10:00:00+0200", ""},
      {"2026-09-05T10:00:00+24:00", ""},
      {"2026-13-05T10:00:00Z", ""},
      {"2026-09-05T24:00:00Z", ""},
      {"2026-09-05 10:00:00Z", ""},
      {"gestern", ""},
  };
  for (const Fall& f : faelle) {
    auto t = zeitLesen(f.text);
    // Accepted times are printed back in UTC. This also shows that a fraction of a second is
    // dropped from the text form.
    EXPECT_EQ(t ? zeitText(*t) : "", f.utc) << f.text;
  }
  // The fraction is not lost when reading: ".25" keeps 250 ms.
  EXPECT_EQ(*zeitLesen("2026-09-05T10:00:00.25Z") - *zeitLesen("2026-09-05T10:00:00Z"),
            milliseconds(250));
}

TEST(Leser, QuantitiesInBytesAFractionRoundedUpAndBackInTheirBinaryForm) {
  // `bytes` empty means the text must be refused. "8Ei" (2^63) and "1e19" are both past the
  // largest int64 and are refused. Amounts below one byte round up, so "0.1" and "1m" both give 1.
  struct Fall {
    std::string text;
    std::optional<int64_t> bytes;
  } faelle[] = {
      {"512Mi", 512 * kMi},
      {"1Gi", 1024 * kMi},
      {"100M", 100'000'000},
      {"1.5Ki", 1536},
      {"0.1", 1},
      {"1m", 1},
      {"1e3", 1000},
      {"2E2", 200},
      {"+5k", 5000},
      {"8Ei", std::nullopt},
      {"1e19", std::nullopt},
      {"Mi", std::nullopt},
      {"12KB", std::nullopt},
      {"", std::nullopt},
  };
  // `std::optional` compares by value, so a refusal must give an empty result, not 0.
  for (const Fall& f : faelle) EXPECT_EQ(mengeLesen(f.text), f.bytes) << f.text;

  // The text form uses the largest binary unit that divides the amount exactly. 1536 is not a
  // whole Ki, so it stays plain digits, and 0 is "0".
  struct Text {
    int64_t bytes;
    std::string text;
  } texte[] = {
      {512 * kMi, "512Mi"},      {2048 * kMi, "2Gi"}, {1024, "1Ki"}, {1536, "1536"}, {0, "0"},
      {1024 * 1024 * kMi, "1Ti"}};
  for (const Text& t : texte) EXPECT_EQ(mengeText(t.bytes), t.text) << t.bytes;
}

TEST(Leser, CronExpressionsOfFiveFieldsWithNamesRangesStepsAndAZone) {
  // Names are matched in any case. "?" is allowed as a day field. A zone prefix must name a known
  // zone and be followed by all five fields. Macros, wrong field counts, out-of-range values,
  // reversed ranges, step 0 and empty list items are refused.
  struct Fall {
    std::string ausdruck;
    bool gueltig;
  } faelle[] = {
      {"0 3 * * *", true},
      {"*/15 * * * *", true},
      {"0 9-17/2 * * MON-FRI", true},
      {"0 0 1 jan,Jul ?", true},
      {"CRON_TZ=Europe/Zurich 0 3 * * *", true},
      {"TZ=America/New_York 30 6 * * sun", true},
      {"TZ=Mars/Base 0 3 * * *", false},
      {"TZ=Europe/Zurich", false},
      {"@daily", false},
      {"0 3 * *", false},
      {"0 3 * * * *", false},
      {"60 * * * *", false},
      {"0 24 * * *", false},
      {"0 0 0 * *", false},
      {"0 0 * 13 *", false},
      {"5-1 * * * *", false},
      {"*/0 * * * *", false},
      {"1,,2 * * * *", false},
      {"0 3 * * FUNDAY", false},
  };
  // Each expression is judged on its own, with no zone beyond what its own prefix gives.
  for (const Fall& f : faelle) EXPECT_EQ(cronGueltig(f.ausdruck), f.gueltig) << f.ausdruck;
}

TEST(Leser, NextRunFollowsTheZoneAndEitherDayField) {
  struct Fall {
    std::string ausdruck, zone, ab, naechster;  // naechster empty: none
  } faelle[] = {
      // 03:00 in Zurich on the night the clocks go forward is 01:00 UTC.
      {"0 3 * * *", "Europe/Zurich", "2026-03-28T12:00:00Z", "2026-03-29T01:00:00Z"},
      {"0 3 * * *", "Europe/Zurich", "2026-01-10T02:00:00Z", "2026-01-11T02:00:00Z"},
      {"TZ=America/New_York 30 6 * * *", "Europe/Zurich", "2026-07-01T00:00:00Z",
       "2026-07-01T10:30:00Z"},
      {"*/20 * * * *", "UTC", "2026-07-01T00:41:00Z", "2026-07-01T01:00:00Z"},
      // With both day fields restricted, either one will do: Friday the 6th comes first.
      {"0 12 13 * FRI", "Europe/Zurich", "2026-02-01T00:00:00Z", "2026-02-06T11:00:00Z"},
      {"0 12 13 * *", "Europe/Zurich", "2026-02-01T00:00:00Z", "2026-02-13T11:00:00Z"},
      {"0 0 29 2 *", "UTC", "2027-03-01T00:00:00Z", "2028-02-29T00:00:00Z"},
      {"0 3 * * *", "Mars/Base", "2026-07-01T00:00:00Z", ""},
      {"0 3 * *", "UTC", "2026-07-01T00:00:00Z", ""},
  };
  for (const Fall& f : faelle) {
    // An unknown zone or a malformed expression gives no result rather than an error.
    auto n = naechsterLauf(f.ausdruck, f.zone, *zeitLesen(f.ab));
    EXPECT_EQ(n ? zeitText(*n) : "", f.naechster) << f.ausdruck << " ab " << f.ab;
  }
}

TEST(Leser, ProjectFileGetsThePlatformsDefaults) {
  // With no project file at all there is one web process on port 8080 at "/", size "s", and a
  // build is needed.
  auto leer = projektLesen(nullptr);
  ASSERT_TRUE(leer.has_value());
  EXPECT_EQ(leer->size, "s");
  ASSERT_EQ(leer->prozesse.size(), 1u);
  EXPECT_EQ(leer->prozesse[0].name, "web");
  EXPECT_EQ(leer->prozesse[0].path, "/");
  EXPECT_EQ(leer->prozesse[0].port, 8080);
  EXPECT_TRUE(leer->brauchtBuild());

  // "worker" given as null still becomes a worker process. web asks for 0 replicas and ends up
  // with 1. The scheduled process gets the default zone and concurrency "forbid".
  auto p = projektLesen(
      {{"size", "m"},
       {"egress", {"api.example.org"}},
       {"processes",
        {{"web", {{"port", 8080}, {"replicas", 0}}},
         {"nacht", {{"schedule", "0 3 * * *"}, {"command", "x"}, {"image", "alpine:3"}}},
         {"worker", nullptr}}}});
  // The streamed message is evaluated only when the assertion fails, so `error()` is read only
  // when there is no value.
  ASSERT_TRUE(p.has_value()) << p.error().nachricht();
  struct Erwartet {
    std::string name, art, path, timezone, concurrency;
    int64_t replicas;
  } erwartet[] = {
      {"nacht", "cron", "", "Europe/Zurich", "forbid", 1},
      // The only public web process gets the root path.
      {"web", "web", "/", "", "", 1},
      {"worker", "worker", "", "", "", 1},
  };
  ASSERT_EQ(p->prozesse.size(), std::size(erwartet));
  for (size_t i = 0; i < std::size(erwartet); ++i) {
    const Prozess& z = p->prozesse[i];
    EXPECT_EQ(z.name, erwartet[i].name);
    EXPECT_EQ(z.art(), erwartet[i].art) << z.name;
    EXPECT_EQ(z.path, erwartet[i].path) << z.name;
    EXPECT_EQ(z.timezone, erwartet[i].timezone) << z.name;
    EXPECT_EQ(z.concurrency, erwartet[i].concurrency) << z.name;
    EXPECT_EQ(z.replicas, erwartet[i].replicas) << z.name;
  }
  EXPECT_EQ(p->egress, std::vector<std::string>{"api.example.org"});
  EXPECT_TRUE(p->brauchtBuild());
  // A project that is a single image needs no build. In the config above web has no image, so a
  // build is still needed there.
  EXPECT_FALSE(projektLesen({{"image", "nginx:1.27"}})->brauchtBuild());

  // Two public web processes compete for the root path, so neither gets it.
  auto zwei = projektLesen({{"processes", {{"a", {{"port", 80}}}, {"b", {{"port", 81}}}}}});
  ASSERT_TRUE(zwei.has_value());
  EXPECT_EQ(zwei->prozesse[0].path, "");
  EXPECT_EQ(zwei->prozesse[1].path, "");
}

TEST(Leser, ProjectFileThatCannotBeReadNamesThePoint) {
  struct Fall {
    Json config;
    std::string fehler;
  } faelle[] = {
      {Json::array(), "die tavik.json ist kein JSON-Objekt"},
      {{{"size", 2}},
       "die tavik.json ist nicht lesbar: json: cannot unmarshal number into field Config.size of "
       "type string"},
      {{{"egress", "api.example.org"}},
       "die tavik.json ist nicht lesbar: json: cannot unmarshal string into field Config.egress of "
       "type []string"},
      {{{"egress", {1}}},
       "die tavik.json ist nicht lesbar: json: cannot unmarshal number into field Config.egress of "
       "type string"},
      {{{"processes", Json::array()}}, "processes muss ein Objekt sein, Name auf Prozess"},
      {{{"processes", {{"web", "node server.js"}}}},
       "Prozess «web» ist nicht lesbar: der Wert ist kein JSON-Objekt"},
      {{{"processes", {{"web", {{"port", "8080"}}}}}},
       "Prozess «web» ist nicht lesbar: json: cannot unmarshal string into field Process.port of "
       "type int"},
      {{{"processes", {{"web", {{"port", 80.5}}}}}},
       "Prozess «web» ist nicht lesbar: json: cannot unmarshal number 80.5 into field "
       "Process.port of type int"},
      {{{"processes", {{"web", {{"internal", "ja"}}}}}},
       "Prozess «web» ist nicht lesbar: json: cannot unmarshal string into field Process.internal "
       "of type bool"},
  };
  for (const Fall& f : faelle) {
    auto p = projektLesen(f.config);
    // `ASSERT_FALSE` stops at a config that parses, before `error()` is read on a result that
    // holds a value.
    ASSERT_FALSE(p.has_value()) << f.config.dump();
    EXPECT_EQ(p.error().nachricht(), f.fehler) << f.config.dump();
  }
}

}  // namespace
}  // namespace tavik::lokal
