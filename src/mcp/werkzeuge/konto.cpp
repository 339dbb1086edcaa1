/*
 * Implements three account tools: ressourcen shows the account's usage per resource and per app,
 * plan shows the package catalogue or switches the package, and rueckmeldung sends feedback.
 * Answers are decoded into the *Aussen structs through AussenLeser with one reader function per
 * shape, then rendered as German text. Names from answers pass through einzeilig before they reach
 * that text. The usage and plan-view answers are read strictly, so a malformed answer becomes an
 * error. The switch answer is read leniently, so a switch the server accepted is never reported as
 * a failure.
 */
#include "mcp/werkzeuge/konto.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <optional>
#include <vector>

#include "basis/leerraum.h"
#include "basis/quote.h"
#include "basis/spalten.h"
#include "basis/text.h"
#include "mcp/steuerung/app.h"
#include "mcp/werkzeuge/aussen.h"
#include "mcp/werkzeuge/hilfen.h"
#include "version/version.h"

namespace tavik::mcp {
namespace {

using basis::einzeilig;
using Liste = std::vector<std::string>;

// --- Answers.

struct RessourceAussen {
  // A Free of zero or less marks the line as "voll".
  std::string Resource;
  double Purchased = 0;
  double Used = 0;
  double Free = 0;
};

// Shows only the shares above zero: an app with no domains and no volume prints just its name.
struct AnteilAussen {
  std::string App;
  int64_t Domains = 0;
  double VolumeGiB = 0;
};

struct RessourcenAussen {
  std::string Paket;
  std::vector<RessourceAussen> Ressourcen;
  std::vector<AnteilAussen> JeApp;
  Liste Ungemessen;
  std::optional<Liste> Sichtbar;  // present when the connection sees only some apps
};

// Absent from the answer, it renders as all zeros.
struct BelegungAussen {
  int64_t Apps = 0;
  int64_t Domains = 0;
  double VolumeGiB = 0;
};

// BlockedBy is shown only for a package that is neither current nor available.
struct KatalogAussen {
  std::string Name;
  int64_t PriceCHF = 0;
  int64_t Apps = 0;
  int64_t Domains = 0;
  int64_t VolumeGiB = 0;
  bool Current = false;
  bool Available = false;
  std::string BlockedBy;
};

struct PlanAntwort {
  std::string Paket;
  std::optional<int64_t> PreisCHF;  // absent: the answer named no price
  std::optional<BelegungAussen> Belegung;
  std::vector<KatalogAussen> Katalog;
  // The package before a switch; used only in the switch answer.
  std::string Vorher;
  std::optional<Liste> Sichtbar;
};

// `visible_apps`: absent or null leaves it absent. A value that is no list of texts is the
// reader's error (strict) or stays absent (lenient), so it never reads as "sees no app".
void sichtbarLesen(AussenLeser& l, const basis::Json& objekt, std::optional<Liste>& ziel) {
  const basis::Json* f = basis::feldSuchen(objekt, "visible_apps");
  if (f == nullptr || f->is_null()) return;
  Liste namen;
  // `gelesen` decides whether to assign, while l.texte still runs so the reader records a wrong
  // type. [1,"a"] leaves the field absent. An empty array [] is a list of texts and yields an
  // empty list, shown as "keine App".
  bool gelesen = f->is_array() && std::all_of(f->begin(), f->end(),
                                              [](const basis::Json& e) { return e.is_string(); });
  l.texte("visible_apps", namen);
  if (gelesen) ziel = std::move(namen);
}

// Reads every part into the same reader, so one wrong field anywhere fails the whole result
// through l.ergebnis().
RessourcenAussen ressourcenLesen(AussenLeser& l, const basis::Json& objekt) {
  RessourcenAussen r;
  l.text("package", r.Paket);
  l.liste("resources", r.Ressourcen, [](const basis::Json& w, const std::string& ort) {
    return datensatz<RessourceAussen>(w, ort, "ressourceAussen",
                                      [](AussenLeser& e, RessourceAussen& x) {
                                        e.text("resource", x.Resource);
                                        e.zahl("purchased", x.Purchased);
                                        e.zahl("used", x.Used);
                                        e.zahl("free", x.Free);
                                      });
  });
  l.liste("by_app", r.JeApp, [](const basis::Json& w, const std::string& ort) {
    return datensatz<AnteilAussen>(w, ort, "anteilAussen", [](AussenLeser& e, AnteilAussen& x) {
      e.text("app", x.App);
      e.ganz("domains", x.Domains);
      e.zahl("volume_gib", x.VolumeGiB);
    });
  });
  l.texte("unmeasured", r.Ungemessen);
  sichtbarLesen(l, objekt, r.Sichtbar);
  return r;
}

PlanAntwort planLesen(AussenLeser& l, const basis::Json& objekt) {
  // The reader's mode is passed into the nested records, so the lenient switch answer also reads
  // `usage` and `catalog` leniently.
  const Lesart art = l.art();
  PlanAntwort p;
  l.text("package", p.Paket);
  // Read into an optional, so an absent price stays distinguishable from a price of 0.
  l.ganz("price_chf", p.PreisCHF);
  l.objekt("usage", p.Belegung, [art](const basis::Json& w, const std::string& ort) {
    return datensatz<BelegungAussen>(
        w, ort, "usage",
        [](AussenLeser& e, BelegungAussen& b) {
          e.ganz("apps", b.Apps);
          e.ganz("domains", b.Domains);
          e.zahl("volume_gib", b.VolumeGiB);
        },
        art);
  });
  l.liste("catalog", p.Katalog, [art](const basis::Json& w, const std::string& ort) {
    return datensatz<KatalogAussen>(
        w, ort, "catalog",
        [](AussenLeser& e, KatalogAussen& k) {
          e.text("name", k.Name);
          e.ganz("price_chf", k.PriceCHF);
          e.ganz("apps", k.Apps);
          e.ganz("domains", k.Domains);
          e.ganz("volume_gib", k.VolumeGiB);
          e.flag("current", k.Current);
          e.flag("available", k.Available);
          e.text("blocked_by", k.BlockedBy);
        },
        art);
  });
  l.text("previous", p.Vorher);
  sichtbarLesen(l, objekt, p.Sichtbar);
  return p;
}

// --- Texts.

struct Ressourcenwort {
  std::string_view wort;
  std::string_view einheit;
};

// The word and unit of a resource key; a key that is not in the table is shown as it is.
Ressourcenwort ressourcenwort(std::string_view schluessel) {
  // E.g. "volume" gives "Speicher" with unit GiB; an unknown "cpu" is shown as "cpu" without a
  // unit, both here and in the unmeasured list.
  static const std::map<std::string_view, Ressourcenwort> kWoerter = {
      {"app", {"Apps", ""}},
      {"domain", {"Eigene Domains", ""}},
      {"volume", {"Speicher", "GiB"}},
      {"objektspeicher", {"Objektspeicher", ""}},
      {"egress", {"Ausgehendes Volumen", ""}},
  };
  auto it = kWoerter.find(schluessel);
  return it == kWoerter.end() ? Ressourcenwort{schluessel, ""} : it->second;
}

// Who the numbers are about, when the connection sees only some apps; empty otherwise.
std::string sichtsatz(const std::optional<Liste>& sichtbar) {
  if (!sichtbar) return "";
  Liste namen;
  for (const std::string& n : *sichtbar) namen.push_back(einzeilig(n));
  // Picks the wording by count: [] gives "keine App", ["shop"] gives "nur die App shop", ["a","b"]
  // gives "nur die Apps a, b".
  std::string wen = namen.empty()       ? "keine App"
                    : namen.size() == 1 ? "nur die App " + namen.front()
                                        : fmt::format("nur die Apps {}", fmt::join(namen, ", "));
  return "Diese Verbindung sieht " + wen + "; die Zahlen des Pakets gelten für das ganze Konto.";
}

std::string ressourcentext(const RessourcenAussen& r) {
  std::string t = fmt::format("Paket {}\n", einzeilig(r.Paket));
  for (const RessourceAussen& x : r.Ressourcen) {
    Ressourcenwort w = ressourcenwort(x.Resource);
    // The word is padded to 16 columns; used 2.5 of 10 volume reads "Speicher         2.5 von 10
    // GiB".
    t += fmt::format("  {} {} von {}{}", basis::linksBuendig(einzeilig(w.wort), 16), zahl(x.Used),
                     zahl(x.Purchased), w.einheit.empty() ? "" : " " + std::string(w.einheit));
    if (x.Free <= 0) t += "   — voll";
    t += '\n';
  }
  if (std::string satz = sichtsatz(r.Sichtbar); !satz.empty()) t += "\n" + satz + "\n";
  if (!r.JeApp.empty()) {
    t += "\nWer belegt was:\n";
    for (const AnteilAussen& a : r.JeApp) {
      Liste teile;
      if (a.Domains > 0) teile.push_back(fmt::format("{} Domains", a.Domains));
      if (a.VolumeGiB > 0) teile.push_back(zahl(a.VolumeGiB) + " GiB");
      t += fmt::format("  {} {}\n", basis::linksBuendig(einzeilig(a.App), 24),
                       fmt::join(teile, " · "));
    }
  }
  if (!r.Ungemessen.empty()) {
    Liste woerter;
    // Unmeasured keys go through the same table, so "egress" reads "Ausgehendes Volumen".
    for (const std::string& k : r.Ungemessen) woerter.push_back(einzeilig(ressourcenwort(k).wort));
    t += fmt::format("\nNicht im Paket und nicht gemessen: {}.\n", fmt::join(woerter, ", "));
  }
  return t;
}

std::string preistext(int64_t chf) {
  // 0 reads "gratis", 19 reads "CHF 19.– im Monat".
  return chf == 0 ? "gratis" : fmt::format("CHF {}.\u2013 im Monat", chf);
}

std::string katalogzeile(const KatalogAussen& k) {
  // The arrow marks the current package. Fixed widths keep the columns aligned: name 6, price
  // right-aligned in 8, counts in 2, 2 and 3. "App" and "Domain" stay singular exactly for a count
  // of 1.
  std::string t = fmt::format(
      "{} {} {}   {:2} {} · {:2} {} · {:3} GiB", k.Current ? "\u2192" : " ",
      basis::linksBuendig(einzeilig(k.Name), 6),
      basis::rechtsBuendig(k.PriceCHF == 0 ? "gratis" : fmt::format("{}.\u2013", k.PriceCHF), 8),
      k.Apps, basis::linksBuendig(k.Apps == 1 ? "App" : "Apps", 5), k.Domains,
      basis::linksBuendig(k.Domains == 1 ? "Domain" : "Domains", 8), k.VolumeGiB);
  if (!k.Current && !k.Available) t += "  — geht nicht: " + einzeilig(k.BlockedBy);
  return t + "\n";
}

std::string plantext(const PlanAntwort& p) {
  // An absent usage shows zeros; an absent price is passed to preistext as 0.
  const BelegungAussen b = p.Belegung.value_or(BelegungAussen{});
  std::string t =
      fmt::format("Dein Paket: {} ({})\n", einzeilig(p.Paket), preistext(p.PreisCHF.value_or(0)));
  t += fmt::format("  Apps {} · eigene Domains {} · Speicher {:.0f} GiB belegt\n\n", b.Apps,
                   b.Domains, b.VolumeGiB);
  if (std::string satz = sichtsatz(p.Sichtbar); !satz.empty()) t += satz + "\n\n";
  for (const KatalogAussen& k : p.Katalog) t += katalogzeile(k);
  t += "\nWechseln: nochmal mit `paket: \"<name>\"`. Das darf nur der Eigentümer des Mandanten.";
  return t;
}

basis::Result<std::string> planZeigen(const Dienst& d) {
  // Viewing reads strictly: any decode failure is returned, prefixed "die Paketauskunft ist nicht
  // lesbar".
  auto rumpf = rumpfVon(d, "GET", "/v1/tenant/plan");
  if (!rumpf) return basis::fehlschlag(rumpf.error());
  auto unlesbar = [](const basis::Error& grund) {
    return basis::fehlschlag(basis::Error::mitPrefix("die Paketauskunft ist nicht lesbar", grund));
  };
  auto objekt = aussenObjekt(*rumpf, "planAntwort");
  if (!objekt) return unlesbar(objekt.error());
  AussenLeser l(*objekt, "planAntwort");
  PlanAntwort p = planLesen(l, *objekt);
  if (auto ok = l.ergebnis(); !ok) return unlesbar(ok.error());
  return deckel(plantext(p));
}

basis::Result<std::string> planWechseln(const Dienst& d, const std::string& paket) {
  auto rumpf = rumpfVon(d, "POST", "/v1/tenant/plan", basis::Json{{"package", paket}});
  if (!rumpf) return basis::fehlschlag(rumpf.error());
  // Lenient reading: a body that does not decode leaves the fields empty, and the short acceptance
  // text below is answered instead of an error.
  const basis::Json objekt = aussenObjektNachsichtig(*rumpf);
  AussenLeser l(objekt, "planAntwort", Lesart::nachsichtig);
  PlanAntwort p = planLesen(l, objekt);
  // Without the new package and its price the answer cannot say what the switch costs; naming
  // a price it never stated ("gratis") would be worse than sending the agent to the plan.
  if (p.Paket.empty() || !p.PreisCHF) {
    return deckel(fmt::format(
        "Der Wechsel auf {} ist angenommen. `tavik_plan` zeigt Preis und Belegung.", paket));
  }
  return deckel(fmt::format(
      "Paket gewechselt: {} \u2192 {}. Das kostet ab jetzt {}.\n\n`tavik_resources` zeigt, was "
      "du damit hast.",
      einzeilig(p.Vorher), einzeilig(p.Paket), preistext(*p.PreisCHF)));
}

}  // namespace

// Without a precision, to_chars gives the shortest fixed form that reads back to the same double:
// 0.1 gives "0.1", 10.0 gives "10". If it fails, fmt's default formatting is used instead.
std::string zahl(double wert) {
  // Fixed notation of a double needs at most 309 digits before the point and 767 after it.
  std::array<char, 1100> puffer;
  auto [ende, fehler] =
      std::to_chars(puffer.data(), puffer.data() + puffer.size(), wert, std::chars_format::fixed);
  if (fehler != std::errc()) return fmt::format("{}", wert);
  return std::string(puffer.data(), ende);
}

// Takes no arguments. Any decode failure is returned, prefixed "die Antwort von Tavik ist nicht
// lesbar".
basis::Result<std::string> ressourcen(const Dienst& d, const basis::RohJSON&) {
  auto rumpf = rumpfVon(d, "GET", "/v1/usage");
  if (!rumpf) return basis::fehlschlag(rumpf.error());
  auto unlesbar = [](const basis::Error& grund) {
    return basis::fehlschlag(
        basis::Error::mitPrefix("die Antwort von Tavik ist nicht lesbar", grund));
  };
  auto objekt = aussenObjekt(*rumpf, "ressourcenAussen");
  if (!objekt) return unlesbar(objekt.error());
  AussenLeser l(*objekt, "ressourcenAussen");
  RessourcenAussen r = ressourcenLesen(l, *objekt);
  if (auto ok = l.ergebnis(); !ok) return unlesbar(ok.error());
  return ressourcentext(r);
}

basis::Result<std::string> plan(const Dienst& d, const basis::RohJSON& argumente) {
  std::string paket;
  auto ok = argumenteLesen(argumente, "die Argumente sind kein gültiges JSON",
                           [&](AussenLeser& l) { l.text("paket", paket); });
  if (!ok) return basis::fehlschlag(ok.error());
  // Surrounding blanks are trimmed: " M " switches to "M", while a blank or absent `paket` shows
  // the plan.
  std::string_view name = basis::ohneLeerraumRand(paket);
  if (!name.empty()) return planWechseln(d, std::string(name));
  return planZeigen(d);
}

basis::Result<std::string> rueckmeldung(const Dienst& d, const basis::RohJSON& argumente) {
  std::string text, thema, app;
  // An empty prefix passes the decoder's message on bare.
  auto ok = argumenteLesen(argumente, "", [&](AussenLeser& l) {
    l.text("text", text);
    l.text("thema", thema);
    l.text("app", app);
  });
  if (!ok) return basis::fehlschlag(ok.error());
  // Refused before any request when the text is empty or only blanks; topic and app may be empty.
  if (basis::ohneLeerraumRand(text).empty()) {
    return basis::fehlschlag(
        "was ist passiert? Ohne Text gibt es nichts zu melden — ein Satz reicht, und die "
        "Fehlermeldung im Wortlaut hilft am meisten");
  }
  // The client version goes along with the report, which the answer text below tells the user.
  auto rumpf = rumpfVon(d, "POST", "/v1/feedback",
                        basis::Json{{"source", "mcp"},
                                    {"text", text},
                                    {"topic", thema},
                                    {"app", app},
                                    {"version", std::string(kVersion)}});
  if (!rumpf) return basis::fehlschlag(rumpf.error());
  // Read leniently: an answer without a readable `id` still counts as sent, and the "Kennung" line
  // is left out.
  const std::string id = einzeilig(textAus(*rumpf, "id"));
  std::string t = "Danke — der Fall liegt beim Betrieb.\nMitgegangen sind: dein Mandant";
  if (!app.empty()) t += ", die App " + basis::quote(app);
  t += ", dein Text und die Tavik-Fassung — damit wir die Protokolle dazu ansehen und den Fall "
       "nachstellen können.\n";
  if (!id.empty()) t += "Kennung: " + id;
  return t;
}

}  // namespace tavik::mcp
