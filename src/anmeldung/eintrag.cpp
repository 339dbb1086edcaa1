/*
 * Converts a stored connection entry to and from its JSON text, and RFC 3339 times to and from
 * whole UTC seconds with nanoseconds and the offset they were written with. Writing goes through
 * `schreiben`, which walks the fixed key order from `felder`, each value already quoted by
 * `jsonZeichenkette`, with the expiry rendered first by `zeitText`, so an unwritable expiry is the
 * only way writing fails. Reading takes an already parsed JSON value in `eintragAus`, copies the
 * text members and parses the expiry with `zeitLesen`. The functions keep no state between calls.
 */
#include "anmeldung/eintrag.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

namespace tavik::anmeldung {

using namespace std::chrono;

namespace {

// Seconds per day, used by `zeitText` to split a second count into whole days and the second
// within the day.
constexpr int64_t kTagSekunden = 86400;

// The digits of `s[von, von+n)` as a number within [min, max], or -1.
int zahl(std::string_view s, size_t von, size_t n, int min, int max) {
  int wert = 0;
  // The caller must make sure `s` holds at least `von + n` characters; `zeitLesen` checks the
  // length before each call. With at most four digits the value cannot overflow.
  for (size_t i = von; i < von + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    wert = wert * 10 + (s[i] - '0');
  }
  // A number outside the range counts as a failure just like a non-digit, e.g. month "13" with max
  // 12 gives -1.
  return wert >= min && wert <= max ? wert : -1;
}

// The keys in their stored order with the entry's texts; `expiry` is filled in by the caller.
std::array<std::pair<std::string_view, std::string>, 9> felder(const Eintrag& e, std::string zeit) {
  // The array order is the written key order. The expiry arrives already quoted because `zeitText`
  // can fail, so the caller resolves that before the array is built.
  return {{{"access_token", jsonZeichenkette(e.Zugang)},
           {"refresh_token", jsonZeichenkette(e.Erneuerung)},
           {"expiry", std::move(zeit)},
           {"connection_id", jsonZeichenkette(e.VerbindungID)},
           {"account", jsonZeichenkette(e.Konto)},
           {"email", jsonZeichenkette(e.Email)},
           {"device", jsonZeichenkette(e.Geraet)},
           {"project", jsonZeichenkette(e.Projekt)},
           {"api", jsonZeichenkette(e.Host)}}};
}

basis::Result<std::string> schreiben(const Eintrag& e, int tiefe, bool eingerueckt) {
  auto zeit = zeitText(e.ZugangBis);
  if (!zeit) return basis::fehlschlag(zeit.error());
  // Inner members sit one level deeper than the closing brace: at `tiefe` 1 that is 4 blanks for
  // members and 2 before the brace, as the file writes its entries.
  std::string innen(eingerueckt ? 2 * (tiefe + 1) : 0, ' ');
  std::string aussen(eingerueckt ? 2 * tiefe : 0, ' ');
  std::string aus = "{";
  bool erstes = true;
  for (auto& [name, wert] : felder(e, jsonZeichenkette(*zeit))) {
    // Skipping happens before the comma is written, so leaving out `api` never leaves a stray
    // comma.
    if (name == "api" && e.Host.empty()) continue;
    // A comma goes before every member except the first.
    if (!erstes) aus += ',';
    erstes = false;
    if (eingerueckt) aus += "\n" + innen;
    aus += '"';
    aus += name;
    aus += eingerueckt ? "\": " : "\":";
    aus += wert;
  }
  // In the indented form the closing brace gets its own line at the outer indentation; the compact
  // form has no whitespace at all.
  if (eingerueckt) aus += "\n" + aussen;
  aus += '}';
  return aus;
}

}  // namespace

// A JSON string as basis::jsonText writes it. Tokens, paths and names are nearly always plain
// ASCII, which needs no escaping; the file is rewritten whole on every change, so this matters.
std::string jsonZeichenkette(const std::string& s) {
  // Printable ASCII other than quote, backslash, <, > and & is written as is. A byte of 0x80 or
  // above fails one of the two bounds whether `char` is signed or not, so any non-ASCII text takes
  // the library path.
  bool schlicht = std::all_of(s.begin(), s.end(), [](char c) {
    return c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  });
  if (!schlicht) return basis::jsonText(basis::Json(s));
  std::string aus;
  aus.reserve(s.size() + 2);
  aus += '"';
  aus += s;
  aus += '"';
  return aus;
}

// Flooring rounds toward earlier times, so `nanos` stays in 0 to 999,999,999 even before 1970: a
// point half a second before the epoch gives -1 seconds and 500,000,000 nanos. The offset stays 0,
// i.e. UTC.
Zeitpunkt Zeitpunkt::aus(system_clock::time_point t) {
  auto s = floor<seconds>(t);
  Zeitpunkt z;
  z.sekunden = sys_seconds(s.time_since_epoch());
  z.nanos = static_cast<int32_t>(duration_cast<nanoseconds>(t - s).count());
  return z;
}

// Seconds decide first and nanos only break a tie; `sekunden` is already UTC, so the stored offset
// has no effect.
bool Zeitpunkt::vor(system_clock::time_point t) const {
  Zeitpunkt anderer = aus(t);
  if (sekunden != anderer.sekunden) return sekunden < anderer.sekunden;
  return nanos < anderer.nanos;
}

bool Zeitpunkt::nach(system_clock::time_point t) const {
  Zeitpunkt anderer = aus(t);
  if (sekunden != anderer.sekunden) return sekunden > anderer.sekunden;
  return nanos > anderer.nanos;
}

basis::Result<Zeitpunkt> zeitLesen(std::string_view s) {
  const auto kaputt = [] { return basis::fehlschlag("keine RFC-3339-Zeit"); };
  // Twenty characters is the shortest valid form, 19 for date and time plus "Z". Separators sit at
  // fixed positions and the `T` must be upper case, so a blank between date and time fails here.
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') {
    return kaputt();
  }
  int jahr = zahl(s, 0, 4, 0, 9999), monat = zahl(s, 5, 2, 1, 12);
  if (jahr < 0 || monat < 0) return kaputt();
  auto ym = year{jahr} / month{static_cast<unsigned>(monat)};
  // The day's upper bound comes from the calendar: February 2024 gives 29 and February 2025 gives
  // 28, so 2025-02-29 is refused.
  int letzter = static_cast<int>(static_cast<unsigned>((ym / last).day()));
  // Hour tops out at 23 and second at 59, so 24:00 and a leap second 60 are refused.
  int tag = zahl(s, 8, 2, 1, letzter), stunde = zahl(s, 11, 2, 0, 23),
      minute = zahl(s, 14, 2, 0, 59), sekunde = zahl(s, 17, 2, 0, 59);
  if (tag < 0 || stunde < 0 || minute < 0 || sekunde < 0) return kaputt();
  Zeitpunkt z;
  size_t i = 19;
  // A fraction needs a digit right after the dot; otherwise `i` stays at 19, and ".Z" or ",5Z"
  // then fails as a zone.
  if (i + 1 < s.size() && s[i] == '.' && s[i + 1] >= '0' && s[i + 1] <= '9') {
    ++i;
    int stellen = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      // Digits past the ninth are below a nanosecond and ignored.
      if (stellen++ < 9) z.nanos = z.nanos * 10 + (s[i] - '0');
    }
    // Scales short fractions to nanoseconds: ".5" leaves one digit, 5, multiplied by ten eight
    // times gives 500,000,000. With nine or more digits the loop does not run.
    for (; stellen < 9; ++stellen) z.nanos *= 10;
  }
  std::string_view zone = s.substr(i);
  // Only an upper-case "Z" or exactly "±hh:mm" is accepted, so "+0200" and "z" fail.
  if (zone != "Z") {
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return kaputt();
    int h = zahl(zone, 1, 2, 0, 23), m = zahl(zone, 4, 2, 0, 59);
    if (h < 0 || m < 0) return kaputt();
    // "-07:30" gives -(7·60+30)·60 = -27000 seconds east of UTC.
    z.versatz = (h * 60 + m) * 60 * (zone[0] == '-' ? -1 : 1);
  }
  sys_days datum = ym / day{static_cast<unsigned>(tag)};
  // The wall time minus the offset is the UTC instant: 12:00 at +02:00 gives 10:00Z, so both
  // spellings compare equal.
  z.sekunden =
      sys_seconds(datum) + hours(stunde) + minutes(minute) + seconds(sekunde) - seconds(z.versatz);
  return z;
}

