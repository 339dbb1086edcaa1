// The walk over a project folder shared by the ignore-pattern collection and the packing: entries
// depth-first, each folder's entries in ascending byte order, a folder's content right after the
// folder. Everything below the top is opened relative to its parent's descriptor and never
// through a symbolic link, so nothing outside the folder can be reached by a link or by a
// folder swapped for one while the walk runs.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "basis/error.h"

namespace tavik::bundle::internal {

enum class Art { Ordner, Datei, Verweis, Sonstiges };

struct Eintrag {
  std::string_view pfad;  // relative to the top, "/"-separated
  std::string_view name;
  Art art;
  int ordnerFd;  // the open parent folder, for opening the entry with openat
};

enum class Weiter { Ja, Ueberspringen };

using Besucher = std::function<basis::Result<Weiter>(const Eintrag&)>;

// Walks below `wurzel` (which is followed when it is a link) and calls `besuch` for every
// entry; `Ueberspringen` on a folder leaves out its content. The first error, the walk's own
// ("open <path>: permission denied") or one returned by `besuch`, ends the walk and is returned.
basis::Result<void> durchlaufen(const std::string& wurzel, const Besucher& besuch);

// "<op> <pfad>: <reason>" for a failed system call, with the reason in lower case as the
// messages of the rest of the program write it ("open /x: permission denied").
basis::Error systemFehler(std::string_view op, std::string_view pfad, int fehlernummer);

// The path with redundant separators, "." and resolvable ".." elements removed; "." for an
// empty result.
std::string saeubern(std::string_view pfad);

}  // namespace tavik::bundle::internal
