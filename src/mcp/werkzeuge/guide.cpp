#include "mcp/werkzeuge/guide.h"

#include <optional>
#include <string_view>
#include <vector>

#include "basis/quote.h"
#include "basis/url.h"
#include "mcp/steuerung/steuerung.h"
#include "mcp/werkzeuge/aussen.h"
#include "runbook/runbook.h"

namespace tavik::mcp {
namespace {

constexpr std::string_view kWarnung =
    "⚠️ Aus der **eingebauten** Fassung — die Steuerebene war nicht erreichbar. Sie kann "
    "älter "
    "sein als das, was heute gilt.";
constexpr std::string_view kSchluss =
    "Jedes nennt die Werkzeuge, die es braucht, und die Grenzen, die Tavik wirklich erzwingt.";

basis::Result<std::string> themaLesen(const basis::RohJSON& argumente) {
  if (argumente.leer()) return std::string();
  auto objekt = aussenObjekt(argumente.text(), "guideArgumente");
  if (!objekt) return basis::fehlschlag(objekt.error());
  std::string thema;
  AussenLeser l(*objekt, "guideArgumente");
  l.text("thema", thema);
  if (auto ok = l.ergebnis(); !ok) return basis::fehlschlag(ok.error());
  return thema;
}

// The control plane's page, or nothing when it cannot deliver one for any reason.
std::optional<std::string> runbookVomServer(const Dienst& d, std::string_view thema) {
  auto antwort = rufMitStatus(d, "GET", "/v1/runbooks/" + basis::pfadSegment(thema));
  if (!antwort) return std::nullopt;
  auto objekt = aussenObjekt(antwort->rumpf, "runbookAussen");
  if (!objekt) return std::nullopt;
  std::string text;
  AussenLeser l(*objekt, "runbookAussen");
  l.text("text", text);
  if (!l.ergebnis() || text.empty()) return std::nullopt;
  return text;
}

// The control plane's topics; empty when it cannot deliver them for any reason.
std::vector<std::string> themenVomServer(const Dienst& d) {
  auto antwort = rufMitStatus(d, "GET", "/v1/runbooks");
  if (!antwort) return {};
  auto objekt = aussenObjekt(antwort->rumpf, "runbooksAussen");
  if (!objekt) return {};
  std::vector<std::string> themen;
  AussenLeser l(*objekt, "runbooksAussen");
  l.texte("runbooks", themen);
  if (!l.ergebnis()) return {};
  return themen;
}

// The topic list under `kopf`; it never fails and falls back to the built-in topics silently,
// since a list is no page whose age matters.
std::string themenliste(const Dienst& d, std::string_view kopf) {
  std::vector<std::string> themen = themenVomServer(d);
  if (themen.empty()) themen = runbook::Themen();
  std::string t(kopf);
  t += "\n\n";
  for (const std::string& thema : themen) t += "  " + thema + "\n";
  t += "\n";
  t += kSchluss;
  return t;
}

}  // namespace

basis::Result<std::string> guide(const Dienst& d, const basis::RohJSON& argumente) {
  auto thema = themaLesen(argumente);
  if (!thema) return basis::fehlschlag(thema.error());
  if (thema->empty()) return themenliste(d, "Runbooks:");

  if (auto text = runbookVomServer(d, *thema)) return *text;
  if (auto eingebaut = runbook::Text(*thema)) {
    return std::string(kWarnung) + "\n\n" + std::string(*eingebaut);
  }
  return themenliste(d, "Das Thema " + basis::quote(*thema) + " gibt es nicht. Vorhanden:");
}

}  // namespace tavik::mcp
