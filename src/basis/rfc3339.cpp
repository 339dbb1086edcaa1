/*
 * Reads an RFC 3339 timestamp by fixed byte positions: range-checked digit fields, separators
 * checked by position, an optional fraction, then "Z" or "±hh:mm". The fields become seconds since
 * the Unix epoch minus the offset, plus the fraction's nanoseconds. Every refusal gives the one
 * message quoting the whole text.
 */
#include "basis/rfc3339.h"

#include <cstdint>
#include <limits>
#include <optional>

#include "basis/quote.h"

namespace tavik::basis {
namespace {

// Digits only, so a sign as in "+026" is refused; callers pass at most four digits, so `wert`
// cannot overflow.
std::optional<int> zahl(std::string_view s, int min, int max) {
  int wert = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    wert = wert * 10 + (c - '0');
  }
  if (wert < min || wert > max) return std::nullopt;
  return wert;
}

bool schaltjahr(int jahr) { return (jahr % 4 == 0 && jahr % 100 != 0) || jahr % 400 == 0; }

int tageIm(int monat, int jahr) {
  static constexpr int kTage[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must already be in 1..12, since it indexes kTage; "2023-02" gives 28, so
  // "2023-02-29" is refused.
  return monat == 2 && schaltjahr(jahr) ? 29 : kTage[monat - 1];
}

}  // namespace

Result<std::chrono::system_clock::time_point> rfc3339Lesen(std::string_view text) {
  using namespace std::chrono;
  auto falsch = [&] { return fehlschlag("keine RFC-3339-Zeit: " + quote(text)); };
  std::string_view s = text;
  if (s.size() < 19) return falsch();
  auto jahr = zahl(s.substr(0, 4), 0, 9999);
  auto monat = zahl(s.substr(5, 2), 1, 12);
  // The month is checked before the day because the day's upper bound is looked up by it.
  if (!jahr || !monat) return falsch();
  auto tag = zahl(s.substr(8, 2), 1, tageIm(*monat, *jahr));
  auto stunde = zahl(s.substr(11, 2), 0, 23);
  auto minute = zahl(s.substr(14, 2), 0, 59);
  auto sekunde = zahl(s.substr(17, 2), 0, 59);
  if (!tag || !stunde || !minute || !sekunde || s[4] != '-' || s[7] != '-' || s[10] != 'T' ||
      s[13] != ':' || s[16] != ':') {
    return falsch();
  }
  s.remove_prefix(19);

  int64_t nanos = 0;
  if (s.size() >= 2 && s[0] == '.' && s[1] >= '0' && s[1] <= '9') {
    size_t n = 1;
    // The first fraction digit is worth 10^8 ns (".5" gives 500000000); after the ninth digit
    // `stelle` is 0, so later digits add nothing.
    int64_t stelle = 100'000'000;
    for (; n < s.size() && s[n] >= '0' && s[n] <= '9'; ++n) {
      nanos += (s[n] - '0') * stelle;
      stelle /= 10;
    }
    s.remove_prefix(n);
  }

  int64_t versatz = 0;
  // What is left must be exactly "Z" or six bytes of offset, so a trailing blank or a lower-case
  // "z" is refused.
  if (s != "Z") {
    if (s.size() != 6 || (s[0] != '+' && s[0] != '-') || s[3] != ':') return falsch();
    auto vs = zahl(s.substr(1, 2), 0, 23);
    auto vm = zahl(s.substr(4, 2), 0, 59);
    if (!vs || !vm) return falsch();
    // "-05:30" gives -(5*60+30)*60 = -19800; subtracting it below turns 04:30 local into 10:00
    // UTC.
    versatz = (*vs * 60 + *vm) * 60;
    if (s[0] == '-') versatz = -versatz;
  }

  const sys_days datum = year_month_day{year{*jahr}, month{static_cast<unsigned>(*monat)},
                                        day{static_cast<unsigned>(*tag)}};
  const int64_t sekunden =
      datum.time_since_epoch().count() * 86400 + *stunde * 3600 + *minute * 60 + *sekunde - versatz;
  // The clock counts nanoseconds in 64 bits; refuse what it cannot hold instead of wrapping.
  constexpr int64_t kGrenze = std::numeric_limits<int64_t>::max() / 1'000'000'000 - 1;
  // The one second below the limit leaves room to add up to 999999999 ns; "9999-12-31" passes
  // every field check and fails here.
  if (sekunden > kGrenze || sekunden < -kGrenze) return falsch();
  return system_clock::time_point(
      duration_cast<system_clock::duration>(seconds(sekunden) + nanoseconds(nanos)));
}

}  // namespace tavik::basis
