// Which project a tool call acts for, and the names a person reads on the consent page.
//
// Connections are kept per project folder: the same workstation may be connected to different
// accounts, or with different rights, for different projects. A project is found from a path by
// its markers ("tavik.json" first, then ".git") up to, but not including, the home folder; the
// home folder itself and a file-system root mean no project. Names sent to the control plane are
// cleaned: no control or invisible characters, bounded length, at most three digits in total.
#pragma once

#include <string>
#include <string_view>

#include "basis/error.h"

namespace tavik::anmeldung {

// The project a call acts for: the key of its stored connection and its display name.
struct Projekt {
  std::string Schluessel;  // the folder's real path, or "ohne-projekt"
  std::string Name;        // the folder's last path element, or "ohne Projekt"
};

inline constexpr std::string_view kOhneProjekt = "ohne-projekt";
inline constexpr std::string_view kOhneProjektName = "ohne Projekt";

// The project of `pfad` (empty: the working folder), with `heim` the user's home folder (may be
// empty). Fails with "Arbeitsverzeichnis: …" or "Projekt bestimmen: …" (a path that does not
// exist, or a loop of links).
basis::Result<Projekt> ProjektFuer(const std::string& pfad, const std::string& heim);

// The absolute path with symbolic links resolved; empty stays empty, and a path that cannot be
// resolved is returned absolute and cleaned.
std::string echterPfad(const std::string& pfad);

// Whether `pfad` lies strictly below `basis` (both absolute and clean).
bool unterhalb(const std::string& pfad, const std::string& basis);

// The device name proposed for a new connection: the client's display name (known clients by
// their exact MCP name), " · " and the host name, at most 80 characters and three digits.
std::string GeraetVorschlag(std::string_view client, std::string_view rechner);

// The host name without a trailing ".local"; empty when the system cannot tell. Asked once per
// process.
std::string Rechnername();

struct Angaben {
  std::string geraet;   // "Agent" when nothing is left
  std::string projekt;  // "Projekt" when nothing is left
  std::string client;   // may be empty
};

// The three names of a login request cleaned together, so that they carry at most three digits
// between them: the device first, then the client, then the project.
Angaben angaben(std::string_view geraet, std::string_view projekt, std::string_view client);

// `text` without control characters (U+0000–U+001F, U+007F–U+009F), trimmed, cut to `n`
// characters and trimmed again (`basis::saeubern`).
std::string sauber(std::string_view text, int n);

}  // namespace tavik::anmeldung
