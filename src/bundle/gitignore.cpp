/*
 * Turns the ".gitignore" files of a folder tree into patterns and answers whether a relative path
 * is ignored. gitignoreMuster walks the tree and reads each regular ".gitignore" through its
 * folder's descriptor. musterAusDatei then makes one Muster per pattern line, and all patterns of
 * one file share one domain string. Regeln sorts the patterns by domain depth and files their
 * indices into buckets keyed by exact name, literal ending or literal beginning. ignoriert probes
 * only the buckets a name can hit and keeps the highest matching index, and Muster::passt checks
 * the domain before matching the last component or the path below the domain.
 */
#include "bundle/gitignore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "basis/leerraum.h"
#include "bundle/internal/ordner.h"
#include "bundle/internal/wildmatch.h"
#include "bundle/sperre.h"

namespace tavik::bundle {

namespace {

// The characters that end the literal part of a pattern for ohneWild_ and that rule out the plain
// suffix test for endetMit_.
bool istGlobZeichen(char c) { return c == '*' || c == '?' || c == '[' || c == '\\'; }

// Drops trailing blanks unless escaped by a backslash; a line ending in a lone backslash keeps
// its blanks.
std::string_view ohneEndleerzeichen(std::string_view s) {
  // Start of the current run of trailing blanks, reset by any other character; only ' ' counts,
  // not tabs. Example: "ab  " leaves 2, giving "ab".
  size_t letztesLeer = std::string_view::npos;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == ' ') {
      if (letztesLeer == std::string_view::npos) letztesLeer = i;
    } else if (s[i] == '\\') {
      if (++i == s.size()) return s;
      letztesLeer = std::string_view::npos;
    } else {
      letztesLeer = std::string_view::npos;
    }
  }
  return letztesLeer == std::string_view::npos ? s : s.substr(0, letztesLeer);
}

}  // namespace

Muster::Muster(std::string_view zeile, std::shared_ptr<const std::string> bereich)
    : bereich_(std::move(bereich)) {
  std::string_view p = zeile.substr(0, zeile.find('\0'));
  p = ohneEndleerzeichen(p);
  // The "!" is looked for after trimming; "\!" starts with a backslash, so its "!" stays literal
  // for the matcher.
  if (!p.empty() && p[0] == '!') {
    negiert_ = true;
    p.remove_prefix(1);
  }
  // "frotz/" becomes "frotz", which then counts as slash-free and matches as a name at any depth.
  if (!p.empty() && p.back() == '/') {
    nurOrdner_ = true;
    p.remove_suffix(1);
  }
  ohneSchraegstrich_ = p.find('/') == std::string_view::npos;
  text_ = ohneSchraegstrich_ ? std::string(p) : internal::sternsternZusammenfassen(p);
  // Index of the first wildcard or backslash, or the whole length when there is none: "temp*.x"
  // gives 4, "\#h" gives 0.
  ohneWild_ = text_.size();
  for (size_t i = 0; i < text_.size(); ++i) {
    if (istGlobZeichen(text_[i])) {
      ohneWild_ = i;
      break;
    }
  }
  // True for "*.log" and for a lone "*"; for a lone "*" the literal after it is empty, so the
  // suffix test in passt accepts every name.
  endetMit_ = !text_.empty() && text_[0] == '*' &&
              std::none_of(text_.begin() + 1, text_.end(), istGlobZeichen);
}

size_t Muster::tiefe() const {
  // The top domain "" has depth 0; "a/b" has one slash and depth 2.
  if (bereich_->empty()) return 0;
  return static_cast<size_t>(std::count(bereich_->begin(), bereich_->end(), '/')) + 1;
}

