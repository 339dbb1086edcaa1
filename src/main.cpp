// tavik-mcp: the MCP server an AI coding agent starts as a child process. Standard input and
// output carry JSON-RPC frames, one per line; standard error carries diagnostic lines.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "anmeldung/verbinder.h"
#include "basis/verbund.h"
#include "befehlszeile/befehlszeile.h"
#include "mcp/protokoll/diagnose.h"
#include "mcp/server.h"
#include "mcp/steuerung/steuerung_verbinder.h"

namespace {

std::string umgebung(const char* name) {
  const char* w = std::getenv(name);
  return w != nullptr ? w : "";
}

[[noreturn]] void beenden(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  // Tasks may still wait on the closed input; end without running destructors under them.
  std::_Exit(code);
}

}  // namespace

int main(int argc, char** argv) {
  auto aufruf = tavik::befehlszeile::starten(argc, argv);
  if (aufruf.ende) beenden(*aufruf.ende);
  // A closed standard output must end the server with an error, not kill it silently.
  std::signal(SIGPIPE, SIG_IGN);

  tavik::mcp::Dienst start;
  start.Takt = aufruf.takt;
  start.Basis = umgebung("TAVIK_API");
  start.Token = umgebung("TAVIK_TOKEN");
  // Every HTTP client of the process trusts the extra CAs. With a control plane named, libcurl is
  // opened and the CA file read now, on a thread of their own, so that initialize's version
  // request pays only for the network.
  tavik::basis::Verbund::prozess().caDatei(umgebung("TAVIK_CA_DATEI"));
  if (!start.Basis.empty()) tavik::basis::Verbund::prozess().vorwaermen();
  // Without an access key the stored connections of the user's configuration folder serve.
  if (start.Token.empty()) start.Verbinder = tavik::mcp::verbinderFuerStart(start.Basis);

  tavik::mcp::FdLeser ein(STDIN_FILENO);
  tavik::mcp::FdSchreiber aus(STDOUT_FILENO);
  tavik::mcp::FdSchreiber diag(STDERR_FILENO);
  auto fehler = tavik::mcp::Bedienen(ein, aus, diag, start, aufruf.alleWerkzeuge);
  // A login confirmed a moment ago is being stored; ending now would lose it.
  if (start.Verbinder) start.Verbinder->Abschliessen(std::chrono::seconds(2));
  if (fehler) {
    (void)diag.schreiben(tavik::mcp::diagnoseZeilen("", fehler->nachricht()));
    beenden(1);
  }
  beenden(0);
}
