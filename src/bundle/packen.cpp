/*
 * Packs a project folder into a gzip-compressed pax tar and hands the compressed bytes to the
 * caller's output. Packen checks the folder, loads the ignore rules and libarchive, and connects
 * libarchive's tar output through ZaehlerSchreiber and zaehlen to a GzipStrom. That stream writes
 * to the output. durchlaufen then calls Packer::besuch for each entry. Blocked names are skipped,
 * and environment files among them are read for variable names only. Ignored paths are skipped,
 * and regular files are copied into the archive. The compressed size is checked against the limit
 * after each file and once more after closing. When packing fails, verworfen makes zaehlen drop
 * libarchive's final flush, so no archive end or gzip trailer reaches the output.
 */
#include "bundle/packen.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <optional>

#include "basis/datei.h"
#include "basis/leerraum.h"
#include "basis/nachladen.h"
#include "basis/quote.h"
#include "bundle/gitignore.h"
#include "bundle/internal/gzip.h"
#include "bundle/internal/ordner.h"
#include "bundle/sperre.h"

namespace tavik::bundle {

using basis::Error;
using basis::fehlschlag;
using basis::Result;
using internal::Art;
using internal::Weiter;

// One shared instance, so the error from besuch and the cause wrapped by Packen can be recognised
// as the same error.
const Error& kZuGross() {
  static const Error e("TVK_BUNDLE_TOO_LARGE");
  return e;
}

Puffer::~Puffer() { std::free(daten_); }

Puffer::Puffer(Puffer&& o) noexcept
    : daten_(std::exchange(o.daten_, nullptr)),
      laenge_(std::exchange(o.laenge_, 0)),
      platz_(std::exchange(o.platz_, 0)) {}

Puffer& Puffer::operator=(Puffer&& o) noexcept {
  if (this != &o) {
    std::free(daten_);
    daten_ = std::exchange(o.daten_, nullptr);
    laenge_ = std::exchange(o.laenge_, 0);
    platz_ = std::exchange(o.platz_, 0);
  }
  return *this;
}

// Growth takes the largest of double the capacity, the needed length, and 64 KiB. The first append
// of 10 bytes allocates 65536. A full 65536 buffer that receives 100 more grows to 131072. laenge_
// never exceeds platz_, so the subtraction cannot wrap.
void Puffer::anhaengen(std::string_view bytes) {
  if (bytes.size() > platz_ - laenge_) {
    size_t neu = std::max({platz_ * 2, laenge_ + bytes.size(), size_t{1} << 16});
    void* p = std::realloc(daten_, neu);
    if (p == nullptr) throw std::bad_alloc();
    daten_ = static_cast<char*>(p);
    platz_ = neu;
  }
  std::copy(bytes.begin(), bytes.end(), daten_ + laenge_);
  laenge_ += bytes.size();
}

namespace {

constexpr size_t kBrocken = 256 << 10;     // bytes read from a file at a time
constexpr size_t kMaxEnvZeile = 1u << 20;  // longest line of an environment file

// The pass-through writer between the tar writer and the gzip stream; `n()` is the compressed
// size handed to the output so far.
struct ZaehlerSchreiber {
  internal::GzipStrom* gzip;
  std::optional<Error> fehler{};  // the output's own error, kept so it reaches the caller
  bool verworfen = false;  // the packing failed: what the tar writer still flushes is dropped
  int64_t n() const { return gzip->geschrieben(); }
};

// This is libarchive's write callback. Returning -1 makes libarchive fail the write, and the
// output's own error is kept for archivFehler. Once verworfen is set, the full length is reported
// as written so that write_close succeeds while nothing reaches the gzip stream.
la_ssize_t zaehlen(archive*, void* selbst, const void* puffer, size_t laenge) {
  auto* z = static_cast<ZaehlerSchreiber*>(selbst);
  if (z->verworfen) return static_cast<la_ssize_t>(laenge);
  auto ok = z->gzip->schreiben(std::string_view(static_cast<const char*>(puffer), laenge));
  if (!ok) {
    z->fehler = ok.error();
    return -1;
  }
  return static_cast<la_ssize_t>(laenge);
}

// libarchive converts names from the thread's locale to UTF-8 for pax records; under the "C"
// locale every non-ASCII name would fail. For the packing, the thread speaks UTF-8.
class Utf8Namen {
 public:
  // The locale is created once per process and kept. uselocale changes only the calling thread. If
  // "C.UTF-8" cannot be created, the thread keeps its locale and the destructor restores nothing.
  Utf8Namen() {
    static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8 != static_cast<locale_t>(0)) vorher_ = uselocale(utf8);
  }
  ~Utf8Namen() {
    if (vorher_ != static_cast<locale_t>(0)) uselocale(vorher_);
  }
  Utf8Namen(const Utf8Namen&) = delete;
  Utf8Namen& operator=(const Utf8Namen&) = delete;

