#include "mcp/server.h"

#include <cxxabi.h>
#include <fmt/format.h>

#include <cstdlib>
#include <exception>
#include <thread>
#include <typeinfo>

#include "anmeldung/verbinder.h"
#include "basis/kennung.h"
#include "basis/quote.h"
#include "mcp/buendelwerkzeuge.h"
#include "mcp/diagnose.h"
#include "mcp/fortschritt.h"
#include "mcp/katalog.h"
#include "mcp/katalog/vorbereitet.h"
#include "mcp/steuerung_verbinder.h"
#include "mcp/wegweiser.h"
#include "mcp/werkzeuge/verbindung.h"

namespace tavik::mcp {

using basis::Error;
using basis::Json;
using basis::Result;

namespace {

constexpr std::string_view kKaputt =
    R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"kein gültiges JSON"}})";
constexpr std::string_view kInternerFehler =
    "interner Fehler: die Anfrage wurde nicht zu Ende bearbeitet";
constexpr std::string_view kListeGeaendert =
    R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})";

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

// The value at a path of object keys in raw params, or nullopt when any step is missing or
// the params do not read as objects.
std::optional<Json> paramsPfad(const RohJSON& params,
                               std::initializer_list<std::string_view> pfad) {
  auto w = params.wert();
  if (!w) return std::nullopt;
  const Json* j = &*w;
  for (auto teil : pfad) {
    const Json* f = basis::feldSuchen(*j, teil);
    if (f == nullptr) return std::nullopt;
    j = f;
  }
  return *j;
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

Json initialisieren(Sitzung& s, const Rahmen& r, const Dienst& d) {
  auto name = paramsPfad(r.params, {"clientInfo", "name"});
  s.Client = name && name->is_string() ? name->get<std::string>() : "";
  std::string version = ausgehandelt(r.params);
  s.URLNachfrage = version == "2025-11-25" && urlNachfrageMoeglich(r.params);
  Dienst vorhanden = nurVorhanden(d);
  std::string hinweis = Fassungshinweis(std::string(kVersion), erwarteteFassung(vorhanden));
  return Json{{"protocolVersion", version},
              {"capabilities", {{"tools", {{"listChanged", true}}}}},
              {"serverInfo", {{"name", "tavik"}, {"version", std::string(kVersion)}}},
              {"instructions", wegweiser(vorbereitet::anlaesse(), hinweis)}};
}

// Chooses the handler of a tools/call; the first match wins.
Rahmen werkzeugAufrufen(Sitzung& sitzung, Schreiber& diag, const RohJSON& id,
                        const Aufrufparameter& p, const Dienst& aufruf, bool& geaendert) {
  if (p.name == "tavik_list_skills")
    return mitInhalt(id, buendelListe(aufruf, p.argumente), p.name, diag);
  if (p.name == "tavik_activate_skill") {
    auto a = buendelAktivieren(aufruf, sitzung, p.argumente);
    if (!a) return mitInhalt(id, basis::fehlschlag(a.error()), p.name, diag);
    geaendert = a->geaendert;
    return mitInhalt(id, a->text, p.name, diag);
  }
  if (!sitzung.Erlaubt(p.name) && istBedient(p.name)) {
    Json text = {{"type", "text"}, {"text", nichtAktivText(nurVorhanden(aufruf), p.name)}};
    return antwort(id, Json{{"content", Json::array({text})}, {"isError", true}});
  }
  if (p.name == "tavik_verbindung")
    return mitInhalt(id, verbindung(aufruf, p.argumente), p.name, diag);
  Result<std::string> ergebnis =
      sitzung.Zentral(p.name)
          ? zentralAufrufen(aufruf, p.name, p.argumente, sitzung.zentralSchreibt(p.name))
          : Aufrufen(aufruf, p.name, p.argumente);
  if (!ergebnis && ergebnis.error().ist(kUnbekanntesWerkzeug()))
    return fehlerAntwort(id, -32601,
                         fmt::format("das Werkzeug {} gibt es nicht", basis::quote(p.name)));
  return mitInhalt(id, ergebnis, p.name, diag);
}

}  // namespace

std::string ausgehandelt(const RohJSON& params) {
  auto v = paramsPfad(params, {"protocolVersion"});
  if (!v || !v->is_string()) return "2024-11-05";
  std::string t = v->get<std::string>();
  bool form = t.size() == 10 && t[4] == '-' && t[7] == '-';
  for (size_t i = 0; form && i < t.size(); ++i)
    if (i != 4 && i != 7) form = t[i] >= '0' && t[i] <= '9';
  return form && t >= "2025-11-25" ? "2025-11-25" : "2024-11-05";
}

bool urlNachfrageMoeglich(const RohJSON& params) {
  auto u = paramsPfad(params, {"capabilities", "elicitation", "url"});
  return u && u->is_object();
}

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
  if (r.method == "initialize") {
    b.antwort = antwort(r.id, initialisieren(sitzung, r, d));
  } else if (r.method == "ping") {
    b.antwort = antwort(r.id, Json::object());
  } else if (r.method == "tools/list") {
    beschreibungenHolen(nurVorhanden(d), sitzung);
    b.antwort = antwortText(r.id, "{\"tools\":" + WerkzeugeFuer(sitzung) + "}");
  } else if (r.method == "tools/call") {
    auto p = aufrufLesen(r.params);
    if (!p) {
      b.antwort = fehlerAntwort(r.id, -32602, "params nicht lesbar: " + p.error().nachricht());
      return b;
    }
    diagZeile(diag, messzeile(p->name, r.params));
    Dienst aufruf = fuerAufruf(d, ktx, r.params, p->argumente, sitzung, leitung);
    b.antwort = werkzeugAufrufen(sitzung, diag, r.id, *p, aufruf, b.geaendert);
    b.antwort = hinweiseVoran(*aufruf.Hinweise, std::move(b.antwort));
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

std::optional<Error> Bedienen(Leser& ein, Schreiber& aus, Schreiber& diag, const Dienst& start,
                              bool alleWerkzeuge) {
  Leitung leitung(aus);
  Schlange schlange;
  std::thread leser([&] { lesen(ein, leitung, schlange); });
  Sitzung sitzung = NeueSitzung(alleWerkzeuge);
  std::optional<Error> schreibfehler;
  while (auto e = schlange.raus()) {
    Result<void> w;
    if (e->ausnahme) {
      // The reader caught what its handling of the line threw; answer as if it were ours.
      Behandelt b =
          abgesichert(e->r, diag, [&]() -> Behandelt { std::rethrow_exception(e->ausnahme); });
      if (b.antworten) w = leitung.encode(b.antwort);
      if (w && e->kaputt) w = leitung.encodeText(kKaputt);
    } else if (e->kaputt) {
      w = leitung.encodeText(kKaputt);
    } else {
      Behandelt b = abgesichert(
          e->r, diag, [&] { return behandeln(e->ktx, sitzung, diag, &leitung, e->r, start); });
      if (e->ab) {
        leitung.aufrufVergessen(e->r.id);
        e->ab(std::nullopt);
      }
      if (b.antworten) w = leitung.encode(b.antwort);
      if (w && b.geaendert) w = leitung.encodeText(kListeGeaendert);
    }
    if (!w) {
      schreibfehler = w.error();
      break;
    }
  }
  if (schreibfehler) {
    // Stop the reader wherever it waits: in a read or for room in the queue.
    ein.aufhoeren();
    schlange.aufgeben();
  }
  leser.join();
  if (schreibfehler) return schreibfehler;
  return schlange.fehler();
}

}  // namespace tavik::mcp
