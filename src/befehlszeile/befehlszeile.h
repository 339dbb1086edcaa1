// What the program does before it serves: the command-line arguments, the hint for a person at a
// terminal, and the settings read from the environment that only shape the session.
//
// The arguments decide in this order, so that the version argument behaves the same whatever
// else is given:
//   1. "--version", "-version" or "version" anywhere: the version on standard output, exit 0;
//   2. otherwise "--help" or "-h" anywhere: the usage text on standard output, exit 0;
//   3. otherwise the server runs; other arguments are ignored, as they always were (a client's
//      configuration with a stray word must not stop the server), and the first of them is named
//      in one line on standard error so a person at a terminal sees the slip.
// Standard output carries nothing but the version or the usage, and both only when the process
// ends right after; a running server writes only JSON-RPC frames there.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mcp/protokoll/strom.h"

namespace tavik::befehlszeile {

enum class Art { Bedienen, Version, Hilfe, Unbekannt };

struct Entscheidung {
  Art art = Art::Bedienen;
  std::string argument;  // the first ignored argument (Art::Unbekannt)
};

Entscheidung entscheiden(std::span<const std::string_view> argumente);

// The usage text, ending in a line break.
std::string hilfetext();

// The line written to standard error when standard input is a terminal.
std::string_view terminalHinweis();

// Reads `TAVIK_WERKZEUGE` (its value, empty when unset): whether every tool of the catalog is
// listed from the start. A value other than empty or "alle" is named on `diag` and ignored.
bool alleWerkzeuge(std::string_view wert, mcp::Schreiber& diag);

// Reads `TAVIK_TAKT` (its value, empty when unset): how often a long phase of a deploy is sent
// again, zero for the default. A value that is no duration of at least a millisecond is named on
// `diag` and ignored.
std::chrono::milliseconds takt(std::string_view wert, mcp::Schreiber& diag);

struct Start {
  std::optional<int> ende;  // the exit code when the process ends without serving
  bool alleWerkzeuge = false;
  std::chrono::milliseconds takt{0};
};

// Handles the arguments (those after the program's name) and the start settings: writes what the
// decision asks for, and the terminal hint when `terminal` and the server is to run.
Start starten(std::span<const std::string_view> argumente, std::string_view werkzeugeWert,
              bool terminal, mcp::Schreiber& aus, mcp::Schreiber& diag);
// The same for the process: its arguments, its environment and its standard streams.
Start starten(int argc, char** argv);

}  // namespace tavik::befehlszeile
