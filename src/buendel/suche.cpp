/*
 * Matches a free-text question against the words of each bundle, and formats the German texts the
 * bundle tools answer with. normal brings the question and the bundle words to one spelling. The
 * question is then reduced to distinct words of at least four code points, each with its repeat
 * count. A bundle scores by substring hits of those words. The ranked selection from passendZu
 * feeds the list text, and the other functions only format bundles.
 */
#include "buendel/suche.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include <algorithm>
#include <unordered_map>

#include "basis/leerraum.h"
#include "basis/quote.h"

namespace tavik::buendel {
namespace {

constexpr std::string_view kBasis = "platform";
// Query words shorter than this many code points are dropped, for example "app" and "neu".
constexpr size_t kMindestlaenge = 4;

// One search candidate: the bundle, its score, and whether the score comes from the words that
// explain the bundle (name, keywords, situations) rather than from its title and description.
struct mit {
  const Buendel* b;
  int treffer;
  bool erklaert;
};

// Encodes one code point as UTF-8 into at most four bytes and appends the n bytes written.
void anhaengen(std::string& aus, char32_t r) {
  utf8proc_uint8_t puffer[4];
  auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(r), puffer);
  aus.append(reinterpret_cast<const char*>(puffer), static_cast<size_t>(n));
}

// Counts code points, not bytes, by stepping over each decoded sequence. For example, "läuft" is 6
// bytes but 5 code points.
size_t zeichenzahl(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++n) i += basis::utf8Dekodieren(text, i).second;
  return n;
}

std::string verbunden(const std::vector<std::string>& teile, std::string_view trenner) {
  return fmt::format("{}", fmt::join(teile, trenner));
}

// Counting query words with how often each was given: a long question repeats its words, and each
// distinct word needs to be looked up only once.
using Woerter = std::unordered_map<std::string_view, int>;

// Matching is by substring, so "speicher" also hits "speicherplatz". Each distinct word adds its
// repeat count once, however often it occurs in text: "cron cron" scores 2 on any text containing
// cron.
int punkte(const Woerter& woerter, const std::string& text) {
  int n = 0;
  for (const auto& [w, anzahl] : woerter)
    if (text.find(w) != std::string::npos) n += anzahl;
  return n;
}

}  // namespace

// Decodes, lower-cases each code point with utf8proc and re-encodes it. The four German letters
// are spelled out after lower-casing, so Ä and ä both give "ae", and capital ẞ lowers to ß and
// gives "ss".
std::string normal(std::string_view text) {
  std::string aus;
  aus.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto [r, n] = basis::utf8Dekodieren(text, i);
    i += n;
    auto klein = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r)));
    switch (klein) {
      case U'ä':
        aus += "ae";
        break;
      case U'ö':
        aus += "oe";
        break;
      case U'ü':
        aus += "ue";
        break;
      case U'ß':
        aus += "ss";
        break;
      default:
        anhaengen(aus, klein);
    }
  }
  return aus;
}

Auswahl passendZu(const std::vector<Buendel>& alle, std::string_view frage) {
  std::string q = normal(frage);
  Woerter woerter;
  // The keys of woerter are views into q, which lives for the whole call.
  for (std::string_view w : basis::woerter(q))
    if (zeichenzahl(w) >= kMindestlaenge) ++woerter[w];
  if (woerter.empty()) return {alle, false};

  std::vector<mit> kandidaten;
  bool erklaerte = false;
  // A bundle that scores on its explaining words is not scored a second time on its title and
  // description.
  for (const auto& b : alle) {
    if (b.Name == kBasis) continue;
    std::string erklaerend = normal(fmt::format("{} {} {}", b.Name, verbunden(b.Keywords, " "),
                                                verbunden(b.SuggestedFor, " ")));
    if (int n = punkte(woerter, erklaerend); n > 0) {
      kandidaten.push_back({&b, n, true});
      erklaerte = true;
      continue;
    }
    if (int n = punkte(woerter, normal(b.Title + " " + b.Description)); n > 0)
      kandidaten.push_back({&b, n, false});
  }
  // Once any bundle has scored on explaining words, all title and description hits are dropped,
  // whatever their score. For "Belegung cron", compute matches cron through its explaining words,
  // so konto's title hit on Belegung is discarded.
  if (erklaerte) std::erase_if(kandidaten, [](const mit& k) { return !k.erklaert; });
  if (kandidaten.empty()) return {alle, false};

  // Higher scores come first, and equal scores go in name order.
  std::stable_sort(kandidaten.begin(), kandidaten.end(), [](const mit& a, const mit& b) {
    if (a.treffer != b.treffer) return a.treffer > b.treffer;
    return a.b->Name < b.b->Name;
  });
  Auswahl aus{{}, true};
  // The bundles are copied, so the result does not point into alle.
  for (const auto& k : kandidaten) aus.buendel.push_back(*k.b);
  return aus;
}

