// Reading and writing the files of a user's project folder. Reads take only regular files, so a
// FIFO or a device that happens to carry a project file's name cannot hold a tool call forever.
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

// The error behind a read of a file that does not exist (ENOENT); recognise it with `ist`.
const Error& kDateiFehlt();

// The whole content of the regular file `pfad`. Fails when it cannot be opened or read, with
// `kDateiFehlt()` behind the error when it does not exist, and when it is no regular file (a
// folder, FIFO, socket or device), which is never opened for reading.
Result<std::string> dateiLesen(const std::string& pfad);

// Replaces the file `pfad` with `inhalt`: written to a new temporary file in the same folder,
// flushed to the disk, then renamed over `pfad`. A symbolic link is followed, so the link stays
// and its target gets the new content. The new file keeps the mode of the file it replaces, or
// gets `modus` when there was none. On failure the temporary file is removed and `pfad` is
// untouched.
Result<void> dateiErsetzen(const std::string& pfad, std::string_view inhalt, unsigned modus = 0644);

}  // namespace tavik::basis
