#include "bundle/internal/deflate_fuge.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace tavik::bundle::internal {

namespace {

constexpr int kMaxLaenge = 15;
constexpr int kMaxSymbole = 288;

// Extra bits after each length symbol (257..285) and each distance symbol.
constexpr std::array<uint8_t, 29> kLaengeExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint8_t, 30> kAbstandExtra = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                   4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                   9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Reads a deflate bit stream, least significant bit first, through a 64-bit buffer. Past the
// end it reads zeros; the caller compares the position with the end.
class Leser {
 public:
  Leser(const uint8_t* d, size_t n) : d_(d), n_(n) {}

  // Brings the buffer to at least 56 bits.
  void fuellen() {
    if (std::endian::native == std::endian::little && i_ + 8 <= n_) {
      uint64_t w;
      std::memcpy(&w, d_ + i_, 8);
      puffer_ |= w << bits_;
      i_ += static_cast<size_t>((63 - bits_) >> 3);
      bits_ |= 56;
      return;
    }
    while (bits_ <= 56) {
      puffer_ |= uint64_t{i_ < n_ ? d_[i_] : uint8_t{0}} << bits_;
      ++i_;
      bits_ += 8;
    }
  }
  // The buffered bits; at least as many as the last fuellen() left, less those taken since.
  uint64_t puffer() const { return puffer_; }
  int bits() const { return bits_; }
  void weiter(int n) {
    puffer_ >>= n;
    bits_ -= n;
  }
  uint32_t nimm(int n) {
    if (bits_ < n) fuellen();
    const auto v = static_cast<uint32_t>(puffer_ & ((uint64_t{1} << n) - 1));
    weiter(n);
    return v;
  }
  size_t pos() const { return i_ * 8 - static_cast<size_t>(bits_); }
  void zumByte() { weiter(bits_ & 7); }
  // Moves on to the byte `byte` (a stored block's end).
  void springen(size_t byte) {
    i_ = byte;
    puffer_ = 0;
    bits_ = 0;
  }

 private:
  const uint8_t* d_;
  size_t n_;
  size_t i_ = 0;  // the next byte to take into the buffer
  uint64_t puffer_ = 0;
  int bits_ = 0;
};

// What a table entry stands for.
enum Art : uint16_t { kLiteral = 0, kPaar = 1, kBlockEnde = 2, kLangsam = 3 };

// A canonical Huffman code given by its code lengths, for walking over symbols: an entry says
// what the symbol is and how many bits it takes with its extra bits, since the values are never
// needed.
template <int kTafelBits>
class Code {
 public:
  // False for lengths that overfill the code space. `extra` gives the extra bits of the symbols
  // from `erstesPaar` on; those symbols are length or distance codes.
  bool bauen(const uint8_t* laengen, int n, int erstesPaar, const uint8_t* extra, int nExtra) {
    anzahl_.fill(0);
    for (int i = 0; i < n; ++i) ++anzahl_[laengen[i]];
    anzahl_[0] = 0;
    int frei = 1;
    for (int l = 1; l <= kMaxLaenge; ++l) {
      frei = (frei << 1) - anzahl_[l];
      if (frei < 0) return false;
    }
    std::array<uint16_t, kMaxLaenge + 2> ab{};
    for (int l = 1; l <= kMaxLaenge; ++l) ab[l + 1] = static_cast<uint16_t>(ab[l] + anzahl_[l]);
    for (int s = 0; s < n; ++s) {
      if (laengen[s] != 0) sortiert_[ab[laengen[s]]++] = static_cast<uint16_t>(s);
    }
    erstesPaar_ = erstesPaar;
    extra_ = extra;
    nExtra_ = nExtra;
    tafel_.fill(kLangsam << 6);
    uint32_t code = 0;
    int index = 0;
    for (int l = 1; l <= kTafelBits; ++l) {
      for (int k = 0; k < anzahl_[l]; ++k, ++code, ++index) {
        // The stream holds a code's first bit lowest, so the table is indexed by it reversed.
        uint32_t umgekehrt = 0;
        for (int b = 0; b < l; ++b) umgekehrt |= ((code >> b) & 1) << (l - 1 - b);
        const uint16_t e = eintrag(sortiert_[index], l);
        for (uint32_t j = umgekehrt; j < (1u << kTafelBits); j += 1u << l) tafel_[j] = e;
      }
      code <<= 1;
    }
    return true;
  }