basis::Result<std::string> zeitText(const Zeitpunkt& t) {
  // Adding the offset back restores the wall time exactly as it was written.
  int64_t ortszeit = t.sekunden.time_since_epoch().count() + t.versatz;
  // Floor division for negative counts: -1 gives day -1 and a remainder of 86399, i.e.
  // 1969-12-31T23:59:59.
  int64_t tage =
      ortszeit >= 0 ? ortszeit / kTagSekunden : (ortszeit - kTagSekunden + 1) / kTagSekunden;
  int64_t rest = ortszeit - tage * kTagSekunden;
  year_month_day ymd{sys_days(days(tage))};
  int jahr = static_cast<int>(ymd.year());
  // The year is checked after the conversion because the four-digit form cannot hold year 10000 or
  // negative years.
  if (jahr < 0 || jahr > 9999) {
    return basis::fehlschlag("Zeit ausserhalb der Jahre 0000 bis 9999");
  }
  std::string text =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", jahr, static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()), rest / 3600, rest / 60 % 60, rest % 60);
  if (t.nanos != 0) {
    // Nine digits with trailing zeros dropped: 500,000,000 becomes "5". The loop ends because a
    // non-zero `nanos` has at least one non-zero digit.
    std::string bruch = fmt::format("{:09}", t.nanos);
    while (bruch.back() == '0') bruch.pop_back();
    text += "." + bruch;
  }
  // A zero offset is always written as "Z", so "+00:00" comes back as "Z".
  if (t.versatz == 0) {
    text += 'Z';
  } else {
    // Only hours and minutes of the offset are written, the only parts `zeitLesen` sets.
    int v = t.versatz < 0 ? -t.versatz : t.versatz;
    text += fmt::format("{}{:02}:{:02}", t.versatz < 0 ? '-' : '+', v / 3600, v / 60 % 60);
  }
  return text;
}

