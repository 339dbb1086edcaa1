/*
 * Implements `tavik_delete_app`. The arguments are read field by field, a confirmation together
 * with a take-back is refused, and the app is resolved from its name or from the project file.
 * Then exactly one request goes out: DELETE with the confirmation, POST to undelete, or GET for
 * the deletion preview. Its body is read leniently into a LoeschAntwort and turned into text by
 * vorgemerktText, widerrufText or vorschauText, each passed through `deckel`. The preview builds
 * its loss lines with vorschauZeilen and its deadline wording with tagesfrist.
 */
#include "mcp/werkzeuge/loeschen.h"

#include <fmt/format.h>

#include "basis/url.h"
#include "bundle/packen.h"
#include "mcp/steuerung/app.h"
#include "mcp/steuerung/steuerung.h"
#include "mcp/werkzeuge/aussen.h"

namespace tavik::mcp {
namespace {

// The grace period the preview names. The control plane decides the real deadline and reports it
// as `days_left` once the app is marked.
constexpr int kFristTage = 7;

// An empty Bestaetigung means no deletion; Widerrufen only matters when it is true.
struct LoeschArgumente {
  std::string App;
  std::string Pfad;
  std::string Bestaetigung;
  bool Widerrufen = false;
};

// Read field by field with the same readers as the write rule `loeschenAendert` (exact key before
// a case variant, the last of duplicate keys, a wrong JSON type an error), so that the rule and
// the tool never disagree on whether this call deletes.
basis::Result<LoeschArgumente> argumenteLesen(const basis::RohJSON& roh) {
  LoeschArgumente a;
  // No arguments at all leave every field at its default, which leads to a preview request.
  if (roh.leer()) return a;
  auto falsch = [](const basis::Error& grund) {
    return basis::fehlschlag(basis::Error::mitPrefix("argumente von tavik_delete_app", grund));
  };
  // Anything but a JSON object is refused: "[]" yields "cannot unmarshal array into value of type
  // loeschArgumente".
  auto objekt = aussenObjekt(roh.text(), "loeschArgumente");
  if (!objekt) return falsch(objekt.error());
  AussenLeser l(*objekt, "loeschArgumente");
  l.text("app", a.App);
  l.text("pfad", a.Pfad);
  l.text("bestaetigung", a.Bestaetigung);
  l.flag("widerrufen", a.Widerrufen);
  // A wrongly typed field refuses the whole call instead of falling back to its default. So
  // `widerrufen: "ja"` sends nothing rather than a preview.
  if (auto ok = l.ergebnis(); !ok) return falsch(ok.error());
  return a;
}

// The singular is used only for exactly 1; callers print a count only when it is at least 1.
std::string_view zahlwort(int64_t n, std::string_view eins, std::string_view mehr) {
  return n == 1 ? eins : mehr;
}

}  // namespace

// The request has already succeeded, so an empty or HTML body, read via aussenObjektNachsichtig,
// gives an all-default answer. A null entry in `volumes` becomes an empty Volume, which the test
// shows as a line with blanks.
LoeschAntwort loeschAntwortLesen(std::string_view rumpf) {
  constexpr Lesart kNachsichtig = Lesart::nachsichtig;
  const basis::Json objekt = aussenObjektNachsichtig(rumpf);
  LoeschAntwort a;
  AussenLeser l(objekt, "loeschAntwort", kNachsichtig);
  l.text("slug", a.Slug);
  l.text("status", a.Status);
  l.text("deadline", a.Frist);
  // A fractional `days_left` such as 1.5 is not read as a whole number, so RestTage stays 0 and
  // tagesfrist says "den nächsten Stunden".
  l.ganz("days_left", a.RestTage);
  l.text("scheduled_by", a.Von);
  l.text("note", a.Hinweis);
  std::optional<VorschauAussen> vorschau;
  l.objekt("preview", vorschau, [&](const basis::Json& w, const std::string& ort) {
    return datensatz<VorschauAussen>(
        w, ort, "vorschau",
        [&](AussenLeser& v, VorschauAussen& x) {
          v.ganz("releases", x.Releases);
          v.ganz("config_values", x.Konfigurationswerte);
          v.ganz("secrets", x.Geheimnisse);
          v.ganz("log_lines", x.Protokollzeilen);
          v.ganz("hostnames", x.Adressen);
          v.ganz("bundles", x.Pakete);
          v.ganz("bundle_bytes", x.PaketBytes);
          v.flag("bundle_bytes_measured", x.PaketBytesGemessen);
          v.liste("volumes", x.Volumes, [&](const basis::Json& e, const std::string& o) {
            return datensatz<VorschauAussen::Volume>(
                e, o, "volume",
                [](AussenLeser& z, VorschauAussen::Volume& vol) {
                  z.text("process", vol.Prozess);
                  z.text("path", vol.Pfad);
                  z.text("requested", vol.Angefordert);
                },
                kNachsichtig);
          });
        },
        kNachsichtig);
  });
  // Without a `preview` object the counts stay 0, so a live app gets only the never-deployed line.
  if (vorschau) a.Vorschau = std::move(*vorschau);
  return a;
}

// Examples: 1 gives "einem Tag", 6 gives "6 Tagen", and 0 or a negative value gives "den nächsten
// Stunden".
std::string tagesfrist(int64_t tage) {
  if (tage == 1) return "einem Tag";
  if (tage >= 2) return fmt::format("{} Tagen", tage);
  return "den nächsten Stunden";
}

std::vector<std::string> vorschauZeilen(const VorschauAussen& v) {
  std::vector<std::string> z;
  auto anzahl = [&](int64_t n, std::string_view eins, std::string_view mehr) {
    if (n >= 1) z.push_back(fmt::format("{} {}", n, zahlwort(n, eins, mehr)));
  };
  anzahl(v.Releases, "Release", "Releases");
  // Secrets appear only inside the configuration line: with no configuration values,
  // {"secrets":4,"log_lines":2} lists only "2 Protokollzeilen".
  if (v.Konfigurationswerte >= 1) {
    std::string zeile =
        fmt::format("{} {}", v.Konfigurationswerte,
                    zahlwort(v.Konfigurationswerte, "Konfigurationswert", "Konfigurationswerte"));
    if (v.Geheimnisse >= 1) {
      zeile += fmt::format(" (davon {} {} — die hat sonst niemand)", v.Geheimnisse,
                           zahlwort(v.Geheimnisse, "Geheimnis", "Geheimnisse"));
    }
    z.push_back(std::move(zeile));
  }
  for (const auto& vol : v.Volumes) {
    z.push_back(fmt::format("das dauerhafte Verzeichnis {} von {} ({} angefordert)", vol.Pfad,
                            vol.Prozess, vol.Angefordert));
  }
  if (v.Pakete >= 1) {
    std::string zeile =
        fmt::format("{} hochgeladene {}", v.Pakete, zahlwort(v.Pakete, "Paket", "Pakete"));
    // The byte size is shown only when the answer marks it as measured; 1536 bytes prints as "1,5
    // KiB".
    if (v.PaketBytesGemessen) zeile += fmt::format(" ({})", bundle::GroesseText(v.PaketBytes));
    z.push_back(std::move(zeile));
  }
  anzahl(v.Adressen, "Adresse", "Adressen");
  anzahl(v.Protokollzeilen, "Protokollzeile", "Protokollzeilen");
  // Volumes count too, so an app whose only loss is a volume is not called never deployed.
  if (z.empty()) z.emplace_back("nichts — diese App wurde angelegt und nie deployt");
  return z;
}

std::string vorschauText(const std::string& app, const LoeschAntwort& a) {
  // Status picks the text: "scheduled" and "final" have their own, and any other value, empty
  // included, counts as a live app with its loss list.
  if (a.Status == "scheduled") {
    return fmt::format(
        "{} ist zum Löschen vorgemerkt und vom Netz.\nEndgültig in {}. Bis dahin holt "
        "`widerrufen: true` sie samt Daten zurück.\n",
        app, tagesfrist(a.RestTage));
  }
  if (a.Status == "final") {
    // Names the `app` argument, not the answered slug: with slug "anders" the text still says
    // "shop".
    return fmt::format("{} ist endgültig gelöscht — die Frist ist abgelaufen.\n", app);
  }
  std::string t = fmt::format("{} läuft. Beim Löschen ginge verloren:\n", app);
  for (const std::string& zeile : vorschauZeilen(a.Vorschau)) t += "  " + zeile + "\n";
  t += fmt::format(
      "\nZum Löschen: `bestaetigung: \"{}\"`. Die App ist dann sofort vom Netz und nach {} Tagen "
      "endgültig weg; bis dahin holt `widerrufen: true` sie zurück.\n",
      app, kFristTage);
  return t;
}

// Uses the answered Slug, so an empty answer starts the text with an empty name.
std::string vorgemerktText(const LoeschAntwort& a) {
  return fmt::format(
      "{} ist gelöscht: sofort vom Netz, kein Verkehr, keine Zeitpläne.\n\nEndgültig in {} — bis "
      "dahin holt `widerrufen: true` die App samt Daten zurück.\n",
      a.Slug, tagesfrist(a.RestTage));
}

std::string widerrufText(const LoeschAntwort& a) {
  return fmt::format(
      "{} ist zurück: die Löschung ist zurückgenommen, und sie läuft wieder mit ihren Daten.\n",
      a.Slug.empty() ? "Die App" : a.Slug);
}

basis::Result<std::string> loeschen(const Dienst& d, const basis::RohJSON& argumente) {
  auto a = argumenteLesen(argumente);
  if (!a) return basis::fehlschlag(a.error());
  // Checked before the app is resolved, so the conflict is reported even when no app can be found.
  if (!a->Bestaetigung.empty() && a->Widerrufen) {
    return basis::fehlschlag(
        "tavik_delete_app: `bestaetigung` und `widerrufen` zugleich — entscheide dich: löschen "
        "ODER die Löschung zurücknehmen");
  }
  auto app = appAus(a->App, a->Pfad);
  if (!app) return basis::fehlschlag(app.error());
  // pfadSegment keeps the name one path segment: "a/b" becomes "a%2Fb".
  const std::string pfad = "/v1/apps/" + basis::pfadSegment(*app);
  if (!a->Bestaetigung.empty()) {
    // The confirmation is sent unchanged; comparing it with the app is left to the control plane.
    auto antwort = rufMitStatus(d, "DELETE", pfad, basis::Json{{"confirm", a->Bestaetigung}});
    if (!antwort) return basis::fehlschlag(antwort.error());
    // Only a failed request fails the tool; the body cannot.
    return deckel(vorgemerktText(loeschAntwortLesen(antwort->rumpf)));
  }
  if (a->Widerrufen) {
    auto antwort = rufMitStatus(d, "POST", pfad + "/undelete");
    if (!antwort) return basis::fehlschlag(antwort.error());
    return deckel(widerrufText(loeschAntwortLesen(antwort->rumpf)));
  }
  auto antwort = rufMitStatus(d, "GET", pfad + "/deletion");
  if (!antwort) return basis::fehlschlag(antwort.error());
  return deckel(vorschauText(*app, loeschAntwortLesen(antwort->rumpf)));
}

}  // namespace tavik::mcp
