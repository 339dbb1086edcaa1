/*
 * Implements the release-history tools and the note reader on top of strict JSON readers.
 * Arguments and control-plane bodies both go through aussenObjekt and an AussenLeser, whose reads
 * are checked once with ergebnis(). verlauf fetches and decodes the history. releases prints it,
 * and releaseDiff uses it to fill in missing release numbers before asking for the diff. rollback
 * only posts and returns. Only answer-decoding failures are wrapped by antwortUnlesbar.
 */
#include "mcp/werkzeuge/releases.h"

#include <fmt/format.h>

#include "basis/url.h"
#include "mcp/steuerung/app.h"
#include "mcp/steuerung/steuerung.h"
#include "mcp/werkzeuge/aussen.h"

namespace tavik::mcp {
namespace {

// Used by releases and releaseDiff; rollback refuses a missing app with its own sentence.
constexpr std::string_view kOhneApp = "es fehlt die Kennung der App (`app`)";

// Zero in Seq or Gegen means "not given", so a release numbered 0 cannot be asked for by number.
struct ReleaseArgumente {
  std::string App;
  int64_t Seq = 0;
  int64_t Gegen = 0;
};

// The arguments of the three history tools, read strictly: absent arguments are no JSON, and a
// number that is not a whole int64 ("3", 1.5, 1e30) is the decoder's error.
basis::Result<ReleaseArgumente> argumenteLesen(const basis::RohJSON& roh) {
  auto objekt = aussenObjekt(roh.text(), "releaseArgumente");
  if (!objekt) return basis::fehlschlag(objekt.error());
  ReleaseArgumente a;
  AussenLeser l(*objekt, "releaseArgumente");
  l.text("app", a.App);
  l.ganz("seq", a.Seq);
  l.ganz("gegen", a.Gegen);
  // The reads above do not stop early; ergebnis() afterwards tells whether any of them failed.
  if (auto ok = l.ergebnis(); !ok) return basis::fehlschlag(ok.error());
  return a;
}

// The app is escaped as one segment, so a slash in it cannot add path levels.
std::string appPfad(const std::string& app) { return "/v1/apps/" + basis::pfadSegment(app); }

// With ReleaseFelder::fehler only number, status, code and the error sentence are read and the
// rest stays at its default, so a wrong-typed field among the others cannot fail that reader. The
// history form never reads `error`.
basis::Result<ReleaseZeile> zeileLesen(const basis::Json& w, const std::string& ort,
                                       ReleaseFelder felder) {
  return datensatz<ReleaseZeile>(w, ort, "releaseZeile", [&](AussenLeser& l, ReleaseZeile& z) {
    l.ganz("seq", z.Seq);
    l.text("status", z.Status);
    l.text("error_code", z.Fehlercode);
    if (felder == ReleaseFelder::fehler) {
      l.text("error", z.Fehler);
      return;
    }
    l.text("created_at", z.Erstellt);
    l.text("by", z.Von);
    l.text("image_digest", z.Digest);
    l.flag("active", z.Aktiv);
    l.flag("can_rollback", z.Zurueck);
  });
}

struct Aenderung {
  std::string Feld, Vorher, Nachher;
};

struct DiffAntwort {
  int64_t Von = 0;
  int64_t Bis = 0;
  std::vector<Aenderung> Aenderungen;
};

// Returns the reader's error unwrapped; releaseDiff adds the antwortUnlesbar sentence.
basis::Result<DiffAntwort> diffLesen(std::string_view rumpf) {
  auto objekt = aussenObjekt(rumpf, "diffAntwort");
  if (!objekt) return basis::fehlschlag(objekt.error());
  DiffAntwort a;
  AussenLeser l(*objekt, "diffAntwort");
  l.ganz("from_seq", a.Von);
  l.ganz("to_seq", a.Bis);
  l.liste("changes", a.Aenderungen, [](const basis::Json& w, const std::string& ort) {
    return datensatz<Aenderung>(w, ort, "aenderung", [](AussenLeser& c, Aenderung& x) {
      c.text("field", x.Feld);
      c.text("before", x.Vorher);
      c.text("after", x.Nachher);
    });
  });
  if (auto ok = l.ergebnis(); !ok) return basis::fehlschlag(ok.error());
  return a;
}

// An empty side of a change, such as a field that was added or removed, shows as "(nichts)"
// instead of a blank.
std::string oderNichts(const std::string& wert) { return wert.empty() ? "(nichts)" : wert; }

}  // namespace

basis::Error antwortUnlesbar(const basis::Error& grund) {
  return basis::Error::mitPrefix("die Antwort von Tavik ist nicht lesbar", grund);
}

// Transport and refusal errors pass through unchanged; only a body that does not decode, or a
// history entry that does not decode, gets the antwortUnlesbar wrapper.
basis::Result<std::vector<ReleaseZeile>> verlauf(const Dienst& d, const std::string& app,
                                                 ReleaseFelder felder) {
  auto antwort = rufMitStatus(d, "GET", appPfad(app) + "/releases");
  if (!antwort) return basis::fehlschlag(antwort.error());
  auto objekt = aussenObjekt(antwort->rumpf, "verlauf");
  if (!objekt) return basis::fehlschlag(antwortUnlesbar(objekt.error()));
  std::vector<ReleaseZeile> liste;
  AussenLeser l(*objekt, "verlauf");
  l.liste("releases", liste,
          [&](const basis::Json& w, const std::string& ort) { return zeileLesen(w, ort, felder); });
  if (auto ok = l.ergebnis(); !ok) return basis::fehlschlag(antwortUnlesbar(ok.error()));
  return liste;
}

basis::Result<std::string> releases(const Dienst& d, const basis::RohJSON& argumente) {
  auto a = argumenteLesen(argumente);
  if (!a) return basis::fehlschlag(a.error());
  // The app is checked after decoding, so a wrongly typed argument is reported before a missing
  // app.
  if (a->App.empty()) return basis::fehlschlag(std::string(kOhneApp));
  auto liste = verlauf(d, a->App);
  if (!liste) return basis::fehlschlag(liste.error());
  // An empty history is an answer, not an error.
  if (liste->empty()) {
    return std::string(
        "Für diese App gibt es noch kein Release. `tavik_deploy` mit dem Pfad deines Projekts "
        "rollt sie das erste Mal aus.");
  }
  std::string t;
  for (const ReleaseZeile& r : *liste) {
    t += fmt::format("{} — {}", r.Seq, r.Status);
    if (r.Aktiv) {
      t += " (aktiv)";
    } else if (r.Zurueck) {
      t += " (zurück möglich)";
    }
    // Aktiv wins over Zurueck, and only non-empty parts are added. A failed release 5 with status
    // S, code C, author a and no creation time becomes "5 — S · C · a"; Fehler and Digest are not
    // printed here.
    for (const std::string* teil : {&r.Fehlercode, &r.Erstellt, &r.Von}) {
      if (!teil->empty()) t += " · " + *teil;
    }
    t += '\n';
  }
  t += "\n`tavik_rollback` ohne Nummer geht einen Schritt zurück; mit `seq` auf einen bestimmten "
       "Stand. `tavik_release_diff` zeigt, was sich geändert hat.";
  return deckel(t);
}

basis::Result<std::string> releaseDiff(const Dienst& d, const basis::RohJSON& argumente) {
  auto a = argumenteLesen(argumente);
  if (!a) return basis::fehlschlag(a.error());
  if (a->App.empty()) return basis::fehlschlag(std::string(kOhneApp));
  // The history is fetched only when a number is missing; with both given the request goes
  // straight to the diff.
  int64_t seq = a->Seq;
  int64_t gegen = a->Gegen;
  if (seq == 0 || gegen == 0) {
    auto liste = verlauf(d, a->App);
    if (!liste) return basis::fehlschlag(liste.error());
    // Fewer than two releases give an explanatory text, not an error.
    if (liste->size() < 2) {
      return std::string(
          "Es gibt nur ein Release — damit ist nichts zu vergleichen. `tavik_releases` zeigt den "
          "Verlauf.");
    }
    // The history is newest first, so the front entry is the newest release.
    if (seq == 0) seq = liste->front().Seq;
    if (gegen == 0) {
      // The predecessor of `seq` is the entry after it in the history, which is newest first. A
      // number the history does not know goes to the control plane as it is, to be refused there.
      size_t i = 0;
      while (i < liste->size() && (*liste)[i].Seq != seq) ++i;
      // With a history of 9, 8, 7: seq 8 gives gegen 7; seq 7 has no predecessor and ends with the
      // text below; an unknown seq 42 gets gegen 8, the second entry, and is sent as it is.
      if (i == liste->size()) {
        gegen = (*liste)[1].Seq;
      } else if (i + 1 < liste->size()) {
        gegen = (*liste)[i + 1].Seq;
      } else {
        return fmt::format(
            "Vor r{} gibt es kein Release — damit ist nichts zu vergleichen. `tavik_releases` "
            "zeigt den Verlauf.",
            seq);
      }
    }
  }
  // seq goes into the path and gegen into the query; the texts below print the numbers the answer
  // reports, not the ones requested.
  auto antwort = rufMitStatus(
      d, "GET", fmt::format("{}/releases/{}/diff?gegen={}", appPfad(a->App), seq, gegen));
  if (!antwort) return basis::fehlschlag(antwort.error());
  auto diff = diffLesen(antwort->rumpf);
  if (!diff) return basis::fehlschlag(antwortUnlesbar(diff.error()));
  if (diff->Aenderungen.empty()) {
    return fmt::format("Zwischen {} und {} hat sich an Konfiguration und Abbild nichts geändert.",
                       diff->Von, diff->Bis);
  }
  std::string t = fmt::format("{} → {}\n\n", diff->Von, diff->Bis);
  for (const Aenderung& c : diff->Aenderungen) {
    t += fmt::format("{}: {} → {}\n", c.Feld, oderNichts(c.Vorher), oderNichts(c.Nachher));
  }
  return deckel(t);
}

basis::Result<std::string> rollback(const Dienst& d, const basis::RohJSON& argumente) {
  auto a = argumenteLesen(argumente);
  if (!a) return basis::fehlschlag(a.error());
  if (a->App.empty()) {
    return basis::fehlschlag(
        "welche App? Ohne Kennung weiss Tavik nicht, was zurückgestellt werden soll");
  }
  basis::Json rumpf = basis::Json::object();
  // A missing or non-positive seq leaves the body an empty object, which asks for one step back;
  // the reply text is the same either way.
  if (a->Seq > 0) rumpf["seq"] = a->Seq;
  auto antwort = rufMitStatus(d, "POST", appPfad(a->App) + "/rollback", rumpf);
  if (!antwort) return basis::fehlschlag(antwort.error());
  return fmt::format(
      "{} wird auf den vorherigen Stand zurückgestellt. Frag mit `tavik_status` nach.", a->App);
}

// Each note is an object whose `text` is shown.
std::string releaseHinweise(std::string_view rumpf) {
  auto objekt = aussenObjekt(rumpf, "releaseAntwort");
  if (!objekt) return "";
  std::vector<std::string> hinweise;
  AussenLeser l(*objekt, "releaseAntwort");
  l.liste("notes", hinweise, [](const basis::Json& w, const std::string& ort) {
    return datensatz<std::string>(w, ort, "hinweis",
                                  [](AussenLeser& h, std::string& text) { h.text("text", text); });
  });
  // Any decoding failure, of the body or of one note, drops all notes rather than failing.
  if (!l.ergebnis()) return "";
  std::string text;
  // Two notes a and b give "\n⚠️ a\n\n⚠️ b\n": each note is wrapped in line breaks behind the
  // warning sign.
  for (const std::string& h : hinweise) text += "\n\u26a0\ufe0f " + h + "\n";
  return text;
}

}  // namespace tavik::mcp
