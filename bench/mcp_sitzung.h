// An MCP session with a tavik-mcp child, for the benchmarks that call its tools: requests by id,
// each answer matched to its request, and the start an agent makes.
#pragma once

#include <string>

#include "basis/json.h"
#include "kind.h"

namespace bench {

struct McpSitzung {
  Kind k;
  int id = 0;

  // Sends `methode` with `params` and returns the answer that carries its id; notifications and
  // other lines in between are passed over.
  tavik::basis::Json anfrage(const std::string& methode, const tavik::basis::Json& params) {
    const int meine = ++id;
    k.schreiben(tavik::basis::jsonText(
        {{"jsonrpc", "2.0"}, {"id", meine}, {"method", methode}, {"params", params}}));
    for (;;) {
      auto j = tavik::basis::jsonLesen(k.zeile());
      if (!j) scheitern("Antwort ist kein JSON");
      if (j->contains("id") && (*j)["id"] == meine) return *j;
    }
  }

  // `initialize` as an agent sends it; `initialisiert` then follows its answer.
  tavik::basis::Json initialize() {
    return anfrage("initialize", {{"protocolVersion", "2025-11-25"},
                                  {"capabilities", tavik::basis::Json::object()},
                                  {"clientInfo", {{"name", "bench"}, {"version", "1"}}}});
  }
  void initialisiert() { k.schreiben(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"); }
};

}  // namespace bench
