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
#include "mcp/werkzeuge/aussen.h"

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
  std::string PublicName;  // the claimed public name, also before the app is public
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

// One custom domain (`eintragAussen`): what the status shows of it, and the DNS records the
// domain tools name. The first three fields come first so the status keeps building it as before.
struct DomainAussen {
  std::string Domain;
  std::string State;  // dns_missing, dns_wrong, verification_pending, certificate_pending, active
  std::optional<bool> AppOnline;  // whether the app itself is public
  std::string CNAME;              // target of the CNAME record to set
  std::string TXTName;            // the TXT record that proves ownership
  std::string TXTWert;
  std::string ARecord;      // the A record's address, where the domain is the apex of its zone
  std::string Eintragsart;  // "a" when an A record is needed instead of a CNAME
  std::string Grund;        // why the domain is in its state
};
using EintragAussen = DomainAussen;

// Reads one app answer; a value of the wrong JSON type is the decoder's error.
basis::Result<AppAussen> appAussenLesen(const basis::Json& wert, std::string_view ort = "");

// One custom domain of a domain answer; a value of the wrong JSON type is the decoder's error.
basis::Result<DomainAussen> domainAussenLesen(const basis::Json& wert, const std::string& ort);

// One volume of an app or volume answer. Read `nachsichtig`, a mistyped field stays empty and the
// others are kept.
basis::Result<VolumeZeile> volumeZeileLesen(const basis::Json& wert, const std::string& ort,
                                            Lesart art = Lesart::streng);

}  // namespace tavik::mcp