std::string buendellisteText(const std::vector<Buendel>& alle, std::string_view frage) {
  // Sorts a copy by name first. The fallback to all bundles then lists them in name order too.
  std::vector<Buendel> geordnet = alle;
  std::stable_sort(geordnet.begin(), geordnet.end(),
                   [](const Buendel& a, const Buendel& b) { return a.Name < b.Name; });
  Auswahl auswahl = passendZu(geordnet, frage);

  std::string aus;
  if (auswahl.passend)
    aus = "Passende Bündel:\n";
  else if (!frage.empty())
    aus = fmt::format("Auf {} passt keines der Bündel — hier sind alle:\n", basis::quote(frage));
  else
    aus = "Verfügbare Bündel:\n";

  for (const auto& b : auswahl.buendel) {
    aus += "  " + b.Name;
    if (!b.Title.empty()) aus += " — " + b.Title;
    // The base bundle never shows its situations, even when it has some.
    if (!b.SuggestedFor.empty() && b.Name != kBasis)
      aus += "  (nimm es bei: " + verbunden(b.SuggestedFor, ", ") + ")";
    aus += "\n";
    if (!b.Description.empty()) aus += "    " + b.Description + "\n";
  }
  aus +=
      "\n`tavik_activate_skill` mit `name` schaltet eines dazu. Die Aktivierung gilt für diese "
      "Sitzung.";
  return aus;
}

std::string aktiviertText(const Buendel& b, bool geaendert) {
  // The tools are listed in declaration order, joined by ", ".
  std::string aus = fmt::format("Bündel {} ist aktiv: {}.\n", b.Name, verbunden(b.Tools, ", "));
  if (!b.Runbook.empty())
    aus += fmt::format("\n`tavik_guide` mit `{}` erklärt, wie man es benutzt.\n", b.Runbook);
  if (!geaendert) aus += "\n(Es war schon aktiv — es hat sich nichts geändert.)\n";
  return aus;
}

std::string anlassTabelle(const std::vector<Buendel>& alle) {
  std::vector<const Buendel*> mit;
  for (const auto& b : alle)
    if (b.Name != kBasis && !b.SuggestedFor.empty()) mit.push_back(&b);
  std::stable_sort(mit.begin(), mit.end(), [](auto* a, auto* b) { return a->Name < b->Name; });
  std::string text;
  for (const auto* b : mit)
    text += fmt::format("  {} → {}\n", fmt::join(b->SuggestedFor, ", "), b->Name);
  return text;
}

std::string nichtAktivText(std::string_view werkzeug, const std::vector<Buendel>& alle) {
  constexpr std::string_view kCode = "TVK_SKILL_NOT_ACTIVE";
  // When several bundles carry the tool, mitWerkzeug names the last one.
  if (const Buendel* b = mitWerkzeug(alle, werkzeug))
    return fmt::format(
        "{}: {} gehört zum Bündel {}, und das ist in dieser Sitzung nicht aktiv.\n\nRuf "
        "`tavik_activate_skill` mit `name: {}` auf, dann steht es zur Verfügung.",
        kCode, werkzeug, b->Name, b->Name);
  return fmt::format(
      "{}: das Werkzeug {} gehört zu einem Bündel, das in dieser Sitzung nicht aktiv ist. "
      "`tavik_list_skills` zeigt, welche es gibt.",
      kCode, werkzeug);
}

}  // namespace tavik::buendel
