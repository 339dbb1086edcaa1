/*
 * Tests the memory allotment against hand-computed shares. Sizes are compared through their texts,
 * so whole units read as 256Mi and uneven values as plain byte counts. Configurations are built
 * from JSON with gelesen, or directly with prozess where a value that the checks would refuse is
 * needed.
 */
#include "projekt/speicher.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "projekt/internal/testhilfe.h"

namespace tavik::projekt {

namespace {

using intern::gelesen;

// A process with only a name and memory. Its share enters the budget sum in these tests, so it
// counts as long-running.
Process prozess(std::string name, std::string speicher = "") {
  Process p;
  p.Name = std::move(name);
  p.Speicher = std::move(speicher);
  return p;
}

// The allotment as texts, for compact comparison.
std::map<std::string, std::string> anteile(const Config& c) {
  std::map<std::string, std::string> a;
  for (const auto& [name, m] : Zuteilung(c)) a[name] = m.text();
  return a;
}

TEST(Zuteilung, SharesEvenlyWhenNoMeasuredNeedExceedsTheShare) {
  // 512Mi / 3 is 178956970.67, which is cut to 178956970. postgres's 64Mi need is below that
  // share, so db gets the even share too, and the three shares sum to 2 bytes short of 512Mi.
  Config c = gelesen(R"({"processes": {"web": {"port": 80}, "worker": {},
                                       "db": {"image": "postgres:16"}}})");
  // A third of 512Mi, rounded down to whole bytes.
  EXPECT_EQ(anteile(c), (std::map<std::string, std::string>{
                            {"db", "178956970"}, {"web", "178956970"}, {"worker", "178956970"}}));
  auto lage = BudgetPasst(c);
  EXPECT_EQ(lage.summe.text(), "536870910");
  EXPECT_EQ(lage.budget.text(), "512Mi");
  EXPECT_TRUE(lage.passt);
}

TEST(Zuteilung, ForgetsMeasuredNeedsThatCannotAllFit) {
  Config c = gelesen(R"({"processes": {"db": {"image": "mysql:8"}, "web": {"port": 80}}})");
  EXPECT_EQ(anteile(c), (std::map<std::string, std::string>{{"db", "256Mi"}, {"web", "256Mi"}}));
  EXPECT_TRUE(BudgetPasst(c).passt);
}

TEST(Zuteilung, GivesALargeNeedFirstAndSharesTheRest) {
  Config c = gelesen(R"({"size": "l", "processes": {
      "clickhouse": {"image": "clickhouse/clickhouse-server:24"},
      "a": {}, "b": {}, "c": {}, "d": {}, "e": {}, "web": {"port": 80}}})");
  auto a = anteile(c);
  EXPECT_EQ(a["clickhouse"], "1Gi");
  for (const char* name : {"a", "b", "c", "d", "e", "web"}) EXPECT_EQ(a[name], "512Mi") << name;
  EXPECT_TRUE(BudgetPasst(c).passt);
}

TEST(Zuteilung, RaisesSharesToTheMinimumAndThenOverflows) {
  Config c;
  c.Size = "s";
  // On s, 512Mi / 5 is 102.4Mi, which is raised to the 128Mi minimum, so five shares make 640Mi
  // and overflow.
  for (const char* name : {"a", "b", "c", "d", "e"}) c.Processes.push_back(prozess(name));
  for (const auto& [name, m] : Zuteilung(c)) EXPECT_EQ(m.text(), "128Mi") << name;
  auto lage = BudgetPasst(c);
  EXPECT_EQ(lage.summe.text(), "640Mi");
  EXPECT_FALSE(lage.passt);
}

