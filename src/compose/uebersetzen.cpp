/*
 * Translates a compose file into a proposed JSON process list plus notes, written in German, for
 * the user. Uebersetzen reads the services, and wurzelWahl picks at most one of them to be served
 * at "/". Uebersetzer::los then walks the services in name order. It turns built services into
 * process entries through gebaut and image services through abbild, collecting notes and
 * untranslated names in one Uebersetzung. Notes are appended as the checks run, so their order in
 * the result follows that sequence.
 */
#include <fmt/format.h>

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "compose/compose.h"
#include "compose/internal/lesen.h"
#include "compose/internal/regeln.h"

namespace tavik::compose {

namespace {

using basis::Json;

using Dienste = std::map<std::string, Dienst>;

std::string verbinden(const std::vector<std::string>& teile) {
  return fmt::format("{}", fmt::join(teile, ", "));
}

// A service can become a process only if it has no profiles and has a build or a non-empty image.
bool istKandidat(const Dienst& d) { return d.profiles.empty() && (d.build || !d.image.empty()); }

// Only a port from `ports` counts as published; `expose` alone does not. The tests show that an
// entry of 8:8/udp yields no port.
bool veroeffentlicht(const Dienst& d) { return portAus(d.ports, {}).has_value(); }

// The one service put at "/": "web" if it publishes a port, then a published built service, then
// a published image, then a built service with an exposed port.
std::optional<std::string> wurzelWahl(const Dienste& dienste) {
  // The map is ordered by name, so each fallback below takes the alphabetically first match.
  // Example: api (build, port 3000) beats web (build, expose 8080 only). web fails the first
  // check, and api matches the first fallback.
  if (auto web = dienste.find("web");
      web != dienste.end() && istKandidat(web->second) && veroeffentlicht(web->second))
    return web->first;
  auto erster = [&](auto passt) -> std::optional<std::string> {
    for (const auto& [name, d] : dienste)
      if (istKandidat(d) && passt(d)) return name;
    return std::nullopt;
  };
  if (auto w = erster([](const Dienst& d) { return d.build && veroeffentlicht(d); })) return w;
  if (auto w = erster([](const Dienst& d) { return !d.build && veroeffentlicht(d); })) return w;
  // The last fallback accepts exposed ports only for built services, so an image with only expose
  // never becomes the root.
  return erster([](const Dienst& d) { return d.build && portAus({}, d.expose).has_value(); });
}

// Holds the services by reference, so they must outlive the translator. los moves its results out
// and is meant to be called once.
class Uebersetzer {
 public:
  Uebersetzer(const Dienste& dienste, std::optional<std::string> wurzel)
      : dienste_(dienste), wurzel_(std::move(wurzel)) {}

  // A service with profiles gets only its note. The continue skips even the environment note for
  // it.
  basis::Result<Uebersetzung> los() {
    for (const auto& [name, d] : dienste_) {
      if (!d.profiles.empty()) {
        hinweis(
            "{}: steht hinter `profiles: {}` und läuft auch bei dir nur auf ausdrückliche Wahl "
            "— deshalb nicht übersetzt. Trag ihn nach, wenn du ihn hier laufen lassen willst.",
            name, verbinden(d.profiles));
        continue;
      }
      if (d.build)
        prozesse_[name] = gebaut(name, d);
      else if (!d.image.empty())
        prozesse_[name] = abbild(name, d);
      else
        u_.nichtUebersetzt.push_back(name);
      // Only the variable names are listed, never their values. This also applies to services left
      // untranslated.
      if (!d.envNamen.empty())
        hinweis(
            "{}: die Werte aus `environment` wurden NICHT übernommen ({}). Setz sie als "
            "Konfiguration — Geheimnisse gehören nicht in eine eingecheckte Datei.",
            name, verbinden(d.envNamen));
    }
    // Fails when nothing was translatable, listing the untranslated names. Services skipped for
    // their profiles are not in that list.
    if (prozesse_.empty())
      return basis::fehlschlag(fmt::format(
          "kein Dienst der compose.yml ist übersetzbar: {}. Ein Dienst braucht `build` oder "
          "`image`",
          verbinden(u_.nichtUebersetzt)));
    // prozesse_ is moved into the proposal and not used again.
    auto text = LesbaresJSON(Json{{"processes", std::move(prozesse_)}});
    if (!text) return basis::fehlschlag(text.error());
    u_.vorschlag = std::move(*text);
    return std::move(u_);
  }

 private:
  template <class... A>
  void hinweis(fmt::format_string<A...> form, A&&... args) {
    u_.hinweise.push_back(fmt::format(form, std::forward<A>(args)...));
  }

  // False whenever no root was chosen, since an empty optional never equals a name.
  bool istWurzel(const std::string& name) const { return wurzel_ == name; }

