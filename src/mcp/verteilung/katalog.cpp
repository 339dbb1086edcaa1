/*
 * Finds a tool's row by name, builds a copy of the call's Dienst that carries the justification
 * the row's write rule demands, and then runs the row. Ausfuehren prefers the session-changing
 * function and passes its Aktivierung through; otherwise it wraps the plain function's text with
 * geaendert false. Aufrufen runs only rows that have a plain function. Both give the same
 * identifiable error for an unknown name.
 */
#include "mcp/verteilung/katalog.h"

#include "begruendung/regeln.h"
#include "mcp/werkzeuge/tabelle.h"

namespace tavik::mcp {
namespace {

// The message is the shared error's text plus the name, for example "unbekanntes werkzeug:
// tavik_gibtsnicht", and the shared error is kept as the cause so that callers can still recognise
// it.
basis::Error unbekannt(const std::string& name) {
  return basis::Error::mitUrsache(kUnbekanntesWerkzeug().nachricht() + ": " + name,
                                  kUnbekanntesWerkzeug());
}

// The call's Dienst with the justification its row's write rule demands.
basis::Result<Dienst> begruendet(const Dienst& d, const Zeile& z, const basis::RohJSON& argumente) {
  // Whether the call writes depends on the row's rule and the raw argument text; mitBegruendung
  // then gives the justification or the refusal for a writing call without one.
  bool schreibt = begruendung::schreibend(&z.regel, argumente.text());
  auto grund = begruendung::mitBegruendung(schreibt, argumente.text());
  if (!grund) return basis::fehlschlag(grund.error());
  Dienst mit = d;
  mit.Begruendung = *grund;
  return mit;
}

}  // namespace

std::span<const vorbereitet::Werkzeugtext> Werkzeuge() { return vorbereitet::werkzeuge(); }

bool istBedient(const std::string& name) { return zeileFuer(name) != nullptr; }

const basis::Error& kUnbekanntesWerkzeug() {
  // A function-local static gives one object, whose identity is what callers compare against.
  static const basis::Error e("unbekanntes werkzeug");
  return e;
}

basis::Result<Aktivierung> Ausfuehren(const Dienst& d, Sitzung& s, const std::string& name,
                                      const basis::RohJSON& argumente) {
  const Zeile* z = zeileFuer(name);
  if (z == nullptr) return basis::fehlschlag(unbekannt(name));
  auto mit = begruendet(d, *z, argumente);
  if (!mit) return basis::fehlschlag(mit.error());
  // A row with mitSitzung is run through it even if it also has a plain function.
  if (z->mitSitzung) return z->mitSitzung(*mit, s, argumente);
  auto text = z->funktion(*mit, argumente);
  if (!text) return basis::fehlschlag(text.error());
  return Aktivierung{.text = std::move(*text), .geaendert = false};
}

basis::Result<std::string> Aufrufen(const Dienst& d, const std::string& name,
                                    const basis::RohJSON& argumente) {
  const Zeile* z = zeileFuer(name);
  // A row that has only a session-changing function counts as unknown here.
  if (z == nullptr || !z->funktion) return basis::fehlschlag(unbekannt(name));
  auto mit = begruendet(d, *z, argumente);
  if (!mit) return basis::fehlschlag(mit.error());
  return z->funktion(*mit, argumente);
}

}  // namespace tavik::mcp
