// The two reading tools that tell the agent how the user's apps are doing: `tavik_apps` lists
// every app in one line, `tavik_status` gives the full picture of one app. Both render the
// control plane's answers into German lines and change nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "basis/error.h"
#include "basis/json.h"
#include "mcp/dienst.h"

namespace tavik::mcp {

// --- The control plane's view of an app (GET /v1/apps/<app>), read leniently.

struct MetrikAussen {
  int64_t CPUMillis = 0;  // thousandths of a core
  int64_t MemoryBytes = 0;
  std::string MeasuredAt;  // RFC 3339
};

struct ProzessAussen {
  std::string Name;
  bool Ready = false;
  std::string Reason;  // why it is not ready
  bool Stale = false;  // the last readiness report is too old to be trusted
  std::optional<MetrikAussen> Metrics;
};

// One persistent directory; the storage tools read the same record.
struct VolumeZeile {
  std::string Process;
  std::string Path;
  std::string Requested;  // the size granted, "1Gi"
  std::string Declared;   // the size the project file declares
  std::string Origin;     // "minimum": the platform raised the declared size
  bool BackedUp = false;
  std::optional<int64_t> MaxGiB;
};

// The largest request body the gateway accepts for one process.
struct AnfragegrenzeZeile {
  std::string Process;
  int64_t MaxBodyBytes = 0;
  std::string MaxBody;
  std::string Origin;  // "default", "project_config" or "streaming"
  int64_t MaxBodyLimitBytes = 0;
};

struct BudgetAussen {
  std::string Size;
  int64_t BudgetBytes = 0;
  int64_t AllocatedBytes = 0;
  int64_t UsedBytes = 0;
  bool UsedMeasured = false;
  std::vector<std::string> Unmeasured;
};

struct HinweisAussen {
  std::string Code;
  std::string Text;
  std::string Process;
};

struct ZeitplanAussen {
  std::string Name;
  std::string Schedule;
  std::string Timezone;
  std::string NextRun;  // RFC 3339
  bool NeverRun = false;
  std::string LastRun;         // RFC 3339
  std::optional<bool> LastOk;  // absent: unknown
  std::string LastError;
};

struct NaechstesAussen {
  std::string Code;
  std::string Text;
};

struct AppAussen {
  std::string Slug;
  std::string URL;
  std::string PublicURL;
  std::string PublicHost;
  std::string AccessMode;
  std::string Health;
  std::string Status;      // state of the latest release
  std::string StatusSeit;  // RFC 3339
  std::vector<VolumeZeile> Volumes;
  std::vector<AnfragegrenzeZeile> Anfragegrenzen;
  std::string Size;
  std::string Fehler;
  std::string Fehlercode;
  std::optional<NaechstesAussen> Naechstes;
  std::vector<ProzessAussen> Prozesse;
  std::optional<BudgetAussen> Budget;
  std::vector<HinweisAussen> Hinweise;
  std::vector<ZeitplanAussen> Zeitplaene;
};

// The custom-domain fields the status shows (GET /v1/apps/<app>/domains).
struct DomainAussen {
  std::string Domain;
  std::string State;
  std::optional<bool> AppOnline;
};

// Reads one app answer; a value of the wrong JSON type is the decoder's error.
basis::Result<AppAussen> appAussenLesen(const basis::Json& wert, std::string_view ort = "");

// --- Tools. Both return their text capped by `deckel`.

// `tavik_status`: the full status text of the app named by the argument `app` (required; the
// project file is not consulted).
basis::Result<std::string> status(const Dienst& d, const basis::RohJSON& argumente);

// `tavik_apps`: one line per app of the account. Takes no arguments.
basis::Result<std::string> apps(const Dienst& d, const basis::RohJSON& argumente);

// --- The pieces of the texts.

// The status text of `app` with its custom domains, as of `jetzt`.
std::string statustext(const AppAussen& app, const std::vector<DomainAussen>& domains,
                       std::chrono::system_clock::time_point jetzt);

// Health code → word ("running" → "läuft"); an unknown code is shown as it is.
std::string ampelwort(std::string_view code);
// Release state → word of the progress line ("building" → "Bau"); nothing for states without one.
std::optional<std::string_view> phasenwort(std::string_view code);
// Custom-domain state → phrase ("active" → "aktiv"); an unknown state is shown as it is.
std::string domainzustandswort(std::string_view code);

// How long a release has been in its phase: "weniger als einer Minute", "einer Minute",
// "%d Minuten", "über einer Stunde", "über %d Stunden". `d` is not negative.
std::string dauerwort(std::chrono::seconds d);
// How old a measurement is ("gemessen vor 12 s", "… 5 min", "… 2 h"); empty when `gemessenAm`
// does not read as RFC 3339 or lies after `jetzt`.
std::string gemessenVor(std::string_view gemessenAm, std::chrono::system_clock::time_point jetzt);
// A schedule's time as "05.09. 10:00 (Europe/Zurich)" in `zone` (empty: Europe/Zurich), in UTC
// with " UTC" when the zone is unknown, and `zeit` unchanged when it does not read.
std::string kurzeZeit(std::string_view zeit, std::string_view zone);

}  // namespace tavik::mcp