 private:
  locale_t vorher_ = static_cast<locale_t>(0);
};

// clang-format off
// The libarchive functions the packer uses, from the library opened on the first packing.
#define TAVIK_ARCHIV_FUNKTIONEN(X)                                            \
  X(write_new, archive_write_new)                                             \
  X(write_free, archive_write_free)                                           \
  X(write_set_format_pax_restricted, archive_write_set_format_pax_restricted) \
  X(write_set_bytes_per_block, archive_write_set_bytes_per_block)             \
  X(write_set_bytes_in_last_block, archive_write_set_bytes_in_last_block)     \
  X(write_open2, archive_write_open2)                                         \
  X(write_header, archive_write_header)                                       \
  X(write_data, archive_write_data)                                           \
  X(write_close, archive_write_close)                                         \
  X(error_string, archive_error_string)                                       \
  X(entry_new, archive_entry_new)                                             \
  X(entry_free, archive_entry_free)                                           \
  X(entry_clear, archive_entry_clear)                                         \
  X(entry_copy_pathname, archive_entry_copy_pathname)                         \
  X(entry_set_filetype, archive_entry_set_filetype)                           \
  X(entry_set_perm, archive_entry_set_perm)                                   \
  X(entry_set_size, archive_entry_set_size)
// clang-format on

struct ArchivApi {
  TAVIK_ARCHIV_FUNKTIONEN(TAVIK_NACHLADEN_FELD)
};

// Fills ArchivApi with each function named in TAVIK_ARCHIV_FUNKTIONEN from the library
// TAVIK_ARCHIVE_SONAME.
Result<const ArchivApi*> archivApi() {
  return basis::nachladen<ArchivApi>(TAVIK_ARCHIVE_SONAME,
                                     [](const basis::Bibliothek& b, ArchivApi& api) {
                                       TAVIK_ARCHIV_FUNKTIONEN(TAVIK_NACHLADEN_LADEN)
                                       return Result<void>{};
                                     });
}

// The deleters go through the loaded function pointers, since libarchive is not linked directly.
struct ArchivZu {
  const ArchivApi* ar;
  void operator()(archive* a) const { ar->write_free(a); }
};
struct EintragZu {
  const ArchivApi* ar;
  void operator()(archive_entry* e) const { ar->entry_free(e); }
};

// The visitor's state for one packing. One archive_entry is reused and cleared for every file.
// ergebnis_, anteile_ (uncompressed file bytes per first path component) and ueberGrenze_ are read
// by Packen after the walk.
class Packer {
 public:
  Packer(const ArchivApi& ar, std::string ordner, const Regeln& regeln, archive* a,
         ZaehlerSchreiber& z, int64_t grenze, basis::Kontext kontext)
      : ar_(ar),
        ordner_(std::move(ordner)),
        regeln_(regeln),
        a_(a),
        z_(z),
        grenze_(grenze),
        kontext_(std::move(kontext)),
        eintrag_(ar.entry_new(), EintragZu{&ar}),
        puffer_(kBrocken) {}

  Result<Weiter> besuch(const internal::Eintrag& e);

  PackErgebnis ergebnis_;
  std::map<std::string, int64_t, std::less<>> anteile_;
  bool ueberGrenze_ = false;

