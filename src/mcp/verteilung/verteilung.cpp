#include "mcp/verteilung/verteilung.h"

#include <cxxabi.h>
#include <fmt/format.h>

#include <cstdlib>
#include <exception>
#include <thread>
#include <typeinfo>

#include "anmeldung/verbinder.h"
#include "basis/kennung.h"
#include "basis/quote.h"
#include "mcp/protokoll/diagnose.h"
#include "mcp/protokoll/fortschritt.h"
#include "mcp/protokoll/handschlag.h"
#include "mcp/protokoll/zustandslos.h"
#include "mcp/steuerung/steuerung_verbinder.h"
#include "mcp/verteilung/katalog.h"
#include "mcp/verteilung/vorbereitet.h"
#include "mcp/verteilung/wegweiser.h"
#include "mcp/werkzeuge/buendel.h"
#include "version/version.h"

namespace tavik::mcp {

using basis::Error;
using basis::Json;
using basis::Result;

namespace {

constexpr std::string_view kInternerFehler =
    "interner Fehler: die Anfrage wurde nicht zu Ende bearbeitet";

void diagZeile(Schreiber& diag, const std::string& text) { (void)diag.schreiben(text + "\n"); }

// The kind of an exception for a diagnostic line; its text is left out, as it may quote input
// that carries a secret.
std::string ausnahmeArt(const std::exception* e) {
  if (e == nullptr) return "unbekannte Ausnahme";
  int status = 0;
  char* name = abi::__cxa_demangle(typeid(*e).name(), nullptr, nullptr, &status);
  std::string art = status == 0 && name != nullptr ? name : typeid(*e).name();
  std::free(name);
  return art;
}

// `params.name` of a frame for the diagnostic line of a cancelled call.
std::string aufrufName(const Rahmen& r) {
  auto n = paramsPfad(r.params, {"name"});
  if (n && n->is_string()) return n->get<std::string>();
  return "";
}

struct Aufrufparameter {
  std::string name;
  RohJSON argumente;
};

// Reads tools/call params as {name: string, arguments: raw JSON}.
Result<Aufrufparameter> aufrufLesen(const RohJSON& params) {
  Aufrufparameter p;
  auto felder = basis::objektFelder(params.text());
  if (!felder) {
    if (params.leer()) return basis::fehlschlag("unexpected end of JSON input");
    if (params.istNull()) return p;
    auto w = params.wert();
    if (w) return basis::fehlschlag(basis::typFehler(basis::jsonTypwort(*w), "params", "object"));
    return basis::fehlschlag(felder.error());
  }
  for (const auto& [schluessel, roh] : *felder) {
    std::string klein = schluessel;
    for (char& c : klein)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (klein == "name") {
      auto w = basis::jsonLesen(roh);
      if (!w) return basis::fehlschlag(w.error());
      if (w->is_null()) continue;
      if (!w->is_string())
        return basis::fehlschlag(basis::typFehler(basis::jsonTypwort(*w), "params.name", "string"));
      p.name = w->get<std::string>();
    } else if (klein == "arguments") {
      p.argumente = *RohJSON::aus(roh);
    }
  }
  return p;
}

// The server instructions with the version note, the same in every era.
std::string anleitung(const Dienst& d) {
  Dienst vorhanden = nurVorhanden(d);
  std::string hinweis = Fassungshinweis(std::string(kVersion), erwarteteFassung(vorhanden));
  return wegweiser(vorbereitet::anlaesse(), hinweis);
}

Json initialisieren(Sitzung& s, const Rahmen& r, const Dienst& d) {
  Handschlag h = handschlag(r.params);
  s.Client = h.client;
  s.URLNachfrage = h.urlNachfrage;
  s.aera = Aera::alt;
  return handschlagAntwort(h, anleitung(d));
}

// Runs a tools/call: a catalog tool outside the session's bundles gets the not-active text, a
// central tool of an active bundle goes to the control plane, every other name to its row.
Rahmen werkzeugAufrufen(Sitzung& sitzung, Schreiber& diag, const RohJSON& id,
                        const Aufrufparameter& p, const Dienst& aufruf, bool& geaendert) {
  if (!sitzung.Erlaubt(p.name) && istBedient(p.name)) {
    Json text = {{"type", "text"}, {"text", nichtAktivText(nurVorhanden(aufruf), p.name)}};
    return antwort(id, Json{{"content", Json::array({text})}, {"isError", true}});
  }
  if (sitzung.Zentral(p.name)) {
    return mitInhalt(id,
                     zentralAufrufen(aufruf, p.name, p.argumente, sitzung.zentralSchreibt(p.name)),
                     p.name, diag);
  }
  auto a = Ausfuehren(aufruf, sitzung, p.name, p.argumente);
  if (!a && a.error().ist(kUnbekanntesWerkzeug()))
    return fehlerAntwort(id, -32601,
                         fmt::format("das Werkzeug {} gibt es nicht", basis::quote(p.name)));
  if (!a) return mitInhalt(id, basis::fehlschlag(a.error()), p.name, diag);
  geaendert = a->geaendert;
  return mitInhalt(id, a->text, p.name, diag);
}

// A tools/call of the legacy era.
Behandelt werkzeugRuf(const basis::Kontext& ktx, Sitzung& sitzung, Schreiber& diag,
                      Leitung* leitung, const Rahmen& r, const Dienst& d) {
  Behandelt b;
  b.antworten = true;
  auto p = aufrufLesen(r.params);
  if (!p) {
    b.antwort = fehlerAntwort(r.id, -32602, "params nicht lesbar: " + p.error().nachricht());
    return b;
  }
  diagZeile(diag, messzeile(p->name, r.params));
  Dienst aufruf = fuerAufruf(d, ktx, r.params, p->argumente, sitzung, leitung);
  b.antwort = werkzeugAufrufen(sitzung, diag, r.id, *p, aufruf, b.geaendert);
  b.antwort = hinweiseVoran(*aufruf.Hinweise, std::move(b.antwort));
  return b;
}

// Ends the subscriptions their clients cancelled. One whose input ended still counts for the
// requests queued before the end, which are answered as the client sent them.
void aboAufraeumen(Sitzung& s, Leitung* leitung) {
  std::erase_if(s.abos, [&](const Abo& a) {
    if (!abgebrochen(a.ktx)) return false;
    if (leitung != nullptr) leitung->aufrufVergessen(a.id);
    return true;
  });
}

// The tool list changed: one notification on every subscription that asked for it.
std::vector<std::string> aboMeldungen(Sitzung& s, Leitung* leitung) {
  aboAufraeumen(s, leitung);
  std::vector<std::string> z;
  for (const auto& a : s.abos)
    if (a.werkzeuge) z.push_back(aboListeGeaendert(a.id));
  return z;
}

// The session a request of the stateless era lists and calls with: after `initialize` the
// legacy one, unchanged behind the legacy client's back; with a subscription for the tool list
// the short one that grows with each activation, as a legacy client has it; else every tool.
Sitzung& modernSicht(Sitzung& s, Leitung* leitung) {
  if (s.aera == Aera::alt) return s;
  aboAufraeumen(s, leitung);
  for (const auto& a : s.abos)
    if (a.werkzeuge) return s;
  if (!s.alle) s.alle = std::make_shared<Sitzung>(NeueSitzung(true));
  return *s.alle;
}

// `subscriptions/listen`: acknowledged at once and then held open; no answer comes until the
// server ends it, which it never does on its own (the client cancels it, or the input ends).
Behandelt zuhoeren(const basis::Kontext& ktx, Sitzung& s, Leitung* leitung, const Rahmen& r) {
  Behandelt b;
  b.antworten = true;
  auto f = abofilter(r);
  if (!f) {
    b.antwort = std::move(f.error());
    return b;
  }
  aboAufraeumen(s, leitung);
  const std::string schluessel = kennungSchluessel(r.id);
  for (const auto& a : s.abos) {
    if (kennungSchluessel(a.id) != schluessel) continue;
    // The notifications of two subscriptions under one id could not be told apart.
    b.antwort = fehlerAntwort(r.id, -32600, "unter dieser Kennung ist schon ein Abonnement offen");
    return b;
  }
  auto [k, ab] = ktx.mitAbbruch();
  // The request's own context lives only as long as its queue entry; from now on the client's
  // cancellation must reach the subscription's.
  if (leitung != nullptr) leitung->aufrufMerken(r.id, ab);
  s.abos.push_back(Abo{r.id, k, ab, f->werkzeuge});
  b.antworten = false;
  b.offenHalten = true;
  b.danach.push_back(aboBestaetigt(r.id, *f));
  return b;
}

// A tools/call of the stateless era. It names its client per request and gets no URL dialog
// sent to it: when the request's capabilities allow URL dialogs, a login or an extension that
// needs the user answers with the dialog instead (an interim result), and the retry brings the
// user's verdict under the name of the kept dialog.
Behandelt modernRuf(const basis::Kontext& ktx, Sitzung& sitzung, Sitzung& sicht, Schreiber& diag,
                    Leitung* leitung, const Rahmen& r, const Dienst& d, const Anfragemeta& meta) {
  Behandelt b;
  b.antworten = true;
  auto rueck = rueckantwort(r);
  if (!rueck) {
    b.antwort = std::move(rueck.error());
    return b;
  }
  auto p = aufrufLesen(r.params);
  if (!p) {
    b.antwort = fehlerAntwort(r.id, -32602, "params nicht lesbar: " + p.error().nachricht());
    return b;
  }
  diagZeile(diag, messzeile(p->name, r.params));
  Dienst aufruf = fuerAufruf(d, ktx, r.params, p->argumente, sicht, leitung);
  aufruf.Client = meta.client;
  aufruf.Nachfrage = nullptr;
  std::shared_ptr<Rueckfrage> frage;
  if (meta.urlNachfrage) {
    frage = std::make_shared<Rueckfrage>();
    if (!rueck->zustand.empty()) {
      auto seite = sitzung.seiten.einloesen(rueck->zustand, aufruf.Projekt.Schluessel, p->name);
      if (seite && !rueck->aktion.empty()) frage->beantwortet(seite->url, rueck->aktion);
    }
    aufruf.Nachfrage = rueckfrager(frage);
    // Once the call answers with the dialog, a heartbeat would announce a wait that is not.
    if (aufruf.Lebenszeichen) {
      aufruf.Lebenszeichen = [lz = aufruf.Lebenszeichen, frage](int64_t v, int64_t g,
                                                                const std::string& m) {
        if (!frage->gestellt()) lz(v, g, m);
      };
    }
  }
  b.antwort = werkzeugAufrufen(sicht, diag, r.id, *p, aufruf, b.geaendert);
  if (auto gestellt = frage ? frage->gestellt() : std::nullopt) {
    std::string zustand = sitzung.seiten.merken(OffeneSeite{
        .projekt = aufruf.Projekt.Schluessel, .werkzeug = p->name, .url = gestellt->first});
    b.antwort = antwort(r.id, eingabeNoetig(gestellt->first, gestellt->second, zustand));
    return b;
  }
  b.antwort = hinweiseVoran(*aufruf.Hinweise, std::move(b.antwort));
  return b;
}

// A request of the stateless era.
Behandelt zustandslosBearbeiten(const basis::Kontext& ktx, Sitzung& sitzung, Schreiber& diag,
                                Leitung* leitung, const Rahmen& r, const Dienst& d) {
  Behandelt b;
  b.antworten = true;
  if (!modernBekannt(r.method)) {
    b.antwort = fehlerAntwort(r.id, -32601,
                              fmt::format("die Methode {} gibt es nicht", basis::quote(r.method)));
    return b;
  }
  auto meta = anfragemeta(r);
  if (!meta) {
    b.antwort = std::move(meta.error());
    return b;
  }
  if (sitzung.aera == Aera::offen) sitzung.aera = Aera::modern;
  if (r.method == "subscriptions/listen") return zuhoeren(ktx, sitzung, leitung, r);
  if (r.method == "server/discover") {
    b.antwort = antwort(r.id, entdeckt(anleitung(d)));
  } else {
    Sitzung& sicht = modernSicht(sitzung, leitung);
    if (r.method == "tools/list") {
      beschreibungenHolen(nurVorhanden(d), sicht);
      b.antwort = antwortText(r.id, werkzeugliste(WerkzeugeFuer(sicht)));
    } else {
      b = modernRuf(ktx, sitzung, sicht, diag, leitung, r, d, *meta);
      // The legacy notification is not this era's: its clients learn of the change on their
      // subscriptions, and a client without one lists every tool anyway.
      if (b.geaendert && &sicht == &sitzung) b.danach = aboMeldungen(sitzung, leitung);
      b.geaendert = false;
    }
  }
  b.antwort = modernAntwort(std::move(b.antwort), r.method);
  return b;
}

}  // namespace

std::string messzeile(const std::string& name, const RohJSON& params) {
  auto marke = fortschrittsmarke(params);
  if (marke) {
    return fmt::format("Werkzeugaufruf {} fortschrittsmarke=ja ({})", fuerZeile(name),
                       fuerZeile(*marke));
  }
  return fmt::format("Werkzeugaufruf {} fortschrittsmarke=nein", fuerZeile(name));
}

Rahmen mitInhalt(const RohJSON& id, const Result<std::string>& ergebnis, const std::string& name,
                 Schreiber& diag) {
  if (ergebnis) return antwort(id, Json{{"content", {{{"type", "text"}, {"text", *ergebnis}}}}});
  const std::string& text = ergebnis.error().nachricht();
  (void)diag.schreiben(diagnoseZeilen(name, text));
  return antwort(id, Json{{"content", {{{"type", "text"}, {"text", text}}}}, {"isError", true}});
}

Rahmen hinweiseVoran(const std::vector<std::string>& hinweise, Rahmen r) {
  if (hinweise.empty() || !r.result || !r.result->is_object()) return r;
  auto it = r.result->find("content");
  if (it == r.result->end() || !it->is_array() || it->empty()) return r;
  Json& erstes = (*it)[0];
  std::string alt = erstes.value("text", "");
  std::string neu;
  for (size_t i = 0; i < hinweise.size(); ++i) {
    if (i > 0) neu += "\n";
    neu += hinweise[i];
  }
  erstes["text"] = neu + "\n\n" + alt;
  return r;
}

Dienst nurVorhanden(const Dienst& d) {
  Dienst kopie = d;
  kopie.Verbinder.reset();
  if (!d.Token.empty() || !d.Verbinder) return kopie;
  // The copy has no connector, so a call without project does not fall back to the single
  // stored connection here; only the working folder's own connection counts.
  auto projekt = projektAus(kopie, RohJSON(), heimverzeichnis());
  if (!projekt) return kopie;
  kopie.Projekt = *projekt;
  if (auto token = d.Verbinder->Vorhanden(projekt->Schluessel, projekt->Name)) kopie.Token = *token;
  return kopie;
}

Dienst fuerAufruf(const Dienst& start, const basis::Kontext& ktx, const RohJSON& params,
                  const RohJSON& argumente, const Sitzung& sitzung, Leitung* leitung) {
  Dienst d = start;
  d.Kontext = ktx;
  d.Client = sitzung.Client;
  d.Aufruf = basis::aufrufkennung();
  d.Begruendung.clear();
  d.Hinweise = std::make_shared<std::vector<std::string>>();
  d.Erweitert = std::make_shared<std::atomic<bool>>(false);
  if (d.Token.empty() && d.Verbinder) {
    auto projekt = projektAus(d, argumente, heimverzeichnis());
    if (projekt) {
      d.Projekt = std::move(*projekt);
    } else {
      d.ProjektFehler = projekt.error();
    }
  }
  if (leitung != nullptr) {
    if (auto marke = fortschrittsmarkeRoh(params)) {
      auto f = std::make_shared<Fortschritt>(*marke, *leitung);
      d.Phase = [f](int64_t w, int64_t g, const std::string& m, const std::string& det) {
        f->phase(w, g, m, det);
      };
      d.Lebenszeichen = [f](int64_t v, int64_t g, const std::string& m) {
        f->lebenszeichen(v, g, m);
      };
      d.PhaseDauert = [f](const std::string& zusatz) { f->phaseDauert(zusatz); };
    }
    if (sitzung.URLNachfrage) d.Nachfrage = nachfrager(*leitung, ktx);
  }
  return d;
}

Behandelt bearbeiten(const basis::Kontext& ktx, Sitzung& sitzung, Schreiber& diag, Leitung* leitung,
                     const Rahmen& r, const Dienst& d) {
  Behandelt b;
  if (r.id.leer()) return b;
  b.antworten = true;
  if (r.method != "initialize" && (zustandslos(r) || sitzung.aera == Aera::modern))
    return zustandslosBearbeiten(ktx, sitzung, diag, leitung, r, d);
  if (r.method == "initialize") {
    b.antwort = antwort(r.id, initialisieren(sitzung, r, d));
  } else if (r.method == "ping") {
    b.antwort = antwort(r.id, Json::object());
  } else if (r.method == "tools/list") {
    beschreibungenHolen(nurVorhanden(d), sitzung);
    b.antwort = antwortText(r.id, "{\"tools\":" + WerkzeugeFuer(sitzung) + "}");
  } else if (r.method == "tools/call") {
    b = werkzeugRuf(ktx, sitzung, diag, leitung, r, d);
    // Modern clients that use the same list after `initialize` learn of the change too.
    if (b.geaendert) b.danach = aboMeldungen(sitzung, leitung);
    return b;
  } else {
    b.antwort = fehlerAntwort(r.id, -32601,
                              fmt::format("die Methode {} gibt es nicht", basis::quote(r.method)));
  }
  return b;
}

Behandelt behandeln(const basis::Kontext& ktx, Sitzung& sitzung, Schreiber& diag, Leitung* leitung,
                    const Rahmen& r, const Dienst& d) {
  if (abgebrochen(ktx)) {
    (void)diag.schreiben(diagnoseZeilen(aufrufName(r), "abgebrochen"));
    return {};
  }
  Behandelt b = bearbeiten(ktx, sitzung, diag, leitung, r, d);
  if (b.antworten && abgebrochen(ktx)) {
    (void)diag.schreiben(diagnoseZeilen(aufrufName(r), "abgebrochen"));
    b.antworten = false;
  }
  return b;
}

void aboErneuern(Sitzung& sitzung, Leitung& leitung, const RohJSON& id) {
  const std::string schluessel = kennungSchluessel(id);
  for (const auto& a : sitzung.abos)
    if (!abgebrochen(a.ktx) && kennungSchluessel(a.id) == schluessel)
      leitung.aufrufMerken(a.id, a.ab);
}

Behandelt abgesichert(const Rahmen& r, Schreiber& diag, const std::function<Behandelt()>& handeln) {
  std::string art;
  try {
    return handeln();
  } catch (const std::exception& e) {
    art = ausnahmeArt(&e);
  } catch (...) {
    art = ausnahmeArt(nullptr);
  }
  diagZeile(diag, fmt::format("tavik-mcp: interner Fehler bei {} ({})", basis::quote(r.method),
                              fuerZeile(art)));
  Behandelt b;
  if (r.id.leer() || r.method.empty()) return b;
  b.antworten = true;
  b.antwort = fehlerAntwort(r.id, -32603, std::string(kInternerFehler));
  return b;
}

}  // namespace tavik::mcp
