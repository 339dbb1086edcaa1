// The transport of the server: the reader task that turns input lines into frames, the bounded
// input queue in front of the dispatcher, and the output line through which every frame leaves.
//
// The reader handles cancellations and the client's answers to our own requests at once, so a
// running call can be cancelled or answered while the dispatcher is busy with it; it answers a
// ping itself, so that answer may overtake the answer of a call before it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "basis/kontext.h"
#include "basis/slot.h"
#include "mcp/protokoll/rahmen.h"
#include "mcp/protokoll/strom.h"

namespace tavik::mcp {

// The cause of a call cancelled by the agent, and of everything cut off by the end of input.
const basis::Error& kClientAbbruch();
const basis::Error& kEingabeEnde();

// Longest input line (without its line break) that is read.
inline constexpr size_t kMaxZeile = 4 * 1024 * 1024 - 1;
inline constexpr size_t kSchlangenPlatz = 1024;

// One queued entry.
struct Eingang {
  Rahmen r;
  bool kaputt = false;  // the line was not a readable frame
  basis::Kontext ktx;   // the call's context (tools/call with id only)
  basis::Abbrecher ab;  // cancels `ktx`; empty with it
  // What handling the line threw in the reader, for the dispatcher to report and answer; `r`
  // then holds the id and method when the frame was read, and `kaputt` is set when it was not.
  std::exception_ptr ausnahme{};
};

// The bounded first-in-first-out queue between the reader and the dispatcher.
class Schlange {
 public:
  explicit Schlange(size_t max = kSchlangenPlatz) : max_(max) {}
  // Adds an entry, waiting while the queue is full. False when the queue was given up.
  bool rein(Eingang e);
  // The oldest entry, waiting while the queue is empty; nullopt once it is empty and ended.
  std::optional<Eingang> raus();
  // No more entries will come; `err` is why reading stopped (empty: normal end of input).
  void schliessen(std::optional<basis::Error> err);
  // The dispatcher stopped: wakes a reader waiting for room so it can end.
  void aufgeben();
  std::optional<basis::Error> fehler();

 private:
  std::mutex mu_;  // guards everything below
  std::condition_variable da_, platz_;
  std::deque<Eingang> e_;
  size_t max_;
  bool ende_ = false;
  bool aufgegeben_ = false;
  std::optional<basis::Error> err_;
};

// The key of a call id: its compact JSON text (7 and "7" differ).
std::string kennungSchluessel(const RohJSON& id);

// Whether `k` was cancelled by the agent (not merely by the end of input).
bool abgebrochen(const basis::Kontext& k);

// The output line.
class Leitung {
 public:
  explicit Leitung(Schreiber& aus) : aus_(aus) {}

  // Writes one frame as one line.
  basis::Result<void> encode(const Rahmen& r);
  basis::Result<void> encodeText(std::string_view zeile);

  struct Anfrage {
    std::string id;
    std::shared_ptr<basis::Slot<Rahmen>> antwort;
  };
  // Sends a request to the client with the id "tavik-<n>".
  basis::Result<Anfrage> anfragen(std::string_view methode, const Json& params);
  // Hands an answer frame to its waiting request; others are dropped.
  void zustellen(const Rahmen& r);
  // Drops a pending request; true if it was still pending.
  bool vergessen(const std::string& id);
  // End of input: refuse new requests, close pending ones, cancel running calls.
  void schliessen();

  void aufrufMerken(const RohJSON& id, basis::Abbrecher ab);
  void aufrufAbbrechen(const RohJSON& id);
  void aufrufVergessen(const RohJSON& id);

 private:
  Schreiber& aus_;
  std::mutex mu_;  // serialises writes
  std::mutex om_;  // guards offen_, zaehle_, zu_, aufrufe_
  std::map<std::string, std::shared_ptr<basis::Slot<Rahmen>>> offen_;
  long long zaehle_ = 0;
  bool zu_ = false;
  std::map<std::string, basis::Abbrecher> aufrufe_;
};

// Runs until the input ends or `schlange` is given up: splits lines, classifies frames, answers
// pings, queues. Closes `leitung` and then `schlange` when it stops.
void lesen(Leser& ein, Leitung& leitung, Schlange& schlange);

}  // namespace tavik::mcp
