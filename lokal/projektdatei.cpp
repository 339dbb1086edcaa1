// The project file as the platform reads it: the fields it knows, with Go-like type errors, and
// the defaults it fills in (one web process, size s, the root path of a sole web process, the zone
// and concurrency of a cron process).

#include <fmt/format.h>

#include <algorithm>

#include "lokal/leser.h"

namespace tavik::lokal {

using basis::Error;
using basis::fehlschlag;
using basis::Result;

// Classifies by precedence. An explicit type "release" wins even over a schedule. Any schedule
// makes a process "cron" whatever its port. Otherwise a port below 1, including 0 and negatives,
// makes a worker, and anything else is web. Example: port 8080 with no schedule gives "web"; the
// same process with schedule "0 3 * * *" gives "cron".
std::string Prozess::art() const {
  if (type == "release") return "release";
  if (!schedule.empty()) return "cron";
  if (port < 1) return "worker";
  return "web";
}

// A project-level image means nothing is built. Otherwise a project with no processes needs a
// build, and so does one where at least one process has no image of its own.
bool Projekt::brauchtBuild() const {
  if (!image.empty()) return false;
  if (prozesse.empty()) return true;
  return std::any_of(prozesse.begin(), prozesse.end(),
                     [](const Prozess& p) { return p.image.empty(); });
}

namespace {

// The text fields of the top level.
Result<void> kopfLesen(const Json& config, Projekt& p) {
  // Each pair is a JSON key and the member it fills, so one loop reads every text field. The first
  // field of the wrong type stops the read and returns its error. Fields read before it are
  // already written into p.
  for (auto [feld, ziel] : {std::pair{"app", &p.app},
                            {"id", &p.id},
                            {"size", &p.size},
                            {"access_mode", &p.accessMode},
                            {"image", &p.image}}) {
    // The error label is "Config." plus the key, e.g. "Config.size", so messages name the field
    // the way the platform does.
    auto w = basis::leseText(config, feld, std::string("Config.") + feld);
    if (!w) return fehlschlag(w.error());
    *ziel = *w;
  }
  return {};
}

Result<void> egressLesen(const Json& config, Projekt& p) {
  const Json* e = basis::feldSuchen(config, "egress");
  // An absent or null egress leaves p.egress as it is. A non-array is reported as expected
  // "[]string", and the first non-string element aborts with expected "string".
  if (e == nullptr || e->is_null()) return {};
  if (!e->is_array())
    return fehlschlag(basis::typFehler(basis::jsonTypwort(*e), "Config.egress", "[]string"));
  for (const Json& z : *e) {
    if (!z.is_string())
      return fehlschlag(basis::typFehler(basis::jsonTypwort(z), "Config.egress", "string"));
    // Entries are appended in file order, and duplicates are kept.
    p.egress.push_back(z.get<std::string>());
  }
  return {};
}

// The fields of one process; `wert` is an object.
Result<void> prozessfelderLesen(const Json& wert, Prozess& z) {
  // Text fields are read first, then the integers, then the flags. In each group the first bad
  // field ends the read, labelled "Process." plus the key.
  for (auto [feld, ziel] : {std::pair{"command", &z.command},
                            {"type", &z.type},
                            {"path", &z.path},
                            {"image", &z.image},
                            {"volume", &z.volume},
                            {"volume_size", &z.volumeSize},
                            {"max_body", &z.maxBody},
                            {"memory", &z.memory},
                            {"health", &z.health},
                            {"schedule", &z.schedule},
                            {"timezone", &z.timezone},
                            {"concurrency", &z.concurrency}}) {
    auto w = basis::leseText(wert, feld, std::string("Process.") + feld);
    if (!w) return fehlschlag(w.error());
    *ziel = *w;
  }
  for (auto [feld, ziel] : {std::pair{"port", &z.port}, {"replicas", &z.replicas}}) {
    auto w = basis::leseGanz(wert, feld, std::string("Process.") + feld);
    if (!w) return fehlschlag(w.error());
    *ziel = *w;
  }
  for (auto [feld, ziel] : {std::pair{"internal", &z.internal}, {"streaming", &z.streaming}}) {
    auto w = basis::leseFlag(wert, feld, std::string("Process.") + feld);
    if (!w) return fehlschlag(w.error());
    *ziel = *w;
  }
  return {};
}

// The processes by name; a process that is null has only defaults.
Result<void> prozesseLesen(const Json& config, Projekt& p) {
  // config.find needs an object. projektLesen guarantees one by substituting an empty object for a
  // null file.
  auto pr = config.find("processes");
  if (pr == config.end() || pr->is_null()) return {};
  if (!pr->is_object()) return fehlschlag("processes muss ein Objekt sein, Name auf Prozess");
  for (const auto& [name, wert] : pr->items()) {
    Prozess z;
    z.name = name;
    // Wraps any error with the process name, so a bad field reads as "Prozess «name» ist nicht
    // lesbar: …".
    auto fehler = [&](const Error& e) {
      return fehlschlag(fmt::format("Prozess «{}» ist nicht lesbar: {}", name, e.nachricht()));
    };
    // A null value is accepted and yields a process that has only its name. Strings, numbers and
    // arrays are rejected.
    if (!wert.is_null() && !wert.is_object()) return fehler(Error("der Wert ist kein JSON-Objekt"));
    if (wert.is_object())
      if (auto ok = prozessfelderLesen(wert, z); !ok) return fehler(ok.error());
    p.prozesse.push_back(std::move(z));
  }
  return {};
}

// The order of steps matters. The fallback web process is added before web processes are counted,
// so it counts as the sole web process.
void vorgabenSetzen(Projekt& p) {
  if (p.prozesse.empty()) {
    Prozess web;
    web.name = "web";
    web.path = "/";
    web.port = 8080;
    p.prozesse.push_back(std::move(web));
  }
  if (p.size.empty()) p.size = "s";
  int web = 0;
  // Counts every web process, internal ones included, before any defaults change them.
  for (const Prozess& z : p.prozesse) web += z.art() == "web";
  for (Prozess& z : p.prozesse) {
    // Replicas of 0 or below become 1.
    if (z.replicas < 1) z.replicas = 1;
    // A root path is given only when there is exactly one web process in total. With two web
    // processes, one of them internal, neither gets "/".
    if (z.art() == "web" && z.path.empty() && !z.internal && web == 1) z.path = "/";
    // Only cron processes get a zone and a concurrency default. Worker, web and release processes
    // keep these fields empty.
    if (z.art() == "cron") {
      if (z.timezone.empty()) z.timezone = "Europe/Zurich";
      if (z.concurrency.empty()) z.concurrency = "forbid";
    }
  }
}

}  // namespace

// Parsing runs in a fixed order: top-level text fields, egress, processes, then defaults. Defaults
// apply only if every read succeeded.
Result<Projekt> projektLesen(const Json& roh) {
  if (!roh.is_null() && !roh.is_object()) return fehlschlag("die tavik.json ist kein JSON-Objekt");
  // A file holding only null counts as an empty object.
  const Json leer = Json::object();
  const Json& config = roh.is_null() ? leer : roh;
  Projekt p;
  // Errors from the top level get the "die tavik.json ist nicht lesbar" prefix. Errors from
  // processes already name their process and pass through unchanged.
  for (auto* schritt : {kopfLesen, egressLesen})
    if (auto ok = schritt(config, p); !ok)
      return fehlschlag(fmt::format("die tavik.json ist nicht lesbar: {}", ok.error().nachricht()));
  if (auto ok = prozesseLesen(config, p); !ok) return fehlschlag(ok.error());
  vorgabenSetzen(p);
  return p;
}

}  // namespace tavik::lokal
