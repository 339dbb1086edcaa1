// Deleting an app in two steps with a grace period: without a confirmation `tavik_delete_app`
// deletes nothing and lists what would be lost; with it (the app's identifier once more, which
// the user confirmed) the control plane takes the app off the net at once and ends it for good
// after the grace period; within it, `widerrufen: true` brings the app back with its data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "basis/error.h"
#include "basis/json.h"
#include "mcp/steuerung/dienst.h"

namespace tavik::mcp {

// What a deletion would remove.
struct VorschauAussen {
  int64_t Releases = 0;
  int64_t Konfigurationswerte = 0;
  int64_t Geheimnisse = 0;
  int64_t Protokollzeilen = 0;
  int64_t Adressen = 0;
  int64_t Pakete = 0;
  int64_t PaketBytes = 0;
  bool PaketBytesGemessen = false;
  struct Volume {
    std::string Prozess, Pfad, Angefordert;
  };
  std::vector<Volume> Volumes;
};

// The answer to all three deletion requests, read leniently: a mistyped field stays empty and a
// body that is no JSON object counts as empty, because the request itself has already succeeded.
struct LoeschAntwort {
  std::string Slug;
  std::string Status;  // "scheduled", "final", anything else: alive
  std::string Frist;   // not shown
  int64_t RestTage = 0;
  std::string Von;      // not shown
  std::string Hinweis;  // not shown
  VorschauAussen Vorschau;
};

LoeschAntwort loeschAntwortLesen(std::string_view rumpf);

// `tavik_delete_app`: the preview, the deletion (`bestaetigung` set) or the take-back
// (`widerrufen` true), for the app of `app` or of the project file in `pfad`. The arguments are
// read with the readers of the write rule, so a call that the rule classes as reading never
// deletes or takes back anything. Capped by `deckel`.
basis::Result<std::string> loeschen(const Dienst& d, const basis::RohJSON& argumente);

// "einem Tag", "%d Tagen", or "den nächsten Stunden" for 0 or less.
std::string tagesfrist(int64_t tage);
// The lines of what a deletion would remove, or the one line of an app never deployed.
std::vector<std::string> vorschauZeilen(const VorschauAussen& v);
// The preview text of `app` by the answer's state.
std::string vorschauText(const std::string& app, const LoeschAntwort& a);
// The text after a deletion and after a take-back.
std::string vorgemerktText(const LoeschAntwort& a);
std::string widerrufText(const LoeschAntwort& a);

}  // namespace tavik::mcp
