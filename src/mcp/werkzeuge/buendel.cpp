#include "mcp/werkzeuge/buendel.h"

#include <fmt/format.h>

#include "basis/url.h"
#include "begruendung/regeln.h"
#include "buendel/suche.h"
#include "mcp/steuerung/app.h"
#include "mcp/steuerung/steuerung.h"

namespace tavik::mcp {

using basis::Error;
using basis::fehlschlag;
using basis::Json;
using basis::Result;

namespace {

// The arguments as a JSON object; empty arguments read as an empty object.
Result<Json> argumenteLesen(const basis::RohJSON& argumente) {
  if (argumente.leer()) return Json::object();
  auto w = argumente.wert();
  if (!w) return fehlschlag(w.error());
  if (w->is_null()) return Json::object();
  if (!w->is_object())
    return fehlschlag(basis::typFehler(basis::jsonTypwort(*w), "argumente", "object"));
  return w;
}

// A call that could not be bound to a project (several stored connections, none named) has no
// connection to ask with. Which bundles exist does not hang on the project, so it answers from
// the program's own declarations; the refusal of the other tools points to `konto`, and its
// activation must not fail the same way.
bool ohneBindung(const Dienst& d) { return d.Token.empty() && d.ProjektFehler.has_value(); }

// The embedded bundle `name`, or the catalog's refusal for an unknown bundle in the form the
// control plane's refusal takes.
Result<buendel::Buendel> eingebettet(const std::string& name) {
  if (const buendel::Buendel* b = buendel::finde(buendel::Alle(), name)) return *b;
  constexpr std::string_view kCode = "TVK_SKILL_NOT_FOUND";
  auto katalog = Fehlerkatalog();
  const fehlerkatalog::Eintrag* e = katalog ? (*katalog)->suchen(kCode) : nullptr;
  if (e == nullptr) return fehlschlag(std::string(kCode));
  return fehlschlag(fmt::format("{} ({})\n→ {}", e->satz, kCode, e->schritt));
}

// The bundle `name` as the control plane serves it (GET /v1/skills/<name>).
Result<buendel::Buendel> einBuendel(const Dienst& d, const std::string& name) {
  if (ohneBindung(d)) return eingebettet(name);
  auto antwort = rufMitStatus(d, "GET", "/v1/skills/" + basis::pfadSegment(name));
  if (!antwort) return fehlschlag(antwort.error());
  auto b = buendel::lesen(antwort->rumpf);
  if (!b) return fehlschlag(Error::mitPrefix("das Bündel ist nicht lesbar", b.error()));
  return b;
}

}  // namespace

Result<std::vector<buendel::Buendel>> buendelHolen(const Dienst& d) {
  if (ohneBindung(d)) return buendel::Alle();
  auto a = rufMitStatus(d, "GET", "/v1/skills");
  if (!a) return fehlschlag(a.error());
  auto liste = buendel::listeLesen(a->rumpf);
  if (!liste)
    return fehlschlag(Error::mitPrefix("die Bündelliste ist nicht lesbar", liste.error()));
  return liste;
}

Result<std::string> buendelListe(const Dienst& d, const basis::RohJSON& argumente) {
  std::string frage;
  if (auto a = argumenteLesen(argumente)) {
    auto f = basis::leseText(*a, "frage", "frage");
    if (f) frage = *f;  // an unreadable question counts as none
  }
  auto liste = buendelHolen(d);
  if (!liste) return fehlschlag(liste.error());
  return deckel(buendel::buendellisteText(*liste, frage));
}

Result<Aktivierung> buendelAktivieren(const Dienst& d, Sitzung& s,
                                      const basis::RohJSON& argumente) {
  auto a = argumenteLesen(argumente);
  Result<std::string> name = a ? basis::leseText(*a, "name", "name") : fehlschlag(a.error());
  if (!name)
    return fehlschlag(Error::mitPrefix("argumente von tavik_activate_skill", name.error()));
  if (name->empty())
    return fehlschlag(
        "tavik_activate_skill braucht `name` — `tavik_list_skills` zeigt, welche es gibt");
  auto b = einBuendel(d, *name);
  if (!b) return fehlschlag(b.error());
  size_t vorher = s.werkzeuge.size();
  s.Aktiviert(*b);
  s.Beschreibungen(*b);
  bool geaendert = s.werkzeuge.size() != vorher;
  return Aktivierung{deckel(buendel::aktiviertText(*b, geaendert)), geaendert};
}

std::string nichtAktivText(const Dienst& d, const std::string& werkzeug) {
  auto liste = buendelHolen(d);
  return buendel::nichtAktivText(werkzeug, liste ? *liste : buendel::Alle());
}

void beschreibungenHolen(const Dienst& d, Sitzung& s) {
  if (s.geholt) return;
  // Without a key or a connection the call could only fail, and its error is dropped anyway;
  // skipping it keeps the HTTP library out of a session that cannot use it.
  if (d.Token.empty() && !d.Verbinder) return;
  auto liste = buendelHolen(d);
  if (!liste) return;  // the next tools/list tries again
  s.geholt = true;
  for (const auto& b : *liste)
    if (s.aktiv.count(b.Name) > 0) s.Beschreibungen(b);
}

Result<std::string> zentralAufrufen(const Dienst& d, const std::string& name,
                                    const basis::RohJSON& argumente, bool schreibt) {
  auto grund = begruendung::mitBegruendung(schreibt, argumente.text());
  if (!grund) return fehlschlag(grund.error());
  Dienst mit = d;
  mit.Begruendung = *grund;
  Json args = Json::object();
  if (!argumente.leer()) {
    auto w = argumente.wert();
    if (!w) return fehlschlag(Error::mitPrefix("argumente von " + name, w.error()));
    args = std::move(*w);
  }
  auto antwort = rufMitStatus(mit, "POST", "/v1/tools/" + basis::pfadSegment(name),
                              Json{{"arguments", std::move(args)}});
  if (!antwort) return fehlschlag(antwort.error());
  auto w = basis::jsonLesen(antwort->rumpf);
  Result<std::string> text =
      w ? (w->is_object()
               ? basis::leseText(*w, "text", "text")
               : fehlschlag(basis::typFehler(basis::jsonTypwort(*w), "antwort", "object")))
        : fehlschlag(w.error());
  if (!text)
    return fehlschlag(
        Error::mitPrefix(fmt::format("die Antwort von {} ist nicht lesbar", name), text.error()));
  if (text->empty())
    return fehlschlag(fmt::format("die Steuerebene hat auf {} nichts geantwortet", name));
  return text;
}

}  // namespace tavik::mcp
