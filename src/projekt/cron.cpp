/*
 * Turns a five-field cron expression into one bit mask per field. cronLesen strips an optional TZ=
 * or CRON_TZ= zone prefix, refuses named schedules and splits the rest into words. It passes each
 * word, with the Feld row at the same position in felder(), to feldLesen, which splits on commas
 * and ORs the masks that bereich builds for each element. Every refusal returns at once.
 */
#include "projekt/cron.h"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <vector>

#include "basis/leerraum.h"
#include "basis/quote.h"
#include "basis/text.h"
#include "basis/zeitzonen.h"
#include "projekt/internal/zahl.h"

namespace tavik::projekt {

namespace {

using basis::fehlschlag;
using basis::quote;

// One row per cron field: min and max are inclusive bounds, and name begins every error message
// about the field.
struct Feld {
  std::string_view name;
  int min;
  int max;
  // Names for the values from `min` on, in lower case; empty when the field has none.
  std::vector<std::string_view> namen;
};

const std::array<Feld, 5>& felder() {
  static const std::array<Feld, 5> f{{
      {"Minute", 0, 59, {}},
      {"Stunde", 0, 23, {}},
      {"Tag", 1, 31, {}},
      {"Monat",
       1,
       12,
       {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"}},
      {"Wochentag", 0, 6, {"sun", "mon", "tue", "wed", "thu", "fri", "sat"}},
  }};
  return f;
}

using basis::gleichOhneFall;
using basis::teilen;

// Steps are read here, so they take digits with an optional sign but no names, and a negative step
// such as -5 is refused.
basis::Result<int64_t> zahl(std::string_view text) {
  auto n = intern::ganzzahl(text);
  if (!n) return fehlschlag(fmt::format("{} ist keine Zahl", quote(text)));
  if (*n < 0) return fehlschlag(fmt::format("negative Zahl {} ist nicht erlaubt", *n));
  return *n;
}

// Names are tried first, ignoring letter case, and map to min plus their index: "jan" gives 1 and
// "sun" gives 0.
basis::Result<int64_t> zahlOderName(std::string_view text, const Feld& feld) {
  for (size_t i = 0; i < feld.namen.size(); ++i)
    if (gleichOhneFall(text, feld.namen[i])) return feld.min + static_cast<int64_t>(i);
  auto n = intern::ganzzahl(text);
  if (!n) {
    if (feld.namen.empty()) return fehlschlag(fmt::format("{} ist keine Zahl", quote(text)));
    return fehlschlag(fmt::format("{} ist keine Zahl und kein Name", quote(text)));
  }
  if (*n < 0) return fehlschlag(fmt::format("negative Zahl {} ist nicht erlaubt", *n));
  return *n;
}

// One element of a list: `*`, `?`, a value, a range, each optionally with a step.
basis::Result<uint64_t> bereich(std::string_view text, const Feld& feld) {
  auto bereichUndSchritt = teilen(text, '/');
  if (bereichUndSchritt.size() > 2) return fehlschlag(basis::Error("zu viele Schraegstriche"));
  auto grenzen = teilen(bereichUndSchritt[0], '-');

  int64_t anfang = 0;
  int64_t ende = 0;
  // The scheduler reads `*` and `?` as the whole field and ignores what follows a hyphen there.
  if (grenzen[0] == "*" || grenzen[0] == "?") {
    anfang = feld.min;
    ende = feld.max;
  } else {
    if (grenzen.size() > 2) return fehlschlag(basis::Error("zu viele Bindestriche"));
    auto a = zahlOderName(grenzen[0], feld);
    if (!a) return fehlschlag(a.error());
    anfang = ende = *a;
    if (grenzen.size() == 2) {
      auto e = zahlOderName(grenzen[1], feld);
      if (!e) return fehlschlag(e.error());
      ende = *e;
    }
  }
  int64_t schritt = 1;
  if (bereichUndSchritt.size() == 2) {
    auto s = zahl(bereichUndSchritt[1]);
    if (!s) return fehlschlag(s.error());
    schritt = *s;
    // A single value with a step runs from that value to the end of the field.
    if (grenzen.size() == 1) ende = feld.max;
  }
  // These checks run after a step is applied. So "50/5" in the minute field spans 50 to 59 and
  // passes, while "60" fails against max 59.
  if (anfang < feld.min)
    return fehlschlag(fmt::format("{} liegt unter dem kleinsten Wert {}", anfang, feld.min));
  if (ende > feld.max)
    return fehlschlag(fmt::format("{} liegt ueber dem groessten Wert {}", ende, feld.max));
  if (anfang > ende)
    return fehlschlag(fmt::format("der Bereich beginnt bei {} nach seinem Ende {}", anfang, ende));
  if (schritt == 0) return fehlschlag(basis::Error("die Schrittweite muss groesser als 0 sein"));

  uint64_t bits = 0;
  for (int64_t i = anfang;; i += schritt) {
    bits |= uint64_t{1} << i;
    if (schritt > ende - i) break;
  }
  return bits;
}

basis::Result<uint64_t> feldLesen(std::string_view text, const Feld& feld) {
  uint64_t bits = 0;
  for (auto teil : teilen(text, ',')) {
    auto b = bereich(teil, feld);
    if (!b)
      return fehlschlag(fmt::format("{} {}: {}", feld.name, quote(text), b.error().nachricht()));
    bits |= *b;
  }
  return bits;
}

}  // namespace

basis::Result<CronPlan> cronLesen(std::string_view ausdruck) {
  if (ausdruck.empty()) return fehlschlag(basis::Error("der Ausdruck ist leer"));
  CronPlan plan;
  if (ausdruck.starts_with("TZ=") || ausdruck.starts_with("CRON_TZ=")) {
    size_t gleich = ausdruck.find('=');
    size_t leer = ausdruck.find(' ');
    if (leer == std::string_view::npos) {
      return fehlschlag(
          fmt::format("nach {} fehlen ein Leerzeichen und die 5 Felder", quote(ausdruck)));
    }
    // The zone is the text between the first '=' and the first space. With nothing between, as in
    // "CRON_TZ= 0 3 * * *", it is empty and refused as unknown.
    std::string_view zone = ausdruck.substr(gleich + 1, leer - gleich - 1);
    if (!basis::zeitzoneBekannt(zone))
      return fehlschlag(fmt::format("die Zeitzone {} ist unbekannt", quote(zone)));
    plan.zeitzone = zone;
    // Trimming lets several spaces follow the zone, as in "TZ=UTC   0 3 * * *".
    ausdruck = basis::ohneLeerraumRand(ausdruck.substr(leer));
  }
  // This is checked after the zone is removed, so "TZ=UTC @hourly" gets the same hint as
  // "@hourly".
  if (ausdruck.starts_with("@")) {
    return fehlschlag(fmt::format(
        "benannte Zeitplaene wie {} gibt es nicht -- schreib die 5 Felder aus, etwa 0 3 * * *",
        quote(ausdruck)));
  }
  auto teile = basis::woerter(ausdruck);
  if (teile.size() != 5) {
    return fehlschlag(fmt::format(
        "erwartet werden 5 Felder (Minute Stunde Tag Monat Wochentag), gefunden {}", teile.size()));
  }
  std::array<uint64_t, 5> bits{};
  for (size_t i = 0; i < 5; ++i) {
    auto b = feldLesen(teile[i], felder()[i]);
    if (!b) return fehlschlag(b.error());
    bits[i] = *b;
  }
  plan.minuten = bits[0];
  // The narrowing casts lose nothing: bereich sets no bit above max, and bits 23, 31, 12 and 6 fit
  // the target widths.
  plan.stunden = static_cast<uint32_t>(bits[1]);
  plan.tage = static_cast<uint32_t>(bits[2]);
  plan.monate = static_cast<uint16_t>(bits[3]);
  plan.wochentage = static_cast<uint8_t>(bits[4]);
  return plan;
}

}  // namespace tavik::projekt
