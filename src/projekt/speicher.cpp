/*
 * Works out how a size tier's memory budget would be split among an app's processes and whether
 * the web and worker processes fit. Zuteilung first gives fixed memory, then shares the rest among
 * the other long-running processes. It uses the measured needs from MindestspeicherFuer only when
 * all of them fit, and gives cron and release processes an even part that is not counted.
 * BudgetPasst sums the long-running shares against BudgetFuer, and Bekanntbedarf lists the known
 * needs for the refusal message.
 */
#include "projekt/speicher.h"

#include <algorithm>
#include <array>
#include <vector>

#include "basis/text.h"

namespace tavik::projekt {

namespace {

struct Abbildbedarf {
  std::string_view kurzname;
  std::string_view speicher;
  std::string_view herkunft;
};

// Image needs are matched by exact short name, so postgres-extra does not match postgres. The
// third field is shown verbatim by Bekanntbedarf.
constexpr std::array<Abbildbedarf, 12> kAbbildbedarf{{
    {"postgres", "64Mi", "gemessen 11.09. (46Mi im Ruhezustand)"},
    {"postgis", "96Mi", "gemessen 11.09., Aufschlag fuer die Erweiterungen"},
    {"redis", "32Mi", "gemessen 11.09. (11Mi im Ruhezustand)"},
    {"valkey", "32Mi", "wie redis, gemessen 11.09."},
    {"mariadb", "192Mi", "gemessen 11.09. (126Mi im Ruhezustand)"},
    {"mongo", "256Mi", "gemessen 11.09. (211Mi im Ruhezustand)"},
    {"mysql", "512Mi", "gemessen 11.09. (419Mi); bei `s` stirbt es beim Initialisieren"},
    {"clickhouse-server", "1Gi", "gemessen 11.09. (746Mi im Ruhezustand)"},
    {"rabbitmq", "192Mi", "gemessen 11.09."},
    {"influxdb", "256Mi", "gemessen 11.09."},
    {"minio", "128Mi", "gemessen 11.09."},
    {"netbox", "512Mi", "gemessen 16.09. am Erstdeploy eines Kunden"},
}};

// These are matched as substrings of the lower-cased command, so one command can hit several
// entries, and nimm keeps the largest.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kBefehlsbedarf{{
    {"manage.py migrate", "768Mi"},
    {"manage.py housekeeping", "512Mi"},
    {"alembic upgrade", "256Mi"},
    {"rails db:migrate", "512Mi"},
}};

// Meant for the table texts above; value() throws std::bad_optional_access if a text cannot be
// read.
Menge menge(std::string_view text) { return Menge::lesen(text).value(); }

// The image's name without registry, path, tag or digest: ".../library/postgres:16" -> postgres.
std::string_view kurznameOhneMarke(std::string_view image) {
  // postgres:16 has no slash and stays whole, localhost:5000/app becomes app, and redis@sha256:abc
  // becomes redis.
  if (size_t s = image.rfind('/'); s != std::string_view::npos) image.remove_prefix(s + 1);
  return image.substr(0, image.find_first_of(":@"));
}

const Abbildbedarf* abbildbedarf(std::string_view image) {
  auto name = kurznameOhneMarke(image);
  for (const auto& a : kAbbildbedarf)
    if (a.kurzname == name) return &a;
  return nullptr;
}

bool langlaufend(const Process& p) {
  auto art = p.Kind();
  return art == "web" || art == "worker";
}

}  // namespace

Menge BudgetFuer(std::string_view size) {
  if (size == "m") return menge("2Gi");
  if (size == "l") return menge("4Gi");
  return menge("512Mi");
}

std::optional<Menge> MindestspeicherFuer(std::string_view image, std::string_view command) {
  std::optional<Menge> bedarf;
  auto nimm = [&](std::string_view text) {
    Menge m = menge(text);
    if (!bedarf || m > *bedarf) bedarf = m;
  };
  if (const auto* a = abbildbedarf(image)) nimm(a->speicher);
  if (!command.empty()) {
    // Lower case, so that a command in any letter case matches the table.
    const std::string klein = basis::kleingeschrieben(command);
    for (auto [text, speicher] : kBefehlsbedarf)
      if (klein.find(text) != std::string::npos) nimm(speicher);
  }
  return bedarf;
}

