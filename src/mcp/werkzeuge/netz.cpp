/*
 * Implements the tools that decide how an app is reached: its public name, its access mode and its
 * own domains. Each tool reads its arguments with argumenteLesen and sends its requests to
 * appPfad(app) through rumpfVon. It then renders the JSON answer as text for the user. Setting
 * link or public first lifts any offline state with a DELETE and only then posts the mode.
 * Claiming a name posts it, then reads the app's mode to say whether the name answers yet.
 * eintragText renders domain entries for both adding and listing.
 */
#include "mcp/werkzeuge/netz.h"

#include <fmt/format.h>

#include <vector>

#include "basis/leerraum.h"
#include "basis/quote.h"
#include "basis/spalten.h"
#include "basis/text.h"
#include "basis/url.h"
#include "mcp/steuerung/app.h"
#include "mcp/steuerung/einstellungen.h"
#include "mcp/steuerung/steuerung.h"
#include "mcp/werkzeuge/aussen.h"
#include "mcp/werkzeuge/hilfen.h"
#include "mcp/werkzeuge/status.h"

namespace tavik::mcp {
namespace {

using basis::einzeilig;
using basis::quote;

// DNS record lines: the name padded to this many characters, the value eight characters later.
constexpr size_t kNamenbreite = 34;

// Every reader in this file wraps its parse failure with this prefix, keeping grund as the detail.
basis::Error unlesbar(const basis::Error& grund) {
  return basis::Error::mitPrefix("die Antwort ist nicht lesbar", grund);
}

// An empty mode is shown as the default link. Any other mode is flattened to one line before it
// enters a message.
std::string modusWort(const std::string& modus) {
  return modus.empty() ? "link (Vorgabe)" : einzeilig(modus);
}

// The access mode of the app as the control plane reports it; any failure counts as none.
std::string modusVonApp(const Dienst& d, const std::string& app) {
  auto rumpf = rumpfVon(d, "GET", appPfad(app));
  // A failed request and a missing field both give an empty mode, which beanspruchen then reports
  // as the default link.
  if (!rumpf) return "";
  return textAus(*rumpf, "access_mode");
}

// Three outcomes: no name reserved; a name with a public URL, so the app answers under it; or a
// name without a URL, so the current mode keeps it unreachable. Request errors pass through, and
// parse errors go through unlesbar.
basis::Result<std::string> namensstand(const Dienst& d, const std::string& app) {
  auto rumpf = rumpfVon(d, "GET", appPfad(app));
  if (!rumpf) return basis::fehlschlag(rumpf.error());
  auto objekt = aussenObjekt(*rumpf, "appAussen");
  if (!objekt) return basis::fehlschlag(unlesbar(objekt.error()));
  auto a = appAussenLesen(*objekt);
  if (!a) return basis::fehlschlag(unlesbar(a.error()));
  if (a->PublicName.empty()) {
    return fmt::format(
        "Für {} ist kein öffentlicher Name reserviert. Ruf `tavik_public_name` mit `name` auf, um "
        "einen zu beanspruchen — 3 bis 30 Zeichen, klein geschrieben.",
        quote(app));
  }
  if (!a->PublicURL.empty()) {
    return fmt::format("{} gehört {}, und die App antwortet darunter: {}", quote(a->PublicName),
                       quote(app), einzeilig(a->PublicURL));
  }
  return fmt::format(
      "{} ist für {} reserviert — erreichbar ist der Name NOCH NICHT, denn die App läuft im Modus "
      "{}. Mit `tavik_access_mode` und `modus: public` wird er es.",
      quote(a->PublicName), quote(app), modusWort(a->AccessMode));
}

// The claim counts as done once the POST succeeds. A failure of the follow-up mode lookup only
// makes the text assume the default mode. Only public means the returned url already serves the
// app.
basis::Result<std::string> beanspruchen(const Dienst& d, const std::string& app,
                                        const std::string& name) {
  auto rumpf = rumpfVon(d, "POST", appPfad(app) + "/public-name", basis::Json{{"name", name}});
  if (!rumpf) return basis::fehlschlag(rumpf.error());
  const std::string url = textAus(*rumpf, "url");
  const std::string modus = modusVonApp(d, app);
  std::string t = fmt::format("{} ist für {} reserviert.\n", quote(name), quote(app));
  if (modus == "public")
    return t + fmt::format("Die App antwortet damit zusätzlich unter {}.\n", einzeilig(url));
  return t + fmt::format(
                 "Die Adresse steht schon — sie antwortet mit «noch nicht online», weil die App "
                 "im Modus {} läuft.\nOnline geht sie mit `tavik_access_mode` und `modus: "
                 "public`; dann zeigt dieselbe Adresse die App. Die bisherige Adresse gilt weiter.",
                 modusWort(modus));
}

// A blank reason is refused before any request. The reason is sent and echoed as given, without
// trimming.
basis::Result<std::string> vomNetz(const Dienst& d, const std::string& app,
                                   const std::string& grund) {
  // A reason of blanks would leave the portal as silent as none.
  if (basis::ohneLeerraumRand(grund).empty()) {
    return basis::fehlschlag(
        "warum? Bei `modus: offline` ist `grund` Pflicht — er steht danach im Portal, damit "
        "niemand raten muss, warum die App weg ist");
  }
  auto rumpf = rumpfVon(d, "POST", appPfad(app) + "/offline", basis::Json{{"grund", grund}});
  if (!rumpf) return basis::fehlschlag(rumpf.error());
  return fmt::format(
      "{} ist vom Netz. Sie ist jetzt unter KEINER Adresse erreichbar — auch nicht unter der "
      "Link-Adresse.\nGrund: {}\nZurueck mit `tavik_access_mode` und `modus: link` (oder "
      "`public`).",
      quote(app), grund);
}

basis::Result<std::string> modusSetzen(const Dienst& d, const std::string& app,
                                       const std::string& modus) {
  // The control plane takes an app back on the net also when it is not off it.
  auto zurueck = rumpfVon(d, "DELETE", appPfad(app) + "/offline");
  if (!zurueck) return basis::fehlschlag(zurueck.error());
  auto rumpf =
      rumpfVon(d, "POST", appPfad(app) + "/access-mode", basis::Json{{"access_mode", modus}});
  if (!rumpf) {
    // The app is on the net again although the new mode failed; an app taken off the net on
    // purpose must not be believed to be still off.
    return basis::fehlschlag(basis::Error::mitUrsache(
        fmt::format("{} ist wieder am Netz, im bisherigen Modus — der neue Modus ist NICHT "
                    "gesetzt:\n{}",
                    quote(app), rumpf.error().nachricht()),
        rumpf.error()));
  }
  // Fields that are not read stay empty, and an empty address line is left out of the text.
  std::string gesetzt, url, publicUrl;
  const basis::Json antwort = aussenObjektNachsichtig(*rumpf);
  AussenLeser l(antwort, "modusAntwort", Lesart::nachsichtig);
  l.text("access_mode", gesetzt);
  l.text("url", url);
  l.text("public_url", publicUrl);
  std::string t;
  // Only a confirmed public gets the public text. Any other value, including empty, gets the link
  // text.
  if (gesetzt == "public") {
    t = fmt::format("{} ist jetzt ÖFFENTLICH erreichbar.\n", quote(app));
    if (!publicUrl.empty()) t += fmt::format("Adresse: {}\n", einzeilig(publicUrl));
    if (!url.empty()) t += fmt::format("Die alte Adresse bleibt: {}\n", einzeilig(url));
    t += "\nZurück mit `tavik_access_mode` und `modus: link` — sofort, ohne Deploy. Der Name "
         "bleibt dabei reserviert.";
  } else {
    t = fmt::format(
        "{} ist jetzt nur noch über den LINK erreichbar: unter ihrer eigenen Adresse, und die ist "
        "nicht erratbar.\n",
        quote(app));
    if (!url.empty()) t += fmt::format("Adresse: {}\n", einzeilig(url));
    t += "\nName und eigene Domains bleiben eingerichtet — sie antworten mit «noch nicht "
         "online», bis du mit `modus: public` wieder online gehst. Das Zertifikat bleibt gültig.";
  }
  // This is the only tool in this file that caps its text with deckel.
  return deckel(t);
}

// Two spaces, then the flattened name padded to kNamenbreite, then the type padded to 7, then the
// value. With the separating space, the value starts eight characters after the name column. The
// type is not flattened.
std::string eintragszeile(std::string_view name, std::string_view art, std::string_view wert) {
  return fmt::format("  {} {}{}\n", basis::linksBuendig(einzeilig(name), kNamenbreite),
                     basis::linksBuendig(art, 7), einzeilig(wert));
}

// The fields of the domain tools.
struct DomainOrt {
  // App and Pfad are handed to appAus together. Each field stays empty when its argument is
  // absent.
  std::string App;
  std::string Pfad;
  std::string Domain;
};

// prefix is the tool's own name, so argument errors say which domain tool refused them.
basis::Result<DomainOrt> domainOrt(const basis::RohJSON& argumente, std::string_view prefix) {
  DomainOrt o;
  auto ok = argumenteLesen(argumente, prefix, [&](AussenLeser& l) {
    l.text("app", o.App);
    l.text("pfad", o.Pfad);
    l.text("domain", o.Domain);
  });
  if (!ok) return basis::fehlschlag(ok.error());
  return o;
}

}  // namespace

// An active domain whose AppOnline is present and false gets its own state text and a hint; an
// absent AppOnline counts as online. neu selects the longer opening used right after adding.
// Eintragsart a yields an A record with its reason; any other kind yields a CNAME. A TXT record
// follows in both cases.
std::string eintragText(const DomainAussen& e, const std::string& app, bool neu) {
  const bool nichtOeffentlich = e.State == "active" && e.AppOnline.has_value() && !*e.AppOnline;
  const std::string zustand = nichtOeffentlich ? "eingerichtet, aber die App ist nicht öffentlich"
                                               : domainzustandswort(e.State);
  const std::string domain = einzeilig(e.Domain);
  std::string t =
      neu ? fmt::format("{} ist für {} eingetragen — {}.\n\n", domain, quote(app), zustand)
          : fmt::format("{} — {}\n", domain, zustand);
  // The reason line appears only when it is non-empty after flattening.
  if (const std::string grund = einzeilig(e.Grund); !grund.empty()) t += grund + "\n";
  if (nichtOeffentlich) {
    t += "DNS und Zertifikat stimmen. Die Domain antwortet mit «noch nicht online», bis die App "
         "öffentlich ist: `tavik_access_mode` mit `modus: public`.\n";
  }
  t += "\nDNS-Einträge:\n";
  if (e.Eintragsart == "a") {
    t += eintragszeile(e.Domain, "A", e.ARecord);
    t += eintragszeile(e.TXTName, "TXT", e.TXTWert);
    t += "Ein A-Eintrag, weil die Domain ganz oben in ihrer Zone steht — dort erlaubt der "
         "DNS-Standard keinen CNAME. Ändert sich unsere Adresse, sagen wir rechtzeitig "
         "Bescheid.\n";
  } else {
    t += eintragszeile(e.Domain, "CNAME", e.CNAME);
    t += eintragszeile(e.TXTName, "TXT", e.TXTWert);
  }
  t += fmt::format(
      "Die Adresse unter `{}` bleibt gültig — die eigene Domain kommt dazu und ersetzt sie "
      "nicht.\n",
      einstellungen::kAppDomain);
  return t;
}

// Precedence: freigeben releases the name and ignores name; otherwise a given name is claimed;
// otherwise the current state is shown. app is required because no project file is consulted here,
// unlike the domain tools.
basis::Result<std::string> oeffentlicherName(const Dienst& d, const basis::RohJSON& argumente) {
  std::string app, name;
  bool freigeben = false;
  auto ok = argumenteLesen(
      argumente, "",
      [&](AussenLeser& l) {
        l.text("app", app);
        l.text("name", name);
        l.flag("freigeben", freigeben);
      },
      true);
  if (!ok) return basis::fehlschlag(ok.error());
  if (app.empty()) {
    return basis::fehlschlag(
        "welche App? Ohne Kennung weiss Tavik nicht, für welche App der Name gelten soll");
  }
  if (freigeben) {
    auto rumpf = rumpfVon(d, "DELETE", appPfad(app) + "/public-name");
    if (!rumpf) return basis::fehlschlag(rumpf.error());
    return fmt::format(
        "Der öffentliche Name von {} ist freigegeben. Ab jetzt kann ihn jemand anderes "
        "beanspruchen.",
        quote(app));
  }
  if (!name.empty()) return beanspruchen(d, app, name);
  return namensstand(d, app);
}

// zuruecknehmen wins over modus. The mode is trimmed and lowercased, so " Public " selects public,
// but the error for an unknown mode quotes the text as given. offline goes to vomNetz with grund;
// link and public go to modusSetzen with the normalized word.
basis::Result<std::string> zugangsmodus(const Dienst& d, const basis::RohJSON& argumente) {
  std::string app, modus, grund;
  bool zuruecknehmen = false;
  auto ok = argumenteLesen(
      argumente, "",
      [&](AussenLeser& l) {
        l.text("app", app);
        l.text("modus", modus);
        l.text("grund", grund);
        l.flag("zuruecknehmen", zuruecknehmen);
      },
      true);
  if (!ok) return basis::fehlschlag(ok.error());
  if (app.empty()) {
    return basis::fehlschlag(
        "welche App? Ohne Kennung weiss Tavik nicht, für welche App der Modus gelten soll");
  }
  if (zuruecknehmen) {
    auto rumpf = rumpfVon(d, "DELETE", appPfad(app) + "/access-mode");
    if (!rumpf) return basis::fehlschlag(rumpf.error());
    return fmt::format(
        "Die Übersteuerung für {} ist zurückgenommen. Ab jetzt gilt wieder, was in deiner "
        "tavik.json steht.",
        quote(app));
  }
  const std::string wort = basis::kleingeschrieben(basis::ohneLeerraumRand(modus));
  if (wort.empty()) {
    return basis::fehlschlag(
        "welcher Modus? `offline` (unter KEINER Adresse erreichbar), `link` (nur wer die nicht "
        "erratbare Adresse kennt) oder `public` (öffentlich erreichbar). Zum Aufheben der "
        "Übersteuerung `zuruecknehmen: true`");
  }
  if (wort == "offline") return vomNetz(d, app, grund);
  if (wort == "link" || wort == "public") return modusSetzen(d, app, wort);
  return basis::fehlschlag(fmt::format(
      "Modus {} kennt Tavik nicht. Es gibt drei: `offline`, `link` und `public`", quote(modus)));
}

// domain is checked before appAus runs. The domain is sent to the control plane as given.
basis::Result<std::string> domainAnlegen(const Dienst& d, const basis::RohJSON& argumente) {
  auto o = domainOrt(argumente, "argumente von tavik_domain_add");
  if (!o) return basis::fehlschlag(o.error());
  if (o->Domain.empty()) {
    return basis::fehlschlag(
        "tavik_domain_add braucht `domain` — welche Adresse auf die App zeigen soll, kann Tavik "
        "nicht raten");
  }
  auto app = appAus(o->App, o->Pfad);
  if (!app) return basis::fehlschlag(app.error());
  auto rumpf = rumpfVon(d, "POST", appPfad(*app) + "/domains", basis::Json{{"domain", o->Domain}});
  if (!rumpf) return basis::fehlschlag(rumpf.error());
  auto objekt = aussenObjekt(*rumpf, "eintragAussen");
  if (!objekt) return basis::fehlschlag(unlesbar(objekt.error()));
  auto eintrag = domainAussenLesen(*objekt, "eintragAussen");
  if (!eintrag) return basis::fehlschlag(unlesbar(eintrag.error()));
  return eintragText(*eintrag, *app, true);
}

// List reading errors surface only through ergebnis, so it must be checked before domains is used.
basis::Result<std::string> domainZustand(const Dienst& d, const basis::RohJSON& argumente) {
  auto o = domainOrt(argumente, "argumente von tavik_domain_status");
  if (!o) return basis::fehlschlag(o.error());
  auto app = appAus(o->App, o->Pfad);
  if (!app) return basis::fehlschlag(app.error());
  auto rumpf = rumpfVon(d, "GET", appPfad(*app) + "/domains");
  if (!rumpf) return basis::fehlschlag(rumpf.error());
  auto objekt = aussenObjekt(*rumpf, "domains");
  if (!objekt) return basis::fehlschlag(unlesbar(objekt.error()));
  std::vector<DomainAussen> domains;
  AussenLeser l(*objekt, "domains");
  l.liste("domains", domains, domainAussenLesen);
  if (auto gelesen = l.ergebnis(); !gelesen) return basis::fehlschlag(unlesbar(gelesen.error()));
  if (domains.empty()) {
    return fmt::format(
        "Für {} ist keine eigene Domain eingetragen. `tavik_domain_add` trägt eine ein.",
        quote(*app));
  }
  std::string t;
  for (size_t i = 0; i < domains.size(); ++i) {
    // Each entry already ends with a newline, so this extra one leaves a blank line between
    // entries.
    if (i > 0) t += "\n";
    t += eintragText(domains[i], *app, false);
  }
  return t;
}

// The domain is escaped as a single path segment for the DELETE. The message echoes it
// unflattened.
basis::Result<std::string> domainEntfernen(const Dienst& d, const basis::RohJSON& argumente) {
  auto o = domainOrt(argumente, "argumente von tavik_domain_remove");
  if (!o) return basis::fehlschlag(o.error());
  if (o->Domain.empty()) return basis::fehlschlag("tavik_domain_remove braucht `domain`");
  auto app = appAus(o->App, o->Pfad);
  if (!app) return basis::fehlschlag(app.error());
  auto rumpf = rumpfVon(d, "DELETE", appPfad(*app) + "/domains/" + basis::pfadSegment(o->Domain));
  if (!rumpf) return basis::fehlschlag(rumpf.error());
  return fmt::format("{} zeigt nicht mehr auf {}. Die Adresse unter `{}` bleibt wie sie war.",
                     o->Domain, quote(*app), einstellungen::kAppDomain);
}

}  // namespace tavik::mcp
