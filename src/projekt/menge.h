// Sizes in the project file (memory, request limits, volume sizes) in the notation of Kubernetes
// resource quantities: "512Mi", "1.5Gi", "100M", "500m", "1e3". The control plane reads the same
// texts with that notation's rules, so this reader accepts and refuses exactly what it does, and
// the printer writes the notation's canonical form ("1.5Gi" prints as "1536Mi").
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "basis/error.h"

namespace tavik::projekt {

// Wide enough for every sum of quantities a project file can hold without overflowing.
__extension__ typedef __int128 Ganz128;

// The notation a quantity was written in; it decides how the quantity is printed.
enum class Mengenformat {
  DezimalExponent,  // 1e3, 12e-1
  BinaerSI,         // Ki, Mi, Gi, Ti, Pi, Ei
  DezimalSI,        // n, u, m, k, M, G, T, P, E and plain numbers
};

// A quantity: an exact value in billionths (the notation's finest step) plus its notation.
// Immutable value type, safe to share between threads.
class Menge {
 public:
  // Zero.
  Menge() = default;

  // Reads `text`. The sign is optional, the number may have a fraction, and the suffix is binary
  // (Ki … Ei), decimal (n, u, m, k, M, G, T, P, E) or an exponent (e3, E-2). Fractions finer than
  // a billionth are rounded away from zero, and magnitudes above 2^63-1 are capped there. Fails
  // with a German message for anything else (white space included).
  static basis::Result<Menge> lesen(std::string_view text);

  // Whole `bytes` in the binary notation.
  static Menge ausBytes(Ganz128 bytes);

  // The value in whole units, a fraction rounded away from zero (so up for positive values).
  Ganz128 bytes() const;

  // The canonical text: "0", "512Mi", "1536Mi", "500m", "1e3", "1126400m".
  std::string text() const;

  Mengenformat format() const { return format_; }
  bool istNull() const { return milliardstel_ == 0; }
  bool istNegativ() const { return milliardstel_ < 0; }

  // The sum keeps this quantity's notation, or takes the other's when this one is zero.
  Menge operator+(const Menge& andere) const;

  // Compares values; the notation does not matter ("1Ki" == "1024").
  std::strong_ordering operator<=>(const Menge& andere) const {
    return milliardstel_ <=> andere.milliardstel_;
  }
  bool operator==(const Menge& andere) const { return milliardstel_ == andere.milliardstel_; }

 private:
  Menge(Ganz128 milliardstel, Mengenformat format) : milliardstel_(milliardstel), format_(format) {}

  Ganz128 milliardstel_ = 0;
  Mengenformat format_ = Mengenformat::DezimalSI;
};

}  // namespace tavik::projekt
