/*
 * Checks a read project configuration and returns the first broken rule as an Error with a code, a
 * German message and, for per-process rules, the process name; no value means the configuration
 * passes. Config::pruefen runs the app-wide rules in a fixed order: size, memory budget, access
 * mode, app image, then every process through processPruefen, then egress. It stops at the first
 * failure, so when several rules are broken the earlier one is reported. processPruefen shares one
 * path map across all processes to catch duplicate routes. The budget step relies on BudgetPasst
 * and Bekanntbedarf from the memory allotment.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <unordered_map>

#include "basis/quote.h"
#include "basis/zeitzonen.h"
#include "projekt/config.h"
#include "projekt/cron.h"
#include "projekt/menge.h"
#include "projekt/speicher.h"

namespace tavik::projekt {

namespace {

using basis::quote;

// Both lists are matched exactly and case-sensitively, so "S" and "Public" are refused; their
// order is also the order in which fmt::join prints them in the messages.
constexpr std::array<std::string_view, 3> kSizes{"s", "m", "l"};
constexpr std::array<std::string_view, 3> kAccessModes{"login", "link", "public"};
// These are byte counts at 1048576 bytes to a MiB: the default is 10485760 and the ceiling is
// 104857600. A max_body must lie between them, with both ends allowed.
constexpr int64_t kStandardAnfragegrenze = 10 * 1048576;
constexpr int64_t kHoechsteAnfragegrenze = 100 * 1048576;

template <size_t N>
bool eines(const std::array<std::string_view, N>& liste, std::string_view wert) {
  for (auto w : liste)
    if (w == wert) return true;
  return false;
}

// An empty `process` marks an app-wide error, and the tests compare Process with "" for those.
Error fehler(std::string_view code, std::string message, std::string_view process = "") {
  return Error{std::string(code), std::move(message), std::string(process)};
}

// `memory` is read as a quantity by the budget; a value it cannot use is refused here, before
// the budget would count it as nothing. Only web and worker processes count toward the budget,
// so only theirs are read.
std::optional<Error> speicherPruefen(const Process& p) {
  // Other kinds, and processes without memory, pass untouched, so a release process with an
  // unreadable memory is accepted.
  if (p.Speicher.empty() || (p.Kind() != "web" && p.Kind() != "worker")) return std::nullopt;
  auto m = Menge::lesen(p.Speicher);
  if (!m) {
    return fehler("TVK_RELEASE_INVALID_PROJECT_CONFIG",
                  fmt::format("memory {} ist keine Groesse -- erwartet wird etwas wie 512Mi",
                              quote(p.Speicher)),
                  p.Name);
  }
  // A negative quantity still parses, so it needs its own test; zero is not negative and passes.
  if (m->istNegativ()) {
    return fehler(
        "TVK_RELEASE_INVALID_PROJECT_CONFIG",
        fmt::format("memory {} ist negativ -- erwartet wird etwas wie 512Mi", quote(p.Speicher)),
        p.Name);
  }
  return std::nullopt;
}

// Every process's memory is checked before the allotment runs, because Zuteilung counts an
// unreadable value as zero and the budget would then seem to fit.
std::optional<Error> budgetPruefen(const Config& c) {
  for (const Process& p : c.Processes)
    if (auto e = speicherPruefen(p)) return e;
  auto lage = BudgetPasst(c);
  if (lage.passt) return std::nullopt;
  // Bekanntbedarf is empty when no process has a measured need, and then the message has no dash
  // part.
  std::string bedarf = Bekanntbedarf(c);
  return fehler("TVK_BUILD_BUDGET_EXCEEDED",
                fmt::format("die Prozesse fordern zusammen {}, die Stufe {} deckt {}{}. Nimm die "
                            "naechste Stufe oder gib einzelnen Prozessen mit `memory` weniger",
                            lage.summe.text(), quote(c.Size), lage.budget.text(),
                            bedarf.empty() ? "" : " — " + bedarf));
}

std::optional<Error> volumePruefen(const Process& p) {
  // An absent volume skips every volume rule, including volume_size, so a volume_size without a
  // volume is never read.
  if (p.Volume.empty()) return std::nullopt;
  constexpr std::string_view code = "TVK_BUILD_INVALID_VOLUME";
  if (!p.Volume.starts_with("/")) {
    return fehler(code,
                  fmt::format("volume {} ist kein absoluter Pfad -- erwartet wird etwas wie "
                              "/var/lib/postgresql/data",
                              quote(p.Volume)),
                  p.Name);
  }
  // starts_with("/tmp") also refuses "/tmpfiles", not only /tmp and what lies below it.
  if (p.Volume == "/" || p.Volume.starts_with("/tmp")) {
    return fehler(
        code, fmt::format("volume {} ist nicht erlaubt: / und /tmp sind belegt", quote(p.Volume)),
        p.Name);
  }
  if (!p.VolumeSize.empty() && !Menge::lesen(p.VolumeSize)) {
    return fehler(code,
                  fmt::format("volume_size {} ist keine Groesse -- erwartet wird etwas wie 1Gi",
                              quote(p.VolumeSize)),
                  p.Name);
  }
  return std::nullopt;
}

std::optional<Error> zeitplanPruefen(const Process& p) {
  constexpr std::string_view code = "TVK_BUILD_INVALID_SCHEDULE";
  // The parser's own error text is appended, for example that 6 fields were found where 5 are
  // expected.
  if (auto plan = cronLesen(p.Schedule); !plan) {
    return fehler(code,
                  fmt::format("schedule {} ist kein gueltiger Cron-Ausdruck: {}", quote(p.Schedule),
                              plan.error().nachricht()),
                  p.Name);
  }
  // This runs after the schedule and before concurrency, so when both timezone and concurrency are
  // broken only the timezone is reported.
  if (!basis::zeitzoneBekannt(p.TimeZone))
    return fehler(code, fmt::format("timezone {} ist unbekannt", quote(p.TimeZone)), p.Name);
  if (p.Concurrency != "forbid" && p.Concurrency != "allow" && p.Concurrency != "replace") {
    return fehler(
        "TVK_BUILD_INVALID_CONCURRENCY",
        fmt::format("concurrency {} ist keins von forbid, allow, replace", quote(p.Concurrency)),
        p.Name);
  }
  return std::nullopt;
}

// The rules of one process, in their order. `pfade` notes which process took which route path.
std::optional<Error> processPruefen(const Process& p,
                                    std::unordered_map<std::string_view, std::string_view>& pfade) {
  if (!p.Image.empty())
    if (auto e = abbildPruefen(p.Image, p.Name)) return e;

  const auto art = p.Kind();
  // Only cron and release processes must have a command; web and worker processes may leave it
  // empty.
  if ((art == "cron" || art == "release") && p.Command.empty())
    return fehler("TVK_BUILD_NO_START_COMMAND",
                  fmt::format("ein {}-Prozess braucht einen command", art), p.Name);

  // Both ends are allowed: 0 and 65535 pass, while -1 and 65536 are refused.
  if (p.Port < 0 || p.Port > 65535)
    return fehler("TVK_BUILD_INVALID_PORT",
                  fmt::format("port {} liegt aussserhalb 0..65535", p.Port), p.Name);

  if (auto e = volumePruefen(p)) return e;
  // The request size is checked before the route rules, so a 101Mi max_body is reported even when
  // the path "x" is also wrong.
  if (auto e = anfragegroessePruefen(p)) return e;

  if (art == "web" && !p.Internal) {
    if (p.Path.empty())
      return fehler("TVK_BUILD_MISSING_ROUTE_PATH",
                    "ein Prozess mit port braucht einen path, oder internal: true", p.Name);
    if (!p.Path.starts_with("/"))
      return fehler("TVK_RELEASE_INVALID_PROJECT_CONFIG",
                    fmt::format("path {} muss mit / beginnen", quote(p.Path)), p.Name);
    // emplace leaves the map unchanged when the path is already taken and returns the earlier
    // entry, whose process name goes into the message. Keys and values are views into the
    // processes' strings, so the map must not outlive the Config.
    auto [frueher, neu] = pfade.emplace(p.Path, p.Name);
    if (!neu)
      return fehler("TVK_BUILD_DUPLICATE_ROUTE_PATH",
                    fmt::format("path {} ist schon von Prozess {} belegt", quote(p.Path),
                                quote(frueher->second)),
                    p.Name);
  } else if (art == "web" && !p.Path.empty()) {
    return fehler("TVK_INTERNAL_WITH_PATH",
                  "internal und path zusammen: ein interner Dienst hat keine Route", p.Name);
  }

  // Only cron processes get the schedule, timezone and concurrency checks, and their result ends
  // this process's rules.
  if (art == "cron") return zeitplanPruefen(p);
  return std::nullopt;
}

}  // namespace

// Size comes first because BudgetFuer gives an unknown size the s budget, and the budget message
// would otherwise name a tier that does not exist.
std::optional<Error> Config::pruefen() const {
  if (!eines(kSizes, Size))
    return fehler("TVK_BUILD_INVALID_SIZE",
                  fmt::format("size {} ist keins von {}", quote(Size), fmt::join(kSizes, ", ")));
  if (auto e = budgetPruefen(*this)) return e;
  if (!eines(kAccessModes, AccessMode))
    return fehler("TVK_APP_INVALID_ACCESS_MODE",
                  fmt::format("access_mode {} ist keins von {}", quote(AccessMode),
                              fmt::join(kAccessModes, ", ")));
  if (!Image.empty())
    if (auto e = abbildPruefen(Image, "")) return e;

  // One map serves all processes, so a path reused by any later process is caught.
  std::unordered_map<std::string_view, std::string_view> pfade;
  for (const Process& p : Processes)
    if (auto e = processPruefen(p, pfade)) return e;

  // The only requirement is a colon somewhere: ":" alone passes, and neither host nor port is
  // parsed.
  for (const std::string& ziel : Egress) {
    if (ziel.find(':') == std::string::npos)
      return fehler("TVK_RELEASE_INVALID_PROJECT_CONFIG",
                    fmt::format("egress-Ziel {} braucht die Form host:port", quote(ziel)));
  }
  return std::nullopt;
}

std::optional<Error> abbildPruefen(std::string_view image, std::string_view process) {
  constexpr std::string_view code = "TVK_APP_INVALID_IMAGE";
  if (image.find_first_of(" \t\n") != std::string_view::npos)
    return fehler(code, fmt::format("image {} enthaelt Leerzeichen", quote(image)), process);
  // When there is no slash, rfind returns npos and npos + 1 wraps to 0, so the whole image counts
  // as the last segment. Looking only after the last slash keeps a registry port from counting as
  // a tag: localhost:5000/app is refused, while localhost:5000/app:2 passes.
  std::string_view letzter = image.substr(image.rfind('/') + 1);
  if (letzter.find("@sha256:") != std::string_view::npos ||
      letzter.find(':') != std::string_view::npos)
    return std::nullopt;
  return fehler(code,
                fmt::format("image {} nennt keinen Stand: ohne Tag oder Digest gilt :latest, und "
                            "das kann morgen ein anderes Abbild sein -- schreib {}:1.2.3 oder "
                            "{}@sha256:...",
                            quote(image), image, image),
                process);
}

std::optional<Error> anfragegroessePruefen(const Process& p) {
  if (p.MaxBody.empty()) return std::nullopt;
  constexpr std::string_view code = "TVK_BUILD_INVALID_MAX_BODY";
  // The limit applies only to a process the gateway routes, which is a non-internal web process.
  if (p.Kind() != "web" || p.Internal) {
    return fehler(code,
                  "max_body wirkt nur am Gateway, und dieser Prozess hat keine Route (er braucht "
                  "port und path, und kein internal)",
                  p.Name);
  }
  if (p.Streaming) {
    return fehler(code,
                  "max_body und streaming zusammen: ein Streaming-Prozess wird nicht gepuffert, "
                  "dort gilt keine Grenze -- lass max_body weg",
                  p.Name);
  }
  auto m = Menge::lesen(p.MaxBody);
  if (!m) {
    return fehler(code,
                  fmt::format("max_body {} ist keine Groesse -- erwartet wird etwas wie 50Mi",
                              quote(p.MaxBody)),
                  p.Name);
  }
  // The comparison is in bytes, so any unit the parser reads works: 9Mi is below 10485760 and
  // refused, 100M is not above 104857600 and passes, and 101Mi is above it and refused with its
  // own code.
  const Ganz128 bytes = m->bytes();
  if (bytes < kStandardAnfragegrenze) {
    const std::string vorgabe = BodyGrenzeText(kStandardAnfragegrenze);
    return fehler(code,
                  fmt::format("max_body {} ist kleiner als die Vorgabe von {} -- die Grenze laesst "
                              "sich nur erhoehen; ohne max_body gilt {}",
                              quote(p.MaxBody), vorgabe, vorgabe),
                  p.Name);
  }
  if (bytes > kHoechsteAnfragegrenze) {
    return fehler("TVK_BUILD_MAX_BODY_TOO_LARGE",
                  fmt::format("max_body {} ist groesser als die Obergrenze von {}: das Gateway "
                              "haelt jede Anfrage vollstaendig im Speicher. Lade grosse Dateien "
                              "direkt in den Objektspeicher (vorsignierte URL, "
                              "tavik_storage_provision)",
                              quote(p.MaxBody), BodyGrenzeText(kHoechsteAnfragegrenze)),
                  p.Name);
  }
  return std::nullopt;
}

// Whole MiB print without decimals and other byte counts print with one rounded decimal.
std::string BodyGrenzeText(int64_t bytes) {
  if (bytes % 1048576 == 0) return fmt::format("{} MiB", bytes / 1048576);
  return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / 1048576);
}

}  // namespace tavik::projekt