 private:
  std::string voll(std::string_view rel) const { return ordner_ + "/" + std::string(rel); }
  // The output's error when it failed, else libarchive's.
  Error archivFehler() const {
    if (z_.fehler) return *z_.fehler;
    const char* t = ar_.error_string(a_);
    return Error(t != nullptr ? t : "unbekannter Fehler des Archivs");
  }
  Result<bool> eineDatei(const internal::Eintrag& e, int64_t& groesse);
  // The cause of the ended Kontext, once it has ended.
  std::optional<Error> abgebrochen() const {
    if (!kontext_.beendet()) return std::nullopt;
    return kontext_.ursache().value_or(basis::kAbgebrochen());
  }
  Result<EnvFund> envLesen(const internal::Eintrag& e);

  const ArchivApi& ar_;
  std::string ordner_;
  const Regeln& regeln_;
  archive* a_;
  ZaehlerSchreiber& z_;
  int64_t grenze_;
  basis::Kontext kontext_;
  std::unique_ptr<archive_entry, EintragZu> eintrag_;
  std::vector<char> puffer_;
};

// Cancellation is checked before each entry. Blocked names are handled before the ignore rules, so
// no ignore pattern can let them in. "tavik.json" at the top is exempt from the rules but not from
// gesperrt. Links and special files are visited but never packed.
Result<Weiter> Packer::besuch(const internal::Eintrag& e) {
  if (auto ende = abgebrochen()) return fehlschlag(*ende);
  const bool ordner = e.art == Art::Ordner;
  if (gesperrt(e.name, ordner)) {
    if (ordner) return Weiter::Ueberspringen;
    if (IstEnvDatei(e.name)) {
      auto fund = envLesen(e);
      if (!fund) return fehlschlag(fund.error());
      ergebnis_.envFunde.push_back(std::move(*fund));
    }
    return Weiter::Ja;
  }
  if (e.pfad != "tavik.json" && regeln_.ignoriert(e.pfad, ordner)) return Weiter::Ueberspringen;
  if (ordner || e.art != Art::Datei) return Weiter::Ja;

  int64_t groesse = 0;
  auto gepackt = eineDatei(e, groesse);
  if (!gepackt) return fehlschlag(gepackt.error());
  if (!*gepackt) return Weiter::Ja;
  ++ergebnis_.dateien;
  // For a top-level file, find returns npos, so the whole name becomes its own share ("a.txt"
  // counts as "a.txt").
  std::string_view erster = e.pfad.substr(0, std::min(e.pfad.find('/'), e.pfad.size()));
  auto it = anteile_.find(erster);
  if (it == anteile_.end()) it = anteile_.emplace(std::string(erster), 0).first;
  it->second += groesse;
  // Only compressed bytes already handed to the output count. ueberGrenze_ lets Packen tell this
  // failure from the others.
  if (z_.n() > grenze_) {
    ueberGrenze_ = true;
    return fehlschlag(kZuGross());
  }
  return Weiter::Ja;
}

// Writes one regular file; false when the entry turned out not to be one (it was replaced by a
// link or a special file since the folder was read) and was passed over.
Result<bool> Packer::eineDatei(const internal::Eintrag& e, int64_t& groesse) {
  // O_NOFOLLOW turns a link swapped in for the file into ELOOP, and the entry is passed over.
  // O_NONBLOCK keeps a pipe swapped in from blocking the open, and fstat then rejects it.
  const std::string name(e.name);
  int fd = openat(e.ordnerFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ELOOP) return false;
    return fehlschlag(internal::systemFehler("open", voll(e.pfad), errno));
  }
  struct Zu {
    int fd;
    ~Zu() { close(fd); }
  } zu{fd};
  struct stat st;
  if (fstat(fd, &st) != 0) return fehlschlag(internal::systemFehler("stat", voll(e.pfad), errno));
  if (!S_ISREG(st.st_mode)) return false;
  groesse = st.st_size;

