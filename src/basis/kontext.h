// Cancellation of work in flight: a `Kontext` ends when it is cancelled (with a cause), when its
// deadline passes, or when its parent ends. Waits take a Kontext so that a cancelled call stops
// waiting at once instead of polling.
//
// A Kontext is a cheap copyable handle; all operations are thread-safe. A default-constructed
// Kontext never ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "basis/error.h"

namespace tavik::basis {

using Uhr = std::chrono::steady_clock;

// The error of a cancelled Kontext ("context canceled") and of one whose deadline passed.
const Error& kAbgebrochen();
const Error& kFristAbgelaufen();

class Kontext;
// Cancels its Kontext; the cause is what `ursache()` reports (empty: `kAbgebrochen`). Only the
// first call has an effect. Safe to call from any thread and to copy.
using Abbrecher = std::function<void(std::optional<Error> ursache)>;

class Kontext {
 public:
  Kontext() = default;

  // A child that ends with this one or when its Abbrecher is called.
  std::pair<Kontext, Abbrecher> mitAbbruch() const;
  // A child that also ends at `frist` (cause `kFristAbgelaufen`), or earlier with its parent.
  std::pair<Kontext, Abbrecher> mitFrist(Uhr::time_point frist) const;
  std::pair<Kontext, Abbrecher> mitZeitlimit(Uhr::duration d) const {
    return mitFrist(Uhr::now() + d);
  }
  // A Kontext that ignores this one's cancellation and deadline (for work that must finish
  // even when the call that started it is cancelled).
  Kontext ohneAbbruch() const { return Kontext(); }

  bool beendet() const;
  // `kAbgebrochen` or `kFristAbgelaufen` once ended.
  std::optional<Error> fehler() const;
  // The cause given to the Abbrecher (or the error above when none was given) once ended.
  std::optional<Error> ursache() const;
  std::optional<Uhr::time_point> frist() const;

  // Registers `f` to run once when the Kontext ends, on the thread that ends it. Returns 0 and
  // does not call `f` when the Kontext has already ended or never ends; the caller checks
  // `beendet()` itself. `abmelden` with the returned number removes the registration.
  uint64_t beiEnde(std::function<void()> f) const;
  void abmelden(uint64_t nummer) const;

  // Sleeps for `d` unless the Kontext ends first; true when the whole time passed.
  bool schlafe(Uhr::duration d) const;

  // Waits on `cv` (with `lock` held) until `fertig()` holds, the Kontext ends or `bis` passes.
  // Returns true when `fertig()` holds.
  template <class Pred>
  bool warte(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Pred fertig,
             std::optional<Uhr::time_point> bis = std::nullopt) const;

  struct Zustand;

 private:
  explicit Kontext(std::shared_ptr<Zustand> z) : z_(std::move(z)) {}
  std::shared_ptr<Zustand> z_;
};

template <class Pred>
bool Kontext::warte(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Pred fertig,
                    std::optional<Uhr::time_point> bis) const {
  if (fertig()) return true;
  std::mutex* mu = lock.mutex();
  // The wake-up takes the waiter's lock first, so it cannot slip in between the waiter's check
  // and its wait.
  uint64_t nr = 0;
  if (z_) {
    lock.unlock();
    nr = beiEnde([mu, &cv] {
      { std::lock_guard<std::mutex> g(*mu); }
      cv.notify_all();
    });
    lock.lock();
  }
  // The Kontext's own deadline is not a timeout here: the timer ends the Kontext and the
  // callback above wakes us, so a waiter never returns before `fehler()` is set.
  bool ok = false;
  for (;;) {
    if (fertig()) {
      ok = true;
      break;
    }
    if (beendet()) break;
    if (bis) {
      if (cv.wait_until(lock, *bis) == std::cv_status::timeout && !fertig()) break;
    } else {
      cv.wait(lock);
    }
  }
  if (nr != 0) {
    lock.unlock();
    abmelden(nr);
    lock.lock();
  }
  return ok;
}

}  // namespace tavik::basis
