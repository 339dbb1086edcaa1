/*
 * Implements the shared, mutex-guarded state behind Kontext handles and the single path by which
 * one ends. An Abbrecher call, the parent's end through a callback registered in the parent, and
 * the process-wide timer thread all end a Kontext through beenden. beenden marks the state once,
 * removes the child's entry from its parent and runs the registered callbacks outside the lock.
 * Children copy the parent's deadline and either start ended or register in the parent's callback
 * map. abmelden pairs with beiEnde and waits out callbacks that are running on other threads.
 */
#include "basis/kontext.h"

#include <map>
#include <thread>
#include <vector>

namespace tavik::basis {

// Built once on first use and shared by every ended Kontext.
const Error& kAbgebrochen() {
  static const Error e("context canceled");
  return e;
}

const Error& kFristAbgelaufen() {
  static const Error e("context deadline exceeded");
  return e;
}

struct Kontext::Zustand {
  std::mutex mu;  // guards everything below
  bool ende = false;
  std::optional<Error> fehler;
  std::optional<Error> ursache;
  std::optional<Uhr::time_point> frist;
  std::map<uint64_t, std::function<void()>> rueckrufe;
  // Starts at 1, so 0 is never a real registration number; beiEnde returns 0 when it registered
  // nothing, and abmelden ignores 0.
  uint64_t naechste = 1;
  // The parent and this child's registration there, removed when the child ends first.
  std::weak_ptr<Zustand> eltern;
  uint64_t elternNummer = 0;
  // While the callbacks of the end run, `abmelden` waits for them (unless called from one of
  // them), so a waiter never frees what a running callback still touches.
  bool rufeLaufen = false;
  // The thread that runs the end's callbacks. abmelden does not wait when called from this thread,
  // because a callback waiting for itself would never return.
  std::thread::id rufer;
  std::condition_variable rufeFertig;
};

namespace {

using Zustand = Kontext::Zustand;

void beenden(const std::shared_ptr<Zustand>& z, const Error& fehler, const Error& ursache) {
  std::map<uint64_t, std::function<void()>> rufe;
  std::shared_ptr<Zustand> eltern;
  uint64_t elternNummer = 0;
  {
    std::lock_guard<std::mutex> g(z->mu);
    // Only the first call has an effect, so the first error and cause stay.
    if (z->ende) return;
    z->ende = true;
    z->fehler = fehler;
    z->ursache = ursache;
    // The callbacks are swapped out and run after this lock is released, because a callback may
    // lock this state again, for example through beendet or abmelden.
    rufe.swap(z->rueckrufe);
    eltern = z->eltern.lock();
    elternNummer = z->elternNummer;
    z->rufeLaufen = true;
    z->rufer = std::this_thread::get_id();
  }
  // Removes this child's entry from its parent, so the parent's map does not keep a callback for
  // each ended child. The parent's mutex is taken only after this one is released, so the two are
  // never held together here.
  if (eltern) {
    std::lock_guard<std::mutex> g(eltern->mu);
    eltern->rueckrufe.erase(elternNummer);
  }
  // Callbacks run in registration order, because numbers only grow and the map is ordered.
  for (auto& [nr, f] : rufe) f();
  {
    // Cleared and announced only after every callback has returned, so an abmelden caller on
    // another thread can then free what the callbacks used.
    std::lock_guard<std::mutex> g(z->mu);
    z->rufeLaufen = false;
  }
  z->rufeFertig.notify_all();
}

// One timer thread for all deadlines of the process; it holds only weak references, so an
// abandoned Kontext is freed at once and its entry is dropped when due.
class Wecker {
 public:
  static Wecker& eins() {
    static Wecker* w = new Wecker();  // lives for the process; never destroyed under its thread
    return *w;
  }
  // Entries due at the same time are all kept. notify_one wakes the timer thread so that it checks
  // again whether the new entry is now the earliest.
  void stellen(Uhr::time_point t, std::weak_ptr<Zustand> z) {
    {
      std::lock_guard<std::mutex> g(mu_);
      termine_.emplace(t, std::move(z));
    }
    cv_.notify_one();
  }

 private:
  Wecker() {
    std::thread([this] { laufen(); }).detach();
  }
  // Sleeps until the earliest entry is due; a spurious wake-up or a newly added earlier entry just
  // restarts the loop. A due entry whose state is already freed is dropped. A live one is ended
  // with the lock released, because beenden runs callbacks and stellen must not block on them.
  void laufen() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      if (termine_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto it = termine_.begin();
      if (Uhr::now() < it->first) {
        cv_.wait_until(lock, it->first);
        continue;
      }
      auto z = it->second.lock();
      termine_.erase(it);
      if (!z) continue;
      lock.unlock();
      beenden(z, kFristAbgelaufen(), kFristAbgelaufen());
      lock.lock();
    }
  }
  std::mutex mu_;  // guards termine_
  std::condition_variable cv_;
  std::multimap<Uhr::time_point, std::weak_ptr<Zustand>> termine_;
};

}  // namespace

