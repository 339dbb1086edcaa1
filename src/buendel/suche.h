// Finding bundles by the user's own words, and the texts the bundle tools answer with. Only the
// parts that need no session and no control plane live here; all functions are pure and
// thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "buendel/buendel.h"

namespace tavik::buendel {

// `text` in Unicode lower case with ä, ö, ü and ß written as ae, oe, ue and ss, so that a question
// typed with or without umlauts finds the same words. Bytes that are not UTF-8 become U+FFFD.
std::string normal(std::string_view text);

// The outcome of a search: the bundles to show, and whether they are matches or merely all.
struct Auswahl {
  std::vector<Buendel> buendel;
  bool passend = false;
};

// The bundles that fit `frage`. Query words (after `normal`) of fewer than four code points are
// ignored. A bundle other than `platform` scores by how many query words occur in its name,
// keywords and situations; only when no bundle scores there, by how many occur in its title and
// description. Matches come best first, ties by name. Without any match, or with an empty
// question: `alle` unchanged and `passend` false.
Auswahl passendZu(const std::vector<Buendel>& alle, std::string_view frage);

// The list text of `tavik_list_skills` for `frage` (before the line cap): a header, one entry per
// matching bundle (or per bundle, `platform` included, when nothing matched), and the hint how to
// activate one.
std::string buendellisteText(const std::vector<Buendel>& alle, std::string_view frage);

// The answer of `tavik_activate_skill` once `b` was taken into the session (before the line cap);
// `geaendert` false adds the note that it was active already.
std::string aktiviertText(const Buendel& b, bool geaendert);

// One line "  <situations> → <bundle>" per bundle other than `platform` that names situations,
// in name order; empty when there is none. The server instructions show it.
std::string anlassTabelle(const std::vector<Buendel>& alle);

// The failed-call text for a built-in tool that is not active in the session: names the bundle
// that carries `werkzeug` in `alle` (the last one if several do) and how to activate it, or points
// to `tavik_list_skills` when no bundle carries it.
std::string nichtAktivText(std::string_view werkzeug, const std::vector<Buendel>& alle);

}  // namespace tavik::buendel
