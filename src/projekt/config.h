// The project file tavik.json: its model (`Config`, `Process`), reading it with every default
// filled in and every rule checked (`ParseProjectConfig`), and the configuration error that
// every refusal carries. The deploy reads the file through here before anything is packed, so a
// broken file is refused on the user's machine with the exact point to change.
//
// Everything here is a pure function of its arguments and safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "basis/error.h"
#include "basis/json.h"

namespace tavik::projekt {

// The configuration error: a catalog code, a German sentence naming the exact point, and the
// process concerned (empty when the whole file is concerned). Returned inside a `basis::Error`
// (see `alsFehler`), where `als<projekt::Error>()` finds it.
struct Error {
  std::string Code;
  std::string Message;
  std::string Process;

  // "CODE: message (Prozess \"name\")", or "CODE: message" without a process.
  std::string text() const;
  // A `basis::Error` with `text()` as its message and this value as its payload.
  basis::Error alsFehler() const;

  bool operator==(const Error&) const = default;
};

// One process of the app. Fields are as read from the file, after the defaults.
struct Process {
  std::string Name;  // its key under "processes"
  std::string Command;
  std::string Type;  // only "release" has a meaning
  int64_t Port = 0;
  std::string Path;
  std::string Image;  // completed (see vollstaendigeBildreferenz)
  std::string Volume;
  std::string VolumeSize;  // quantity text
  std::string MaxBody;     // quantity text
  std::string Speicher;    // quantity text, key "memory"
  bool Internal = false;
  std::string Health;
  bool Streaming = false;
  std::string Schedule;
  std::string TimeZone;  // key "timezone"
  std::string Concurrency;
  int64_t Deadline = 0;
  int64_t Retries = 0;
  int64_t Replicas = 0;

  // "release" (type release), "cron" (has a schedule), "worker" (port below 1) or "web", decided
  // in that order. Web and worker processes run all the time; the others only for a while.
  std::string_view Kind() const;
};

// The whole project file.
struct Config {
  std::string App;
  std::string ID;
  std::string Size;        // "s", "m" or "l"
  std::string AccessMode;  // "login", "link" or "public"
  std::vector<std::string> Egress;
  std::string Image;               // completed
  std::vector<Process> Processes;  // sorted by name (byte order)
  basis::Json roh;                 // the file as read, unknown keys included

  // Whether the app needs a build: no app-wide image and some process without its own (or no
  // processes at all).
  bool BrauchtBuild() const;

  // Applies every rule in its fixed order to a configuration whose defaults are filled in;
  // the first broken rule is the answer.
  std::optional<Error> pruefen() const;
};

// Reads, completes and checks one project file. Fails with an `Error` payload in every case
// (malformed JSON, a value of the wrong type, a broken rule); never returns a partly filled
// configuration.
basis::Result<Config> ParseProjectConfig(std::string_view bytes);

// The registry host of image references that name none.
inline constexpr std::string_view kStandardRegistry = "docker.io";

// "postgres:16" -> "docker.io/library/postgres:16", "bitnami/redis:7" ->
// "docker.io/bitnami/redis:7"; empty and registry-qualified references stay as they are.
std::string vollstaendigeBildreferenz(std::string_view referenz);

// Whether the part before the first "/" names a registry: "localhost", or a host with "." or
// ":" (registry.example.org/app, localhost:5000/app), with something after the "/".
bool HatRegistry(std::string_view referenz);

// The image rule: no white space, and a tag or digest in the last path part. `process` is empty
// for the app-wide image.
std::optional<Error> abbildPruefen(std::string_view image, std::string_view process);

// The request size rule of one process (nothing to check without `max_body`).
std::optional<Error> anfragegroessePruefen(const Process& p);

// A byte count in MiB for messages: "10 MiB", "1.5 MiB".
std::string BodyGrenzeText(int64_t bytes);

}  // namespace tavik::projekt
