#include "mcp/verteilung/sitzung.h"

#include "basis/kennung.h"
#include "mcp/verteilung/katalog.h"
#include "mcp/verteilung/vorbereitet.h"

namespace tavik::mcp {

Sitzung NeueSitzung(bool alleWerkzeuge) {
  Sitzung s;
  s.aktiv.insert("platform");
  // The prepared names: reading the declarations themselves can wait for the first bundle tool.
  for (const auto& b : vorbereitet::buendel()) {
    if (!alleWerkzeuge && b.name != "platform") continue;
    s.aktiv.emplace(b.name);
    s.werkzeuge.insert(b.werkzeuge.begin(), b.werkzeuge.end());
  }
  return s;
}

void Sitzung::AlleSichtbar() {
  for (const auto& b : vorbereitet::buendel()) {
    // The control plane's bundle of the same name may have brought fewer tools.
    werkzeuge.insert(b.werkzeuge.begin(), b.werkzeuge.end());
    if (aktiv.emplace(b.name).second) geholt = false;
  }
}

namespace {

// As many dialogs as a client could sensibly have open at once; a flood of calls cannot grow
// the map beyond them.
constexpr size_t kOffeneSeitenMax = 64;
// The longest a login or an extension lives.
constexpr std::chrono::minutes kSeiteGilt{10};

}  // namespace

std::string OffeneSeiten::merken(OffeneSeite s) {
  auto jetzt = std::chrono::steady_clock::now();
  std::erase_if(seiten_, [&](const auto& e) { return e.second.bis <= jetzt; });
  while (seiten_.size() >= kOffeneSeitenMax) {
    auto aeltestes = seiten_.begin();
    for (auto it = seiten_.begin(); it != seiten_.end(); ++it)
      if (it->second.bis < aeltestes->second.bis) aeltestes = it;
    seiten_.erase(aeltestes);
  }
  s.bis = jetzt + kSeiteGilt;
  std::string name = basis::aufrufkennung();
  seiten_.insert_or_assign(name, std::move(s));
  return name;
}

std::optional<OffeneSeite> OffeneSeiten::einloesen(const std::string& zustand,
                                                   const std::string& projekt,
                                                   const std::string& werkzeug) {
  auto it = seiten_.find(zustand);
  if (it == seiten_.end() || it->second.projekt != projekt || it->second.werkzeug != werkzeug)
    return std::nullopt;
  OffeneSeite s = std::move(it->second);
  seiten_.erase(it);
  if (s.bis <= std::chrono::steady_clock::now()) return std::nullopt;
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
    zentral.insert_or_assign(z.Name, z);
  }
}

void Sitzung::Beschreibungen(const buendel::Buendel& b) {
  for (const auto& [name, text] : b.Beschreibungen)
    if (!text.empty()) beschreibungen[name] = text;
}

std::string WerkzeugeFuer(const Sitzung& s) {
  std::string liste = "[";
  auto dazu = [&](std::string_view eintrag) {
    if (liste.size() > 1) liste += ',';
    liste += eintrag;
  };
  for (const auto& w : Werkzeuge()) {
    std::string name(w.name);
    if (!s.Erlaubt(name)) continue;
    auto b = s.beschreibungen.find(name);
    if (b == s.beschreibungen.end()) {
      dazu(w.eintrag);
      continue;
    }
    // The keys in the order every entry has: description, inputSchema, name.
    dazu("{\"description\":" + basis::jsonText(b->second) +
         ",\"inputSchema\":" + std::string(w.schema) + ",\"name\":" + basis::jsonText(name) + "}");
  }
  for (const auto& [name, z] : s.zentral) {  // the map is in name order
    basis::Json e = z.eintrag();
    auto b = s.beschreibungen.find(name);
    if (b != s.beschreibungen.end()) e["description"] = b->second;
    dazu(basis::jsonText(e));
  }
  return liste + "]";
}

}  // namespace tavik::mcp
