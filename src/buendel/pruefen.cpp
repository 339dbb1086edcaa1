/*
 * Collects every fault in the bundle declarations as German sentences instead of stopping at the
 * first one, so a single run reports them all. pruefen walks the bundles once and shares the sets
 * of seen names, tools and central tools across bundles. A second occurrence is therefore reported
 * together with the bundle that holds the first. The base bundle is checked afterwards.
 * katalogPruefen compares the declared tools with the built-in catalog in both directions.
 */
#include "buendel/pruefen.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

namespace tavik::buendel {
namespace {

// The name of the base bundle, and the exact number of tools it must carry.
constexpr std::string_view kBasis = "platform";
constexpr size_t kBasisWerkzeuge = 6;

// Only ASCII a–z, 0–9 and '-' pass. "api-2" is good; "Api", "a_b" and "" are not.
bool guterName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// zentralBei maps each central tool name to the first bundle that declared it. emplace leaves that
// first entry in place, so a repeat is reported naming the earlier bundle. One tool can add
// several sentences.
void pruefeZentral(const Buendel& b, std::map<std::string, std::string>& zentralBei,
                   std::vector<std::string>& fehler) {
  for (const auto& z : b.Zentral) {
    if (!z.Name.starts_with("tavik_"))
      fehler.push_back(
          fmt::format("{}: das zentrale Werkzeug \"{}\" beginnt nicht mit tavik_", b.Name, z.Name));
    auto [it, neu] = zentralBei.emplace(z.Name, b.Name);
    if (!neu)
      fehler.push_back(fmt::format("{}: das zentrale Werkzeug {} steht schon in {}", b.Name, z.Name,
                                   it->second));
    if (z.Description.empty())
      fehler.push_back(fmt::format("{}: {} hat keine description", b.Name, z.Name));
    // find is called only on objects. For any other Schema, the end iterator stands for a missing
    // type, so the next test rejects both cases, as well as a type that is not the string
    // "object".
    auto typ = z.Schema.is_object() ? z.Schema.find("type") : z.Schema.end();
    if (!z.Schema.is_object() || typ == z.Schema.end() || *typ != "object")
      fehler.push_back(
          fmt::format("{}: {} braucht ein schema mit \"type\": \"object\"", b.Name, z.Name));
  }
}

// Each empty required field adds its own sentence. keywords and suggested_for may be empty lists,
// but they must not hold empty entries.
void pruefeFelder(const Buendel& b, std::vector<std::string>& fehler) {
  const std::pair<std::string_view, const std::string*> pflicht[] = {
      {"title", &b.Title},
      {"description", &b.Description},
      {"requires_scope", &b.RequiresScope},
      {"runbook", &b.Runbook},
  };
  for (const auto& [schluessel, wert] : pflicht)
    if (wert->empty()) fehler.push_back(fmt::format("{}: {} fehlt", b.Name, schluessel));
  if (b.Tools.empty()) fehler.push_back(fmt::format("{}: tools ist leer", b.Name));
  auto leer = [](const std::string& s) { return s.empty(); };
  if (std::any_of(b.Keywords.begin(), b.Keywords.end(), leer))
    fehler.push_back(fmt::format("{}: ein Eintrag in keywords ist leer", b.Name));
  if (std::any_of(b.SuggestedFor.begin(), b.SuggestedFor.end(), leer))
    fehler.push_back(fmt::format("{}: ein Eintrag in suggested_for ist leer", b.Name));
  // Each beschreibungen key must be one of this same bundle's tools, and its text must not be
  // empty.
  for (const auto& [werkzeug, text] : b.Beschreibungen) {
    if (std::find(b.Tools.begin(), b.Tools.end(), werkzeug) == b.Tools.end())
      fehler.push_back(fmt::format("{}: beschreibungen nennt {}, das nicht zu diesem Bündel gehört",
                                   b.Name, werkzeug));
    if (text.empty())
      fehler.push_back(fmt::format("{}: die Beschreibung von {} ist leer", b.Name, werkzeug));
  }
}

}  // namespace

// Faults come out in bundle order. werkzeugBei works like zentralBei: a tool in two bundles is
// reported at the second bundle, naming the first.
std::vector<std::string> pruefen(const std::vector<Buendel>& alle) {
  std::vector<std::string> fehler;
  std::set<std::string> namen;
  std::map<std::string, std::string> werkzeugBei;
  std::map<std::string, std::string> zentralBei;

  for (const auto& b : alle) {
    if (!guterName(b.Name))
      fehler.push_back(fmt::format(
          "der Bündelname \"{}\" besteht nicht nur aus Kleinbuchstaben, Ziffern und -", b.Name));
    // A duplicate name is reported once per extra occurrence, and its fields are still checked.
    if (!namen.insert(b.Name).second)
      fehler.push_back(fmt::format("das Bündel {} ist doppelt deklariert", b.Name));
    pruefeFelder(b, fehler);
    for (const auto& w : b.Tools) {
      auto [it, neu] = werkzeugBei.emplace(w, b.Name);
      if (!neu) fehler.push_back(fmt::format("{}: {} steht schon in {}", b.Name, w, it->second));
    }
    pruefeZentral(b, zentralBei, fehler);
  }

  // finde returns the first bundle named platform. With duplicates, only that bundle's tool count
  // is checked.
  const Buendel* basis = finde(alle, kBasis);
  if (basis == nullptr)
    fehler.push_back(fmt::format("das Bündel {} fehlt", kBasis));
  else if (basis->Tools.size() != kBasisWerkzeuge)
    fehler.push_back(fmt::format("das Bündel {} hat {} Werkzeuge statt {}", kBasis,
                                 basis->Tools.size(), kBasisWerkzeuge));
  return fehler;
}

std::vector<std::string> katalogPruefen(const std::vector<Buendel>& alle,
                                        const std::vector<std::string_view>& katalog) {
  std::vector<std::string> fehler;
  // erfasst gathers every tool that some bundle names, so that the catalog can then be checked the
  // other way round.
  std::set<std::string_view> eingebaut(katalog.begin(), katalog.end());
  std::set<std::string_view> erfasst;
  for (const auto& b : alle) {
    for (const auto& w : b.Tools) {
      if (!eingebaut.contains(w))
        fehler.push_back(fmt::format("{}: {} ist kein eingebautes Werkzeug", b.Name, w));
      erfasst.insert(w);
    }
    for (const auto& z : b.Zentral)
      if (eingebaut.contains(z.Name))
        fehler.push_back(fmt::format("{}: das zentrale Werkzeug {} ist ein eingebautes Werkzeug",
                                     b.Name, z.Name));
  }
  // Uncovered catalog tools are reported in catalog order.
  for (std::string_view w : katalog)
    if (!erfasst.contains(w)) fehler.push_back(fmt::format("{} gehört zu keinem Bündel", w));
  return fehler;
}

}  // namespace tavik::buendel
