// The platform's own readers of what a client sends: the project file, cron expressions,
// Kubernetes quantities and RFC 3339 times (with the writers of the last two).
//
// They are deliberately independent of src/projekt: a stand-in that shared the client's parser
// would hide the client's faults from every end-to-end test.
//
// Thread-safety: all of them are plain functions of their arguments.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "basis/error.h"
#include "basis/json.h"

namespace tavik::lokal {

using basis::Json;
using Zeitpunkt = std::chrono::system_clock::time_point;

// --- The project file (projektdatei.cpp) ---------------------------------------------------------

// One process of a project file, with the defaults the platform fills in.
struct Prozess {
  std::string name, command, type, path, image, volume, volumeSize, maxBody, memory, health,
      schedule, timezone, concurrency;
  int64_t port = 0, replicas = 1;
  bool internal = false, streaming = false;
  // "release", "cron", "worker" or "web".
  std::string art() const;
  bool dauerhaft() const { return art() == "web" || art() == "worker"; }
};

struct Projekt {
  std::string app, id, size, accessMode, image;
  std::vector<std::string> egress;
  std::vector<Prozess> prozesse;  // by name
  bool brauchtBuild() const;
};

// Reads a project file the way the platform does; the error is a German sentence naming the
// point that cannot be read. Only reading and defaults: the checks that fail a release live with
// the releases.
basis::Result<Projekt> projektLesen(const Json& config);

// --- Cron schedules (cron.cpp) -------------------------------------------------------------------

// Whether a five-field cron expression (with an optional TZ= or CRON_TZ= prefix) reads.
bool cronGueltig(std::string_view ausdruck);
// The first run of the expression after `ab`, in the zone of its prefix or else in `zone`;
// nullopt when it does not read, its zone is unknown or no run falls within 400 days.
std::optional<Zeitpunkt> naechsterLauf(std::string_view ausdruck, const std::string& zone,
                                       Zeitpunkt ab);
// Whether the time-zone database knows the zone.
bool zoneBekannt(const std::string& name);

// --- Quantities (menge.cpp) ----------------------------------------------------------------------

// Bytes of a Kubernetes quantity ("512Mi", "1Gi", "100M"), a fraction of a byte rounded up.
std::optional<int64_t> mengeLesen(std::string_view text);
// The canonical binary form of a byte count where it is whole ("512Mi", "2Gi"), else bytes.
std::string mengeText(int64_t bytes);

// --- Times (zeit.cpp) ----------------------------------------------------------------------------

// RFC 3339 in UTC with whole seconds ("2026-09-05T10:00:00Z").
std::string zeitText(Zeitpunkt t);
// RFC 3339 with an offset or Z, fractions allowed; nullopt when it does not read.
std::optional<Zeitpunkt> zeitLesen(std::string_view text);

}  // namespace tavik::lokal