std::map<std::string, Menge> Zuteilung(const Config& c) {
  const Ganz128 budget = BudgetFuer(c.Size).bytes();
  const Ganz128 mindestanteil = kMindestanteil;
  Ganz128 rest = budget;
  std::map<std::string, Menge> anteile;

  struct Offen {
    const Process* p;
    std::optional<Ganz128> bedarf;
  };
  std::vector<Offen> offen;
  std::vector<const Process*> zeitweise;
  for (const Process& p : c.Processes) {
    // Cron and release processes are set aside here, and any memory they declare is ignored.
    if (!langlaufend(p)) {
      zeitweise.push_back(&p);
    } else if (!p.Speicher.empty()) {
      auto m = Menge::lesen(p.Speicher);
      // An unreadable value counts as zero. rest goes negative when fixed memory exceeds the
      // budget, and the 128-bit type keeps several huge values from wrapping.
      Ganz128 bytes = m ? m->bytes() : 0;
      anteile.emplace(p.Name, Menge::ausBytes(bytes));
      rest -= bytes;
    } else {
      offen.push_back({&p, std::nullopt});
    }
  }
  const size_t langlaufende = c.Processes.size() - zeitweise.size();

  // Measured needs are given only when all of them, and the smallest share for the others, fit.
  Ganz128 bedarfSumme = 0;
  for (Offen& o : offen) {
    if (auto m = MindestspeicherFuer(o.p->Image, o.p->Command)) o.bedarf = m->bytes();
    bedarfSumme += o.bedarf.value_or(mindestanteil);
  }
  // The measured needs are used all or nothing. For example, mysql's 512Mi plus a web process's
  // 128Mi minimum is 640Mi, which is more than s's 512Mi, so both processes get an even 256Mi.
  if (bedarfSumme > rest)
    for (Offen& o : offen) o.bedarf.reset();

  // Each pass gives the processes whose need exceeds the even share exactly their need. Equal
  // needs leave in the same pass, so there are at most as many passes as distinct needs.
  while (!offen.empty()) {
    // Example on l with seven processes: 4Gi/7 is about 585Mi, so clickhouse's 1Gi leaves with its
    // need. The next pass divides 3Gi by 6 to get 512Mi; nobody exceeds that, so all six get
    // 512Mi. The minimum can push the total above the budget, and BudgetPasst then reports it.
    Ganz128 anteil = std::max(rest / static_cast<Ganz128>(offen.size()), mindestanteil);
    std::vector<Offen> bleiben;
    for (const Offen& o : offen) {
      if (o.bedarf && *o.bedarf > anteil) {
        anteile.emplace(o.p->Name, Menge::ausBytes(*o.bedarf));
        rest -= *o.bedarf;
      } else {
        bleiben.push_back(o);
      }
    }
    // A pass in which nobody leaves ends the loop.
    if (bleiben.size() == offen.size()) {
      for (const Offen& o : bleiben) anteile.emplace(o.p->Name, Menge::ausBytes(anteil));
      break;
    }
    offen = std::move(bleiben);
  }

  // The whole budget is divided by the number of long-running processes, not what is left after
  // them. With no long-running process, each timed process gets the whole budget.
  const Ganz128 zeitanteil =
      langlaufende == 0 ? budget
                        : std::max(budget / static_cast<Ganz128>(langlaufende), mindestanteil);
  for (const Process* p : zeitweise) anteile.emplace(p->Name, Menge::ausBytes(zeitanteil));
  return anteile;
}

Budgetlage BudgetPasst(const Config& c) {
  auto anteile = Zuteilung(c);
  Ganz128 summe = 0;
  for (const Process& p : c.Processes)
    if (langlaufend(p)) summe += anteile.at(p.Name).bytes();
  Budgetlage lage;
  lage.summe = Menge::ausBytes(summe);
  lage.budget = BudgetFuer(c.Size);
  lage.passt = lage.summe <= lage.budget;
  return lage;
}

std::string Bekanntbedarf(const Config& c) {
  std::string text;
  for (const Process& p : c.Processes) {
    auto bedarf = MindestspeicherFuer(p.Image, p.Command);
    if (!bedarf) continue;
    const auto* a = abbildbedarf(p.Image);
    if (!text.empty()) text += "; ";
    // The origin text comes from the image table whenever the image is known, even when a command
    // gave the larger need.
    text += p.Name + " braucht " + bedarf->text() + " (" +
            std::string(a ? a->herkunft : "gemessen") + ")";
  }
  return text;
}

}  // namespace tavik::projekt
