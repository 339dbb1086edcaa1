// Paths from outside on their way to the operating system, and reading a whole file by one.
//
// A C string ends at its first NUL byte, so a path with a NUL inside would reach the system call
// cut short and name another file than the one asked for ("/etc/passwd\0/tavik.json"). Such a
// path names no file at all: every path from a tool argument is checked here before anything is
// opened, read or examined by it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "basis/error.h"

namespace tavik::basis {

// Whether `pfad` can be handed to a system call as it is: false when it contains a NUL byte.
bool systemPfad(std::string_view pfad);

// The error for a path that fails `systemPfad`: "der Pfad enthält ein NUL-Zeichen und benennt
// keine Datei". Callers put their own prefix in front.
const Error& kPfadMitNul();

// The whole content of the regular file at `pfad`, or nothing when it cannot be opened or read,
// is something other than a regular file (a FIFO or a device would hold the caller forever), or
// the path fails `systemPfad`.
std::optional<std::string> dateiLesen(std::string_view pfad);

}  // namespace tavik::basis
