/*
 * Keeps which bundles a session has active and which tools it shows. NeueSitzung starts from the
 * platform bundle, or from every bundle when asked. Aktiviert adds a bundle's plain tools and its
 * central tools, and Beschreibungen stores per-name description texts. WerkzeugeFuer lists the
 * allowed built-in tools, then the central schemata, and finally replaces descriptions with the
 * session's texts.
 */
#include "mcp/sitzung.h"

#include "mcp/katalog.h"

namespace tavik::mcp {

Sitzung NeueSitzung(bool alleWerkzeuge) {
  Sitzung s;
  // "platform" is active even when buendel::Alle() holds no bundle of that name.
  s.aktiv.insert("platform");
  for (const auto& b : buendel::Alle()) {
    if (!alleWerkzeuge && b.Name != "platform") continue;
    s.aktiv.insert(b.Name);
    s.werkzeuge.insert(b.Tools.begin(), b.Tools.end());
  }
  return s;
}

bool Sitzung::zentralSchreibt(const std::string& name) const {
  auto it = zentral.find(name);
  return it != zentral.end() && it->second.Schreibt;
}

void Sitzung::Aktiviert(const buendel::Buendel& b) {
  aktiv.insert(b.Name);
  werkzeuge.insert(b.Tools.begin(), b.Tools.end());
  for (const auto& z : b.Zentral) {
    werkzeuge.insert(z.Name);
    // A bundle activated later replaces a central tool of the same name from an earlier one.
    zentral.insert_or_assign(z.Name, z);
  }
}

void Sitzung::Beschreibungen(const buendel::Buendel& b) {
  for (const auto& [name, text] : b.Beschreibungen)
    if (!text.empty()) beschreibungen[name] = text;
}

basis::Json Sitzung::ZentraleSchemata() const {
  basis::Json liste = basis::Json::array();
  for (const auto& [name, z] : zentral) liste.push_back(z.eintrag());  // the map is in name order
  return liste;
}

basis::Json WerkzeugeFuer(const Sitzung& s) {
  basis::Json liste = basis::Json::array();
  for (const auto& w : Werkzeuge())
    if (s.Erlaubt(w.name))
      liste.push_back(
          {{"name", w.name}, {"description", w.beschreibung}, {"inputSchema", w.schema}});
  for (auto& z : s.ZentraleSchemata()) liste.push_back(std::move(z));
  // The override covers built-in and central entries alike, so a bundle's text can replace either
  // one's description.
  for (auto& e : liste) {
    auto b = s.beschreibungen.find(e["name"].get<std::string>());
    if (b != s.beschreibungen.end()) e["description"] = b->second;
  }
  return liste;
}

}  // namespace tavik::mcp