  // A ready-made image: reachable at "/" when it is the root, otherwise only inside the app.
  Json abbild(const std::string& name, const Dienst& d) {
    Json p = {{"image", d.image}};
    if (istWurzel(name))
      p["path"] = "/";
    else
      p["internal"] = true;
    std::string kurz = kurzname(d.image);
    // Only when neither ports nor expose yields a port does the code fall back to a default looked
    // up by the image's short name. The note then says the port was assumed. Example: postgres:16
    // with no ports gets 5432.
    auto port = portAus(d.ports, d.expose);
    if (!port) {
      port = portFuerAbbild(kurz);
      if (port)
        hinweis(
            "{}: compose nennt keinen Port. Für {} ist {} der dokumentierte Standard — "
            "angenommen. Trag ihn nach, wenn dein Abbild einen anderen benutzt.",
            name, kurz, *port);
    }
    if (!port) {
      hinweis(
          "{}: kein Port erkennbar. Ohne Port bekommt der Dienst keinen Namen im Netz, und "
          "deine App findet ihn nicht — trag `port` nach.",
          name);
    } else {
      p["port"] = *port;
      // The root already has its path. Any other service with a port may get a note, but only if
      // compose published the port.
      if (!istWurzel(name)) nichtWurzelHinweis(name, d, *port);
    }
    bindungshinweise(name, d);
    if (auto v = volumePfad(d.volumes)) {
      p["volume"] = *v;
    } else if (istZustandsbehaftet(kurz)) {
      hinweis(
          "{}: kein Volume deklariert. {} speichert Daten — ohne `volume` sind sie beim "
          "nächsten Neustart weg.",
          name, d.image);
    }
    return p;
  }

  // A service built from the project's own code.
  Json gebaut(const std::string& name, const Dienst& d) {
    Json p = Json::object();
    std::string befehl = befehlAus(d.command);
    if (!befehl.empty()) {
      p["command"] = befehl;
      // A shell loop with sleep may be recognised. Its note is always added, but command and
      // schedule are replaced only when a schedule came out. Example: `while true; do python
      // job.py; sleep 3600; done` becomes python job.py on schedule `0 * * * *`, while sleep 45
      // keeps the original command.
      if (auto s = schleifenZeitplan(befehl)) {
        u_.hinweise.push_back(name + ": " + s->hinweis);
        if (s->zeitplan) {
          p["command"] = *s->befehl;
          p["schedule"] = *s->zeitplan;
        }
      }
    }
    // A built service without a usable port gets neither path nor internal. The test with only a
    // UDP port shows an empty object.
    if (auto port = portAus(d.ports, d.expose)) {
      p["port"] = *port;
      if (istWurzel(name)) {
        p["path"] = "/";
      } else {
        p["internal"] = true;
        nichtWurzelHinweis(name, d, *port);
      }
    }
    // A volume on a built service is kept, but a note says that writing to it limits the process
    // to one instance.
    if (auto v = volumePfad(d.volumes)) {
      p["volume"] = *v;
      hinweis(
          "{}: dein eigener Code schreibt nach {}. Das geht, begrenzt diesen Prozess aber auf "
          "eine Instanz. Für Uploads ist ein Bucket besser.",
          name, *v);
    }
    bindungshinweise(name, d);
    return p;
  }

  void nichtWurzelHinweis(const std::string& name, const Dienst& d, int64_t port) {
    // Only published ports earn this note. The port shown is the one portAus picked, for example
    // 6379 for 6380:6379.
    if (!veroeffentlicht(d)) return;
    std::string wurzel = wurzel_ ? "das ist " + *wurzel_ : "kein anderer Dienst";
    hinweis(
        "{0}: veröffentlicht in der compose-Datei einen Port. Tavik stellt genau einen Dienst "
        "unter «/» ins Netz ({1}); {0} bleibt intern und ist für deine anderen Dienste unter "
        "{0}:{2} erreichbar. Soll er auch von aussen erreichbar sein, nimm `internal` weg und "
        "gib ihm einen eigenen `path`.",
        name, wurzel, port);
  }

  void bindungshinweise(const std::string& name, const Dienst& d) {
    // Each volume entry whose source counts as a host bind mount is reported and left out. Named
    // volumes are handled by volumePfad instead.
    for (const std::string& eintrag : d.volumes)
      if (auto e = einhaengung(eintrag); e && istBindung(e->quelle))
        hinweis(
            "{}: `{}` ist eine Einhängung von deinem Rechner und wurde NICHT übernommen — "
            "hier gibt es diesen Rechner nicht, und ein leerer Datenträger an dieser Stelle "
            "verdeckt, was dein Abbild mitbringt.",
            name, eintrag);
  }

  const Dienste& dienste_;
  std::optional<std::string> wurzel_;
  Json prozesse_ = Json::object();
  Uebersetzung u_;
};

}  // namespace

// Returns one static error object, so callers can match against it with ist().
const basis::Error& OhneDienste() {
  static const basis::Error e(
      "die compose.yml nennt kein Dienst-Element unter `services:` -- ohne Dienste gibt es nichts "
      "zu übersetzen");
  return e;
}

// Reading errors get a prefix, and an empty service map yields the shared OhneDienste error. The
// root is chosen before translating, so each process knows whether it sits at "/".
basis::Result<Uebersetzung> Uebersetzen(std::string_view datei) {
  auto dienste = dateiLesen(datei);
  if (!dienste)
    return basis::fehlschlag(
        basis::Error::mitPrefix("die compose.yml ist nicht lesbar", dienste.error()));
  if (dienste->empty()) return basis::fehlschlag(OhneDienste());
  return Uebersetzer(*dienste, wurzelWahl(*dienste)).los();
}

}  // namespace tavik::compose