bool Muster::passt(std::string_view pfad, bool ordner) const {
  if (nurOrdner_ && !ordner) return false;
  const std::string& b = *bereich_;
  // The path must start with the domain followed by "/": with domain "sub", "subx/x.log" fails at
  // the "x", and "sub" itself is too short.
  if (!b.empty() &&
      (pfad.size() <= b.size() || pfad[b.size()] != '/' || pfad.compare(0, b.size(), b) != 0)) {
    return false;
  }
  if (ohneSchraegstrich_) {
    size_t schraeg = pfad.rfind('/');
    std::string_view name = schraeg == std::string_view::npos ? pfad : pfad.substr(schraeg + 1);
    if (ohneWild_ == text_.size()) return name == text_;
    if (endetMit_) {
      // Example: "*.log" against "x.log": 5 + 1 >= 5, and the name from index 1 on, ".log", equals
      // the pattern after its "*". The "+ 1" lets the "*" match nothing, so ".log" matches too.
      return name.size() + 1 >= text_.size() &&
             name.substr(name.size() + 1 - text_.size()) == std::string_view(text_).substr(1);
    }
    return internal::wildmatch(text_, name, false);
  }
  std::string_view rest = b.empty() ? pfad : pfad.substr(b.size() + 1);
  std::string_view m = text_;
  size_t vorn = ohneWild_;
  // A leading "/" only anchors; it is dropped, and the literal prefix length shrinks with it.
  if (!m.empty() && m[0] == '/') {
    m.remove_prefix(1);
    --vorn;
  }
  if (vorn > 0) {
    // The literal prefix is compared directly so that wildmatch sees only the rest; "doc/frotz"
    // against "doc/frotz" uses up both and returns here.
    if (vorn > rest.size() || m.substr(0, vorn) != rest.substr(0, vorn)) return false;
    m.remove_prefix(vorn);
    rest.remove_prefix(vorn);
    if (m.empty() && rest.empty()) return true;
  }
  return internal::wildmatch(m, rest, true);
}

std::vector<Muster> musterAusDatei(std::string_view inhalt, std::string_view bereich) {
  auto b = std::make_shared<const std::string>(bereich);
  std::vector<Muster> liste;
  if (inhalt.starts_with("\xEF\xBB\xBF")) inhalt.remove_prefix(3);  // a byte order mark
  size_t start = 0;
  while (start < inhalt.size()) {
    // A last line without "\n" runs to the end; start then passes the size, which ends the loop.
    size_t ende = std::min(inhalt.find('\n', start), inhalt.size());
    std::string_view zeile = inhalt.substr(start, ende - start);
    start = ende + 1;
    while (!zeile.empty() && zeile.back() == '\r') zeile.remove_suffix(1);
    std::string_view getrimmt = basis::ohneLeerraumRand(zeile);
    // The trimmed text only decides whether to skip. The untrimmed line is parsed, so leading
    // blanks stay in the pattern, and "\#h" is not a comment.
    if (getrimmt.empty() || getrimmt[0] == '#') continue;
    liste.emplace_back(zeile, b);
  }
  return liste;
}

Regeln::Regeln(std::vector<Muster> muster) : muster_(std::move(muster)) {
  // The walk finds ".config/.gitignore" before the top folder's own ".gitignore"; ordering by
  // depth restores git's rule that the deeper file decides.
  std::stable_sort(muster_.begin(), muster_.end(),
                   [](const Muster& a, const Muster& b) { return a.tiefe() < b.tiefe(); });
  // The stable sort keeps file order and line order among equal depths, so a higher index means
  // higher precedence. The map keys view the patterns' own text, so muster_ must not change after
  // this loop.
  for (uint32_t i = 0; i < muster_.size(); ++i) {
    std::string_view endung = muster_[i].endung();
    if (muster_[i].wort()) {
      woerter_[muster_[i].text()].push_back(i);
    } else if (!endung.empty()) {
      // The key is the last up to four bytes of the literal ending: "*.log" is filed under ".log",
      // "*.tar.gz" under "r.gz" and "*.c" under ".c".
      endungen_[endung.substr(endung.size() - std::min<size_t>(endung.size(), 4))].push_back(i);
    } else if (std::string_view anfang = muster_[i].anfang(); !anfang.empty()) {
      anfaenge_[anfang.substr(0, 4)].push_back(i);
    } else {
      // Path patterns, and name patterns with a wildcard at both ends such as "*a*", are tried for
      // every path.
      uebrige_.push_back(i);
    }
  }
}

std::string_view Muster::endung() const {
  if (!ohneSchraegstrich_) return {};
  // Scans back from the end to the last wildcard, bracket or backslash: "*.log" gives ".log", "a*"
  // gives "".
  size_t i = text_.size();
  while (i > 0 && std::string_view("*?[]\\").find(text_[i - 1]) == std::string_view::npos) --i;
  return std::string_view(text_).substr(i);
}

