#include "mcp/werkzeuge/releases.h"

#include <vector>

#include "mcp/werkzeuge/aussen.h"

namespace tavik::mcp {

std::string releaseHinweise(std::string_view rumpf) {
  auto objekt = aussenObjekt(rumpf, "releaseAntwort");
  if (!objekt) return "";
  std::vector<std::string> hinweise;
  AussenLeser l(*objekt, "releaseAntwort");
  l.liste("notes", hinweise, [](const basis::Json& w, const std::string& ort) {
    return datensatz<std::string>(w, ort, "hinweis",
                                  [](AussenLeser& h, std::string& text) { h.text("text", text); });
  });
  if (!l.ergebnis()) return "";
  std::string text;
  for (const std::string& h : hinweise) text += "\n\u26a0\ufe0f " + h + "\n";
  return text;
}

}  // namespace tavik::mcp
