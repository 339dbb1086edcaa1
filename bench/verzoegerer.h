// A delaying TCP proxy for the network benchmarks: listens on 127.0.0.1 and forwards every chunk
// it reads to a target port on 127.0.0.1 only after a fixed delay, in each direction, so that a
// loopback connection behaves like one across a real link with a round trip of twice the delay.
// The bytes pass unchanged (TLS goes through as it is), and the order of chunks is kept.
//
// It counts the connections it accepts and the round trips on them, so a benchmark can say how
// many a client opened and how often it waited for the other side.
// Everything runs on threads of its own, which the destructor ends and joins.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kind.h"

namespace bench {

class Verzoegerer {
 public:
  using Uhr = std::chrono::steady_clock;

  Verzoegerer(int zielPort, std::chrono::milliseconds verzug) : ziel_(zielPort), verzug_(verzug) {
    if (pipe2(halt_, O_CLOEXEC) != 0) scheitern("pipe für den Verzögerer");
    lausch_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = adresse(0);
    socklen_t n = sizeof a;
    if (lausch_ < 0 || bind(lausch_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(lausch_, 64) != 0 || getsockname(lausch_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
      scheitern("der Verzögerer bekommt keinen Port");
    port_ = ntohs(a.sin_port);
    faeden_.emplace_back([this] { annehmen(); });
  }

  ~Verzoegerer() {
    char b = 1;
    [[maybe_unused]] auto r = ::write(halt_[1], &b, 1);
    {
      std::lock_guard l(mu_);
      for (int fd : offen_) shutdown(fd, SHUT_RDWR);
    }
    for (;;) {
      std::vector<std::thread> f;
      {
        std::lock_guard l(mu_);
        f.swap(faeden_);
      }
      if (f.empty()) break;
      for (std::thread& t : f) t.join();
    }
    std::lock_guard l(mu_);
    for (int fd : offen_) close(fd);
    close(lausch_);
    close(halt_[0]);
    close(halt_[1]);
  }
  Verzoegerer(const Verzoegerer&) = delete;
  Verzoegerer& operator=(const Verzoegerer&) = delete;

  int port() const { return port_; }
  // Connections accepted so far.
  int verbindungen() const { return angenommen_.load(); }
  // Round trips so far: the times a client began to send on a connection, first or after the
  // other side had sent. A request and its answer are one, however many chunks they take.
  int rundreisen() const { return rundreisen_.load(); }

 private:
  static sockaddr_in adresse(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }

  void annehmen() {
    for (;;) {
      pollfd p[2] = {{lausch_, POLLIN, 0}, {halt_[0], POLLIN, 0}};
      if (poll(p, 2, -1) < 0 && errno != EINTR) return;
      if (p[1].revents != 0) return;
      if (p[0].revents == 0) continue;
      int kunde = accept4(lausch_, nullptr, nullptr, SOCK_CLOEXEC);
      if (kunde < 0) continue;
      int ziel = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a = adresse(ziel_);
      if (ziel < 0 || connect(ziel, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(kunde);
        if (ziel >= 0) close(ziel);
        continue;
      }
      ++angenommen_;
      // Small chunks must leave at their time, not when Nagle's algorithm lets them.
      int eins = 1;
      setsockopt(kunde, IPPROTO_TCP, TCP_NODELAY, &eins, sizeof eins);
      setsockopt(ziel, IPPROTO_TCP, TCP_NODELAY, &eins, sizeof eins);
      auto letzte = std::make_shared<std::atomic<int>>(kRueck);
      std::lock_guard l(mu_);
      offen_.push_back(kunde);
      offen_.push_back(ziel);
      faeden_.emplace_back([this, kunde, ziel, letzte] { richtung(kunde, ziel, kHin, *letzte); });
      faeden_.emplace_back([this, kunde, ziel, letzte] { richtung(ziel, kunde, kRueck, *letzte); });
    }
  }

  // Reads from `von` and writes each chunk to `nach` `verzug_` after it arrived; at the end of
  // `von`, once everything is written, ends the sending side of `nach`. `letzte` is the direction
  // of the connection's latest chunk, shared by both directions, for counting round trips.
  void richtung(int von, int nach, int art, std::atomic<int>& letzte) {
    struct Stueck {
      Uhr::time_point faellig;
      std::string bytes;
    };
    std::deque<Stueck> schlange;
    bool ende = false;
    std::string puffer(64 * 1024, '\0');
    for (;;) {
      int warte = -1;
      if (!schlange.empty()) {
        auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(schlange.front().faellig -
                                                                          Uhr::now());
        warte = static_cast<int>(std::max<long long>(rest.count(), 0));
      } else if (ende) {
        shutdown(nach, SHUT_WR);
        return;
      }
      pollfd p[2] = {{von, static_cast<short>(ende ? 0 : POLLIN), 0}, {halt_[0], POLLIN, 0}};
      if (poll(p, 2, warte) < 0 && errno != EINTR) return;
      if (p[1].revents != 0) return;
      if (p[0].revents != 0 && !ende) {
        ssize_t n = recv(von, puffer.data(), puffer.size(), 0);
        if (n <= 0) {
          ende = true;
        } else {
          if (letzte.exchange(art) != art && art == kHin) ++rundreisen_;
          schlange.push_back({Uhr::now() + verzug_, puffer.substr(0, static_cast<size_t>(n))});
        }
      }
      while (!schlange.empty() && schlange.front().faellig <= Uhr::now()) {
        const std::string& b = schlange.front().bytes;
        for (size_t weg = 0; weg < b.size();) {
          ssize_t n = send(nach, b.data() + weg, b.size() - weg, MSG_NOSIGNAL);
          if (n <= 0) return;
          weg += static_cast<size_t>(n);
        }
        schlange.pop_front();
      }
    }
  }

  static constexpr int kHin = 0, kRueck = 1;

  int ziel_;
  std::chrono::milliseconds verzug_;
  int lausch_ = -1;
  int port_ = 0;
  int halt_[2] = {-1, -1};
  std::atomic<int> angenommen_{0};
  std::atomic<int> rundreisen_{0};
  std::mutex mu_;  // guards faeden_ and offen_
  std::vector<std::thread> faeden_;
  std::vector<int> offen_;
};

}  // namespace bench