bool Regeln::ignoriert(std::string_view pfad, bool ordner) const {
  // The matching pattern of highest precedence decides; each candidate list is searched from
  // its end down to the best index found so far.
  int64_t bester = -1;
  auto suchen = [&](const std::vector<uint32_t>& liste) {
    // Indices ascend, so the first match found from the back is the best in its list, and entries
    // not above bester cannot win.
    for (auto i = liste.rbegin(); i != liste.rend() && static_cast<int64_t>(*i) > bester; ++i) {
      if (muster_[*i].passt(pfad, ordner)) {
        bester = *i;
        return;
      }
    }
  };
  size_t schraeg = pfad.rfind('/');
  std::string_view name = schraeg == std::string_view::npos ? pfad : pfad.substr(schraeg + 1);
  if (auto it = woerter_.find(name); it != woerter_.end()) suchen(it->second);
  // A pattern filed under a key of length n is reached when the name's last n bytes equal that
  // key; "x.log" tries "g", "og", "log" and ".log".
  for (size_t n = 1; n <= 4 && n <= name.size() && !endungen_.empty(); ++n) {
    if (auto it = endungen_.find(name.substr(name.size() - n)); it != endungen_.end()) {
      suchen(it->second);
    }
  }
  for (size_t n = 1; n <= 4 && n <= name.size() && !anfaenge_.empty(); ++n) {
    if (auto it = anfaenge_.find(name.substr(0, n)); it != anfaenge_.end()) suchen(it->second);
  }
  suchen(uebrige_);
  // No match leaves bester at -1, which means not ignored; a negated winner also keeps the path.
  return bester >= 0 && !muster_[static_cast<size_t>(bester)].negiert();
}

namespace {

basis::Result<std::string> dateiLesen(int ordnerFd, const std::string& anzeige) {
  // With O_NOFOLLOW a link fails to open, and O_NONBLOCK keeps a FIFO from blocking the open.
  int fd = openat(ordnerFd, ".gitignore", O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return basis::fehlschlag(internal::systemFehler("open", anzeige, errno));
  std::string inhalt;
  struct stat st;
  // Anything other than a regular file yields empty content and so no patterns.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    inhalt.reserve(static_cast<size_t>(st.st_size));
    char puffer[1 << 16];
    for (;;) {
      ssize_t n = read(fd, puffer, sizeof puffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // errno is saved before close, which may overwrite it.
        int e = errno;
        close(fd);
        return basis::fehlschlag(internal::systemFehler("read", anzeige, e));
      }
      if (n == 0) break;
      inhalt.append(puffer, static_cast<size_t>(n));
    }
  }
  close(fd);
  return inhalt;
}

}  // namespace

basis::Result<Regeln> gitignoreMuster(const std::string& ordner) {
  std::vector<Muster> alle;
  auto ok = internal::durchlaufen(
      ordner, [&](const internal::Eintrag& e) -> basis::Result<internal::Weiter> {
        if (e.art == internal::Art::Ordner) {
          return gesperrt(e.name, true) ? internal::Weiter::Ueberspringen : internal::Weiter::Ja;
        }
        // Like git, a ".gitignore" that is a link is not followed.
        if (e.name != ".gitignore" || e.art != internal::Art::Datei) return internal::Weiter::Ja;
        std::string anzeige = ordner + "/" + std::string(e.pfad);
        auto inhalt = dateiLesen(e.ordnerFd, anzeige);
        if (!inhalt) return basis::fehlschlag(inhalt.error());
        // ".config/.gitignore" gives the domain ".config"; the top ".gitignore" gives "".
        std::string_view bereich = e.pfad.substr(0, e.pfad.size() - e.name.size());
        if (!bereich.empty()) bereich.remove_suffix(1);
        auto muster = musterAusDatei(*inhalt, bereich);
        std::move(muster.begin(), muster.end(), std::back_inserter(alle));
        return internal::Weiter::Ja;
      });
  if (!ok) return basis::fehlschlag(ok.error());
  return Regeln(std::move(alle));
}

}  // namespace tavik::bundle