  archive_entry* k = eintrag_.get();
  ar_.entry_clear(k);
  ar_.entry_copy_pathname(k, std::string(e.pfad).c_str());
  ar_.entry_set_filetype(k, AE_IFREG);
  // Only "any execute bit" survives: the mode becomes 0755 or 0644. No owner or time is set.
  ar_.entry_set_perm(k, (st.st_mode & 0111) != 0 ? 0755 : 0644);
  ar_.entry_set_size(k, groesse);
  // A name that is not UTF-8 still goes in, byte for byte, flagged as binary (ARCHIVE_WARN).
  if (ar_.write_header(a_, k) < ARCHIVE_WARN) {
    return fehlschlag(Error::mitPrefix(fmt::format("kopfsatz fuer {}", e.pfad), archivFehler()));
  }

  // The header has already announced groesse bytes, so the copy must deliver exactly that many. A
  // file of 1000 bytes that grows to 1200 fails at the read that would pass 1000, before those
  // bytes are written. One that shrinks fails after the loop.
  int64_t kopiert = 0;
  for (;;) {
    if (auto ende = abgebrochen()) return fehlschlag(*ende);
    ssize_t n = read(fd, puffer_.data(), puffer_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      return fehlschlag(Error::mitPrefix(fmt::format("{} schreiben", e.pfad),
                                         internal::systemFehler("read", voll(e.pfad), errno)));
    }
    if (n == 0) break;
    if (kopiert + n > groesse) {
      return fehlschlag(Error::mitPrefix(
          fmt::format("{} schreiben", e.pfad),
          Error(fmt::format("die Datei ist beim Packen über {} Bytes gewachsen", groesse))));
    }
    if (ar_.write_data(a_, puffer_.data(), static_cast<size_t>(n)) < 0) {
      return fehlschlag(Error::mitPrefix(fmt::format("{} schreiben", e.pfad), archivFehler()));
    }
    kopiert += n;
  }
  if (kopiert < groesse) {
    return fehlschlag(Error(fmt::format("{} hat sich beim Packen geaendert ({} statt {} Bytes)",
                                        e.pfad, kopiert, groesse)));
  }
  return true;
}

// Reads only the names of the variables; the values pass through the line buffer and are
// dropped with it.
Result<EnvFund> Packer::envLesen(const internal::Eintrag& e) {
  // Starts with the path, no names and no unreadable lines. This same result is returned for links
  // and non-regular files, which are never read.
  EnvFund fund{std::string(e.pfad), {}, 0};
  const std::string name(e.name);
  // O_NOFOLLOW: a linked environment file may lie outside the project; it is reported like a
  // pipe, by name only, and never read.
  int fd = openat(e.ordnerFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ELOOP) return fund;
    return fehlschlag(internal::systemFehler("open", voll(e.pfad), errno));
  }
  struct Zu {
    int fd;
    ~Zu() { close(fd); }
  } zu{fd};
  struct stat st;
  // A pipe or device under that name is reported but never read: it could block or not end.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return fund;

  // Blank lines and "#" lines are skipped, and an "export " prefix is removed. "export FOO = bar"
  // yields the name "FOO". "=x", or a line without "=", counts as unreadable.
  auto zeileAuswerten = [&](std::string_view zeile) {
    zeile = basis::ohneLeerraumRand(zeile);
    if (zeile.empty() || zeile[0] == '#') return;
    if (zeile.starts_with("export ")) zeile.remove_prefix(7);
    size_t gleich = zeile.find('=');
    if (gleich != std::string_view::npos && gleich > 0) {
      std::string_view schluessel = basis::ohneLeerraumRand(zeile.substr(0, gleich));
      if (!schluessel.empty()) {
        fund.Schluessel.emplace_back(schluessel);
        return;
      }
    }
    ++fund.UnlesbarZeil;
  };
  auto zuLang = [&] {
    return fehlschlag(
        Error::mitPrefix(fmt::format("{} lesen", e.pfad), Error("Zeile länger als 1 MiB")));
  };

  // rest holds only a line that crosses a read boundary, and only such lines are checked against
  // the 1 MiB limit. A line inside one 64 KiB read is evaluated directly.
  std::string rest;
  char puffer[1 << 16];
  for (;;) {
    ssize_t n = read(fd, puffer, sizeof puffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      return fehlschlag(Error::mitPrefix(fmt::format("{} lesen", e.pfad),
                                         internal::systemFehler("read", voll(e.pfad), errno)));
    }
    if (n == 0) break;
    std::string_view stueck(puffer, static_cast<size_t>(n));
    for (;;) {
      size_t nl = stueck.find('\n');
      if (nl == std::string_view::npos) {
        if (rest.size() + stueck.size() > kMaxEnvZeile) return zuLang();
        rest.append(stueck);
        break;
      }
      if (rest.empty()) {
        zeileAuswerten(stueck.substr(0, nl));
      } else {
        if (rest.size() + nl > kMaxEnvZeile) return zuLang();
        rest.append(stueck.substr(0, nl));
        zeileAuswerten(rest);
        rest.clear();
      }
      stueck.remove_prefix(nl + 1);
    }
  }
  // The last line may lack a line feed.
  if (!rest.empty()) zeileAuswerten(rest);
  return fund;
}