  // The entry for the bits at the front of `puffer`: Art << 6 | bits to take.
  uint16_t nachsehen(uint64_t puffer) const { return tafel_[puffer & ((1u << kTafelBits) - 1)]; }

  // The entry for a code longer than the table or for bits that are no code (then kLangsam);
  // needs 15 bits in `puffer`.
  uint16_t langsam(uint64_t puffer) const {
    int code = 0, erster = 0, index = 0;
    for (int len = 1; len <= kMaxLaenge; ++len) {
      code |= static_cast<int>((puffer >> (len - 1)) & 1);
      if (code - anzahl_[len] < erster) return eintrag(sortiert_[index + (code - erster)], len);
      index += anzahl_[len];
      erster = (erster + anzahl_[len]) << 1;
      code <<= 1;
    }
    return kLangsam << 6;
  }

  // The symbol itself, for the code-length code whose symbols carry meaning.
  int symbol(Leser& l) const {
    if (l.bits() < kMaxLaenge) l.fuellen();
    const uint64_t p = l.puffer();
    int code = 0, erster = 0, index = 0;
    for (int len = 1; len <= kMaxLaenge; ++len) {
      code |= static_cast<int>((p >> (len - 1)) & 1);
      if (code - anzahl_[len] < erster) {
        l.weiter(len);
        return sortiert_[index + (code - erster)];
      }
      index += anzahl_[len];
      erster = (erster + anzahl_[len]) << 1;
      code <<= 1;
    }
    return -1;
  }

 private:
  uint16_t eintrag(int s, int len) const {
    if (s < erstesPaar_) {
      return static_cast<uint16_t>((s == 256 && erstesPaar_ == 257 ? kBlockEnde : kLiteral) << 6 |
                                   len);
    }
    if (s - erstesPaar_ >= nExtra_) return kLangsam << 6;
    return static_cast<uint16_t>(kPaar << 6 | (len + extra_[s - erstesPaar_]));
  }

