/*
 * Reads the project file into Config through a fixed sequence in ParseProjectConfig. It parses the
 * JSON, reads null as an empty object, reads the typed top-level fields, then reads each entry
 * under processes. It adds the standard web process when there are none, fills the defaults, and
 * finally runs pruefen. Reading failures are wrapped by fehler into a projekt::Error with the one
 * code kUngueltig, carrying the process key for per-process failures. Field readers are tables of
 * JSON key, error location and pointer to member, so a new field is one more row.
 */
#include "projekt/config.h"

#include <fmt/format.h>

#include <tuple>

#include "basis/quote.h"

namespace tavik::projekt {

namespace {

using basis::fehlschlag;
using basis::Json;

constexpr std::string_view kUngueltig = "TVK_RELEASE_INVALID_PROJECT_CONFIG";

// All reading failures share this code; only the message and the optional process name differ.
basis::Error fehler(std::string message, std::string process = "") {
  return Error{std::string(kUngueltig), std::move(message), std::move(process)}.alsFehler();
}

// A missing or null field gives an empty list. A non-array, or an element that is neither null nor
// a string, fails with a type error naming ort and the expected type.
basis::Result<std::vector<std::string>> textListeLesen(const Json& objekt, std::string_view name,
                                                       std::string_view ort) {
  std::vector<std::string> liste;
  const Json* f = basis::feldSuchen(objekt, name);
  if (f == nullptr || f->is_null()) return liste;
  if (!f->is_array()) return fehlschlag(basis::typFehler(basis::jsonTypwort(*f), ort, "[]string"));
  liste.reserve(f->size());
  for (const Json& e : *f) {
    // A null element leaves its string empty, as a null field does.
    if (e.is_null()) {
      liste.emplace_back();
    } else if (e.is_string()) {
      liste.push_back(e.get<std::string>());
    } else {
      return fehlschlag(basis::typFehler(basis::jsonTypwort(e), ort, "string"));
    }
  }
  return liste;
}

// The typed top-level fields; `processes` is read separately.
basis::Result<Config> configLesen(const Json& objekt) {
  Config c;
  struct TextFeld {
    std::string_view name;
    std::string_view ort;
    std::string Config::*ziel;
  };
  // Each row maps a JSON key to the location used in error messages and to the member it fills;
  // the first unreadable field ends reading.
  for (auto [name, ort, ziel] :
       {TextFeld{"app", "Config.app", &Config::App}, TextFeld{"id", "Config.id", &Config::ID},
        TextFeld{"size", "Config.size", &Config::Size},
        TextFeld{"access_mode", "Config.access_mode", &Config::AccessMode},
        TextFeld{"image", "Config.image", &Config::Image}}) {
    auto t = basis::leseText(objekt, name, ort);
    if (!t) return fehlschlag(t.error());
    c.*ziel = std::move(*t);
  }
  auto egress = textListeLesen(objekt, "egress", "Config.egress");
  if (!egress) return fehlschlag(egress.error());
  c.Egress = std::move(*egress);
  return c;
}

// A null entry yields a process with only its name, which Kind() later treats as a worker because
// its port stays 0.
basis::Result<Process> processLesen(const std::string& name, const Json& wert) {
  Process p;
  p.Name = name;
  if (wert.is_null()) return p;
  if (!wert.is_object()) {
    return fehlschlag(basis::Error(fmt::format(
        "json: cannot unmarshal {} into value of type Process", basis::jsonTypwort(wert))));
  }
  struct TextFeld {
    std::string_view name;
    std::string_view ort;
    std::string Process::*ziel;
  };
  for (auto [feld, ort, ziel] : {
           TextFeld{"command", "Process.command", &Process::Command},
           TextFeld{"type", "Process.type", &Process::Type},
           TextFeld{"path", "Process.path", &Process::Path},
           TextFeld{"image", "Process.image", &Process::Image},
           TextFeld{"volume", "Process.volume", &Process::Volume},
           TextFeld{"volume_size", "Process.volume_size", &Process::VolumeSize},
           TextFeld{"max_body", "Process.max_body", &Process::MaxBody},
           TextFeld{"memory", "Process.memory", &Process::Speicher},
           TextFeld{"health", "Process.health", &Process::Health},
           TextFeld{"schedule", "Process.schedule", &Process::Schedule},
           TextFeld{"timezone", "Process.timezone", &Process::TimeZone},
           TextFeld{"concurrency", "Process.concurrency", &Process::Concurrency},
       }) {
    auto t = basis::leseText(wert, feld, ort);
    if (!t) return fehlschlag(t.error());
    p.*ziel = std::move(*t);
  }
  struct GanzFeld {
    std::string_view name;
    std::string_view ort;
    int64_t Process::*ziel;
  };
  for (auto [feld, ort, ziel] : {GanzFeld{"port", "Process.port", &Process::Port},
                                 GanzFeld{"deadline", "Process.deadline", &Process::Deadline},
                                 GanzFeld{"retries", "Process.retries", &Process::Retries},
                                 GanzFeld{"replicas", "Process.replicas", &Process::Replicas}}) {
    auto g = basis::leseGanz(wert, feld, ort);
    if (!g) return fehlschlag(g.error());
    p.*ziel = *g;
  }
  // std::tuple deduces the member pointer type bool Process::*, so these two rows need no named
  // struct.
  for (auto [feld, ort, ziel] :
       {std::tuple{"internal", "Process.internal", &Process::Internal},
        std::tuple{"streaming", "Process.streaming", &Process::Streaming}}) {
    auto f = basis::leseFlag(wert, feld, ort);
    if (!f) return fehlschlag(f.error());
    p.*ziel = *f;
  }
  return p;
}

// The processes from the raw object, by name in byte order (the object's own key order).
basis::Result<std::vector<Process>> prozesseLesen(const Json& roh) {
  std::vector<Process> prozesse;
  auto it = roh.find("processes");
  if (it == roh.end() || it->is_null()) return prozesse;
  if (!it->is_object())
    return fehlschlag(fehler("processes muss ein Objekt sein, Name auf Prozess"));
  prozesse.reserve(it->size());
  // The first process that cannot be read ends the whole read; its key becomes the error's Process
  // so the message can name it.
  for (const auto& [name, wert] : it->items()) {
    auto p = processLesen(name, wert);
    if (!p) return fehlschlag(fehler("Prozess nicht lesbar: " + p.error().nachricht(), name));
    prozesse.push_back(std::move(*p));
  }
  return prozesse;
}

// Port 8080 is what makes Kind() return "web" for this process.
Process standardProcess() {
  Process p;
  p.Name = "web";
  p.Port = 8080;
  p.Path = "/";
  p.Replicas = 1;
  return p;
}

// Image references are completed first. Defaults then go only into empty or zero fields, so values
// from the file win. Example: web on port 3000 next to an internal db gives mitRoute 1, and web
// gets "/". Two public web processes give mitRoute 2, and neither gets a default path.
void voreinstellungenSetzen(Config& c) {
  c.Image = vollstaendigeBildreferenz(c.Image);
  for (Process& p : c.Processes) p.Image = vollstaendigeBildreferenz(p.Image);
  if (c.AccessMode.empty()) c.AccessMode = "link";
  if (c.Size.empty()) c.Size = "s";

  // Only processes with a route compete for "/": an internal one next to a single public web
  // process must not cost that process its default path.
  size_t mitRoute = 0;
  for (const Process& p : c.Processes)
    if (p.Kind() == "web" && !p.Internal) ++mitRoute;

  for (Process& p : c.Processes) {
    // Zero means unset here, so an explicit "replicas": 0 in the file also becomes 1.
    if (p.Replicas == 0) p.Replicas = 1;
    const auto art = p.Kind();
    if (art == "web" && p.Path.empty() && !p.Internal && mitRoute == 1) p.Path = "/";
    // Cron defaults depend on Kind(), so a release process with a schedule keeps an empty time
    // zone and a zero deadline.
    if (art == "cron") {
      if (p.TimeZone.empty()) p.TimeZone = "Europe/Zurich";
      if (p.Concurrency.empty()) p.Concurrency = "forbid";
      if (p.Deadline == 0) p.Deadline = 3600;
      if (p.Retries == 0) p.Retries = 2;
    }
  }
}

}  // namespace

std::string Error::text() const {
  if (Process.empty()) return fmt::format("{}: {}", Code, Message);
  return fmt::format("{}: {} (Prozess {})", Code, Message, basis::quote(Process));
}

basis::Error Error::alsFehler() const { return basis::Error::mitWert(text(), *this); }

// The order matters: a release with a schedule stays a release, and a scheduled process with port
// 8080 is cron, not web.
std::string_view Process::Kind() const {
  if (Type == "release") return "release";
  if (!Schedule.empty()) return "cron";
  if (Port < 1) return "worker";
  return "web";
}

// An app-wide image covers every process. Otherwise any process without its own image needs the
// build, and with no processes at all a build is assumed.
bool Config::BrauchtBuild() const {
  if (!Image.empty()) return false;
  if (Processes.empty()) return true;
  for (const Process& p : Processes)
    if (p.Image.empty()) return true;
  return false;
}

// "localhost:5000/app" has ":" before the slash, so it is true. "myuser/app" has neither "." nor
// ":", so it is false. "registry.example.org/" has nothing after the slash, so it is false.
bool HatRegistry(std::string_view referenz) {
  size_t schraeg = referenz.find('/');
  if (schraeg == std::string_view::npos || schraeg + 1 == referenz.size()) return false;
  std::string_view erster = referenz.substr(0, schraeg);
  return erster == "localhost" || erster.find_first_of(".:") != std::string_view::npos;
}

// A reference without "/" gets the library namespace after the default host; one with a "/" but no
// registry gets only the host prefix.
std::string vollstaendigeBildreferenz(std::string_view referenz) {
  if (referenz.empty() || HatRegistry(referenz)) return std::string(referenz);
  if (referenz.find('/') == std::string_view::npos)
    return fmt::format("{}/library/{}", kStandardRegistry, referenz);
  return fmt::format("{}/{}", kStandardRegistry, referenz);
}

basis::Result<Config> ParseProjectConfig(std::string_view bytes) {
  auto gelesen = basis::jsonLesen(bytes);
  if (!gelesen) return fehlschlag(fehler("kein gueltiges JSON: " + gelesen.error().nachricht()));
  Json roh = std::move(*gelesen);
  // A document that is just null is read as an empty object, so "null" gives the same result as
  // "{}".
  if (roh.is_null()) roh = Json::object();
  if (!roh.is_object()) {
    return fehlschlag(fehler(
        fmt::format("kein gueltiges JSON: json: cannot unmarshal {} into value of type object",
                    basis::jsonTypwort(roh))));
  }

  auto config = configLesen(roh);
  if (!config) return fehlschlag(fehler("unerwartete Struktur: " + config.error().nachricht()));
  Config c = std::move(*config);

  auto prozesse = prozesseLesen(roh);
  if (!prozesse) return fehlschlag(prozesse.error());
  c.Processes = std::move(*prozesse);
  // The standard process is added before the defaults and the checks, so it goes through the same
  // completion as a declared one.
  if (c.Processes.empty()) c.Processes.push_back(standardProcess());
  c.roh = std::move(roh);

  // pruefen expects filled-in defaults, so it must come after voreinstellungenSetzen; roh is moved
  // into c only once all reading from it is done.
  voreinstellungenSetzen(c);
  if (auto e = c.pruefen()) return fehlschlag(e->alsFehler());
  return c;
}

}  // namespace tavik::projekt
