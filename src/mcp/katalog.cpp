/*
 * Pairs the tool texts prepared when the program was built with the tool functions this build
 * contains, and runs calls. Werkzeuge builds its list once, in the order of
 * vorbereitet::werkzeuge(), giving each entry its function from the name map or a refusal function
 * when the map lacks the name. werkzeug and istBedient search that list, and Aufrufen checks a
 * writing call's justification before running the function. The list never changes after it is
 * built, so the pointers werkzeug returns stay valid for the whole run.
 */
#include "mcp/katalog.h"

#include <fmt/format.h>

#include "begruendung/regeln.h"
#include "mcp/katalog/vorbereitet.h"
#include "mcp/werkzeuge/deploy.h"
#include "mcp/werkzeuge/guide.h"
#include "mcp/werkzeuge/konfig.h"
#include "mcp/werkzeuge/konto.h"
#include "mcp/werkzeuge/laufzeit.h"
#include "mcp/werkzeuge/loeschen.h"
#include "mcp/werkzeuge/logs.h"
#include "mcp/werkzeuge/netz.h"
#include "mcp/werkzeuge/releases.h"
#include "mcp/werkzeuge/speicher.h"
#include "mcp/werkzeuge/status.h"
#include "mcp/werkzeuge/verbindung.h"

namespace tavik::mcp {

namespace {

// The answer of a tool whose function this build does not contain yet: a plain failure, never a
// made-up success.
WerkzeugFn nichtVerfuegbar(std::string name) {
  // The name is captured by value, because the string the caller built is a loop local that ends
  // before the function runs.
  return [name](const Dienst&, const basis::RohJSON&) -> basis::Result<std::string> {
    return basis::fehlschlag(fmt::format(
        "{} ist in dieser Ausgabe von tavik-mcp noch nicht verfügbar. Nimm ein anderes Werkzeug "
        "oder aktualisiere tavik-mcp.",
        name));
  };
}

// The tool functions this build contains, by name.
const std::map<std::string, WerkzeugFn>& funktionen() {
  // Only names in the prepared catalog are ever looked up here, so an entry in this map with no
  // prepared text never reaches `tools/list`.
  static const std::map<std::string, WerkzeugFn> f = {
      {"tavik_deploy", deploy},
      {"tavik_status", status},
      {"tavik_apps", apps},
      {"tavik_config", konfig},
      {"tavik_guide", guide},
      {"tavik_releases", releases},
      {"tavik_release_diff", releaseDiff},
      {"tavik_rollback", rollback},
      {"tavik_logs", logs},
      {"tavik_fix", fix},
      {"tavik_delete_app", loeschen},
      {"tavik_restart", neustart},
      {"tavik_process_pause", prozessPause},
      {"tavik_cron_pause", zeitplanPause},
      {"tavik_cron_run", cronLauf},
      {"tavik_run", einmalbefehl},
      {"tavik_scale", groesse},
      {"tavik_public_name", oeffentlicherName},
      {"tavik_access_mode", zugangsmodus},
      {"tavik_domain_add", domainAnlegen},
      {"tavik_domain_status", domainZustand},
      {"tavik_domain_remove", domainEntfernen},
      {"tavik_storage_provision", speicher},
      {"tavik_volume", volumen},
      {"tavik_resources", ressourcen},
      {"tavik_plan", plan},
      {"tavik_feedback", rueckmeldung},
      {"tavik_verbindung", verbindung},
  };
  return f;
}

}  // namespace

const std::vector<Werkzeug>& Werkzeuge() {
  // The texts were written when the program was built (katalog/tabelle.cpp is their source);
  // only the functions are joined here.
  static const std::vector<Werkzeug> liste = [] {
    std::vector<Werkzeug> w;
    for (const auto& t : vorbereitet::werkzeuge()) {
      std::string name(t.name);
      // The lookup needs a std::string key, so the string_view name is copied first.
      auto f = funktionen().find(name);
      // A prepared tool with no function, such as one not yet built, still appears in the list and
      // answers with the nichtVerfuegbar refusal.
      w.push_back({t.name, t.eintrag, t.schema,
                   f != funktionen().end() ? f->second : nichtVerfuegbar(name)});
    }
    return w;
  }();
  return liste;
}

// This is a linear search of the list: the first entry with that name wins, and an unknown name
// gives nullptr.
const Werkzeug* werkzeug(const std::string& name) {
  for (const auto& w : Werkzeuge())
    if (w.name == name) return &w;
  return nullptr;
}

bool istBedient(const std::string& name) { return werkzeug(name) != nullptr; }

// Callers recognise the error by identity through ist(), so this must stay one static object; an
// error that only has the same message would not match.
const basis::Error& kUnbekanntesWerkzeug() {
  static const basis::Error e("unbekanntes werkzeug");
  return e;
}

basis::Result<std::string> Aufrufen(const Dienst& d, const std::string& name,
                                    const basis::RohJSON& argumente) {
  const Werkzeug* w = werkzeug(name);
  // The wrapped error carries the name in its text, e.g. "unbekanntes werkzeug: tavik_gibtsnicht",
  // and keeps the static error as its cause so that ist() still matches.
  if (w == nullptr)
    return basis::fehlschlag(basis::Error::mitUrsache(
        kUnbekanntesWerkzeug().nachricht() + ": " + name, kUnbekanntesWerkzeug()));
  // This runs before the tool, so a writing call refused here never reaches the tool function.
  bool schreibt = begruendung::schreibend(name, argumente.text());
  auto grund = begruendung::mitBegruendung(schreibt, argumente.text());
  if (!grund) return basis::fehlschlag(grund.error());
  // The call works on a copy, so the caller's Dienst never carries one call's justification into
  // the next call.
  Dienst mit = d;
  mit.Begruendung = *grund;
  return w->funktion(mit, argumente);
}

}  // namespace tavik::mcp
