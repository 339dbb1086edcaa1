// tavik-lokal as a library: a local stand-in for the Tavik control plane with its own object
// store, listening on 127.0.0.1 only. Tests start it in-process on free ports; main.cpp wraps it.
//
// Two listeners run side by side: the control plane (the address printed on start) and the object
// store that upload addresses point to. Both serve from their own threads; `Server` is not
// copyable, and `anhalten` may be called from any thread.
#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

#include "basis/error.h"
#include "lokal/optionen.h"
#include "lokal/pforte.h"
#include "lokal/plattform.h"
#include "lokal/router.h"

namespace tavik::lokal {

// The largest bundle the object store takes, counted while it is read, whatever the framing.
inline constexpr size_t kBuendelGrenze = 200 * 1024 * 1024;
// The largest request body the control plane takes.
inline constexpr size_t kSteuerGrenze = 8 * 1024 * 1024;

class Server {
 public:
  explicit Server(Optionen optionen);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds both listeners (the control plane on `Optionen::port`, the object store on a free
  // port), seeds the apps named by `Optionen::apps` and starts serving. Returns once requests
  // can be answered. Also makes the process ignore SIGPIPE: a client that hangs up mid-answer
  // must not end the server.
  basis::Result<void> starten();
  // How long clients may take for a request's header and body (tests shorten them); before
  // `starten`.
  void fristen(Fristen f);
  // Stops both listeners and waits for their threads. Idempotent.
  void anhalten();

  int port() const { return port_; }
  int objektPort() const { return objektPort_; }
  // "http://127.0.0.1:PORT", or https with a certificate.
  std::string adresse() const;

  // "https" when serving TLS, else "http".
  std::string schema() const;

  // The state, for tests that look behind the HTTP interface (take `mu` while touching it).
  Plattform& plattform() { return *p_; }

 private:
  std::unique_ptr<Plattform> p_;
  std::unique_ptr<Router> router_;
  Pforte steuer_, objekt_;
  std::thread steuerFaden_, objektFaden_;
  int port_ = 0, objektPort_ = 0;
  bool laeuft_ = false;
};

}  // namespace tavik::lokal
