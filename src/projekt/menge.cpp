#include "projekt/menge.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

#include "basis/quote.h"
#include "projekt/internal/zahl.h"

namespace tavik::projekt {

namespace {

__extension__ typedef unsigned __int128 Natur128;

constexpr Ganz128 kMilliarde = 1'000'000'000;
// Magnitudes are capped at 2^63-1 whole units, as the notation's own reader does.
constexpr Ganz128 kHoechstwert = static_cast<Ganz128>(INT64_MAX) * kMilliarde;

bool ziffer(char c) { return c >= '0' && c <= '9'; }

// The parts of a quantity text, split as the notation's reader splits them: `wert` is everything
// before the suffix (sign and number), `zaehler` the integer digits without leading zeros ("0"
// when none are left), `nenner` the digits after the point.
struct Teile {
  bool positiv = true;
  std::string_view wert;
  std::string_view zaehler = "0";
  std::string_view nenner;
  std::string_view suffix;
};

basis::Error formFehler() {
  return basis::Error("die Form passt nicht: erwartet wird eine Zahl mit Einheit wie 512Mi");
}

basis::Result<Teile> zerlegen(std::string_view s) {
  Teile t;
  size_t pos = 0;
  const size_t ende = s.size();
  if (s[0] == '-') {
    t.positiv = false;
    ++pos;
  } else if (s[0] == '+') {
    ++pos;
  }
  while (pos < ende && s[pos] == '0') ++pos;
  if (pos >= ende) {
    t.wert = "0";
    return t;
  }
  size_t i = pos;
  while (i < ende && ziffer(s[i])) ++i;
  if (i > pos) t.zaehler = s.substr(pos, i - pos);
  pos = i;
  if (pos < ende && s[pos] == '.') {
    ++pos;
    i = pos;
    while (i < ende && ziffer(s[i])) ++i;
    t.nenner = s.substr(pos, i - pos);
    pos = i;
  }
  t.wert = s.substr(0, pos);
  if (pos >= ende) return t;

  const size_t suffixAnfang = pos;
  while (pos < ende && std::string_view("eEinumkKMGTP").find(s[pos]) != std::string_view::npos)
    ++pos;
  if (pos < ende && (s[pos] == '-' || s[pos] == '+')) ++pos;
  while (pos < ende && ziffer(s[pos])) ++pos;
  if (pos < ende) return basis::fehlschlag(formFehler());
  t.suffix = s.substr(suffixAnfang);
  return t;
}

struct Einheit {
  int basis;  // 10 or 2
  int64_t exponent;
  Mengenformat format;
};

constexpr std::array<std::pair<std::string_view, int>, 10> kDezimal{{{"n", -9},
                                                                     {"u", -6},
                                                                     {"m", -3},
                                                                     {"", 0},
                                                                     {"k", 3},
                                                                     {"M", 6},
                                                                     {"G", 9},
                                                                     {"T", 12},
                                                                     {"P", 15},
                                                                     {"E", 18}}};
constexpr std::array<std::string_view, 7> kBinaer{"", "Ki", "Mi", "Gi", "Ti", "Pi", "Ei"};

std::optional<Einheit> einheit(std::string_view suffix) {
  for (auto [s, e] : kDezimal)
    if (s == suffix) return Einheit{10, e, Mengenformat::DezimalSI};
  for (size_t k = 1; k < kBinaer.size(); ++k)
    if (kBinaer[k] == suffix)
      return Einheit{2, static_cast<int64_t>(k) * 10, Mengenformat::BinaerSI};
  if (suffix.size() > 1 && (suffix[0] == 'e' || suffix[0] == 'E')) {
    auto n = intern::ganzzahl(suffix.substr(1));
    if (!n) return std::nullopt;
    // The notation's reader keeps only the low 32 bits of the exponent; so does this one.
    return Einheit{10, static_cast<int32_t>(*n), Mengenformat::DezimalExponent};
  }
  return std::nullopt;
}

// Whether the notation's reader would take its exact-number path for these parts. Only then does
// it accept a number without any digit ("Mi" is zero, "Pi" is refused); with digits, both paths
// give the same value.
bool schnellerWeg(const Teile& t, const Einheit& e) {
  const int64_t stellen = static_cast<int64_t>(t.zaehler.size() + t.nenner.size());
  int64_t praezision = 0;
  int64_t skala = 0;
  if (e.basis == 10) {
    skala = e.exponent;
    praezision = 18 - stellen;
  } else if (t.nenner.empty()) {
    praezision = 15 - static_cast<int64_t>(t.zaehler.size()) - e.exponent * 3 / 10 - 1;
  } else {
    praezision = -1;
  }
  return praezision >= 0 && skala - static_cast<int64_t>(t.nenner.size()) >= -9;
}

// |digits| with the decimal point after `punkt` digits, times `faktor`, times 10^`verschiebung`,
// in billionths: rounded away from zero and capped at kHoechstwert. Linear in the digit count,
// so a hundred-digit number or an exponent of 999 costs nothing special.
Ganz128 betrag(std::string_view ziffern, int64_t punkt, int64_t verschiebung, uint64_t faktor) {
  size_t null = 0;
  while (null < ziffern.size() && ziffern[null] == '0') ++null;
  ziffern.remove_prefix(null);
  punkt -= static_cast<int64_t>(null);
  while (!ziffern.empty() && ziffern.back() == '0') ziffern.remove_suffix(1);
  if (ziffern.empty()) return 0;

  // Digits of the integer part of digits * 10^verschiebung (before the factor).
  const int64_t ganzStellen = punkt + verschiebung;
  if (ganzStellen > 28) return kHoechstwert;  // at least 10^28 billionths
  if (ganzStellen < -19) return 1;            // below one billionth even after the factor

  Ganz128 ganz = 0;
  for (int64_t k = 0; k < ganzStellen; ++k) {
    int d = static_cast<size_t>(k) < ziffern.size() ? ziffern[static_cast<size_t>(k)] - '0' : 0;
    ganz = ganz * 10 + d;
  }
  if (ganz > kHoechstwert / static_cast<Ganz128>(faktor)) return kHoechstwert;
  Ganz128 ergebnis = ganz * static_cast<Ganz128>(faktor);

  // The fraction times the factor, by long multiplication from the last digit: what carries
  // over the point is its integer part, any digit left behind makes it round up.
  std::string_view bruch =
      ganzStellen >= 0 ? ziffern.substr(std::min(ziffern.size(), static_cast<size_t>(ganzStellen)))
                       : ziffern;
  const size_t fuehrendeNullen = ganzStellen < 0 ? static_cast<size_t>(-ganzStellen) : 0;
  Natur128 uebertrag = 0;
  bool rest = false;
  auto stelle = [&](unsigned d) {
    Natur128 x = d * static_cast<Natur128>(faktor) + uebertrag;
    rest = rest || x % 10 != 0;
    uebertrag = x / 10;
  };
  for (size_t k = bruch.size(); k-- > 0;) stelle(static_cast<unsigned>(bruch[k] - '0'));
  for (size_t k = 0; k < fuehrendeNullen; ++k) stelle(0);
  ergebnis += static_cast<Ganz128>(uebertrag) + (rest ? 1 : 0);
  return std::min(ergebnis, kHoechstwert);
}

std::string dezimal(Ganz128 n) {
  if (n == 0) return "0";
  bool negativ = n < 0;
  Natur128 u = negativ ? 0 - static_cast<Natur128>(n) : n;
  std::string s;
  while (u > 0) {
    s.push_back(static_cast<char>('0' + static_cast<int>(u % 10)));
    u /= 10;
  }
  if (negativ) s.push_back('-');
  std::reverse(s.begin(), s.end());
  return s;
}

Ganz128 betragVon(Ganz128 n) { return n < 0 ? -n : n; }

}  // namespace

basis::Result<Menge> Menge::lesen(std::string_view text) {
  if (text.empty()) return basis::fehlschlag(formFehler());
  if (text == "0") return Menge();
  auto teile = zerlegen(text);
  if (!teile) return basis::fehlschlag(teile.error());
  auto e = einheit(teile->suffix);
  if (!e)
    return basis::fehlschlag(fmt::format("unbekannte Einheit {}", basis::quote(teile->suffix)));
  bool hatZiffer = std::any_of(teile->wert.begin(), teile->wert.end(), ziffer);
  if (!hatZiffer && !schnellerWeg(*teile, *e))
    return basis::fehlschlag(basis::Error("die Zahl ist nicht lesbar"));

  std::string ziffern;
  ziffern.reserve(teile->zaehler.size() + teile->nenner.size());
  ziffern.append(teile->zaehler).append(teile->nenner);
  const auto punkt = static_cast<int64_t>(teile->zaehler.size());
  Ganz128 wert = e->basis == 10 ? betrag(ziffern, punkt, e->exponent + 9, 1)
                                : betrag(ziffern, punkt, 9, uint64_t{1} << e->exponent);
  Mengenformat format = e->format;
  // Below one, a binary quantity has no binary form.
  if (format == Mengenformat::BinaerSI && wert > 0 && wert < kMilliarde)
    format = Mengenformat::DezimalSI;
  return Menge(teile->positiv ? wert : -wert, format);
}

Menge Menge::ausBytes(Ganz128 bytes) {
  constexpr Ganz128 grenze = (~static_cast<Natur128>(0) >> 1) / kMilliarde;
  bytes = std::clamp(bytes, -grenze, grenze);
  return Menge(bytes * kMilliarde, Mengenformat::BinaerSI);
}

Ganz128 Menge::bytes() const {
  Ganz128 ganz = milliardstel_ / kMilliarde;
  if (milliardstel_ % kMilliarde != 0) ganz += milliardstel_ > 0 ? 1 : -1;
  return ganz;
}

Menge Menge::operator+(const Menge& andere) const {
  Ganz128 summe = 0;
  if (__builtin_add_overflow(milliardstel_, andere.milliardstel_, &summe)) {
    constexpr Ganz128 max = static_cast<Ganz128>(~static_cast<Natur128>(0) >> 1);
    summe = milliardstel_ > 0 ? max : -max;
  }
  return Menge(summe, istNull() ? andere.format_ : format_);
}

std::string Menge::text() const {
  if (milliardstel_ == 0) return "0";
  Mengenformat format = format_;
  if (format == Mengenformat::BinaerSI &&
      (betragVon(milliardstel_) < 1024 * kMilliarde || milliardstel_ % kMilliarde != 0))
    format = Mengenformat::DezimalSI;

  if (format == Mengenformat::BinaerSI) {
    Ganz128 n = milliardstel_ / kMilliarde;
    size_t k = 0;
    while (k + 1 < kBinaer.size() && betragVon(n) >= 1024 && n % 1024 == 0) {
      n /= 1024;
      ++k;
    }
    return dezimal(n) + std::string(kBinaer[k]);
  }

  Ganz128 m = milliardstel_;
  int64_t exponent = -9;
  while (betragVon(m) >= 10 && m % 10 == 0) {
    m /= 10;
    ++exponent;
  }
  // The exponent goes down to a multiple of three, and for the decimal suffixes no further up
  // than E.
  while (exponent % 3 != 0 || (format == Mengenformat::DezimalSI && exponent > 18)) {
    m *= 10;
    --exponent;
  }
  if (format == Mengenformat::DezimalExponent)
    return exponent == 0 ? dezimal(m) : fmt::format("{}e{}", dezimal(m), exponent);
  for (auto [s, e] : kDezimal)
    if (e == exponent) return dezimal(m) + std::string(s);
  return dezimal(m);
}

}  // namespace tavik::projekt
