// A server for tests on 127.0.0.1 that answers every connection with fixed bytes and hangs up:
// for answers no well-behaved server library sends (a header cut short, one that trickles in).
// Only tests include this header.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

namespace tavik::basis::test {

class Rohserver {
 public:
  // Reads each request (one read) and sends `antwort`: at once, or with `pause` before each
  // byte, then closes the connection.
  explicit Rohserver(std::string antwort,
                     std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
    lausch_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(lausch_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(lausch_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    listen(lausch_, 8);
    t_ = std::thread([this, antwort = std::move(antwort), pause] { bedienen(antwort, pause); });
  }
  ~Rohserver() {
    shutdown(lausch_, SHUT_RDWR);
    close(lausch_);
    t_.join();
  }
  Rohserver(const Rohserver&) = delete;
  Rohserver& operator=(const Rohserver&) = delete;

  std::string basis() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(std::string_view pfad) const { return basis() + std::string(pfad); }

 private:
  void bedienen(const std::string& antwort, std::chrono::milliseconds pause) {
    for (;;) {
      int c = accept(lausch_, nullptr, nullptr);
      if (c < 0) return;
      char puffer[65536];
      [[maybe_unused]] auto gelesen = read(c, puffer, sizeof puffer);
      if (pause.count() == 0) {
        [[maybe_unused]] auto n = send(c, antwort.data(), antwort.size(), MSG_NOSIGNAL);
      } else {
        for (char b : antwort) {
          std::this_thread::sleep_for(pause);
          if (send(c, &b, 1, MSG_NOSIGNAL) <= 0) break;
        }
      }
      close(c);
    }
  }

  int lausch_ = -1;
  int port_ = 0;
  std::thread t_;
};

}  // namespace tavik::basis::test
