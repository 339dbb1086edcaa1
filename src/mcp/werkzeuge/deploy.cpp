/*
 * Runs the deploy tool from arguments to a started release. It checks the folder first. If there
 * is a compose file and no tavik.json, it offers a proposal or, with `uebernehmen`, writes the
 * proposal as tavik.json. It then settles the app through name proposals and existing-app
 * questions, reads the project bytes, and branches. An image release posts the configuration
 * directly; a built release packs, makes sure of the app, asks for an upload target, uploads,
 * starts the release and may follow it. Proposals and questions are returned as successful text
 * and stop the deploy before any release. Between control-plane steps, `beendet` stops the work
 * once the call has ended.
 */
#include "mcp/werkzeuge/deploy.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "basis/datei.h"
#include "basis/http.h"
#include "basis/quote.h"
#include "basis/text.h"
#include "basis/url.h"
#include "bundle/hochladen.h"
#include "mcp/steuerung/app.h"
#include "mcp/steuerung/steuerung.h"
#include "mcp/werkzeuge/aussen.h"
#include "mcp/werkzeuge/deploy_identitaet.h"
#include "mcp/werkzeuge/releases.h"
#include "projekt/config.h"
#include "runbook/runbook.h"

namespace tavik::mcp {
namespace {

namespace fs = std::filesystem;

// The upload's own client when the call brings none: a large bundle on a slow line needs longer
// than a control-plane call.
constexpr std::chrono::seconds kHochladeZeit{300};

// Heads both answer kinds when the compose proposal was written. The built answer also appends a
// request to check the file in.
constexpr std::string_view kComposeGeschrieben =
    "tavik.json wurde ins Projekt geschrieben — ab jetzt gilt sie, und die compose.yml wird nicht "
    "mehr gelesen.";
// Used when appSicherstellen wrote the identity and no compose file was written. It ends in a
// blank line so the release line follows directly.
constexpr std::string_view kIdentitaetGeschrieben =
    "tavik.json wurde ins Projekt geschrieben und hält Kennung und Name der App fest. Bitte "
    "einchecken (commit) — sonst ist sie beim nächsten Klon weg.\n\n";

// `Pfad` defaults to "." in deployMit. `Uebernehmen` writes the compose proposal. `Ersetzen` goes
// to appSicherstellen and skips the existing-app question.
struct DeployArgumente {
  std::string Pfad;
  std::string App;
  bool Uebernehmen = false;
  bool Ersetzen = false;
};

// Empty arguments give all defaults. A body that is not an object, or a mistyped field, fails the
// call through ergebnis.
basis::Result<DeployArgumente> argumenteLesen(const basis::RohJSON& roh) {
  DeployArgumente a;
  if (roh.leer()) return a;
  auto objekt = aussenObjekt(roh.text(), "deployArgumente");
  if (!objekt) return basis::fehlschlag(objekt.error());
  AussenLeser l(*objekt, "deployArgumente");
  l.text("pfad", a.Pfad);
  l.text("app", a.App);
  l.flag("uebernehmen", a.Uebernehmen);
  l.flag("ersetzen", a.Ersetzen);
  if (auto ok = l.ergebnis(); !ok) return basis::fehlschlag(ok.error());
  return a;
}

std::string dateiIn(const std::string& pfad, std::string_view name) {
  return (fs::path(pfad) / name).string();
}

// The folder must be one before anything is asked of the control plane: a missing folder would
// otherwise get a name proposal, and a file its name looked up.
basis::Result<void> ordnerPruefen(const std::string& pfad) {
  // Normalizing and then stripping trailing slashes names the folder plainly in messages: "app/./"
  // becomes "app/" and then "app". The size check keeps "/" as it is.
  std::string sauber = fs::path(pfad).lexically_normal().string();
  while (sauber.size() > 1 && sauber.ends_with('/')) sauber.pop_back();
  struct stat st {};
  std::string text;
  // stat follows links, so a link to a folder passes as a folder.
  if (::stat(sauber.c_str(), &st) != 0) {
    text = fmt::format("stat {}: {}", sauber, basis::systemText(errno));
  } else if (!S_ISDIR(st.st_mode)) {
    text = "kein Ordner";
  } else {
    return {};
  }
  return basis::fehlschlag(fmt::format("quellverzeichnis {}: {}", basis::quote(sauber), text));
}

// Once the call has ended no further step starts; the cause says why.
std::optional<basis::Error> beendet(const Dienst& d) {
  // While the call's context has not ended, the steps continue. An ended context without a cause
  // is reported as kAbgebrochen.
  if (!d.Kontext.beendet()) return std::nullopt;
  basis::Error ursache = d.Kontext.ursache().value_or(basis::kAbgebrochen());
  return basis::Error::mitPrefix("der Deploy wurde angehalten, bevor ein Release startete",
                                 ursache);
}

std::string releasePfad(const std::string& app, std::string_view was) {
  // For app "x" and "releases" this gives "/v1/apps/x/releases". The app name goes through
  // pfadSegment first.
  return "/v1/apps/" + basis::pfadSegment(app) + "/" + std::string(was);
}

// The release request: the project file as its bytes (compacted, not re-encoded), and the
// bundle for a built release.
basis::Result<std::string> releaseRumpf(const std::string& projektBytes,
                                        const std::string& bundleKey) {
  // Bytes that are not JSON fail here, before any release request.
  auto roh = basis::RohJSON::aus(projektBytes);
  if (!roh) return basis::fehlschlag(roh.error());
  basis::ObjektSchreiber w;
  w.roh("project_config", *roh);
  // Only a built release has a bundle key. abbildAusrollen passes "", so the field is left out.
  if (!bundleKey.empty()) w.feld("bundle_key", bundleKey);
  return w.fertig();
}

// The release number of a start answer; an answer without a readable one gives 0, since the
// release has started either way.
int64_t seqAus(std::string_view rumpf) {
  // Reading is lenient, so any body gives a number. A missing or mistyped seq gives 0.
  int64_t seq = 0;
  const basis::Json antwort = aussenObjektNachsichtig(rumpf);
  AussenLeser l(antwort, "releaseAntwort", Lesart::nachsichtig);
  l.ganz("seq", seq);
  return seq;
}

struct BundleAntwort {
  std::string Key;
  std::string URL;
};

// Unlike the release answer, the bundle answer is needed: a body that is not an object, or a
// mistyped field, fails the deploy.
basis::Result<BundleAntwort> bundleAntwortLesen(std::string_view rumpf) {
  auto objekt = aussenObjekt(rumpf, "bundleAntwort");
  if (!objekt) return basis::fehlschlag(objekt.error());
  BundleAntwort b;
  AussenLeser l(*objekt, "bundleAntwort");
  l.text("bundle_key", b.Key);
  l.text("upload_url", b.URL);
  if (auto ok = l.ergebnis(); !ok) return basis::fehlschlag(ok.error());
  return b;
}

// The line naming the runbook of the project's kind, from the project file as it is now.
std::string archetypZeile(const std::string& pfad) {
  // An unreadable or unparsable tavik.json gives "", and the answer simply has no archetype line.
  auto inhalt = basis::dateiLesen(dateiIn(pfad, "tavik.json"));
  if (!inhalt) return "";
  auto config = projekt::ParseProjectConfig(*inhalt);
  if (!config) return "";
  return fmt::format(
      "\nDeine App sieht aus wie: {}. `tavik_guide` mit diesem Thema erklaert die Grenzen dazu.\n",
      runbook::Archetyp(*config));
}

// Example: one finding at "a/.env" with keys A and B gives "1 .env-Datei(en) …" followed by the
// line "  a/.env: A, B".
std::string envZeilen(const std::vector<bundle::EnvFund>& funde) {
  if (funde.empty()) return "";
  std::string t = fmt::format(
      "\n{} .env-Datei(en) wurden NICHT mitgepackt. Setze die Werte als Konfiguration:\n",
      funde.size());
  for (const bundle::EnvFund& f : funde) {
    std::string namen;
    for (const std::string& s : f.Schluessel) namen += (namen.empty() ? "" : ", ") + s;
    t += fmt::format("  {}: {}\n", f.Pfad, namen);
  }
  return t;
}

}  // namespace

// The order is the search order in composeSchritt, and the first name present wins. So the
// production variants take precedence over plain compose.yml and the others.
const std::vector<std::string>& composeNamen() {
  static const std::vector<std::string> namen = {"compose.prod.yaml",
                                                 "compose.prod.yml",
                                                 "docker-compose.prod.yaml",
                                                 "docker-compose.prod.yml",
                                                 "compose.production.yaml",
                                                 "compose.production.yml",
                                                 "docker-compose.production.yaml",
                                                 "docker-compose.production.yml",
                                                 "compose.yaml",
                                                 "compose.yml",
                                                 "docker-compose.yaml",
                                                 "docker-compose.yml"};
  return namen;
}

// The proposal must be a JSON object. "app" is set or overwritten and the whole object is printed
// again through LesbaresJSON.
basis::Result<std::string> mitApp(const std::string& vorschlag, const std::string& app) {
  auto wert = basis::jsonLesen(vorschlag);
  if (!wert) return basis::fehlschlag(wert.error());
  if (!wert->is_object())
    return basis::fehlschlag(
        fmt::format("json: cannot unmarshal {} into value of type map", basis::jsonTypwort(*wert)));
  (*wert)["app"] = app;
  return compose::LesbaresJSON(*wert);
}

// `ohneApp` adds the hint to pass `app` as well. Unsupported services are listed by name,
// separated by commas.
std::string vorschlagstext(const std::string& datei, const compose::Uebersetzung& u, bool ohneApp) {
  std::string t = fmt::format(
      "TVK_COMPOSE_IMPORT_PENDING — {} gefunden, keine tavik.json.\n\nEs wurde NICHTS "
      "ausgerollt. Das ist der Vorschlag:\n\n{}",
      datei, u.vorschlag);
  if (!u.hinweise.empty()) {
    t += "\nDazu:\n";
    for (const std::string& h : u.hinweise) t += fmt::format("  \u00b7 {}\n", h);
  }
  if (!u.nichtUebersetzt.empty()) {
    std::string namen;
    for (const std::string& n : u.nichtUebersetzt) namen += (namen.empty() ? "" : ", ") + n;
    t += fmt::format(
        "\nTVK_COMPOSE_UNSUPPORTED_SERVICE: {}. Diese Dienste brauchen `build` oder `image` — sie "
        "fehlen im Vorschlag.\n",
        namen);
  }
  t += "\nPasst das? Dann nochmal mit `uebernehmen: true`";
  if (ohneApp) t += " und `app: \"<kennung>\"`";
  t += " — dann wird die tavik.json ins Projekt geschrieben und deployt. Danach gilt sie, und die "
       "compose.yml wird nicht mehr gelesen.";
  return t;
}

basis::Result<ComposeSchritt> composeSchritt(const std::string& pfad, const std::string& app,
                                             bool uebernehmen) {
  // An existing tavik.json makes every compose file irrelevant: the step is empty and not written.
  if (hatTavikJson(pfad)) return ComposeSchritt{};
  const std::string* datei = nullptr;
  for (const std::string& name : composeNamen()) {
    // lstat: a compose file linked from elsewhere is found and then refused by the reader, so
    // no proposal is translated from a file outside the project.
    struct stat st {};
    if (::lstat(dateiIn(pfad, name).c_str(), &st) == 0) {
      datei = &name;
      break;
    }
  }
  if (datei == nullptr) return ComposeSchritt{};
  auto inhalt = basis::dateiLesen(dateiIn(pfad, *datei));
  if (!inhalt) {
    return basis::fehlschlag(basis::Error::mitUrsache(
        fmt::format("{} ist nicht lesbar: {}", *datei, inhalt.error().nachricht()),
        inhalt.error()));
  }
  auto u = compose::Uebersetzen(*inhalt);
  if (!u) return basis::fehlschlag(u.error());
  if (!app.empty()) {
    auto mit = mitApp(u->vorschlag, app);
    if (!mit) return basis::fehlschlag(mit.error());
    u->vorschlag = std::move(*mit);
  }
  // Without `uebernehmen`, the proposal text goes back to deployMit, which returns it as success;
  // nothing is deployed.
  if (!uebernehmen) return ComposeSchritt{.vorschlag = vorschlagstext(*datei, *u, app.empty())};
  // The file is written with mode 0644. From then on hatTavikJson is true for the later steps of
  // this call.
  if (auto ok = basis::dateiErsetzen(dateiIn(pfad, "tavik.json"), u->vorschlag, 0644); !ok) {
    return basis::fehlschlag(
        basis::Error::mitPrefix("die tavik.json konnte nicht geschrieben werden", ok.error()));
  }
  return ComposeSchritt{.vorschlag = "", .geschrieben = true};
}

// A missing tavik.json is not an error: the release gets the minimal object {"app": app}. Any
// other read failure stops the deploy.
basis::Result<std::string> tavikJSONFuerRelease(const std::string& pfad, const std::string& app) {
  auto inhalt = basis::dateiLesen(dateiIn(pfad, "tavik.json"));
  if (inhalt) return std::move(*inhalt);
  if (inhalt.error().ist(basis::kDateiFehlt())) return basis::jsonText(basis::Json{{"app", app}});
  return basis::fehlschlag(
      basis::Error::mitUrsache(fmt::format("die tavik.json in {} ist nicht lesbar: {}",
                                           basis::quote(pfad), inhalt.error().nachricht()),
                               inhalt.error()));
}

std::string groesseWort(const bundle::PackErgebnis& ergebnis) {
  // 1 gives "1 Datei, <size>" and 3 gives "3 Dateien, <size>".
  return fmt::format("{} {}, {}", ergebnis.dateien, ergebnis.dateien == 1 ? "Datei" : "Dateien",
                     bundle::GroesseText(ergebnis.groesse));
}

std::string abbildAntwort(bool composeGeschrieben, bool identitaetGeschrieben,
                          const std::string& app, std::string_view rumpf) {
  std::string t;
  // The compose message takes precedence over the identity message; at most one of them is shown.
  if (composeGeschrieben)
    t += fmt::format("{}\n\n", kComposeGeschrieben);
  else if (identitaetGeschrieben)
    t += kIdentitaetGeschrieben;
  t += fmt::format("Release r{} von {} ist angenommen.\n", seqAus(rumpf), basis::quote(app));
  t += releaseHinweise(rumpf);
  t += "Es wurde NICHTS gebaut und nichts hochgeladen: deine tavik.json nennt ein fertiges "
       "Abbild.\n";
  t += "\nFrag mit `tavik_status` nach, wie es weitergeht.";
  return deckel(t);
}

namespace {

// What the steps before the release have settled.
struct Vorbereitet {
  // A reference to deployMit's arguments. A Vorbereitet value must not outlive that call.
  const DeployArgumente& a;
  std::string app;
  std::string projektBytes;
  bool composeGeschrieben = false;
};

// A release of a ready-made image: nothing is packed or uploaded, and it is not followed.
basis::Result<std::string> abbildAusrollen(const Dienst& d, const Vorbereitet& v) {
  // Every step that reaches the control plane is preceded by a check of the call's end.
  if (auto ende = beendet(d)) return basis::fehlschlag(*ende);
  auto sicher = appSicherstellen(d, v.a.Pfad, v.app, v.a.Ersetzen);
  if (!sicher) return basis::fehlschlag(sicher.error());
  // A non-empty rueckfrage is returned as the answer text and no release is started.
  if (!sicher->rueckfrage.empty()) return std::move(sicher->rueckfrage);
  auto rumpf = releaseRumpf(v.projektBytes, "");
  if (!rumpf) return basis::fehlschlag(rumpf.error());
  if (auto ende = beendet(d)) return basis::fehlschlag(*ende);
  auto release = rufMitStatusRoh(d, "POST", releasePfad(v.app, "releases"), *rumpf);
  if (!release) return basis::fehlschlag(release.error());
  return abbildAntwort(v.composeGeschrieben, !sicher->geschrieben.empty(), v.app, release->rumpf);
}

// A built release: pack, make sure of the app, upload, start, and follow when asked to.
basis::Result<std::string> gebautAusrollen(const Dienst& d, const Vorbereitet& v,
                                           const Begleitung& begleitung) {
  const std::string& pfad = v.a.Pfad;
  // Packing comes first, so a folder that cannot be packed costs no control-plane call.
  auto buendel = bundle::packen(pfad, d.Kontext);
  if (!buendel) {
    // A packing cut short by the call's end says so like every other step.
    if (auto ende = beendet(d)) return basis::fehlschlag(*ende);
    return basis::fehlschlag(buendel.error());
  }
  if (auto ende = beendet(d)) return basis::fehlschlag(*ende);
  auto sicher = appSicherstellen(d, pfad, v.app, v.a.Ersetzen);
  if (!sicher) return basis::fehlschlag(sicher.error());
  if (!sicher->rueckfrage.empty()) return std::move(sicher->rueckfrage);

  if (auto ende = beendet(d)) return basis::fehlschlag(*ende);
  // This request yields the upload URL and the key the release will name.
  auto antwort = rufMitStatus(d, "POST", releasePfad(v.app, "bundles"));
  if (!antwort) return basis::fehlschlag(antwort.error());
  auto ziel = bundleAntwortLesen(antwort->rumpf);
  if (!ziel) return basis::fehlschlag(ziel.error());

  if (auto ende = beendet(d)) return basis::fehlschlag(*ende);
  // A separate client with kHochladeZeit is made only when the Dienst brings none.
  std::optional<basis::Klient> eigener;
  basis::Klient* klient = d.Klient.get();
  if (klient == nullptr) {
    eigener.emplace(basis::KlientEinstellungen{.zeitlimit = kHochladeZeit});
    klient = &*eigener;
  }
  if (auto ok = bundle::hochladen(*klient, ziel->URL, buendel->daten.ansicht()); !ok)
    return basis::fehlschlag(ok.error());
  // Only the bundle's numbers are needed from here on; the archive's memory goes now.
  const bundle::PackErgebnis gepackt = std::move(buendel->ergebnis);
  // Replacing the bundle with an empty one releases its data. After this only `gepackt` is read.
  buendel = bundle::Buendel{};

  // The key ties the release to the bundle just uploaded.
  auto rumpf = releaseRumpf(v.projektBytes, ziel->Key);
  if (!rumpf) return basis::fehlschlag(rumpf.error());
  if (auto ende = beendet(d)) return basis::fehlschlag(*ende);
  auto release = rufMitStatusRoh(d, "POST", releasePfad(v.app, "releases"), *rumpf);
  if (!release) return basis::fehlschlag(release.error());
  const int64_t seq = seqAus(release->rumpf);

  std::string t;
  if (v.composeGeschrieben)
    t += fmt::format("{} Bitte einchecken.\n\n", kComposeGeschrieben);
  else if (!sicher->geschrieben.empty())
    t += kIdentitaetGeschrieben;
  t +=
      fmt::format("Release r{} von {} ist angenommen und wird gebaut.\n", seq, basis::quote(v.app));
  t += releaseHinweise(release->rumpf);
  t += fmt::format("Gepackt: {}.\n", groesseWort(gepackt));
  t += envZeilen(gepackt.envFunde);
  t += archetypZeile(pfad);
  // With a phase set, the release is followed through `begleitung`. Otherwise the answer points to
  // tavik_status.
  if (d.Phase)
    t += "\n" + begleiten(d, v.app, seq, begleitung);
  else
    t += "\nFrag mit `tavik_status` nach, wie es weitergeht.";
  return deckel(t);
}

}  // namespace

basis::Result<std::string> deploy(const Dienst& d, const basis::RohJSON& argumente) {
  // deployMit takes the Begleitung as a parameter, so callers can supply their own way of
  // following. deploy uses echteBegleitung.
  return deployMit(d, argumente, echteBegleitung(d));
}

basis::Result<std::string> deployMit(const Dienst& d, const basis::RohJSON& argumente,
                                     const Begleitung& begleitung) {
  auto a = argumenteLesen(argumente);
  if (!a) return basis::fehlschlag(a.error());
  if (a->Pfad.empty()) a->Pfad = ".";
  const std::string& pfad = a->Pfad;
  // The folder check comes before the compose step and before any question to the control plane.
  if (auto ok = ordnerPruefen(pfad); !ok) return basis::fehlschlag(ok.error());

  auto compose = composeSchritt(pfad, a->App, a->Uebernehmen);
  if (!compose) return basis::fehlschlag(compose.error());
  if (!compose->vorschlag.empty()) return std::move(compose->vorschlag);

  // Without an app and without tavik.json, a name from the project leads to a name proposal
  // (checked against existing apps) instead of a deploy.
  if (a->App.empty() && !hatTavikJson(pfad)) {
    if (std::string name = namenAusProjekt(pfad); !name.empty()) {
      auto bestehend = bestehendeAppSuchen(d, name);
      if (!bestehend) return basis::fehlschlag(bestehend.error());
      return namensvorschlag(pfad, name, *bestehend);
    }
  }
  auto app = appAus(a->App, pfad);
  if (!app) return basis::fehlschlag(app.error());

  // Unless `ersetzen` is set or tavik.json already holds an id, an existing app with the same name
  // is asked about first.
  if (!a->Ersetzen && kennungAusTavikJson(pfad).empty()) {
    auto bestehend = bestehendeAppSuchen(d, *app);
    if (!bestehend) return basis::fehlschlag(bestehend.error());
    if (*bestehend) return bestehendeAppRueckfrage(pfad, *app, **bestehend);
  }

  auto projektBytes = tavikJSONFuerRelease(pfad, *app);
  if (!projektBytes) return basis::fehlschlag(projektBytes.error());
  auto config = projekt::ParseProjectConfig(*projektBytes);
  if (!config) {
    return basis::fehlschlag(
        basis::Error::mitPrefix("die tavik.json ist nicht brauchbar", config.error()));
  }
  Vorbereitet v{.a = *a,
                .app = std::move(*app),
                .projektBytes = std::move(*projektBytes),
                .composeGeschrieben = compose->geschrieben};
  // A configuration that needs no build is an image release: nothing is packed and the release is
  // not followed.
  if (!config->BrauchtBuild()) return abbildAusrollen(d, v);
  return gebautAusrollen(d, v, begleitung);
}

}  // namespace tavik::mcp
