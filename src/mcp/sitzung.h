// The one MCP session of the process: which bundles are active, which tools the agent sees,
// and what `initialize` negotiated. Touched only by the dispatcher.
#pragma once

#include <map>
#include <set>
#include <string>

namespace tavik::mcp {

struct Sitzung {
  std::set<std::string> aktiv;
  std::set<std::string> werkzeuge;
  std::map<std::string, std::string> beschreibungen;
  bool geholt = false;
  std::string Client;
  bool URLNachfrage = false;

  // Whether the tool is callable and listed in this session.
  bool Erlaubt(const std::string& name) const { return werkzeuge.count(name) > 0; }
};

// A new session with the base bundle active.
Sitzung NeueSitzung();

}  // namespace tavik::mcp
