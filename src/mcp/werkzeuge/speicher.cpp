/*
 * Implements two storage tools, object-storage provisioning (`speicher`) and volume listing or
 * growing (`volumen`). Both follow the same path. They read arguments with `argumenteLesen`,
 * resolve the app with `appAus` from `app` or the project file in `pfad`, call the control plane
 * through `rumpfVon` and render its body as text. Bodies are read leniently through
 * `aussenObjektNachsichtig` and `Lesart::nachsichtig`. A mistyped field is left empty, and an
 * unreadable body reads as empty, as the tests show with `<html>502</html>`.
 */
#include "mcp/werkzeuge/speicher.h"

#include <fmt/format.h>

#include <vector>

#include "mcp/steuerung/app.h"
#include "mcp/werkzeuge/aussen.h"
#include "mcp/werkzeuge/hilfen.h"
#include "mcp/werkzeuge/status_aussen.h"

namespace tavik::mcp {
namespace {

// The note is used only when the list is empty; with volumes present it is dropped. Otherwise
// there is one line per volume, such as "db: /var/lib/postgresql/data, 1Gi", followed by the fixed
// growth hint.
std::string volumenListe(const std::string& app, std::string_view rumpf) {
  std::vector<VolumeZeile> volumes;
  std::string note;
  const basis::Json antwort = aussenObjektNachsichtig(rumpf);
  AussenLeser l(antwort, "volumenAntwort", Lesart::nachsichtig);
  // In lenient mode, a mistyped field inside an entry leaves that field empty but keeps the entry.
  // A string "10" for `max_gib` drops only the bound.
  l.liste("volumes", volumes, [](const basis::Json& w, const std::string& ort) {
    return volumeZeileLesen(w, ort, Lesart::nachsichtig);
  });
  l.text("note", note);
  if (volumes.empty()) return note.empty() ? fmt::format("{} hat kein Volume.", app) : note;
  std::string t = fmt::format("Volumes von {}:\n", app);
  for (const VolumeZeile& v : volumes) {
    t += fmt::format("  {}: {}, {}", v.Process, v.Path, v.Requested);
    // The declared size is shown only when the size came from the minimum rule and a declaration
    // exists. This happens even when it equals the requested size, as in "5Gi (die tavik.json sagt
    // 5Gi)".
    if (v.Origin == "minimum" && !v.Declared.empty()) {
      t += fmt::format(" (die tavik.json sagt {})", v.Declared);
    }
    // `MaxGiB` is optional; if it is null, absent or mistyped, the bound is left out.
    if (v.MaxGiB) t += fmt::format(", das Paket erlaubt bis {}Gi", *v.MaxGiB);
    if (!v.BackedUp) t += ", nicht gesichert";
    t += '\n';
  }
  t += "\nVolumes werden nur grösser, nie kleiner — die Daten bleiben dabei erhalten. "
       "Vergrössern: `tavik_volume` mit `prozess` und `groesse`, z.B. `5Gi`.\n";
  return t;
}

// The size line appears only when `changed` is true, and a note follows after a blank line. With
// neither, the result is empty: `{"changed":false}` and an empty body both give "".
std::string wachsenText(const std::string& prozess, std::string_view rumpf) {
  std::string size, previous, note;
  bool changed = false;
  const basis::Json antwort = aussenObjektNachsichtig(rumpf);
  AussenLeser l(antwort, "wachsenAntwort", Lesart::nachsichtig);
  l.text("size", size);
  l.text("previous", previous);
  l.flag("changed", changed);
  l.text("note", note);
  std::string t;
  if (changed) {
    t = fmt::format("Das Volume von {} wird von {} auf {} vergrössert.\n", prozess, previous, size);
  }
  if (!note.empty()) t += "\n" + note + "\n";
  return t;
}

}  // namespace

basis::Result<std::string> speicher(const Dienst& d, const basis::RohJSON& argumente) {
  std::string app, pfad;
  // The context string becomes the prefix of decoding errors, as in "argumente von
  // tavik_storage_provision: json: cannot unmarshal array ...".
  auto ok = argumenteLesen(argumente, "argumente von tavik_storage_provision", [&](AussenLeser& l) {
    l.text("app", app);
    l.text("pfad", pfad);
  });
  if (!ok) return basis::fehlschlag(ok.error());
  // App resolution fails before any request is made.
  auto ziel = appAus(app, pfad);
  if (!ziel) return basis::fehlschlag(ziel.error());
  // The POST carries no body. Calling again is the same request.
  auto rumpf = rumpfVon(d, "POST", appPfad(*ziel) + "/storage");
  if (!rumpf) return basis::fehlschlag(rumpf.error());

  std::string bucket, prefix, note;
  std::vector<std::string> keys;
  const basis::Json antwort = aussenObjektNachsichtig(*rumpf);
  AussenLeser l(antwort, "speicherAntwort", Lesart::nachsichtig);
  l.text("bucket", bucket);
  l.text("prefix", prefix);
  // Only the names of environment entries are listed, never their values. A string in place of the
  // list leaves `keys` empty, and the section is omitted.
  l.texte("keys", keys);
  l.text("note", note);

  std::string t = fmt::format(
      "Der Objektspeicher von {} ist eingerichtet.\n\nBucket: {}\nDein Bereich darin: {}\n", *ziel,
      bucket, prefix);
  if (!keys.empty()) {
    t += "\nIn der Umgebung stehen:\n";
    for (const std::string& k : keys) t += "  " + k + "\n";
  }
  if (!note.empty()) t += "\n" + note + "\n";
  t += fmt::format(
      "\nSchreib deine Dateien unter {} — ausserhalb davon hat dein Schlüssel keine Rechte.\n",
      prefix);
  return deckel(t);
}

basis::Result<std::string> volumen(const Dienst& d, const basis::RohJSON& argumente) {
  std::string app, pfad, prozess, groesse;
  auto ok = argumenteLesen(argumente, "argumente von tavik_volume", [&](AussenLeser& l) {
    l.text("app", app);
    l.text("pfad", pfad);
    l.text("prozess", prozess);
    l.text("groesse", groesse);
  });
  if (!ok) return basis::fehlschlag(ok.error());
  auto ziel = appAus(app, pfad);
  if (!ziel) return basis::fehlschlag(ziel.error());
  // Without `groesse` the tool only lists volumes, and a given `prozess` is ignored.
  if (groesse.empty()) {
    auto rumpf = rumpfVon(d, "GET", appPfad(*ziel) + "/volumes");
    if (!rumpf) return basis::fehlschlag(rumpf.error());
    return deckel(volumenListe(*ziel, *rumpf));
  }
  // This check runs only after the app has resolved, so a failed resolution is reported first.
  if (prozess.empty()) {
    return basis::fehlschlag(
        "tavik_volume: zum Vergrössern braucht es `prozess` — ruf es ohne `groesse` auf, dann "
        "siehst du, welche Prozesse ein Volume haben");
  }
  // `prozess` is encoded as one path segment ("../db" becomes "..%2Fdb"). `groesse` is sent
  // verbatim, even "5 Gi" with a space, because the control plane judges it.
  auto rumpf = rumpfVon(d, "PUT", appPfad(*ziel) + "/volumes/" + basis::pfadSegment(prozess),
                        basis::Json{{"size", groesse}});
  if (!rumpf) return basis::fehlschlag(rumpf.error());
  return deckel(wachsenText(prozess, *rumpf));
}

}  // namespace tavik::mcp
