// A queue with room for one value: the hand-over between two tasks (an answer to a request, the
// verdict of an elicitation, the end of a login). Putting never waits; taking waits for a value,
// the close of the slot, the end of a Kontext or a deadline.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>

#include "basis/kontext.h"

namespace tavik::basis {

template <class T>
class Slot {
 public:
  enum class Grund { Wert, Geschlossen, Beendet, Zeitablauf };
  struct Entnahme {
    std::optional<T> wert;
    Grund grund;
  };

  // Puts `w` if the slot is open and empty; false otherwise (the value is dropped).
  bool legen(T w) {
    {
      std::lock_guard<std::mutex> g(mu_);
      if (zu_ || wert_) return false;
      wert_ = std::move(w);
    }
    cv_.notify_all();
    return true;
  }

  // No more values will come; a value already there can still be taken.
  void schliessen() {
    {
      std::lock_guard<std::mutex> g(mu_);
      zu_ = true;
    }
    cv_.notify_all();
  }

  // Takes the value, waiting while there is none.
  Entnahme nehmen(const Kontext& k = {}, std::optional<Uhr::time_point> bis = std::nullopt) {
    std::unique_lock<std::mutex> lock(mu_);
    bool da = k.warte(
        cv_, lock, [this] { return wert_.has_value() || zu_; }, bis);
    if (wert_) {
      Entnahme e{std::move(wert_), Grund::Wert};
      wert_.reset();
      return e;
    }
    if (da) return {std::nullopt, Grund::Geschlossen};
    if (k.beendet()) return {std::nullopt, Grund::Beendet};
    return {std::nullopt, Grund::Zeitablauf};
  }

  // The value if one is there now.
  std::optional<T> versuchen() {
    std::lock_guard<std::mutex> g(mu_);
    std::optional<T> w = std::move(wert_);
    wert_.reset();
    return w;
  }

 private:
  std::mutex mu_;  // guards wert_ and zu_
  std::condition_variable cv_;
  std::optional<T> wert_;
  bool zu_ = false;
};

}  // namespace tavik::basis
