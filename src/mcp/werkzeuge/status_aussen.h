// The records of the control plane's answers about one app — the app itself with its processes,
// volumes, limits, budget, notes and schedules, and its custom domains — shared by the status,
// network and storage tools, so each answer has one record and one reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "basis/error.h"
#include "basis/json.h"

namespace tavik::mcp {

// --- The control plane's view of an app (GET /v1/apps/<app>).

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

// One custom domain of a domain answer; a value of the wrong JSON type is the decoder's error.
basis::Result<DomainAussen> domainAussenLesen(const basis::Json& wert, const std::string& ort);

}  // namespace tavik::mcp