// The map already iterates in path order. The comparator puts larger shares first and breaks ties
// by path, and at most three are kept.
std::vector<Brocken> groesste(const std::map<std::string, int64_t, std::less<>>& anteile) {
  std::vector<Brocken> liste;
  for (const auto& [pfad, bytes] : anteile) liste.push_back({pfad, bytes});
  std::stable_sort(liste.begin(), liste.end(), [](const Brocken& a, const Brocken& b) {
    return a.Bytes != b.Bytes ? a.Bytes > b.Bytes : a.Pfad < b.Pfad;
  });
  if (liste.size() > 3) liste.resize(3);
  return liste;
}

}  // namespace

// A limit of 0 means kStandardGrenze. The folder is checked with stat, which follows links, before
// the ignore rules and the libraries are loaded.
Result<PackErgebnis> Packen(std::string_view ordnerRoh, const Ausgabe& ausgabe, int64_t grenze,
                            const PackWeise& weise) {
  if (grenze == 0) grenze = kStandardGrenze;
  const std::string ordner = internal::saeubern(ordnerRoh);
  if (!basis::systemPfad(ordner)) {
    return fehlschlag(
        Error::mitPrefix("quellverzeichnis " + basis::quote(ordner), basis::kPfadMitNul()));
  }
  struct stat st;
  if (stat(ordner.c_str(), &st) != 0) {
    return fehlschlag(Error::mitPrefix("quellverzeichnis " + basis::quote(ordner),
                                       internal::systemFehler("stat", ordner, errno)));
  }
  if (!S_ISDIR(st.st_mode)) {
    return fehlschlag(
        Error::mitPrefix("quellverzeichnis " + basis::quote(ordner), Error("kein Ordner")));
  }
  auto regeln = gitignoreMuster(ordner);
  if (!regeln) return fehlschlag(regeln.error());

  auto api = archivApi();
  if (!api) return fehlschlag(Error::mitPrefix("bündel anlegen", api.error()));
  const ArchivApi& ar = **api;
  auto gzip = internal::GzipStrom::oeffnen(
      ausgabe, {.faeden = weise.faeden, .block = weise.block, .ab = weise.parallelAb});
  if (!gzip) return fehlschlag(Error::mitPrefix("bündel anlegen", gzip.error()));
  Utf8Namen utf8;
  // Tar records go out in 64 KiB blocks, and a bytes-in-last-block value of 1 keeps the final
  // block from being padded to a full block.
  std::unique_ptr<archive, ArchivZu> a(ar.write_new(), ArchivZu{&ar});
  ZaehlerSchreiber z{gzip->get()};
  // The tar stream leaves libarchive uncompressed; the gzip stream compresses it, on all cores
  // when the bundle is large.
  if (ar.write_set_format_pax_restricted(a.get()) != ARCHIVE_OK ||
      ar.write_set_bytes_per_block(a.get(), 64 << 10) != ARCHIVE_OK ||
      ar.write_set_bytes_in_last_block(a.get(), 1) != ARCHIVE_OK ||
      ar.write_open2(a.get(), &z, nullptr, zaehlen, nullptr, nullptr) != ARCHIVE_OK) {
    // Reports libarchive's message for whichever setup step failed.
    const char* t = ar.error_string(a.get());
    return fehlschlag(Error::mitPrefix("bündel anlegen", Error(t != nullptr ? t : "libarchive")));
  }

  Packer p(ar, ordner, *regeln, a.get(), z, grenze, weise.kontext);
  auto lauf =
      internal::durchlaufen(ordner, [&](const internal::Eintrag& e) { return p.besuch(e); });

  // A failed packing hands nothing more to the output: no end of archive, no gzip trailer.
  z.verworfen = !lauf || p.ueberGrenze_;
  // write_close flushes the last tar data and the end of the archive through zaehlen, where they
  // are dropped when verworfen is set. The gzip trailer is written only when the packing did not
  // fail.
  std::optional<Error> schliessFehler;
  if (ar.write_close(a.get()) != ARCHIVE_OK) {
    const char* t = ar.error_string(a.get());
    schliessFehler = Error::mitPrefix(
        "bündel abschließen", z.fehler ? *z.fehler : Error(t != nullptr ? t : "libarchive"));
  } else if (!z.verworfen) {
    if (auto ok = (*gzip)->abschliessen(); !ok) {
      schliessFehler = Error::mitPrefix("bündel abschließen", ok.error());
    }
  }
  // Read before reset, which destroys the stream that keeps the count.
  const int64_t n = z.n();
  // The compressing threads end here, before any error goes back.
  gzip->reset();
  p.ergebnis_.groesse = n;
  p.ergebnis_.groesste = groesste(p.anteile_);

  // The message carries the size, the limit and the largest shares. mitUrsache keeps kZuGross as
  // the cause so callers can test for it.
  auto zuGross = [&] {
    return fehlschlag(Error::mitUrsache(
        fmt::format("{}: {} Bytes, Grenze {} -- groesster Anteil: {}", kZuGross().nachricht(), n,
                    grenze, brockenText(p.ergebnis_.groesste)),
        kZuGross()));
  };
  // A limit hit during the walk comes first. Then the walk's error, then a closing error. The last
  // check catches a bundle pushed over the limit only by the archive end and the gzip trailer.
  if (p.ueberGrenze_) return zuGross();
  if (!lauf) return fehlschlag(lauf.error());
  if (schliessFehler) return fehlschlag(*schliessFehler);
  if (n > grenze) return zuGross();
  return std::move(p.ergebnis_);
}

