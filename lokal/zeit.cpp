// Times in RFC 3339, read with an offset and fractions, written in UTC with whole seconds.

#include <fmt/format.h>

#include <ctime>

#include "lokal/leser.h"

namespace tavik::lokal {

std::string zeitText(Zeitpunkt t) {
  std::time_t s = std::chrono::system_clock::to_time_t(t);
  std::tm u{};
  gmtime_r(&s, &u);
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z", u.tm_year + 1900, u.tm_mon + 1,
                     u.tm_mday, u.tm_hour, u.tm_min, u.tm_sec);
}

std::optional<Zeitpunkt> zeitLesen(std::string_view t) {
  auto zahl = [&](size_t pos, size_t n) -> std::optional<int> {
    if (pos + n > t.size()) return std::nullopt;
    int v = 0;
    for (size_t i = pos; i < pos + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return std::nullopt;
      v = v * 10 + (t[i] - '0');
    }
    return v;
  };
  if (t.size() < 20 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != 't') ||
      t[13] != ':' || t[16] != ':')
    return std::nullopt;
  auto j = zahl(0, 4), mo = zahl(5, 2), ta = zahl(8, 2), h = zahl(11, 2), mi = zahl(14, 2),
       s = zahl(17, 2);
  // The clock counts nanoseconds in 64 bits, which ends in 2262; later times cannot be held.
  if (!j || !mo || !ta || !h || !mi || !s || *j < 1900 || *j > 2200 || *mo < 1 || *mo > 12 ||
      *ta < 1 || *ta > 31 || *h > 23 || *mi > 59 || *s > 60)
    return std::nullopt;
  size_t pos = 19;
  int64_t nanos = 0;
  if (pos < t.size() && t[pos] == '.') {
    size_t anfang = ++pos;
    int64_t faktor = 100000000;
    while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') {
      nanos += (t[pos] - '0') * faktor;
      faktor /= 10;
      ++pos;
    }
    if (pos == anfang) return std::nullopt;
  }
  int versatz = 0;
  if (pos < t.size() && (t[pos] == 'Z' || t[pos] == 'z') && pos + 1 == t.size()) {
    versatz = 0;
  } else if (pos + 6 == t.size() && (t[pos] == '+' || t[pos] == '-') && t[pos + 3] == ':') {
    auto oh = zahl(pos + 1, 2), om = zahl(pos + 4, 2);
    if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
    versatz = (t[pos] == '-' ? -1 : 1) * (*oh * 60 + *om);
  } else {
    return std::nullopt;
  }
  std::tm u{};
  u.tm_year = *j - 1900;
  u.tm_mon = *mo - 1;
  u.tm_mday = *ta;
  u.tm_hour = *h;
  u.tm_min = *mi;
  u.tm_sec = *s;
  std::time_t sek = timegm(&u);
  return std::chrono::system_clock::from_time_t(sek) - std::chrono::minutes(versatz) +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(
             std::chrono::nanoseconds(nanos));
}

}  // namespace tavik::lokal
