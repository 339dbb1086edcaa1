#include "basis/dauer.h"

#include <cstdint>
#include <optional>

#include "basis/quote.h"

namespace tavik::basis {
namespace {

constexpr uint64_t kGrenze = uint64_t{1} << 63;

// Nanoseconds per unit; the unit is the run of bytes up to the next digit or point.
std::optional<uint64_t> einheit(std::string_view e) {
  if (e == "ns") return 1;
  if (e == "us" || e == "\u00b5s" || e == "\u03bcs") return 1'000;
  if (e == "ms") return 1'000'000;
  if (e == "s") return 1'000'000'000;
  if (e == "m") return 60'000'000'000;
  if (e == "h") return 3'600'000'000'000;
  return std::nullopt;
}

bool ziffer(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Result<std::chrono::nanoseconds> dauerLesen(std::string_view text) {
  auto ungueltig = [&] { return fehlschlag("time: invalid duration " + quote(text)); };
  std::string_view s = text;
  bool negativ = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negativ = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return ungueltig();

  uint64_t summe = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || ziffer(s[0]))) return ungueltig();
    // The whole part; an overflow here can never become valid again.
    uint64_t ganz = 0;
    size_t i = 0;
    for (; i < s.size() && ziffer(s[i]); ++i) {
      if (ganz > kGrenze / 10) return ungueltig();
      ganz = ganz * 10 + static_cast<uint64_t>(s[i] - '0');
      if (ganz > kGrenze) return ungueltig();
    }
    const bool vorPunkt = i > 0;
    s.remove_prefix(i);
    // The fraction keeps the digits that fit and ignores the rest, as they are below a
    // nanosecond for every unit.
    uint64_t bruch = 0;
    double skala = 1;
    bool nachPunkt = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      bool voll = false;
      i = 0;
      for (; i < s.size() && ziffer(s[i]); ++i) {
        if (voll) continue;
        if (bruch > (kGrenze - 1) / 10) {
          voll = true;
          continue;
        }
        uint64_t weiter = bruch * 10 + static_cast<uint64_t>(s[i] - '0');
        if (weiter > kGrenze) {
          voll = true;
          continue;
        }
        bruch = weiter;
        skala *= 10;
      }
      nachPunkt = i > 0;
      s.remove_prefix(i);
    }
    if (!vorPunkt && !nachPunkt) return ungueltig();

    i = 0;
    while (i < s.size() && s[i] != '.' && !ziffer(s[i])) ++i;
    if (i == 0) return fehlschlag("time: missing unit in duration " + quote(text));
    std::string_view wort = s.substr(0, i);
    s.remove_prefix(i);
    auto je = einheit(wort);
    if (!je) {
      return fehlschlag("time: unknown unit " + quote(wort) + " in duration " + quote(text));
    }
    if (ganz > kGrenze / *je) return ungueltig();
    uint64_t wert = ganz * *je;
    if (bruch > 0) {
      // In double, as the reference does: exact to the nanosecond for fractions of an hour.
      wert +=
          static_cast<uint64_t>(static_cast<double>(bruch) * (static_cast<double>(*je) / skala));
      if (wert > kGrenze) return ungueltig();
    }
    summe += wert;
    if (summe > kGrenze) return ungueltig();
  }
  if (negativ) {
    // -2^63 is the one value whose magnitude has no positive counterpart.
    if (summe == kGrenze) return std::chrono::nanoseconds(INT64_MIN);
    return std::chrono::nanoseconds(-static_cast<int64_t>(summe));
  }
  if (summe > kGrenze - 1) return ungueltig();
  return std::chrono::nanoseconds(static_cast<int64_t>(summe));
}

}  // namespace tavik::basis
