#include "basis/zeitzonen.h"

#include <absl/time/internal/cctz/include/cctz/civil_time.h>
#include <absl/time/internal/cctz/include/cctz/zone_info_source.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include "basis/eingebettet.h"
#include "basis/quote.h"

namespace tavik::basis {

// Generated at build time from the tzdata package (see CMakeLists.txt).
const Eingebettet& zonendaten();
const Eingebettet& zonenverweise();

namespace {

// Zone name -> TZif bytes, links resolved. Built once; read-only afterwards.
const std::map<std::string_view, std::string_view>& zonentabelle() {
  static const auto tabelle = [] {
    std::map<std::string_view, std::string_view> t;
    constexpr std::string_view praefix = TAVIK_ZONEN_PRAEFIX;
    for (const auto& [pfad, bytes] : zonendaten()) {
      if (pfad.starts_with(praefix)) t.emplace(pfad.substr(praefix.size()), bytes);
    }
    for (const auto& [name, ziel] : zonenverweise()) {
      auto it = t.find(ziel);
      if (it != t.end()) t.emplace(name, it->second);
    }
    return t;
  }();
  return tabelle;
}

// Hands cctz the bytes of one compiled-in zone file.
class Speicherquelle : public cctz::ZoneInfoSource {
 public:
  explicit Speicherquelle(std::string_view daten) : daten_(daten) {}

  std::size_t Read(void* ziel, std::size_t n) override {
    n = std::min(n, daten_.size() - pos_);
    std::memcpy(ziel, daten_.data() + pos_, n);
    pos_ += n;
    return n;
  }

  int Skip(std::size_t n) override {
    if (n > daten_.size() - pos_) return -1;
    pos_ += n;
    return 0;
  }

 private:
  std::string_view daten_;
  std::size_t pos_ = 0;
};

}  // namespace

Zeitzone::Zeitzone() : name_("UTC"), zone_(cctz::utc_time_zone()) {}

Result<Zeitzone> Zeitzone::laden(std::string_view name) {
  // The table is checked first: cctz itself would also accept names such as "Fixed/UTC+01:00:00"
  // that are no zones of the database.
  if (!zeitzoneBekannt(name)) return fehlschlag(fmt::format("unbekannte Zeitzone {}", quote(name)));
  cctz::time_zone zone;
  if (!cctz::load_time_zone(std::string(name), &zone))
    return fehlschlag(fmt::format("unbekannte Zeitzone {}", quote(name)));
  return Zeitzone(std::string(name), zone);
}

Ortszeit Zeitzone::ortszeit(std::chrono::system_clock::time_point zeitpunkt) const {
  auto sekunden = std::chrono::floor<std::chrono::seconds>(zeitpunkt);
  auto l = zone_.lookup(sekunden);
  Ortszeit o;
  o.jahr = l.cs.year();
  o.monat = l.cs.month();
  o.tag = l.cs.day();
  o.stunde = l.cs.hour();
  o.minute = l.cs.minute();
  o.sekunde = l.cs.second();
  o.versatz = l.offset;
  o.sommerzeit = l.is_dst;
  o.kuerzel = l.abbr;
  return o;
}

std::string Zeitzone::formatieren(std::string_view format,
                                  std::chrono::system_clock::time_point zeitpunkt) const {
  return cctz::format(std::string(format), zeitpunkt, zone_);
}

bool zeitzoneBekannt(std::string_view name) { return zonentabelle().contains(name); }

std::vector<std::string_view> zeitzonenNamen() {
  std::vector<std::string_view> namen;
  namen.reserve(zonentabelle().size());
  for (const auto& [name, bytes] : zonentabelle()) namen.push_back(name);
  return namen;
}

}  // namespace tavik::basis

namespace absl {
ABSL_NAMESPACE_BEGIN
namespace time_internal::cctz_extension {
namespace {

namespace cctz = absl::time_internal::cctz;

// Zones come only from the compiled-in database; the machine's zoneinfo is never consulted, so a
// name is known or unknown the same way everywhere.
std::unique_ptr<cctz::ZoneInfoSource> eingebetteteZone(
    const std::string& name,
    const std::function<std::unique_ptr<cctz::ZoneInfoSource>(const std::string&)>&) {
  const auto& tabelle = tavik::basis::zonentabelle();
  auto it = tabelle.find(name);
  if (it == tabelle.end()) return nullptr;
  return std::make_unique<tavik::basis::Speicherquelle>(it->second);
}

}  // namespace

ZoneInfoSourceFactory zone_info_source_factory = eingebetteteZone;

}  // namespace time_internal::cctz_extension
ABSL_NAMESPACE_END
}  // namespace absl
