// The ignore rules of a project folder: its ".gitignore" files, read and matched the way git
// reads and matches them, so that what a bundle leaves out is what the user's git leaves out.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "basis/error.h"

namespace tavik::bundle {

// One pattern line of a ".gitignore" file with the folder it belongs to (its domain). A
// pattern applies only to paths below its domain.
class Muster {
 public:
  // Parses one line (line break and carriage returns already removed) as git does: unescaped
  // trailing blanks dropped, "!" negates, a trailing "/" restricts to folders, a "/" elsewhere
  // anchors the pattern to the domain. `bereich` is the domain ("" for the top, "a/b" below).
  Muster(std::string_view zeile, std::shared_ptr<const std::string> bereich);

  // Whether the pattern matches `pfad` (relative to the project folder, "/"-separated), a
  // folder when `ordner`. Says nothing about negation; see `negiert`.
  bool passt(std::string_view pfad, bool ordner) const;

  bool negiert() const { return negiert_; }
  // Number of components of the domain: deeper files take precedence.
  size_t tiefe() const;
  // A pattern without wildcards and slashes: it matches exactly one name at any depth.
  bool wort() const { return ohneSchraegstrich_ && ohneWild_ == text_.size(); }
  // For a pattern matched against names only: the literal end every matching name ends with
  // (empty when the pattern ends in a wildcard or applies to whole paths).
  std::string_view endung() const;
  // Likewise the literal beginning of a name pattern.
  std::string_view anfang() const {
    return ohneSchraegstrich_ ? std::string_view(text_).substr(0, ohneWild_) : std::string_view();
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;  // without "!", the trailing "/" and trailing blanks
  std::shared_ptr<const std::string> bereich_;
  size_t ohneWild_ = 0;  // length of the leading part without wildcards
  bool negiert_ = false;
  bool nurOrdner_ = false;
  bool ohneSchraegstrich_ = false;
  bool endetMit_ = false;  // "*literal": a plain suffix test
};

// The patterns of one ".gitignore" file of folder `bereich`, in line order. Lines that are
// empty or white space after trimming, or whose trimmed form begins with "#", are skipped.
std::vector<Muster> musterAusDatei(std::string_view inhalt, std::string_view bereich);

// A set of patterns ready for matching. Move-only: it keeps an index into its own patterns.
//
// Precedence is git's: a pattern of a deeper ".gitignore" wins over the patterns above it, and
// within one file a later line wins over an earlier one; the first pattern that matches in that
// order decides. Const operations are safe to use from several threads.
class Regeln {
 public:
  Regeln() = default;
  // Takes the patterns in the order their files were found; their precedence is sorted here.
  explicit Regeln(std::vector<Muster> muster);
  Regeln(Regeln&&) = default;
  Regeln& operator=(Regeln&&) = default;
  Regeln(const Regeln&) = delete;
  Regeln& operator=(const Regeln&) = delete;

  // Whether `pfad` (a folder when `ordner`) is ignored by the patterns themselves. Folders
  // above `pfad` are not consulted: the walk never enters an ignored folder.
  bool ignoriert(std::string_view pfad, bool ordner) const;

  size_t groesse() const { return muster_.size(); }

 private:
  std::vector<Muster> muster_;  // in ascending precedence
  // Indices, ascending, of the patterns that can only match certain names, so that a large
  // ignore file does not cost a test of every pattern for every path: plain names by the name,
  // name patterns ending in a literal ("*.log") by the last (up to four) bytes of it, other
  // name patterns beginning with one ("temp*") by its first (up to four) bytes; the rest.
  std::unordered_map<std::string_view, std::vector<uint32_t>> woerter_;
  std::unordered_map<std::string_view, std::vector<uint32_t>> endungen_;
  std::unordered_map<std::string_view, std::vector<uint32_t>> anfaenge_;
  std::vector<uint32_t> uebrige_;
};

// Collects the patterns of every file named ".gitignore" in `ordner`, in walk order, not
// looking into blocked folders below the top. A failure to walk or read is returned unchanged.
basis::Result<Regeln> gitignoreMuster(const std::string& ordner);

}  // namespace tavik::bundle
