// Reading and writing the files of a user's project folder. Reads take only regular files, so a
// FIFO or a device that happens to carry a project file's name cannot hold a tool call forever.
// A symbolic link in a project file's place is neither read nor written through: a folder's
// `tavik.json` linked to another file (the user's stored connections, say) would otherwise send
// that file to the platform and overwrite it.
//
// A C string ends at its first NUL byte, so a path with a NUL inside would reach the system call
// cut short and name another file than the one asked for ("/etc/passwd\0/tavik.json"). Such a
// path names no file at all: every path from a tool argument is checked here before anything is
// opened, read or examined by it.
// Writes go to a temporary file beside the target that is renamed over it, so a full disk or a
// killed process leaves either the old file or the new one, never a torn one.
//
// Error messages read like the file errors of the program's peers ("open /p/tavik.json: no such
// file or directory"). Every function may run on any thread.
#pragma once

#include <string>
#include <string_view>

#include "basis/error.h"

namespace tavik::basis {

// Whether `pfad` can be handed to a system call as it is: false when it contains a NUL byte.
bool systemPfad(std::string_view pfad);

// The error for a path that fails `systemPfad`: "der Pfad enthält ein NUL-Zeichen und benennt
// keine Datei". Callers put their own prefix in front.
const Error& kPfadMitNul();

// The error behind a read of a file that does not exist (ENOENT); recognise it with `ist`.
const Error& kDateiFehlt();

// The error behind a read or write refused because the path's last part is a symbolic link;
// recognise it with `ist`. Its text: "<pfad> ist ein symbolischer Link, keine gewöhnliche Datei
// — Tavik folgt ihm nicht".
const Error& kVerweis();

// The whole content of the regular file `pfad`. Fails when it cannot be opened or read, with
// `kDateiFehlt()` behind the error when it does not exist, and when it is no regular file (a
// folder, FIFO, socket or device), which is never opened for reading, with `kVerweis()` behind it
// when it is a symbolic link, which is never followed, and with `kPfadMitNul()` behind it when
// the path fails `systemPfad`.
Result<std::string> dateiLesen(const std::string& pfad);

// Replaces the file `pfad` with `inhalt`: written to a new temporary file in the same folder,
// flushed to the disk, then renamed over `pfad`. A symbolic link at `pfad`, dangling or not, is
// refused with `kVerweis()` behind the error and nothing is written. The new file keeps the mode
// of the file it replaces, or gets `modus` when there was none. On failure the temporary file is
// removed and `pfad` is untouched; a path that fails `systemPfad` is refused before anything is
// written.
Result<void> dateiErsetzen(const std::string& pfad, std::string_view inhalt, unsigned modus = 0644);

}  // namespace tavik::basis