// Collects the whole bundle in memory under the default limit.
Result<Buendel> packen(std::string_view ordner, const basis::Kontext& kontext) {
  Buendel b;
  auto erg = Packen(ordner,
                    [&](std::string_view bytes) -> Result<void> {
                      b.daten.anhaengen(bytes);
                      return {};
                    },
                    kStandardGrenze, {.kontext = kontext});
  if (!erg) return fehlschlag(erg.error());
  b.ergebnis = std::move(*erg);
  return b;
}

std::string brockenText(const std::vector<Brocken>& brocken) {
  if (brocken.empty()) return "keine Angabe";
  std::string text;
  for (const auto& b : brocken) {
    if (!text.empty()) text += ", ";
    // Divides by 1048576, so 3145728 bytes prints as "3.0 MB".
    text += fmt::format("{} ({:.1f} MB)", b.Pfad, static_cast<double>(b.Bytes) / 1048576.0);
  }
  return text;
}

// Divides by 1024 until below 1024 or GiB is reached, so larger sizes stay in GiB. Below 10 it
// shows one decimal with a comma: 1536 gives "1,5 KiB". From 10 up it shows none: 10240 gives "10
// KiB".
std::string GroesseText(int64_t bytes) {
  if (bytes < 1024) return fmt::format("{} Bytes", bytes);
  static constexpr const char* kEinheiten[] = {"KiB", "MiB", "GiB"};
  double wert = static_cast<double>(bytes) / 1024.0;
  size_t einheit = 0;
  while (wert >= 1024.0 && einheit < 2) {
    wert /= 1024.0;
    ++einheit;
  }
  if (wert < 10.0) {
    std::string text =
        fmt::format("{:.1f} {}", std::round(wert * 10.0) / 10.0, kEinheiten[einheit]);
    std::replace(text.begin(), text.end(), '.', ',');
    return text;
  }
  return fmt::format("{:.0f} {}", wert, kEinheiten[einheit]);
}

}  // namespace tavik::bundle
