// A stored connection (`Eintrag`) and its JSON form, shared by the file and the keychain store.
//
// The form is fixed because other processes of this program, older and newer, read the same file
// and keychain: an object with exactly the keys access_token, refresh_token, expiry,
// connection_id, account, email, device, project and api, in this order, `api` left out when
// empty, times in RFC 3339 with as many fractional digits as needed.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "basis/error.h"
#include "basis/json.h"

namespace tavik::anmeldung {

// An instant as the stored JSON carries it: whole seconds since 1970 (UTC) with nanoseconds, and
// the offset it was written with, so an entry read from the file is written back as it was. The
// default value is the zero time, 0001-01-01T00:00:00Z, which marks a token as expired; the
// clock's own time points cannot reach that far back, hence this type.
struct Zeitpunkt {
  std::chrono::sys_seconds sekunden =
      std::chrono::sys_days{std::chrono::year{1} / std::chrono::January / 1};
  int32_t nanos = 0;    // 0 to 999,999,999
  int32_t versatz = 0;  // seconds east of UTC; 0 is written as "Z"

  // The instant of a clock time point, in UTC.
  static Zeitpunkt aus(std::chrono::system_clock::time_point t);
  bool istNull() const { return *this == Zeitpunkt{}; }
  // Compare instants; the offset plays no part.
  bool vor(std::chrono::system_clock::time_point t) const;
  bool nach(std::chrono::system_clock::time_point t) const;
  bool operator==(const Zeitpunkt& o) const { return sekunden == o.sekunden && nanos == o.nanos; }
};

// RFC 3339 as the stored entries write it ("2026-09-05T10:00:00Z", "2026-09-05T12:00:00.5+02:00"),
// years 0000 to 9999. Fails with a message that quotes no input.
basis::Result<Zeitpunkt> zeitLesen(std::string_view text);
// The RFC 3339 text with trailing zeros of the fraction dropped; fails for years outside
// 0000 to 9999, which the form cannot write.
basis::Result<std::string> zeitText(const Zeitpunkt& t);

struct Eintrag {
  std::string Zugang;        // access_token, sent as bearer token
  std::string Erneuerung;    // refresh_token; may be empty
  Zeitpunkt ZugangBis;       // expiry; the zero time marks the token as expired
  std::string VerbindungID;  // connection_id, kept as read
  std::string Konto;         // account
  std::string Email;         // email
  std::string Geraet;        // device
  std::string Projekt;       // project, the display name
  std::string Host;          // api, the normalised control-plane address; empty: the default

  bool operator==(const Eintrag&) const = default;
};

// The entry's compact JSON text (keys in the order above, <, > and & escaped as \u escapes).
// Fails only when the expiry cannot be written.
basis::Result<std::string> eintragKompakt(const Eintrag& e);
// The entry as an object member at two blanks of indentation per level, starting at `tiefe`
// levels (the file writes its entries at level 1). Same failure as above.
basis::Result<std::string> eintragEingerueckt(const Eintrag& e, int tiefe);

// A text as a JSON string, escaped as basis::jsonText escapes it (<, >, & and U+2028/9 as \u
// escapes, bytes that are not UTF-8 as U+FFFD).
std::string jsonZeichenkette(const std::string& s);

// Reads an entry from a JSON value: an object whose members are matched to the keys exactly or,
// failing that, regardless of case; unknown members are ignored, null leaves a field empty, and
// `null` as the whole value gives an empty entry. A member of the wrong type or an expiry that is
// not RFC 3339 fails (with a message that quotes no input).
basis::Result<Eintrag> eintragAus(const basis::Json& wert);

}  // namespace tavik::anmeldung
