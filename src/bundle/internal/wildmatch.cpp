#include "bundle/internal/wildmatch.h"

#include <cstdint>
#include <string>
#include <unordered_map>

namespace tavik::bundle::internal {

namespace {

// The outcomes of one attempt; the two aborts tell the callers that retrying an earlier star
// further along cannot succeed either, which is what keeps the search short.
enum Ausgang : int8_t { kTreffer = 0, kKein = 1, kAbbruchAlle = -1, kAbbruchBisSternstern = -2 };

// Deeper recursion only arises from pathological patterns against very long paths; such an
// attempt counts as no match rather than risking the stack.
constexpr int kMaxTiefe = 4000;

bool istAscii(unsigned char c) { return c < 0x80; }
bool istZiffer(unsigned char c) { return c >= '0' && c <= '9'; }
bool istKlein(unsigned char c) { return c >= 'a' && c <= 'z'; }
bool istGross(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool istBuchstabe(unsigned char c) { return istKlein(c) || istGross(c); }
// Space as git's own ctype table has it: tab, line feed, carriage return and blank only.
bool istLeer(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool istDruck(unsigned char c) { return c >= 0x20 && c <= 0x7e; }
bool istGlobZeichen(unsigned char c) { return c == '*' || c == '?' || c == '[' || c == '\\'; }

// A [:name:] class; nullopt-like -1 for an unknown name, which makes the whole pattern fail.
int klasse(std::string_view name, unsigned char c) {
  if (!istAscii(c))
    return name == "alnum" || name == "alpha" || name == "blank" || name == "cntrl" ||
                   name == "digit" || name == "graph" || name == "lower" || name == "print" ||
                   name == "punct" || name == "space" || name == "upper" || name == "xdigit"
               ? 0
               : -1;
  if (name == "alnum") return istBuchstabe(c) || istZiffer(c);
  if (name == "alpha") return istBuchstabe(c);
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "cntrl") return c < 0x20 || c == 0x7f;
  if (name == "digit") return istZiffer(c);
  if (name == "graph") return istDruck(c) && !istLeer(c);
  if (name == "lower") return istKlein(c);
  if (name == "print") return istDruck(c);
  if (name == "punct") return istDruck(c) && !istLeer(c) && !istBuchstabe(c) && !istZiffer(c);
  if (name == "space") return istLeer(c);
  if (name == "upper") return istGross(c);
  if (name == "xdigit") return istZiffer(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  return -1;
}

class Suche {
 public:
  Suche(std::string_view m, std::string_view t, bool pfadweise)
      : m_(m), t_(t), pfadweise_(pfadweise), merken_(m.find('*') != m.rfind('*')) {}

  int von(size_t pi, size_t ti, int tiefe);

 private:
  unsigned char P(size_t i) const { return i < m_.size() ? m_[i] : 0; }
  unsigned char T(size_t i) const { return i < t_.size() ? t_[i] : 0; }
  // A star's retry at (pi, ti), answered from memory when it was tried before.
  int gemerkt(size_t pi, size_t ti, int tiefe) {
    // Short searches are cheaper without the memory; only a long one can be a blow-up.
    if (!merken_ || ++versuche_ < 256) return von(pi, ti, tiefe + 1);
    uint64_t schluessel = static_cast<uint64_t>(pi) * (t_.size() + 1) + ti;
    if (auto it = merk_.find(schluessel); it != merk_.end()) return it->second;
    int a = von(pi, ti, tiefe + 1);
    merk_.emplace(schluessel, static_cast<int8_t>(a));
    return a;
  }

  std::string_view m_, t_;
  bool pfadweise_;
  bool merken_;
  int versuche_ = 0;
  std::unordered_map<uint64_t, int8_t> merk_;
};

int Suche::von(size_t pi, size_t ti, int tiefe) {
  if (tiefe > kMaxTiefe) return kAbbruchAlle;
  for (unsigned char p_ch; (p_ch = P(pi)) != 0; ++ti, ++pi) {
    unsigned char t_ch = T(ti);
    if (t_ch == 0 && p_ch != '*') return kAbbruchAlle;
    switch (p_ch) {
      case '\\':
        // The escaped character matches itself; a lone backslash at the end matches nothing.
        p_ch = P(++pi);
        [[fallthrough]];
      default:
        if (t_ch != p_ch) return kKein;
        continue;
      case '?':
        if (pfadweise_ && t_ch == '/') return kKein;
        continue;
      case '*': {
        const size_t erster = pi;
        bool ueberSchraegstrich;
        if (P(++pi) == '*') {
          while (P(++pi) == '*') {
          }
          bool davorGrenze = erster == 0 || P(erster - 1) == '/';
          if (davorGrenze && (P(pi) == 0 || P(pi) == '/' || (P(pi) == '\\' && P(pi + 1) == '/'))) {
            // "**/" may stand for no folder at all: try the rest right here first.
            if (P(pi) == '/' && von(pi + 1, ti, tiefe + 1) == kTreffer) return kTreffer;
            ueberSchraegstrich = true;
          } else {
            ueberSchraegstrich = !pfadweise_;
          }
        } else {
          ueberSchraegstrich = !pfadweise_;
        }
        if (P(pi) == 0) {
          if (!ueberSchraegstrich && t_.find('/', ti) != std::string_view::npos) return kKein;
          return kTreffer;
        }
        if (!ueberSchraegstrich && P(pi) == '/') {
          // One star before a slash takes exactly the rest of this component.
          size_t schraeg = t_.find('/', ti);
          if (schraeg == std::string_view::npos) return kKein;
          ti = schraeg;
          break;
        }
        for (;;) {
          if (t_ch == 0) break;
          if (!istGlobZeichen(P(pi))) {
            // Skip ahead to the next place where the literal after the star can match.
            unsigned char lit = P(pi);
            while ((t_ch = T(ti)) != 0 && (ueberSchraegstrich || t_ch != '/')) {
              if (t_ch == lit) break;
              ++ti;
            }
            if (t_ch != lit) return kKein;
          }
          int a = gemerkt(pi, ti, tiefe);
          if (a != kKein) {
            if (!ueberSchraegstrich || a != kAbbruchBisSternstern) return a;
          } else if (!ueberSchraegstrich && t_ch == '/') {
            return kAbbruchBisSternstern;
          }
          t_ch = T(++ti);
        }
        return kAbbruchAlle;
      }
      case '[': {
        p_ch = P(++pi);
        if (p_ch == '^') p_ch = '!';
        const bool verneint = p_ch == '!';
        if (verneint) p_ch = P(++pi);
        unsigned char vorher = 0;
        bool passt = false;
        do {
          if (p_ch == 0) return kAbbruchAlle;
          if (p_ch == '\\') {
            p_ch = P(++pi);
            if (p_ch == 0) return kAbbruchAlle;
            if (t_ch == p_ch) passt = true;
          } else if (p_ch == '-' && vorher != 0 && P(pi + 1) != 0 && P(pi + 1) != ']') {
            p_ch = P(++pi);
            if (p_ch == '\\') {
              p_ch = P(++pi);
              if (p_ch == 0) return kAbbruchAlle;
            }
            if (t_ch <= p_ch && t_ch >= vorher) passt = true;
            p_ch = 0;  // a range's end cannot start another range
          } else if (p_ch == '[' && P(pi + 1) == ':') {
            size_t s = pi += 2;
            while ((p_ch = P(pi)) != 0 && p_ch != ']') ++pi;
            if (p_ch == 0) return kAbbruchAlle;
            if (pi < s + 1 || P(pi - 1) != ':') {
              // No ":]": the "[" is an ordinary member of the set.
              pi = s - 2;
              p_ch = '[';
              if (t_ch == p_ch) passt = true;
              continue;
            }
            int k = klasse(m_.substr(s, pi - s - 1), t_ch);
            if (k < 0) return kAbbruchAlle;
            if (k > 0) passt = true;
            p_ch = 0;
          } else if (t_ch == p_ch) {
            passt = true;
          }
        } while (vorher = p_ch, (p_ch = P(++pi)) != ']');
        if (passt == verneint || (pfadweise_ && t_ch == '/')) return kKein;
        continue;
      }
    }
  }
  return T(ti) != 0 ? kKein : kTreffer;
}

}  // namespace

std::string sternsternZusammenfassen(std::string_view muster) {
  std::string aus;
  aus.reserve(muster.size());
  for (size_t i = 0; i < muster.size();) {
    if (muster.compare(i, 3, "**/") == 0 && (aus == "**/" || aus.ends_with("/**/"))) {
      i += 3;
      continue;
    }
    aus += muster[i++];
  }
  return aus;
}

bool wildmatch(std::string_view muster, std::string_view text, bool pfadweise) {
  // Patterns end at a NUL byte, as they do for git.
  muster = muster.substr(0, muster.find('\0'));
  Suche s(muster, text, pfadweise);
  return s.von(0, 0, 0) == kTreffer;
}

}  // namespace tavik::bundle::internal
