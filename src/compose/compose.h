// Compose translation: turns a compose file into a proposed project file (`tavik.json`) with notes
// that explain every guess and everything left out, so the agent can show the user what would be
// written before anything is. Values of `environment` and folders of the user's machine mounted
// into containers are never carried over; the notes say so each time.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "basis/error.h"
#include "basis/json.h"

namespace tavik::compose {

// The outcome of one translation.
struct Uebersetzung {
  // The proposed project file in the readable JSON form of `LesbaresJSON`: an object with only
  // the key "processes", one process per translated service. It has no `app`.
  std::string vorschlag;
  // Notes in the order they were produced (service by service, in name order).
  std::vector<std::string> hinweise;
  // Services with neither `build` nor `image`, in name order.
  std::vector<std::string> nichtUebersetzt;
};

// The error of a compose file without services, recognised by identity (`Error::ist`).
const basis::Error& OhneDienste();

// Translates the bytes of a compose file. Reads only these bytes and keeps nothing. Fails with
// "die compose.yml ist nicht lesbar: <reason>" for a file that is not YAML, is too large, too
// deep, expands too far, or holds a known key in a form that does not fit (list-form
// `environment`, long-form `ports` or `volumes`); with `OhneDienste()`; or with "kein Dienst der
// compose.yml ist übersetzbar: ..." when no service could become a process. Thread-safe.
basis::Result<Uebersetzung> Uebersetzen(std::string_view datei);

// How the readable form writes strings.
struct Lesbar {
  // <, > and & inside strings as \u003c, \u003e and \u0026, the form in which the identity is
  // recorded in a project file; otherwise they stay as they are, the form of a proposal.
  bool htmlEscapes = false;
};

// The readable JSON form in which a proposed or rewritten project file is written: two spaces of
// indentation per level, object keys in ascending byte order, <, > and & left as they are unless
// `art` says otherwise, and a final line feed. Strings, numbers and empty containers are written
// as the project's other JSON peers write them (U+2028/U+2029 escaped, invalid UTF-8 as \ufffd,
// whole floats without a fraction). Fails only for values JSON cannot carry (NaN, infinities,
// binary).
basis::Result<std::string> LesbaresJSON(const basis::Json& wert, Lesbar art = {});

// The readable form of an object given as its members, each key (decoded) with the exact bytes of
// its value, for rewriting a user's file without changing what it says: keys in ascending byte
// order (the last of repeated keys wins), and each value indented anew with its bytes otherwise
// kept — numbers as written (1.50 stays 1.50), strings with their escapes, nested objects in
// their own key order. Fails when a value is not exactly one JSON value.
basis::Result<std::string> LesbaresObjekt(
    const std::vector<std::pair<std::string, std::string>>& felder, Lesbar art = {});

}  // namespace tavik::compose