  std::array<uint16_t, kMaxLaenge + 1> anzahl_{};
  std::array<uint16_t, kMaxSymbole> sortiert_{};
  std::array<uint16_t, 1 << kTafelBits> tafel_{};
  int erstesPaar_ = 0;
  const uint8_t* extra_ = nullptr;
  int nExtra_ = 0;
};

using LiteralCode = Code<11>;
using AbstandCode = Code<10>;

bool literalCode(LiteralCode& c, const uint8_t* laengen, int n) {
  return c.bauen(laengen, n, 257, kLaengeExtra.data(), static_cast<int>(kLaengeExtra.size()));
}
bool abstandCode(AbstandCode& c, const uint8_t* laengen, int n) {
  return c.bauen(laengen, n, 0, kAbstandExtra.data(), static_cast<int>(kAbstandExtra.size()));
}

struct FesteCodes {
  LiteralCode literal;
  AbstandCode abstand;
  FesteCodes() {
    std::array<uint8_t, kMaxSymbole> l{};
    for (int i = 0; i < kMaxSymbole; ++i) l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    literalCode(literal, l.data(), kMaxSymbole);
    l.fill(5);
    abstandCode(abstand, l.data(), 32);
  }
};

// Walks the symbols of a Huffman block up to its end-of-block symbol.
bool symboleUeberspringen(Leser& l, const LiteralCode& literal, const AbstandCode& abstand,
                          size_t grenze) {
  for (;;) {
    // 56 bits hold a literal/length code with its extra bits (20) and a distance's (28).
    if (l.bits() < 48) {
      l.fuellen();
      if (l.pos() > grenze) return false;
    }
    uint16_t e = literal.nachsehen(l.puffer());
    if (e >> 6 == kLangsam) e = literal.langsam(l.puffer());
    l.weiter(e & 63);
    switch (e >> 6) {
      case kLiteral:
        continue;
      case kBlockEnde:
        return true;
      case kLangsam:
        return false;
      default:
        break;
    }
    uint16_t a = abstand.nachsehen(l.puffer());
    if (a >> 6 == kLangsam) a = abstand.langsam(l.puffer());
    if (a >> 6 == kLangsam) return false;
    l.weiter(a & 63);
  }
}

// Reads the code lengths of a dynamic block's header and builds its two codes.
bool dynamischeCodes(Leser& l, LiteralCode& literal, AbstandCode& abstand) {
  static constexpr std::array<uint8_t, 19> kReihenfolge = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};
  const int nLiteral = static_cast<int>(l.nimm(5)) + 257;
  const int nAbstand = static_cast<int>(l.nimm(5)) + 1;
  const int nLaenge = static_cast<int>(l.nimm(4)) + 4;
  if (nLiteral > 286 || nAbstand > 30) return false;
  std::array<uint8_t, 19> laengenLaengen{};
  for (int i = 0; i < nLaenge; ++i)
    laengenLaengen[kReihenfolge[i]] = static_cast<uint8_t>(l.nimm(3));
  Code<7> laengenCode;
  if (!laengenCode.bauen(laengenLaengen.data(), 19, 19, nullptr, 0)) return false;
  std::array<uint8_t, 286 + 30> laengen{};
  const int n = nLiteral + nAbstand;
  for (int i = 0; i < n;) {
    const int s = laengenCode.symbol(l);
    if (s < 0) return false;
    if (s < 16) {
      laengen[static_cast<size_t>(i++)] = static_cast<uint8_t>(s);
      continue;
    }
    uint8_t wert = 0;
    int mal = 0;
    if (s == 16) {
      if (i == 0) return false;
      wert = laengen[static_cast<size_t>(i - 1)];
      mal = 3 + static_cast<int>(l.nimm(2));
    } else if (s == 17) {
      mal = 3 + static_cast<int>(l.nimm(3));
    } else {
      mal = 11 + static_cast<int>(l.nimm(7));
    }
    if (i + mal > n) return false;
    for (; mal > 0; --mal) laengen[static_cast<size_t>(i++)] = wert;
  }
  if (laengen[256] == 0) return false;
  return literalCode(literal, laengen.data(), nLiteral) &&
         abstandCode(abstand, laengen.data() + nLiteral, nAbstand);
}

}  // namespace

bool offenHalten(std::string& roh) {
  static const FesteCodes fest;
  const size_t grenze = roh.size() * 8;
  Leser l(reinterpret_cast<const uint8_t*>(roh.data()), roh.size());
  LiteralCode literal;
  AbstandCode abstand;
  size_t kopf = 0;
  bool letzter = false;
  while (!letzter) {
    kopf = l.pos();
    letzter = l.nimm(1) != 0;
    switch (l.nimm(2)) {
      case 0: {
        l.zumByte();
        const uint32_t laenge = l.nimm(16);
        if (laenge != (~l.nimm(16) & 0xffff)) return false;
        const size_t ende = l.pos() / 8 + laenge;
        if (ende > roh.size()) return false;
        l.springen(ende);
        break;
      }
      case 1:
        if (!symboleUeberspringen(l, fest.literal, fest.abstand, grenze)) return false;
        break;
      case 2:
        if (!dynamischeCodes(l, literal, abstand) ||
            !symboleUeberspringen(l, literal, abstand, grenze)) {
          return false;
        }
        break;
      default:
        return false;
    }
    if (l.pos() > grenze) return false;
  }
  const size_t ende = l.pos();
  if ((ende + 7) / 8 != roh.size()) return false;

  roh[kopf / 8] = static_cast<char>(roh[kopf / 8] & ~(1 << (kopf % 8)));
  // The empty stored block: three zero header bits right after the last block's end, zeros to
  // the byte boundary, then LEN 0 and its complement.
  roh.resize((ende + 3 + 7) / 8, '\0');
  if (ende % 8 != 0) roh[ende / 8] = static_cast<char>(roh[ende / 8] & ((1 << (ende % 8)) - 1));
  roh.append("\0\0\xff\xff", 4);
  return true;
}

}  // namespace tavik::bundle::internal
