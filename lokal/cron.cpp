// Cron schedules as the platform reads them: five fields with names, ranges, steps and lists, an
// optional zone prefix, and the next run after a moment, enough for the app record to name it.

#include <cctz/civil_time.h>
#include <cctz/time_zone.h>

#include <cctype>
#include <sstream>

#include "lokal/leser.h"

namespace tavik::lokal {

namespace {

struct Cronfeld {
  std::vector<bool> an;
  bool stern = false;
};

// Names are matched case-insensitively against the upper-case list and give their index plus
// `basis`, so "mar" gives 3 for months and "sun" gives 0 for weekdays. Anything else must be one
// or two decimal digits, so "", "100" and "-1" all give nullopt.
std::optional<int> cronZahl(std::string_view t, const std::vector<std::string_view>& namen,
                            int basis) {
  for (size_t i = 0; i < namen.size(); ++i) {
    if (t.size() != namen[i].size()) continue;
    bool gleich = true;
    for (size_t k = 0; k < t.size(); ++k)
      if (std::toupper(static_cast<unsigned char>(t[k])) != namen[i][k]) gleich = false;
    if (gleich) return static_cast<int>(i) + basis;
  }
  if (t.empty() || t.size() > 2) return std::nullopt;
  int n = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

std::optional<Cronfeld> cronFeld(std::string_view text, int min, int max,
                                 const std::vector<std::string_view>& namen = {}) {
  Cronfeld f;
  f.an.assign(max + 1, false);
  f.stern = text == "*" || text == "?";
  size_t pos = 0;
  // Using <= lets an empty final part, as in "1,", reach cronZahl, which rejects it. An empty
  // field is rejected the same way.
  while (pos <= text.size()) {
    size_t komma = text.find(',', pos);
    std::string_view teil = text.substr(pos, komma == std::string_view::npos ? komma : komma - pos);
    int schritt = 1;
    if (auto s = teil.find('/'); s != std::string_view::npos) {
      auto n = cronZahl(teil.substr(s + 1), {}, 0);
      if (!n || *n < 1) return std::nullopt;
      schritt = *n;
      teil = teil.substr(0, s);
    }
    int von = min, bis = max;
    if (teil != "*" && teil != "?") {
      auto strich = teil.find('-');
      // Only the twelve month names start at 1; weekday names map SUN to 0.
      int basis = namen.size() == 12 ? 1 : 0;
      auto a = cronZahl(teil.substr(0, strich), namen, basis);
      if (!a) return std::nullopt;
      von = bis = *a;
      if (strich != std::string_view::npos) {
        auto b = cronZahl(teil.substr(strich + 1), namen, basis);
        if (!b) return std::nullopt;
        bis = *b;
      }
    }
    // This bounds check comes before any write, so indexing `an` never goes past max.
    if (von < min || bis > max || von > bis) return std::nullopt;
    for (int i = von; i <= bis; i += schritt) f.an[i] = true;
    if (komma == std::string_view::npos) break;
    pos = komma + 1;
  }
  return f;
}

struct Cron {
  Cronfeld minute, stunde, tag, monat, wochentag;
  std::string zone;
};

// An optional "CRON_TZ=" or "TZ=" prefix supplies the zone up to the first space. The zone name is
// not checked here.
std::optional<Cron> cronLesen(std::string_view ausdruck) {
  Cron c;
  for (std::string_view vor : {"CRON_TZ=", "TZ="}) {
    if (ausdruck.starts_with(vor)) {
      auto leer = ausdruck.find(' ');
      if (leer == std::string_view::npos) return std::nullopt;
      c.zone = std::string(ausdruck.substr(vor.size(), leer - vor.size()));
      ausdruck = ausdruck.substr(leer + 1);
    }
  }
  std::istringstream in{std::string(ausdruck)};
  std::vector<std::string> felder;
  for (std::string f; in >> f;) felder.push_back(f);
  // Splitting on whitespace tolerates repeated spaces, but exactly five fields are required.
  if (felder.size() != 5) return std::nullopt;
  static const std::vector<std::string_view> monate = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                       "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  static const std::vector<std::string_view> tage = {"SUN", "MON", "TUE", "WED",
                                                     "THU", "FRI", "SAT"};
  auto mi = cronFeld(felder[0], 0, 59), st = cronFeld(felder[1], 0, 23),
       ta = cronFeld(felder[2], 1, 31), mo = cronFeld(felder[3], 1, 12, monate),
       wt = cronFeld(felder[4], 0, 6, tage);
  if (!mi || !st || !ta || !mo || !wt) return std::nullopt;
  c.minute = *mi;
  c.stunde = *st;
  c.tag = *ta;
  c.monat = *mo;
  c.wochentag = *wt;
  return c;
}

// Sunday is 0, matching the order of the weekday names and the 0..6 range of the field.
int sonntagNull(cctz::weekday w) {
  switch (w) {
    case cctz::weekday::sunday:
      return 0;
    case cctz::weekday::monday:
      return 1;
    case cctz::weekday::tuesday:
      return 2;
    case cctz::weekday::wednesday:
      return 3;
    case cctz::weekday::thursday:
      return 4;
    case cctz::weekday::friday:
      return 5;
    case cctz::weekday::saturday:
      return 6;
  }
  return 0;
}

// The search walks civil days in the zone, starting from the day of `ab`, for at most 400 days.
// Within a matching day it tries hours and minutes in ascending order and returns the first
// candidate strictly after `ab`. A schedule with no match inside that window yields nullopt.
std::optional<Zeitpunkt> ersterLaufNach(const Cron& c, const std::string& zonenname, Zeitpunkt ab) {
  cctz::time_zone zone;
  // A zone given in the expression takes precedence over `zonenname`. A name that does not load
  // gives nullopt.
  if (!cctz::load_time_zone(c.zone.empty() ? zonenname : c.zone, &zone)) return std::nullopt;
  auto jetzt = cctz::convert(std::chrono::time_point_cast<std::chrono::seconds>(ab), zone);
  cctz::civil_day tag(jetzt);
  for (int n = 0; n < 400; ++n, ++tag) {
    if (!c.monat.an[tag.month()]) continue;
    bool t = c.tag.an[tag.day()], w = c.wochentag.an[sonntagNull(cctz::get_weekday(tag))];
    // If one day field is "*", only the other one decides. If both are restricted, either may
    // match, so "0 0 1 * MON" fires on the first of the month and on every Monday.
    bool passt = c.tag.stern ? w : c.wochentag.stern ? t : (t || w);
    if (!passt) continue;
    for (int h = 0; h < 24; ++h) {
      if (!c.stunde.an[h]) continue;
      for (int m = 0; m < 60; ++m) {
        if (!c.minute.an[m]) continue;
        cctz::civil_second kandidat(tag.year(), tag.month(), tag.day(), h, m, 0);
        // Candidates fall on second 0, so at 10:00:30 the candidate 10:00:00 is skipped.
        if (kandidat <= jetzt) continue;
        return std::chrono::system_clock::time_point(cctz::convert(kandidat, zone));
      }
    }
  }
  return std::nullopt;
}

}  // namespace

// The `zone` argument is used only when the expression has no zone prefix.
std::optional<Zeitpunkt> naechsterLauf(std::string_view ausdruck, const std::string& zone,
                                       Zeitpunkt ab) {
  auto c = cronLesen(ausdruck);
  if (!c) return std::nullopt;
  return ersterLaufNach(*c, zone, ab);
}

// An empty name counts as unknown, whatever loading it would do.
bool zoneBekannt(const std::string& name) {
  cctz::time_zone z;
  return !name.empty() && cctz::load_time_zone(name, &z);
}

bool cronGueltig(std::string_view ausdruck) {
  auto c = cronLesen(ausdruck);
  // Only a prefixed zone is checked here, so an expression without a prefix passes.
  return c && (c->zone.empty() || zoneBekannt(c->zone));
}

}  // namespace tavik::lokal
