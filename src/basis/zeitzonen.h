// Time zones by IANA name, from the zone database compiled into the program at build time: a zone
// name that passes here passes on every machine, whatever zones (if any) it has installed, and a
// local time printed here reads the same everywhere.
#pragma once

#include <absl/time/internal/cctz/include/cctz/time_zone.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "basis/error.h"

namespace tavik::basis {

// cctz as Abseil carries it: linked into the program, where the separate library would bring the
// shared C++ runtime along and cost every start its loading.
namespace cctz = absl::time_internal::cctz;

// The local civil time of one instant in one zone.
struct Ortszeit {
  int64_t jahr = 1970;
  int monat = 1;  // 1..12
  int tag = 1;    // 1..31
  int stunde = 0;
  int minute = 0;
  int sekunde = 0;
  int versatz = 0;          // seconds east of UTC in effect at that instant
  bool sommerzeit = false;  // daylight saving time in effect
  std::string kuerzel;      // the zone's abbreviation at that instant, e.g. "CEST"
};

// One zone of the compiled-in database. A cheap value; safe to copy and to use from any thread.
class Zeitzone {
 public:
  // UTC.
  Zeitzone();

  // The zone named exactly `name` (case-sensitive, as the database spells it; link names such as
  // "Europe/Vaduz" included). Anything else, also the empty name, "Local" and fixed-offset forms
  // the underlying library would make up by itself, fails with "unbekannte Zeitzone %q".
  static Result<Zeitzone> laden(std::string_view name);

  const std::string& name() const { return name_; }

  // The civil time of `zeitpunkt` in this zone (fractions of a second dropped toward the past).
  Ortszeit ortszeit(std::chrono::system_clock::time_point zeitpunkt) const;

  // `zeitpunkt` written with strftime-style `format` in this zone ("%Y-%m-%d %H:%M %Z"; also
  // "%Ez" for +01:00).
  std::string formatieren(std::string_view format,
                          std::chrono::system_clock::time_point zeitpunkt) const;

 private:
  Zeitzone(std::string name, cctz::time_zone zone) : name_(std::move(name)), zone_(zone) {}

  std::string name_;
  cctz::time_zone zone_;
};

// Whether `name` is a zone of the compiled-in database (same rule as `Zeitzone::laden`).
bool zeitzoneBekannt(std::string_view name);

// Every zone name of the compiled-in database, in byte order.
std::vector<std::string_view> zeitzonenNamen();

}  // namespace tavik::basis
