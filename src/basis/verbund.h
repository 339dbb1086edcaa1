// What the HTTP clients of a process share: one libcurl share handle, so that a request reuses
// the connection, the TLS session and the name lookup an earlier request set up, whichever
// client and thread sent it (the version request's connection serves the first tool call, and
// a tool call's fresh client finds the last call's connection); and the CA file trusted in
// addition to the system's CAs, for a company proxy that inspects TLS.
//
// Thread-safe: libcurl takes one lock per kind of shared data around each use, so the login's
// background tasks and a tool call send at the same time; a connection serves one request at a
// time and is handed on when that request is done.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "basis/error.h"
#include "basis/kontext.h"

namespace tavik::basis {

class Verbund {
 public:
  Verbund();
  // Waits for a warm-up still under way; no client may use it any more.
  ~Verbund();
  Verbund(const Verbund&) = delete;
  Verbund& operator=(const Verbund&) = delete;

  // The process's own, used by every client whose settings name no other. It is never
  // destroyed: the process ends without running destructors under live threads. A child of
  // fork() gets a new one, with the same CA file, and never sends on the parent's connections.
  static Verbund& prozess();

  // Trusts the CA certificates of the PEM file `pfad` besides the system's; empty trusts the
  // system's alone. Set before the first request: the file is read once, on the first request,
  // and a file that cannot be read or holds no certificate fails every request with a text that
  // names it.
  void caDatei(std::string pfad);

  // Opens libcurl, makes the share handle and reads the CA file on a thread of its own, so that
  // the first request does not pay for them; nothing goes over the network. Only the first call
  // does anything.
  void vorwaermen();

  // For `Klient`: before each transfer on the libcurl handle `easy` (after its reset): makes the
  // share handle and reads the CA file (once, or waits for the warm-up doing it) and sets both on
  // `easy`. Fails, with an `HttpFehler` of kind Tls or Sonstiges, when the CA file or libcurl fail.
  Result<void> anschliessen(void* easy);

 private:
  struct Innen;
  std::unique_ptr<Innen> innen_;
};

}  // namespace tavik::basis
