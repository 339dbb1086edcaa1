#include "bundle/internal/gzip.h"

#include <libdeflate.h>
#include <pthread.h>
#include <sched.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "basis/nachladen.h"

namespace tavik::bundle::internal {

using basis::Error;
using basis::fehlschlag;
using basis::Result;

namespace {

constexpr int kStufe = 6;
constexpr int kSuchtiefe = 64;                // level 6 searches 128 candidates for a match
constexpr size_t kFenster = size_t{1} << 15;  // the distance a deflate match reaches back
constexpr size_t kAusBlock = 64 << 10;        // compressed bytes handed on at a time by one thread
constexpr int kJeFaden = 3;  // blocks in flight per thread: work ready, memory bounded

// clang-format off
// The zlib functions the stream uses, from the library opened on the first packing. zlib deflates
// both forms; libdeflate only sums the input, several times faster than zlib's crc32.
#define TAVIK_ZLIB_FUNKTIONEN(X)                  \
  X(init, deflateInit2_)                          \
  X(verdichten, deflate)                          \
  X(ende, deflateEnd)                             \
  X(zurueck, deflateReset)                        \
  X(einstellen, deflateTune)                      \
  X(woerterbuch, deflateSetDictionary)            \
  X(schranke, deflateBound)                       \
  X(kombinieren, crc32_combine)
#define TAVIK_DEFLATE_FUNKTIONEN(X)                       \
  X(pruefsumme, libdeflate_crc32)
// clang-format on

struct ZlibApi {
  TAVIK_ZLIB_FUNKTIONEN(TAVIK_NACHLADEN_FELD)
};
struct DeflateApi {
  TAVIK_DEFLATE_FUNKTIONEN(TAVIK_NACHLADEN_FELD)
};
struct Api {
  const ZlibApi& z;
  const DeflateApi& d;
};

Result<const ZlibApi*> zlibApi() {
  return basis::nachladen<ZlibApi>(TAVIK_ZLIB_SONAME, [](const basis::Bibliothek& b, ZlibApi& api) {
    TAVIK_ZLIB_FUNKTIONEN(TAVIK_NACHLADEN_LADEN)
    return Result<void>{};
  });
}

Result<const DeflateApi*> deflateApi() {
  return basis::nachladen<DeflateApi>(TAVIK_DEFLATE_SONAME,
                                      [](const basis::Bibliothek& b, DeflateApi& api) {
                                        TAVIK_DEFLATE_FUNKTIONEN(TAVIK_NACHLADEN_LADEN)
                                        return Result<void>{};
                                      });
}

const Bytef* bytes(std::string_view s) { return reinterpret_cast<const Bytef*>(s.data()); }

// A raw deflate stream (no zlib or gzip wrapper: the member's header and trailer are ours).
class Deflater {
 public:
  Deflater(const ZlibApi& z, int stufe) : z_(z) {
    offen_ = z_.init(&s_, stufe, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY, ZLIB_VERSION,
                     static_cast<int>(sizeof(z_stream))) == Z_OK;
  }
  ~Deflater() {
    if (offen_) z_.ende(&s_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  bool offen() const { return offen_; }
  z_stream& s() { return s_; }

 private:
  const ZlibApi& z_;
  z_stream s_{};
  bool offen_ = false;
};

// One parallel block's compressor. A block starts with the window of input before it as its
// dictionary, so it loses nothing to the cut, and ends with a sync flush (the last one finishes
// the stream), so the blocks join into the member's one deflate stream as they are.
class BlockPacker {
 public:
  explicit BlockPacker(const ZlibApi& z) : z_(z), text_(z, kStufe), roh_(z, 0) {}
  BlockPacker(const BlockPacker&) = delete;
  BlockPacker& operator=(const BlockPacker&) = delete;

  // False when zlib fails.
  bool block(std::string_view fenster, std::string_view daten, bool letzter, std::string& aus) {
    const bool rauschen = unkomprimierbar(daten);
    Deflater& d = rauschen ? roh_ : text_;
    if (!d.offen()) return false;
    z_stream& s = d.s();
    if (z_.zurueck(&s) != Z_OK) return false;
    // Level 6 with half its search depth: on source text nearly half the time for about 3 % more
    // output. A reset sets the level's own depth again, so this follows every one.
    if (!rauschen && z_.einstellen(&s, 8, 16, 128, kSuchtiefe) != Z_OK) return false;
    if (!rauschen && !fenster.empty() &&
        z_.woerterbuch(&s, bytes(fenster), static_cast<uInt>(fenster.size())) != Z_OK) {
      return false;
    }
    // Room for the flush's empty stored block besides the bound.
    aus.resize(z_.schranke(&s, static_cast<uLong>(daten.size())) + 16);
    s.next_in = const_cast<Bytef*>(bytes(daten));
    s.avail_in = static_cast<uInt>(daten.size());
    s.next_out = reinterpret_cast<Bytef*>(aus.data());
    s.avail_out = static_cast<uInt>(aus.size());
    const int r = z_.verdichten(&s, letzter ? Z_FINISH : Z_SYNC_FLUSH);
    // A full output buffer could hold back part of the flush; the bound leaves room for it.
    if (r != (letzter ? Z_STREAM_END : Z_OK) || s.avail_in != 0 || s.avail_out == 0) return false;
    aus.resize(aus.size() - s.avail_out);
    return true;
  }

 private:
  // Noise (compressed images, archives) by its byte statistics: at 7.95 bits per byte or more a
  // search for matches costs more time than the few bytes it could save.
  static bool unkomprimierbar(std::string_view daten) {
    if (daten.size() < 4096) return false;
    std::array<uint32_t, 256> anzahl{};
    for (char c : daten) ++anzahl[static_cast<unsigned char>(c)];
    const double n = static_cast<double>(daten.size());
    double bits = 0;
    for (uint32_t k : anzahl) {
      if (k != 0) bits -= static_cast<double>(k) * std::log2(static_cast<double>(k) / n);
    }
    return bits >= 7.95 * n;
  }

  const ZlibApi& z_;
  Deflater text_, roh_;
};

// One block of the parallel form. The thread that deflates it owns `aus`, `crc` and `gut` until
// it sets `fertig` under the stream's lock.
struct Auftrag {
  std::string fenster;  // the input right before `daten`, as far as a match reaches back
  std::string daten;
  bool letzter = false;
  std::string aus;
  uint32_t crc = 0;
  bool gut = false;
  bool fertig = false;
};

void anhaengenLE(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

int kerne() {
  cpu_set_t menge;
  if (sched_getaffinity(0, sizeof menge, &menge) == 0) return std::max(1, CPU_COUNT(&menge));
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

struct GzipStrom::Innen {
  Innen(Api api, GzipAusgabe a, GzipWeise w)
      : z(api.z),
        dfl(api.d),
        ausgabe(std::move(a)),
        blockGroesse(std::max<size_t>(w.block, 1)),
        schwelle(static_cast<uint64_t>(std::max<int64_t>(w.ab, 0))),
        faeden(w.faeden > 0 ? w.faeden : kerne()) {}
  ~Innen() { anhalten(); }

  const ZlibApi& z;
  const DeflateApi& dfl;
  GzipAusgabe ausgabe;
  const size_t blockGroesse;
  const uint64_t schwelle;
  const int faeden;

  int64_t geschrieben = 0;
  uint64_t eingang = 0;
  uLong crc = 0;  // of the input handed to the member so far (the parallel form: of written blocks)
  bool kopf = false;
  std::optional<Error> kaputt;
  bool abgeschlossen = false;

  // The one-thread form, opened with the first byte.
  std::optional<Deflater> einzeln;
  std::string ausPuffer;

  // The parallel form. `unterwegs` (blocks in input order, not yet written) belongs to the writing
  // thread.
  bool parallel = false;
  std::string block;
  std::string fenster;  // the last input before `block`, the next block's dictionary
  std::deque<std::shared_ptr<Auftrag>> unterwegs;
  std::mutex mu;  // guards `offen`, `halt` and the `fertig` hand-over of every Auftrag
  std::condition_variable arbeit, erledigt;
  std::deque<Auftrag*> offen;  // blocks no thread has taken yet
  bool halt = false;
  std::vector<std::jthread> arbeiter;
  std::optional<BlockPacker> helfer;  // the writing thread's own, for when it helps

  Result<void> fehler(Error e) {
    kaputt = e;
    anhalten();
    return fehlschlag(std::move(e));
  }

  Result<void> ausgeben(std::string_view b) {
    if (b.empty()) return {};
    if (!kopf) {
      // Deflate, no flags, no time, no extra flags, Unix: the header the bundle always had.
      static constexpr char kKopf[] = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 0, 3};
      kopf = true;
      if (auto ok = ausgeben(std::string_view(kKopf, sizeof kKopf)); !ok) return ok;
    }
    if (auto ok = ausgabe(b); !ok) return fehler(ok.error());
    geschrieben += static_cast<int64_t>(b.size());
    return {};
  }

  // Runs `einzeln` with `flush` over `d` and hands on every full output buffer, and with a flush
  // other than Z_NO_FLUSH also what remains.
  Result<void> einzelnVerdichten(std::string_view d, int flush) {
    if (!einzeln) {
      einzeln.emplace(z, kStufe);
      if (!einzeln->offen()) return fehler(Error("zlib: der Kompressor startet nicht"));
      ausPuffer.resize(kAusBlock);
    }
    z_stream& s = einzeln->s();
    s.next_in = const_cast<Bytef*>(bytes(d));
    s.avail_in = static_cast<uInt>(d.size());
    for (;;) {
      s.next_out = reinterpret_cast<Bytef*>(ausPuffer.data());
      s.avail_out = static_cast<uInt>(ausPuffer.size());
      int r = z.verdichten(&s, flush);
      if (r == Z_STREAM_ERROR) return fehler(Error("zlib: Fehler beim Verdichten"));
      const size_t n = ausPuffer.size() - s.avail_out;
      if (auto ok = ausgeben(std::string_view(ausPuffer.data(), n)); !ok) return ok;
      if (s.avail_out != 0 && s.avail_in == 0) return {};
    }
  }

  // From the one-thread form to the parallel one: the deflate stream so far ends on a byte
  // boundary (sync flush) without a last block, and the blocks continue it.
  Result<void> umschalten() {
    if (einzeln) {
      if (auto ok = einzelnVerdichten({}, Z_SYNC_FLUSH); !ok) return ok;
      einzeln.reset();
    }
    parallel = true;
    block.reserve(blockGroesse);
    arbeiter.reserve(static_cast<size_t>(faeden));
    for (int i = 0; i < faeden; ++i) {
      arbeiter.emplace_back([this] { arbeiten(); });
      // Named so that a look at the process (and the tests) can tell these threads apart.
      pthread_setname_np(arbeiter.back().native_handle(), kFadenName);
    }
    return {};
  }

  // Deflates `a` with `p`; called with `l` held, returns with it held.
  void erledigen(BlockPacker& p, Auftrag* a, std::unique_lock<std::mutex>& l) {
    l.unlock();
    const bool gut = p.block(a->fenster, a->daten, a->letzter, a->aus);
    const uint32_t crc = dfl.pruefsumme(0, a->daten.data(), a->daten.size());
    l.lock();
    a->gut = gut;
    a->crc = crc;
    a->fertig = true;
    erledigt.notify_all();
  }

  void arbeiten() {
    BlockPacker p(z);
    std::unique_lock<std::mutex> l(mu);
    for (;;) {
      arbeit.wait(l, [&] { return halt || !offen.empty(); });
      if (halt) return;
      Auftrag* a = offen.front();
      offen.pop_front();
      erledigen(p, a, l);
    }
  }

  // Hands the block being filled to the threads.
  Result<void> abgeben(bool letzter) {
    auto a = std::make_shared<Auftrag>();
    a->fenster = fenster;
    merken(block);
    a->daten = std::move(block);
    a->letzter = letzter;
    block = std::string();
    block.reserve(blockGroesse);
    {
      std::lock_guard<std::mutex> g(mu);
      offen.push_back(a.get());
    }
    arbeit.notify_one();
    unterwegs.push_back(std::move(a));
    return abholen(static_cast<size_t>(kJeFaden * faeden));
  }

  // Writes the finished blocks at the front, in order, and waits while more than `hoechstens`
  // are in flight.
  Result<void> abholen(size_t hoechstens) {
    while (!unterwegs.empty()) {
      const std::shared_ptr<Auftrag>& a = unterwegs.front();
      {
        std::unique_lock<std::mutex> l(mu);
        if (unterwegs.size() > hoechstens) {
          // Rather than wait, the writing thread deflates a waiting block itself: on a busy
          // machine it then works with the others instead of waiting for its turn.
          while (!a->fertig && !offen.empty()) {
            Auftrag* b = offen.front();
            offen.pop_front();
            if (!helfer) helfer.emplace(z);
            erledigen(*helfer, b, l);
          }
          erledigt.wait(l, [&] { return a->fertig; });
        }
        if (!a->fertig) return {};
      }
      if (!a->gut) return fehler(Error("zlib: Fehler beim Verdichten"));
      crc = z.kombinieren(crc, a->crc, static_cast<z_off_t>(a->daten.size()));
      if (auto ok = ausgeben(a->aus); !ok) return ok;
      unterwegs.pop_front();
    }
    return {};
  }

  // Keeps the window's worth of input that `d` ends.
  void merken(std::string_view d) {
    if (d.size() >= kFenster) {
      fenster.assign(d.substr(d.size() - kFenster));
      return;
    }
    fenster.append(d);
    if (fenster.size() > kFenster) fenster.erase(0, fenster.size() - kFenster);
  }

  bool umschaltenFaellig() const { return !parallel && faeden > 1 && eingang >= schwelle; }

  Result<void> schreiben(std::string_view d) {
    if (kaputt) return fehlschlag(*kaputt);
    if (abgeschlossen) return fehlschlag(Error("gzip: der Strom ist schon abgeschlossen"));
    while (!d.empty()) {
      if (umschaltenFaellig()) {
        if (auto ok = umschalten(); !ok) return ok;
      }
      if (!parallel) {
        // Only as much as keeps the switch at its point, so both forms see the same input.
        std::string_view stueck = d;
        if (faeden > 1) {
          stueck =
              d.substr(0, static_cast<size_t>(std::min<uint64_t>(schwelle - eingang, d.size())));
        }
        crc = dfl.pruefsumme(static_cast<uint32_t>(crc), stueck.data(), stueck.size());
        eingang += stueck.size();
        if (faeden > 1) merken(stueck);
        if (auto ok = einzelnVerdichten(stueck, Z_NO_FLUSH); !ok) return ok;
        d.remove_prefix(stueck.size());
        continue;
      }
      // A full block waits for the next byte, so that the last block is known as the last.
      if (block.size() == blockGroesse) {
        if (auto ok = abgeben(false); !ok) return ok;
      }
      const size_t n = std::min(d.size(), blockGroesse - block.size());
      block.append(d.substr(0, n));
      eingang += n;
      d.remove_prefix(n);
    }
    return {};
  }

  Result<void> abschliessen() {
    if (kaputt) return fehlschlag(*kaputt);
    if (abgeschlossen) return {};
    if (umschaltenFaellig()) {
      if (auto ok = umschalten(); !ok) return ok;
    }
    if (parallel) {
      if (auto ok = abgeben(true); !ok) return ok;
      if (auto ok = abholen(0); !ok) return ok;
      anhalten();
    } else if (auto ok = einzelnVerdichten({}, Z_FINISH); !ok) {
      return ok;
    }
    std::string ende;
    anhaengenLE(ende, static_cast<uint32_t>(crc));
    anhaengenLE(ende, static_cast<uint32_t>(eingang));
    if (auto ok = ausgeben(ende); !ok) return ok;
    abgeschlossen = true;
    return {};
  }

  // Ends the threads; a block being deflated is finished first (a few milliseconds), the waiting
  // ones are dropped.
  void anhalten() {
    {
      std::lock_guard<std::mutex> g(mu);
      halt = true;
      offen.clear();
    }
    arbeit.notify_all();
    arbeiter.clear();
  }
};

GzipStrom::GzipStrom(std::unique_ptr<Innen> innen) : innen_(std::move(innen)) {}
GzipStrom::~GzipStrom() = default;

Result<std::unique_ptr<GzipStrom>> GzipStrom::oeffnen(GzipAusgabe ausgabe, GzipWeise weise) {
  auto z = zlibApi();
  if (!z) return fehlschlag(z.error());
  auto d = deflateApi();
  if (!d) return fehlschlag(d.error());
  return std::unique_ptr<GzipStrom>(
      new GzipStrom(std::make_unique<Innen>(Api{**z, **d}, std::move(ausgabe), weise)));
}

Result<void> GzipStrom::schreiben(std::string_view bytes) { return innen_->schreiben(bytes); }
Result<void> GzipStrom::abschliessen() { return innen_->abschliessen(); }
int64_t GzipStrom::geschrieben() const { return innen_->geschrieben; }
bool GzipStrom::parallel() const { return innen_->parallel; }

}  // namespace tavik::bundle::internal
