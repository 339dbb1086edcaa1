/*
 * Reads a compose file into one Dienst per service. The YAML is parsed with scalars kept as
 * written, and the root and its `services` map are checked for shape. Each service is then cut
 * down to the keys the translation uses. A mismatch yields a type error that names its place, such
 * as dienst.ports or datei.services. The first error ends the whole read, so a partly filled map
 * is never returned. A null root, absent or null keys and a null service all read as empty.
 */
#include "compose/internal/lesen.h"

#include <fmt/format.h>

#include <utility>

#include "basis/yaml.h"

namespace tavik::compose {

namespace {

using basis::fehlschlag;
using basis::Json;
using basis::Result;

// A list of texts. A null entry reads as an empty text, as JSON decoding does.
Result<std::vector<std::string>> texte(const Json& dienst, std::string_view name) {
  std::vector<std::string> aus;
  const Json* f = basis::feldSuchen(dienst, name);
  // Absent and null are not errors: both give an empty list.
  if (f == nullptr || f->is_null()) return aus;
  std::string ort = fmt::format("dienst.{}", name);
  if (!f->is_array()) return fehlschlag(basis::typFehler(basis::jsonTypwort(*f), ort, "[]string"));
  for (const Json& e : *f) {
    if (e.is_null()) {
      // `ports: [~, "80"]` thus reads as {"", "80"}; the empty text later fails as a port.
      aus.emplace_back();
    } else if (e.is_string()) {
      aus.push_back(e.get<std::string>());
    } else {
      return fehlschlag(basis::typFehler(basis::jsonTypwort(e), ort, "string"));
    }
  }
  return aus;
}

// Only the names of `environment`: its values are looked at for their type and then forgotten.
Result<std::vector<std::string>> umgebungsNamen(const Json& dienst) {
  std::vector<std::string> namen;
  const Json* f = basis::feldSuchen(dienst, "environment");
  if (f == nullptr || f->is_null()) return namen;
  if (!f->is_object())
    return fehlschlag(
        basis::typFehler(basis::jsonTypwort(*f), "dienst.environment", "map[string]string"));
  for (const auto& [name, wert] : f->items()) {
    // A nested list or map as a value fails here. Any accepted value is dropped right after this
    // check, so only the name survives.
    if (!wert.is_string() && !wert.is_null())
      return fehlschlag(basis::typFehler(basis::jsonTypwort(wert), "dienst.environment", "string"));
    namen.push_back(name);
  }
  return namen;
}

Result<Dienst> dienstLesen(const Json& wert) {
  Dienst d;
  // A service written with nothing after its name gives an empty record with `build` false.
  if (wert.is_null()) return d;
  if (!wert.is_object())
    return fehlschlag(basis::typFehler(basis::jsonTypwort(wert), "datei.services", "dienst"));
  if (const Json* b = basis::feldSuchen(wert, "build"))
    d.build = !b->is_null() && !(b->is_string() && b->get_ref<const std::string&>().empty());
  auto image = basis::leseText(wert, "image", "dienst.image");
  if (!image) return fehlschlag(image.error());
  d.image = std::move(*image);
  // The command is kept raw, because befehlAus later decides how a text or a list becomes one
  // shell line.
  if (const Json* c = basis::feldSuchen(wert, "command")) d.command = *c;
  // The four list keys share one reader and are read in this order, so the first key with a bad
  // form is the one reported.
  std::pair<std::vector<std::string>*, std::string_view> listen[] = {{&d.ports, "ports"},
                                                                     {&d.expose, "expose"},
                                                                     {&d.volumes, "volumes"},
                                                                     {&d.profiles, "profiles"}};
  for (auto& [ziel, name] : listen) {
    auto l = texte(wert, name);
    if (!l) return fehlschlag(l.error());
    *ziel = std::move(*l);
  }
  auto env = umgebungsNamen(wert);
  if (!env) return fehlschlag(env.error());
  d.envNamen = std::move(*env);
  return d;
}

}  // namespace

Result<std::map<std::string, Dienst>> dateiLesen(std::string_view datei) {
  // Every scalar keeps the characters its author wrote: `8080:80` and `80` are port texts, not
  // numbers, whatever a YAML schema would make of them.
  auto wurzel =
      basis::yamlLesen(datei, basis::YamlOptionen{basis::YamlSkalare::wieGeschrieben, {}});
  if (!wurzel) return fehlschlag(wurzel.error());
  std::map<std::string, Dienst> dienste;
  // An empty document parses to null and yields no services rather than an error.
  if (wurzel->is_null()) return dienste;
  if (!wurzel->is_object())
    return fehlschlag(fmt::format("json: cannot unmarshal {} into value of type datei",
                                  basis::jsonTypwort(*wurzel)));
  const Json* services = basis::feldSuchen(*wurzel, "services");
  // A file without `services` also gives an empty map here.
  if (services == nullptr || services->is_null()) return dienste;
  if (!services->is_object())
    return fehlschlag(
        basis::typFehler(basis::jsonTypwort(*services), "datei.services", "map[string]dienst"));
  for (const auto& [name, wert] : services->items()) {
    auto d = dienstLesen(wert);
    if (!d) return fehlschlag(d.error());
    dienste.emplace(name, std::move(*d));
  }
  return dienste;
}

}  // namespace tavik::compose
