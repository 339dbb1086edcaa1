/*
 * Decides from the command-line arguments whether the process prints its version, prints its usage
 * or runs as a server. It also reads the two environment settings that shape a session. The
 * span-based starten does the deciding and the writing through Schreiber objects, so tests can
 * capture both streams. The argc/argv overload supplies the real arguments, environment and file
 * descriptors, and reads TAVIK_TAKT only when the server is to run. An unusable setting is named
 * on the diagnostic stream and falls back to its default rather than stopping the start.
 */
#include "befehlszeile/befehlszeile.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "basis/dauer.h"
#include "basis/quote.h"
#include "mcp/protokoll/strom.h"
#include "mcp/steuerung/einstellungen.h"
#include "version/version.h"

namespace tavik::befehlszeile {

// Two full passes give the precedence: a version word anywhere beats a help word anywhere, so
// {"--help", "version"} gives Version. Only when neither appears does a non-empty list give
// Unbekannt with its first element, even an empty string. An empty list keeps the default,
// Bedienen.
Entscheidung entscheiden(std::span<const std::string_view> argumente) {
  for (auto a : argumente)
    if (a == "--version" || a == "-version" || a == "version") return {Art::Version, ""};
  for (auto a : argumente)
    if (a == "--help" || a == "-h") return {Art::Hilfe, ""};
  if (!argumente.empty()) return {Art::Unbekannt, std::string(argumente.front())};
  return {};
}

std::string hilfetext() {
  // The single {} is filled with the default API address from the settings. Any other brace in
  // this text would be read by fmt as a replacement field.
  return fmt::format(
      "tavik-mcp — der MCP-Server der Tavik-Plattform: Er gibt einem KI-Agenten Werkzeuge, mit\n"
      "denen er Web-Apps auf Tavik ausrollt und betreibt.\n"
      "\n"
      "Der MCP-Client des Agenten startet tavik-mcp als Kindprozess und spricht mit ihm JSON-RPC\n"
      "über Standardein- und -ausgabe, eine Nachricht pro Zeile; Meldungen stehen auf der\n"
      "Standardfehlerausgabe. Von Hand gestartet wartet es auf solche Zeilen, Strg-D beendet es.\n"
      "\n"
      "Aufruf:\n"
      "  tavik-mcp              als MCP-Server; so trägt man es im Client ein\n"
      "  tavik-mcp --version    zeigt die Version\n"
      "  tavik-mcp --help, -h   zeigt diesen Text\n"
      "\n"
      "Umgebung:\n"
      "  TAVIK_API        Adresse der Steuerebene (leer: {})\n"
      "  TAVIK_TOKEN      Zugangsschlüssel; leer: die gespeicherte Verbindung des Projekts, sonst\n"
      "                   eine Anmeldung, die der Benutzer im Browser bestätigt\n"
      "  TAVIK_WERKZEUGE  \"alle\": alle Werkzeuge von Anfang an in der Liste, für Clients,\n"
      "                   die die Werkzeugliste nur einmal lesen; sonst zeigt die Liste die\n"
      "                   sechs Grundwerkzeuge, und der Agent schaltet Bündel dazu\n"
      "  TAVIK_TAKT       wie oft ein Deploy eine lange Phase erneut meldet, z.B. 5s\n"
      "                   (leer: 10s); für Clients, die nach kurzer Stille aufgeben\n"
      "  TAVIK_CA_DATEI   PEM-Datei mit CA-Zertifikaten, denen tavik-mcp zusätzlich zu denen\n"
      "                   des Systems traut, etwa für einen Firmen-Proxy, der TLS aufbricht\n"
      "                   (https_proxy und die anderen Proxy-Variablen gelten wie gewohnt)\n"
      "\n"
      "Gespeicherte Verbindungen (ohne TAVIK_TOKEN) liegen im Schlüsselbund des Systems, ihre\n"
      "Liste in $XDG_CONFIG_HOME/tavik/projekte.json; ohne Schlüsselbund in\n"
      "$XDG_CONFIG_HOME/tavik/verbindungen.json. Ohne XDG_CONFIG_HOME gilt ~/.config.\n",
      mcp::einstellungen::kStandardApi);
}

std::string_view terminalHinweis() {
  return "tavik-mcp: spricht MCP (JSON-RPC) über Standardein- und -ausgabe und wird von einem "
         "Agenten gestartet; `tavik-mcp --help` zeigt, wie man es einträgt. Strg-D beendet.\n";
}

bool alleWerkzeuge(std::string_view wert, mcp::Schreiber& diag) {
  // Only the exact lowercase word turns the full list on. An unset or empty value stays silent,
  // and anything else, such as "ALLE" or " alle", is quoted with escapes on diag and treated as
  // off. A failed diagnostic write is discarded and does not change the result.
  if (wert == "alle") return true;
  if (!wert.empty())
    (void)diag.schreiben(
        fmt::format("tavik-mcp: TAVIK_WERKZEUGE={} bleibt unbeachtet: nur \"alle\" ändert etwas "
                    "(alle Werkzeuge von Anfang an)\n",
                    basis::quote(wert)));
  return false;
}

std::chrono::milliseconds takt(std::string_view wert, mcp::Schreiber& diag) {
  // Empty gives zero, which the caller takes as the default. For other values, a text dauerLesen
  // rejects, or a duration below one millisecond, is named on diag and also gives zero. For
  // example, "1m30s" gives 90000 ms, while "999us" is named. The cast truncates, so the check for
  // at least 1 ms keeps the result positive.
  if (wert.empty()) return std::chrono::milliseconds::zero();
  auto d = basis::dauerLesen(wert);
  if (d && *d >= std::chrono::milliseconds(1))
    return std::chrono::duration_cast<std::chrono::milliseconds>(*d);
  (void)diag.schreiben(
      fmt::format("tavik-mcp: TAVIK_TAKT={} bleibt unbeachtet: nur eine Dauer wie 5s oder 500ms "
                  "ändert etwas (wie oft ein Deploy eine lange Phase erneut meldet)\n",
                  basis::quote(wert)));
  return std::chrono::milliseconds::zero();
}

Start starten(std::span<const std::string_view> argumente, std::string_view werkzeugeWert,
              bool terminal, mcp::Schreiber& aus, mcp::Schreiber& diag) {
  // Version and help write to aus and set ende at once, to 1 if the write fails. Otherwise ende
  // stays empty and the server runs: an unknown first argument is named on diag before the
  // terminal hint. Only the TAVIK_WERKZEUGE value is read here.
  Entscheidung e = entscheiden(argumente);
  switch (e.art) {
    case Art::Version: {
      // A closed standard output is a failure the caller must see in the exit code.
      auto w = aus.schreiben(std::string(kVersion) + "\n");
      return {w ? 0 : 1, false};
    }
    case Art::Hilfe: {
      auto w = aus.schreiben(hilfetext());
      return {w ? 0 : 1, false};
    }
    case Art::Unbekannt:
      (void)diag.schreiben(fmt::format(
          "tavik-mcp: unbekanntes Argument {} bleibt unbeachtet; `tavik-mcp --help` zeigt die "
          "Aufrufe.\n",
          basis::quote(e.argument)));
      break;
    case Art::Bedienen:
      break;
  }
  Start s;
  s.alleWerkzeuge = alleWerkzeuge(werkzeugeWert, diag);
  // Written only when standard input is a terminal; a run whose input is a pipe gets no extra line
  // on diag.
  if (terminal) (void)diag.schreiben(terminalHinweis());
  return s;
}

Start starten(int argc, char** argv) {
  // Skips argv[0], the program's name. An unset TAVIK_WERKZEUGE is passed as empty, which
  // alleWerkzeuge treats as silent and off. isatty compares equal to 1 only for a terminal.
  std::vector<std::string_view> argumente(argv + 1, argv + argc);
  const char* werkzeuge = std::getenv("TAVIK_WERKZEUGE");
  mcp::FdSchreiber aus(STDOUT_FILENO), diag(STDERR_FILENO);
  Start s = starten(argumente, werkzeuge != nullptr ? werkzeuge : "", isatty(STDIN_FILENO) == 1,
                    aus, diag);
  // TAVIK_TAKT is read only when the server will run, so a version or help call never warns about
  // it.
  if (!s.ende) {
    const char* wert = std::getenv("TAVIK_TAKT");
    s.takt = takt(wert != nullptr ? wert : "", diag);
  }
  return s;
}

}  // namespace tavik::befehlszeile
