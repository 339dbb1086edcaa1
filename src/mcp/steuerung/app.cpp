/*
 * Decides which app a tool call means and caps the length of tool text. appAus prefers the named
 * app, then reads tavik.json in the given folder, turning each failure into a message that quotes
 * the folder as given. deckel splits text at every line break and cuts it to kMaxZeilen lines.
 */
#include "mcp/steuerung/app.h"

#include <fmt/format.h>

#include <filesystem>
#include <vector>

#include "basis/datei.h"
#include "basis/json.h"
#include "basis/quote.h"

namespace tavik::mcp {
namespace {

constexpr size_t kMaxZeilen = 30;

}  // namespace

basis::Result<std::string> appAus(const std::string& app, const std::string& pfad) {
  if (!app.empty()) return app;
  const std::filesystem::path ordner =
      pfad.empty() ? std::filesystem::path(".") : std::filesystem::path(pfad);
  // Only a regular file is read: a FIFO or a device named tavik.json would hold the call.
  auto inhalt = basis::dateiLesen(ordner / "tavik.json");
  // A read error marked kVerweis is reported as unreadable and keeps its cause. Any other failure,
  // such as a directory or a FIFO named tavik.json, counts as no file found.
  if (!inhalt && inhalt.error().ist(basis::kVerweis())) {
    return basis::fehlschlag(
        basis::Error::mitUrsache(fmt::format("die tavik.json in {} ist nicht lesbar: {}",
                                             basis::quote(pfad), inhalt.error().nachricht()),
                                 inhalt.error()));
  }
  if (!inhalt) {
    return basis::fehlschlag(fmt::format(
        "keine App genannt und keine tavik.json in {} gefunden -- nenne die App oder lege eine "
        "tavik.json mit dem Feld `app` an",
        basis::quote(pfad)));
  }
  auto nichtJson = [&](const basis::Error& grund) {
    return basis::fehlschlag(
        basis::Error::mitUrsache(fmt::format("die tavik.json in {} ist kein gültiges JSON: {}",
                                             basis::quote(pfad), grund.nachricht()),
                                 grund));
  };
  auto wert = basis::jsonLesen(*inhalt);
  if (!wert) return nichtJson(wert.error());
  std::string name;
  // A JSON null leaves name empty and so gets the missing-field message. An array, number or text
  // is refused with its type word.
  if (wert->is_object()) {
    auto feld = basis::leseText(*wert, "app", "Config.app");
    if (!feld) return nichtJson(feld.error());
    name = std::move(*feld);
  } else if (!wert->is_null()) {
    return nichtJson(basis::Error(fmt::format("json: cannot unmarshal {} into value of type Config",
                                              basis::jsonTypwort(*wert))));
  }
  // An empty app and a missing app give the same message.
  if (name.empty()) {
    return basis::fehlschlag(fmt::format(
        "die tavik.json in {} hat kein Feld `app` -- ohne Kennung weiss Tavik nicht, welche App "
        "gemeint ist",
        basis::quote(pfad)));
  }
  return name;
}

std::string deckel(std::string_view text) {
  std::vector<std::string_view> zeilen;
  size_t start = 0;
  for (;;) {
    size_t ende = text.find('\n', start);
    // With npos, substr takes the rest of the text, so a final "\n" yields an empty last piece:
    // "a\n" counts as two lines.
    zeilen.push_back(text.substr(start, ende == std::string_view::npos ? ende : ende - start));
    if (ende == std::string_view::npos) break;
    start = ende + 1;
  }
  if (zeilen.size() <= kMaxZeilen) return std::string(text);
  std::string aus;
  // Keeping kMaxZeilen - 1 lines makes room for the notice, so the result is at most 30 lines. For
  // example, 40 lines keep 29, and 40 - 29 = 11 are reported as left out.
  for (size_t i = 0; i < kMaxZeilen - 1; ++i) {
    aus.append(zeilen[i]);
    aus += '\n';
  }
  aus += fmt::format("… {} weitere Zeilen weggelassen.", zeilen.size() - (kMaxZeilen - 1));
  return aus;
}

}  // namespace tavik::mcp
