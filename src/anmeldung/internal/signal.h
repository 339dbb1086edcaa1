// A signal given once and never taken back (a login has started, has ended), built on a Kontext
// so that a wait can combine it with a call's cancellation without polling.
#pragma once

#include <optional>

#include "basis/kontext.h"

namespace tavik::anmeldung::internal {

class Signal {
 public:
  Signal() {
    auto [k, ab] = basis::Kontext().mitAbbruch();
    k_ = std::move(k);
    ab_ = std::move(ab);
  }
  // Gives the signal; later calls change nothing.
  void geben() const { ab_(std::nullopt); }
  bool gegeben() const { return k_.beendet(); }
  // A Kontext that ends when the signal is given.
  const basis::Kontext& kontext() const { return k_; }

 private:
  basis::Kontext k_;
  basis::Abbrecher ab_;
};

// A child of `k` that also ends when `s` is given; the guard unregisters from `s` when it goes.
class Verknuepft {
 public:
  Verknuepft(const basis::Kontext& k, const Signal& s) : s_(s.kontext()) {
    auto [kind, ab] = k.mitAbbruch();
    kind_ = std::move(kind);
    nr_ = s_.beiEnde([ab] { ab(std::nullopt); });
    if (nr_ == 0 && s_.beendet()) ab(std::nullopt);
  }
  ~Verknuepft() { s_.abmelden(nr_); }
  Verknuepft(const Verknuepft&) = delete;
  Verknuepft& operator=(const Verknuepft&) = delete;

  const basis::Kontext& kontext() const { return kind_; }

 private:
  basis::Kontext s_;
  basis::Kontext kind_;
  uint64_t nr_ = 0;
};

// Waits until `s` is given or `k` ends; true when `s` is given.
inline bool warteAuf(const Signal& s, const basis::Kontext& k) {
  if (s.gegeben()) return true;
  Verknuepft v(k, s);
  std::mutex mu;
  std::condition_variable cv;
  std::unique_lock<std::mutex> lock(mu);
  v.kontext().warte(cv, lock, [] { return false; });
  return s.gegeben();
}

}  // namespace tavik::anmeldung::internal