TEST(Zuteilung, TimedProcessesGetAShareThatDoesNotCount) {
  Config c = gelesen(R"({"processes": {
      "web": {"port": 80}, "worker": {},
      "job": {"schedule": "0 3 * * *", "command": "x", "memory": "4Gi"},
      "mig": {"type": "release", "command": "alembic upgrade head"}}})");
  // The job's 4Gi is ignored because the job is timed. web and worker split 512Mi, and each timed
  // process gets 512Mi divided by the two long-running processes.
  EXPECT_EQ(anteile(c),
            (std::map<std::string, std::string>{
                {"job", "256Mi"}, {"mig", "256Mi"}, {"web", "256Mi"}, {"worker", "256Mi"}}));
  EXPECT_EQ(BudgetPasst(c).summe.text(), "512Mi");
  EXPECT_EQ(Bekanntbedarf(c), "mig braucht 256Mi (gemessen)");

  Config nurZeit = gelesen(R"({"size": "m", "processes": {"job": {"schedule": "0 3 * * *",
                                                                   "command": "x"}}})");
  // With only a timed process there is nothing to divide by, so it gets the whole 2Gi while
  // nothing counts.
  EXPECT_EQ(anteile(nurZeit), (std::map<std::string, std::string>{{"job", "2Gi"}}));
  EXPECT_EQ(BudgetPasst(nurZeit).summe.text(), "0");
}

TEST(Zuteilung, HugeFixedMemoryNeitherWrapsNorFits) {
  Config c;
  c.Size = "s";
  // Each 1e999 counts as INT64_MAX bytes. Three of them plus d's 128Mi minimum are summed in 128
  // bits, so the total neither wraps nor fits.
  for (const char* name : {"a", "b", "c"}) c.Processes.push_back(prozess(name, "1e999"));
  c.Processes.push_back(prozess("d"));
  auto lage = BudgetPasst(c);
  EXPECT_FALSE(lage.passt);
  EXPECT_EQ(lage.summe.bytes(), Ganz128{INT64_MAX} * 3 + 134217728);
  EXPECT_EQ(Zuteilung(c).at("d").text(), "128Mi");
}

TEST(MindestspeicherFuer, TakesTheLargestKnownNeed) {
  struct Fall {
    const char* image;
    const char* command;
    const char* bedarf;  // nullptr: none known
  };
  // MANAGE.PY Migrate matches after lower-casing. mysql's 512Mi beats alembic's 256Mi.
  // postgres-extra has no exact table name, and an empty image and command give nothing.
  for (auto [image, command, bedarf] : {
           Fall{"docker.io/library/postgres:16", "", "64Mi"},
           {"docker.io/postgis/postgis:16-3.4", "", "96Mi"},
           {"ghcr.io/x/redis@sha256:abc", "", "32Mi"},
           {"docker.io/library/postgres", "python MANAGE.PY Migrate --noinput", "768Mi"},
           {"", "rails db:migrate && manage.py housekeeping", "512Mi"},
           {"docker.io/library/mysql:8", "alembic upgrade head", "512Mi"},
           {"docker.io/library/postgres-extra:1", "", nullptr},
           {"", "npm start", nullptr},
           {"", "", nullptr},
       }) {
    auto m = MindestspeicherFuer(image, command);
    if (bedarf == nullptr) {
      EXPECT_FALSE(m) << image << " " << command;
    } else {
      ASSERT_TRUE(m) << image << " " << command;
      EXPECT_EQ(m->text(), bedarf) << image << " " << command;
    }
  }
}

TEST(BudgetFuer, KnowsTheTiersAndFallsBackToS) {
  EXPECT_EQ(BudgetFuer("s").text(), "512Mi");
  EXPECT_EQ(BudgetFuer("m").text(), "2Gi");
  EXPECT_EQ(BudgetFuer("l").text(), "4Gi");
  EXPECT_EQ(BudgetFuer("xl").text(), "512Mi");
}

TEST(Bekanntbedarf, NamesImageOriginOrMeasuredInProcessOrder) {
  Config c = gelesen(R"({"size": "l", "processes": {
      "web": {"port": 80, "command": "python manage.py migrate && gunicorn"},
      "db": {"image": "postgres:16", "command": "manage.py migrate"},
      "cache": {"image": "valkey/valkey:8"}}})");
  // Processes appear in name order. db's 768Mi comes from its command, yet it shows postgres's
  // origin text. web has no image entry, so it reads "gemessen".
  EXPECT_EQ(Bekanntbedarf(c),
            "cache braucht 32Mi (wie redis, gemessen 11.09.); db braucht 768Mi (gemessen 11.09. "
            "(46Mi im Ruhezustand)); web braucht 768Mi (gemessen)");
  EXPECT_EQ(Bekanntbedarf(gelesen("{}")), "");
}

}  // namespace
}  // namespace tavik::projekt