// The child copies the parent's deadline, so frist() reports it and mitFrist compares against it.
std::pair<Kontext, Abbrecher> Kontext::mitAbbruch() const {
  auto kind = std::make_shared<Zustand>();
  if (z_) {
    std::unique_lock<std::mutex> g(z_->mu);
    kind->frist = z_->frist;
    // A parent that has already ended gives a child that is ended at once, with the parent's error
    // and cause.
    if (z_->ende) {
      auto f = *z_->fehler;
      auto u = *z_->ursache;
      g.unlock();
      beenden(kind, f, u);
    } else {
      std::weak_ptr<Zustand> w = kind;
      std::weak_ptr<Zustand> e = z_;
      uint64_t nr = z_->naechste++;
      // Weak pointers in both directions stop the parent's map from keeping the child alive, and
      // the callback does nothing once either side is gone. beenden sets fehler and ursache before
      // it runs callbacks, so both hold values when they are read here.
      z_->rueckrufe.emplace(nr, [w, e] {
        auto k = w.lock();
        auto p = e.lock();
        if (!k || !p) return;
        std::optional<Error> f, u;
        {
          std::lock_guard<std::mutex> g2(p->mu);
          f = p->fehler;
          u = p->ursache;
        }
        beenden(k, *f, *u);
      });
      // Recorded so that, if the child ends first, beenden removes this registration from the
      // parent.
      kind->eltern = z_;
      kind->elternNummer = nr;
    }
  }
  std::weak_ptr<Zustand> w = kind;
  // The Abbrecher holds only a weak reference, so copies of it do not keep the state alive;
  // calling it after the state is freed does nothing.
  Abbrecher ab = [w](std::optional<Error> ursache) {
    if (auto k = w.lock()) beenden(k, kAbgebrochen(), ursache.value_or(kAbgebrochen()));
  };
  return {Kontext(kind), ab};
}

// Keeps the earlier of the inherited deadline and the requested one, and only a new, earlier
// deadline gets a timer. Example: the parent is due at now+30ms and the request is now+10s. frist
// stays now+30ms, no timer entry is made, and the child ends through its parent.
std::pair<Kontext, Abbrecher> Kontext::mitFrist(Uhr::time_point frist) const {
  auto [k, ab] = mitAbbruch();
  bool stellen = false;
  {
    std::lock_guard<std::mutex> g(k.z_->mu);
    if (!k.z_->frist || frist < *k.z_->frist) {
      k.z_->frist = frist;
      stellen = !k.z_->ende;
    }
  }
  if (stellen) {
    // A deadline that has already passed ends the child here instead of adding a timer entry.
    if (Uhr::now() >= frist) {
      beenden(k.z_, kFristAbgelaufen(), kFristAbgelaufen());
    } else {
      Wecker::eins().stellen(frist, k.z_);
    }
  }
  return {k, ab};
}

bool Kontext::beendet() const {
  if (!z_) return false;
  std::lock_guard<std::mutex> g(z_->mu);
  return z_->ende;
}

std::optional<Error> Kontext::fehler() const {
  if (!z_) return std::nullopt;
  std::lock_guard<std::mutex> g(z_->mu);
  return z_->fehler;
}

std::optional<Error> Kontext::ursache() const {
  if (!z_) return std::nullopt;
  std::lock_guard<std::mutex> g(z_->mu);
  return z_->ursache;
}

std::optional<Uhr::time_point> Kontext::frist() const {
  if (!z_) return std::nullopt;
  std::lock_guard<std::mutex> g(z_->mu);
  return z_->frist;
}

uint64_t Kontext::beiEnde(std::function<void()> f) const {
  if (!z_) return 0;
  std::lock_guard<std::mutex> g(z_->mu);
  if (z_->ende) return 0;
  uint64_t nr = z_->naechste++;
  z_->rueckrufe.emplace(nr, std::move(f));
  return nr;
}

// Before any end, rufer is a default id that matches no thread and rufeLaufen is false, so the
// wait returns at once.
void Kontext::abmelden(uint64_t nummer) const {
  if (!z_ || nummer == 0) return;
  std::unique_lock<std::mutex> g(z_->mu);
  z_->rueckrufe.erase(nummer);
  if (z_->rufer != std::this_thread::get_id())
    z_->rufeFertig.wait(g, [this] { return !z_->rufeLaufen; });
}

// The predicate never holds, so only the end of the Kontext or reaching bis stops the wait. The
// result is true only when the full time passed without an end.
bool Kontext::schlafe(Uhr::duration d) const {
  std::mutex mu;
  std::condition_variable cv;
  std::unique_lock<std::mutex> lock(mu);
  auto bis = Uhr::now() + d;
  warte(
      cv, lock, [] { return false; }, bis);
  return !beendet() && Uhr::now() >= bis;
}

}  // namespace tavik::basis
