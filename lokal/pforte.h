// The connections of one tavik-lokal listener, in front of cpp-httplib's request processing.
//
// cpp-httplib hands every connection to a worker of a fixed pool and bounds only each single
// read, so sixteen clients that send their header one byte a second hold all sixteen workers for
// as long as they like. Here a gate thread holds every connection until the header of its next
// request has arrived whole, within a deadline, and only then gives it to a worker; between
// kept-alive requests the connection goes back to the gate. A worker reads the body with a
// deadline that grows with the bytes that arrive, so a trickling body is cut off too, and no
// request reads more than a bound, whatever its framing (a chunked body announces no length).
//
// With a TLS context the gate also runs each connection's handshake, under the header deadline,
// so a client that never finishes it holds no worker either.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

struct ssl_ctx_st;

namespace tavik::lokal {

// How long a client may take.
struct Fristen {
  // The whole header of a request: from the connection's start, or, on a kept-alive connection,
  // from the first byte of the next request (which must come within the keep-alive time).
  std::chrono::milliseconds kopf{5000};
  // Reading one request (its header and body) may take this long plus one second for every
  // `rate` bytes read: a slow but steady upload goes through, a trickle is cut off.
  std::chrono::milliseconds sockel{5000};
  size_t rate = 64 * 1024;
};

class Pforte : public httplib::Server {
 public:
  // `arbeiter` workers handle requests; `lesegrenze` bounds the bytes read for one request,
  // header and framing included.
  Pforte(size_t arbeiter, size_t lesegrenze);
  ~Pforte() override;
  Pforte(const Pforte&) = delete;
  Pforte& operator=(const Pforte&) = delete;

  // Before listening.
  void fristen(Fristen f) { fristen_ = f; }
  // Serves HTTPS with `kontext` (certificate and key loaded); before listening. Without it the
  // listener speaks plain HTTP.
  void tls(std::shared_ptr<ssl_ctx_st> kontext) { tls_ = std::move(kontext); }

  // Starts the gate and the workers; call before `listen_after_bind`.
  void oeffnen();
  // Ends the gate and the workers and closes every connection; call after `stop` and the end of
  // the listening thread. Idempotent.
  void beenden();

  // For a handler running on a worker of a Pforte: the connection closes after this answer,
  // because the request's body was left unread and must not be read as the next request.
  static void schliessenNachAntwort();
  // Whether the request handled on this thread was cut off at the read bound.
  static bool ueberLesegrenze();

 private:
  struct Verbindung;
  struct Wartend;

  bool process_and_close_socket(socket_t sock) override;
  // Gives a connection to the gate: to wait for its next request, or to be closed.
  void zurTorwache(std::shared_ptr<Verbindung> v, bool schliessen);
  void torwache();
  void verarbeiten(std::shared_ptr<Verbindung> v);
  void wecken();

  const size_t arbeiterZahl_, lesegrenze_;
  Fristen fristen_;
  std::shared_ptr<ssl_ctx_st> tls_;
  std::unique_ptr<httplib::ThreadPool> arbeiter_;
  std::thread wache_;
  int wecker_[2] = {-1, -1};

  std::mutex mu_;  // guards eingang_, aktiv_ and aus_
  std::vector<std::pair<std::shared_ptr<Verbindung>, bool>> eingang_;  // (connection, close it)
  std::set<int> aktiv_;  // sockets of the requests the workers handle
  bool aus_ = false;
  bool offen_ = false;  // touched only by oeffnen and beenden
};

}  // namespace tavik::lokal