basis::Result<std::string> eintragKompakt(const Eintrag& e) { return schreiben(e, 0, false); }

basis::Result<std::string> eintragEingerueckt(const Eintrag& e, int tiefe) {
  return schreiben(e, tiefe, true);
}

basis::Result<Eintrag> eintragAus(const basis::Json& wert) {
  Eintrag e;
  // `null` yields a default entry whose expiry is the zero time, which marks the token expired.
  if (wert.is_null()) return e;
  if (!wert.is_object()) return basis::fehlschlag("Eintrag ist kein JSON-Objekt");
  // Every text field is filled through this table of key and target pointer; the expiry is handled
  // apart because it needs parsing.
  std::pair<std::string_view, std::string*> texte[] = {{"access_token", &e.Zugang},
                                                       {"refresh_token", &e.Erneuerung},
                                                       {"connection_id", &e.VerbindungID},
                                                       {"account", &e.Konto},
                                                       {"email", &e.Email},
                                                       {"device", &e.Geraet},
                                                       {"project", &e.Projekt},
                                                       {"api", &e.Host}};
  for (auto [name, ziel] : texte) {
    const basis::Json* f = basis::feldSuchen(wert, name);
    // An absent or null member leaves the field at its empty default.
    if (f == nullptr || f->is_null()) continue;
    // The message names only the key, never the value.
    if (!f->is_string()) return basis::fehlschlag(fmt::format("{} ist kein Text", name));
    *ziel = f->get<std::string>();
  }
  const basis::Json* zeit = basis::feldSuchen(wert, "expiry");
  if (zeit != nullptr && !zeit->is_null()) {
    if (!zeit->is_string()) return basis::fehlschlag("expiry ist kein Text");
    auto z = zeitLesen(zeit->get_ref<const std::string&>());
    // The parse error is passed on unchanged; its fixed text quotes no input.
    if (!z) return basis::fehlschlag(z.error());
    e.ZugangBis = *z;
  }
  return e;
}

}  // namespace tavik::anmeldung
