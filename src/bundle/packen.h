// The upload bundle: a project folder packed into one gzip-compressed pax tar in memory, under
// the project's ignore rules, with blocked names left out, environment files reported by their
// variable names only, and a limit on the compressed size.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "basis/error.h"
#include "basis/kontext.h"

namespace tavik::bundle {

// The compressed size a bundle may have unless the caller names another limit: 200 MiB.
inline constexpr int64_t kStandardGrenze = 209715200;

// The error of a bundle over the limit; its text is the code the agent's texts refer to.
// Recognise it with `ist`.
const basis::Error& kZuGross();

// One environment file that was found and left out. The values are never read beyond the
// variable names.
struct EnvFund {
  std::string Pfad;                     // relative to the project folder, "/"-separated
  std::vector<std::string> Schluessel;  // variable names in line order, repeats kept
  int UnlesbarZeil = 0;                 // lines that were no comment and no NAME=value
};

// One large top-level part of the project and the uncompressed bytes packed below it.
struct Brocken {
  std::string Pfad;
  int64_t Bytes = 0;
};

struct PackErgebnis {
  int64_t groesse = 0;  // compressed bytes written to the output
  int dateien = 0;      // packed files
  std::vector<EnvFund> envFunde;
  std::vector<Brocken> groesste;  // at most three, largest first
};

// Where the compressed bytes go. An error ends the packing and is returned.
using Ausgabe = std::function<basis::Result<void>(std::string_view)>;

// How `Packen` goes about its work; the defaults are the program's.
struct PackWeise {
  // Ends the packing between two chunks of a file; the error is the Kontext's cause.
  basis::Kontext kontext{};
  // The gzip stream goes through one thread until `parallelAb` bytes of tar have passed, then
  // on `faeden` threads (0: one per core; 1 keeps one thread throughout) in blocks of `block`
  // bytes of tar. Either way the result is one ordinary gzip member; tests and benchmarks set
  // these to reach both forms on small trees.
  int faeden = 0;
  size_t block = 1 << 20;
  int64_t parallelAb = int64_t{4} << 20;
};

// Packs `ordner` into `ausgabe`, which is called on the calling thread only. `grenze` 0 means
// `kStandardGrenze`. Over the limit the error `ist(kZuGross())` and names the compressed size,
// the limit and the largest parts. Files are streamed in chunks; a file that changes while it is
// packed ends the packing with an error, so a bundle never holds a torn file. A packing that
// fails hands no end of archive to the output, and no thread of it outlives the call.
basis::Result<PackErgebnis> Packen(std::string_view ordner, const Ausgabe& ausgabe, int64_t grenze,
                                   const PackWeise& weise = {});

// Bytes in memory that grow without a second copy of themselves: large blocks are moved by the
// system (realloc), so a bundle of n bytes needs about n bytes, not 2n while it grows. Move-only.
class Puffer {
 public:
  Puffer() = default;
  ~Puffer();
  Puffer(Puffer&& o) noexcept;
  Puffer& operator=(Puffer&& o) noexcept;
  Puffer(const Puffer&) = delete;
  Puffer& operator=(const Puffer&) = delete;

  void anhaengen(std::string_view bytes);
  std::string_view ansicht() const { return {daten_, laenge_}; }
  size_t size() const { return laenge_; }

 private:
  char* daten_ = nullptr;
  size_t laenge_ = 0;
  size_t platz_ = 0;
};

// The packed bundle of `packen`: the archive bytes and what `Packen` reported.
struct Buendel {
  Puffer daten;
  PackErgebnis ergebnis;
};

// Packs `ordner` into memory with the default limit; the deploy tool's call. `kontext` ends it
// early (see PackWeise).
basis::Result<Buendel> packen(std::string_view ordner, const basis::Kontext& kontext = {});

// "keine Angabe" for no parts, else "app (12.3 MB), web (1.0 MB)".
std::string brockenText(const std::vector<Brocken>& brocken);

// A byte count for people: "1023 Bytes", "1,5 KiB", "12 MiB", "10240 GiB".
std::string GroesseText(int64_t bytes);

}  // namespace tavik::bundle
