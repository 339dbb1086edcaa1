#include "lokal/pforte.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tavik::lokal {

namespace {

using Uhr = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A header that has not ended after this many bytes goes to cpp-httplib, which refuses it.
constexpr size_t kKopfMax = 64 * 1024;
constexpr size_t kStueck = 64 * 1024;
// A connection closed after an answer is drained this long (and this much) first, so that the
// client reads the answer instead of a reset caused by its unread request.
constexpr milliseconds kNachklang{1000};
constexpr size_t kNachklangMax = 16u << 20;
constexpr milliseconds kSchreibFrist{5000};

// What a handler tells the connection it runs on.
struct Zustand {
  bool schliessen = false;
  bool ueber = false;
};
thread_local Zustand* tZustand = nullptr;

// Waits until `fd` is ready for `ereignis` (or has an error or hang-up for the next call to
// report) or `bis` passes; false when `bis` passed first.
bool warten(int fd, short ereignis, Uhr::time_point bis) {
  for (;;) {
    auto rest = std::chrono::duration_cast<milliseconds>(bis - Uhr::now()).count();
    pollfd p{fd, ereignis, 0};
    int r = poll(&p, 1, static_cast<int>(std::clamp<long long>(rest, 0, 60000)));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
    if (r == 0 && rest <= 0) return false;
  }
}

bool kopfDa(const std::string& puffer, size_t ab) {
  std::string_view s(puffer);
  s.remove_prefix(ab);
  return s.find("\r\n\r\n") != std::string_view::npos || s.find("\n\n") != std::string_view::npos;
}

void adresseLesen(const sockaddr_storage& a, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (a.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    port = ntohs(v4->sin_port);
  } else if (a.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    port = ntohs(v6->sin6_port);
  }
  ip = text;
}

// The byte stream of one connection: the socket itself, or a TLS session on it. With TLS the
// socket does not block, so that neither the gate nor a worker can be held inside OpenSSL by a
// client that stops halfway through a record.
class Leitung {
 public:
  Leitung(int fd, ssl_ctx_st* tls) : fd_(fd) {
    if (tls == nullptr) return;
    ssl_ = SSL_new(tls);
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    if (ssl_ != nullptr) {
      SSL_set_fd(ssl_, fd_);
      SSL_set_accept_state(ssl_);
    }
    bereit_ = false;
  }
  ~Leitung() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    close(fd_);
  }
  Leitung(const Leitung&) = delete;
  Leitung& operator=(const Leitung&) = delete;

  int fd() const { return fd_; }
  bool tls() const { return ssl_ != nullptr; }
  // Whether the TLS handshake is over (always, without TLS).
  bool bereit() const { return bereit_; }
  // What the socket must become before the last step that returned EAGAIN can go on.
  short ereignis() const { return willSchreiben_ ? POLLOUT : POLLIN; }
  // Decrypted bytes that wait inside the TLS session, where poll does not see them.
  bool gepuffert() const { return ssl_ != nullptr && SSL_pending(ssl_) > 0; }

  // Advances the handshake: 1 done, 0 waiting for the socket (`ereignis`), -1 failed.
  int handschlag() {
    if (bereit_) return 1;
    if (ssl_ == nullptr) return -1;
    int r = SSL_do_handshake(ssl_);
    if (r == 1) {
      bereit_ = true;
      return 1;
    }
    return warten(r) ? 0 : -1;
  }

  // Reads what has arrived without waiting: the count, 0 at the end of the stream, or -1 (errno
  // EAGAIN when nothing is there yet).
  ssize_t lesen(char* ziel, size_t groesse) {
    if (ssl_ == nullptr) return recv(fd_, ziel, groesse, MSG_DONTWAIT);
    int n = SSL_read(ssl_, ziel, static_cast<int>(std::min<size_t>(groesse, 1 << 30)));
    if (n > 0) return n;
    if (SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN) return 0;
    if (!warten(n)) errno = ECONNRESET;
    return -1;
  }

  // Writes without waiting (plain sockets block as before): the count or -1 (errno EAGAIN when
  // the socket takes nothing now; the same bytes must then be offered again).
  ssize_t schreiben(const char* daten, size_t groesse) {
    if (ssl_ == nullptr) return send(fd_, daten, groesse, MSG_NOSIGNAL);
    int n = SSL_write(ssl_, daten, static_cast<int>(std::min<size_t>(groesse, 1 << 30)));
    if (n > 0) return n;
    if (!warten(n)) errno = EPIPE;
    return -1;
  }

  // Ends the sending side, with TLS's close_notify first, so the client reads the answer to its
  // end and not a truncation.
  void abschliessen() {
    if (ssl_ != nullptr && bereit_) SSL_shutdown(ssl_);
    shutdown(fd_, SHUT_WR);
  }

 private:
  // After a TLS step returned `r`: true when it only waits for the socket (errno EAGAIN).
  bool warten(int r) {
    int e = SSL_get_error(ssl_, r);
    ERR_clear_error();
    willSchreiben_ = e == SSL_ERROR_WANT_WRITE;
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      errno = EAGAIN;
      return true;
    }
    return false;
  }

  int fd_;
  ssl_st* ssl_ = nullptr;
  bool bereit_ = true;
  bool willSchreiben_ = false;
};

// One request's view of its connection: first the bytes the gate has already read, then the
// stream; every read waits at most until the request's deadline, and no more than the read
// bound is handed out.
class Strom : public httplib::Stream {
 public:
  Strom(Leitung& l, std::string& vorrat, size_t& pos, const Fristen& f, size_t grenze, Zustand& z)
      : l_(l),
        fd_(l.fd()),
        vorrat_(vorrat),
        pos_(pos),
        f_(f),
        grenze_(grenze),
        z_(z),
        beginn_(Uhr::now()) {}

  bool is_readable() const override {
    return pos_ < vorrat_.size() || l_.gepuffert() || warten(fd_, POLLIN, frist());
  }
  bool is_writable() const override { return warten(fd_, POLLOUT, Uhr::now() + kSchreibFrist); }

  ssize_t read(char* ziel, size_t groesse) override {
    if (gelesen_ >= grenze_) {
      z_.ueber = true;
      return -1;
    }
    groesse = std::min(groesse, grenze_ - gelesen_);
    if (pos_ == vorrat_.size()) {
      vorrat_.clear();
      pos_ = 0;
      if (groesse >= kStueck) {  // a large read goes straight into the caller's buffer
        ssize_t n = roh(ziel, groesse);
        if (n > 0) gelesen_ += static_cast<size_t>(n);
        return n;
      }
      vorrat_.resize(kStueck);
      ssize_t n = roh(vorrat_.data(), kStueck);
      vorrat_.resize(n > 0 ? static_cast<size_t>(n) : 0);
      if (n <= 0) return n;
    }
    size_t n = std::min(groesse, vorrat_.size() - pos_);
    std::memcpy(ziel, vorrat_.data() + pos_, n);
    pos_ += n;
    gelesen_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* daten, size_t groesse) override {
    if (!l_.tls()) {
      if (!is_writable()) return -1;
      return l_.schreiben(daten, groesse);
    }
    const auto bis = Uhr::now() + kSchreibFrist;
    for (;;) {
      ssize_t n = l_.schreiben(daten, groesse);
      if (n >= 0 || errno != EAGAIN) return n;
      if (!warten(fd_, l_.ereignis(), bis)) return -1;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    if (getpeername(fd_, reinterpret_cast<sockaddr*>(&a), &n) == 0) adresseLesen(a, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) == 0) adresseLesen(a, ip, port);
  }
  socket_t socket() const override { return fd_; }

 private:
  // One read from the stream, waiting for bytes until the request's deadline.
  ssize_t roh(char* ziel, size_t groesse) {
    for (;;) {
      ssize_t n = l_.lesen(ziel, groesse);
      if (n >= 0 || (errno != EAGAIN && errno != EINTR)) return n;
      if (!warten(fd_, l_.ereignis(), frist())) return -1;
    }
  }

  Uhr::time_point frist() const {
    return beginn_ + f_.sockel +
           milliseconds(static_cast<long long>(gelesen_ * 1000 / std::max<size_t>(f_.rate, 1)));
  }

  Leitung& l_;
  int fd_;
  std::string& vorrat_;
  size_t& pos_;
  const Fristen& f_;
  size_t grenze_;
  Zustand& z_;
  Uhr::time_point beginn_;
  size_t gelesen_ = 0;
};

// The listener's queue for the connections it accepts: the gate takes them at once, so the
// listening thread never waits for a worker.
class Sofort : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

}  // namespace

struct Pforte::Verbindung {
  Leitung l;
  int fd;
  std::string vorrat;  // read from the stream, not yet taken by a request (from `pos` on)
  size_t pos = 0;
  size_t anfragen = 0;

  Verbindung(int f, ssl_ctx_st* tls) : l(f, tls), fd(f) {}
  Verbindung(const Verbindung&) = delete;
  Verbindung& operator=(const Verbindung&) = delete;
};

struct Pforte::Wartend {
  enum class Phase { handschlag, leerlauf, kopf, nachklang };
  std::shared_ptr<Verbindung> v;
  Phase phase;
  Uhr::time_point frist;
  size_t verworfen = 0;
};

Pforte::Pforte(size_t arbeiter, size_t lesegrenze)
    : arbeiterZahl_(arbeiter), lesegrenze_(lesegrenze) {
  new_task_queue = [] { return new Sofort; };
}

Pforte::~Pforte() { beenden(); }

void Pforte::schliessenNachAntwort() {
  if (tZustand != nullptr) tZustand->schliessen = true;
}

bool Pforte::ueberLesegrenze() { return tZustand != nullptr && tZustand->ueber; }

void Pforte::oeffnen() {
  if (offen_) return;
  offen_ = true;
  if (pipe2(wecker_, O_CLOEXEC | O_NONBLOCK) != 0) wecker_[0] = wecker_[1] = -1;
  arbeiter_ = std::make_unique<httplib::ThreadPool>(arbeiterZahl_);
  wache_ = std::thread([this] { torwache(); });
}

void Pforte::beenden() {
  if (!offen_) return;
  offen_ = false;
  {
    std::lock_guard l(mu_);
    aus_ = true;
    eingang_.clear();
    // Requests in flight end at their next read instead of waiting for their deadline.
    for (int fd : aktiv_) shutdown(fd, SHUT_RDWR);
  }
  wecken();
  wache_.join();
  arbeiter_->shutdown();
  arbeiter_.reset();
  for (int& fd : wecker_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

void Pforte::wecken() {
  char b = 1;
  if (wecker_[1] >= 0) {
    [[maybe_unused]] auto n = ::write(wecker_[1], &b, 1);
  }
}

bool Pforte::process_and_close_socket(socket_t sock) {
  // An answer leaves in several writes (its head, its body, with TLS a record each); Nagle's
  // algorithm would hold each after the first until the client's delayed ACK, some 40 ms.
  int eins = 1;
  setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &eins, sizeof eins);
  zurTorwache(std::make_shared<Verbindung>(sock, tls_.get()), false);
  return true;
}

void Pforte::zurTorwache(std::shared_ptr<Verbindung> v, bool schliessen) {
  {
    std::lock_guard l(mu_);
    if (aus_) return;  // the last reference goes and closes the connection
    eingang_.emplace_back(std::move(v), schliessen);
  }
  wecken();
}

void Pforte::verarbeiten(std::shared_ptr<Verbindung> v) {
  {
    std::lock_guard l(mu_);
    if (aus_) return;
    aktiv_.insert(v->fd);
  }
  Zustand z;
  tZustand = &z;
  Strom s(v->l, v->vorrat, v->pos, fristen_, lesegrenze_, z);
  bool letzte = ++v->anfragen >= keep_alive_max_count_;
  bool geschlossen = false;
  bool geschrieben = process_request(s, letzte, geschlossen, nullptr);
  tZustand = nullptr;
  {
    std::lock_guard l(mu_);
    aktiv_.erase(v->fd);
  }
  bool weiter = geschrieben && !geschlossen && !letzte && !z.schliessen && !z.ueber;
  zurTorwache(std::move(v), !weiter);
}

void Pforte::torwache() {
  using Phase = Wartend::Phase;
  std::vector<Wartend> warte;
  std::vector<pollfd> p;
  std::string puffer(kStueck, '\0');
  auto weitergeben = [this](std::shared_ptr<Verbindung> v) {
    arbeiter_->enqueue([this, v = std::move(v)]() mutable { verarbeiten(std::move(v)); });
  };
  for (;;) {
    std::vector<std::pair<std::shared_ptr<Verbindung>, bool>> neu;
    {
      std::lock_guard l(mu_);
      if (aus_) return;
      neu.swap(eingang_);
    }
    auto jetzt = Uhr::now();
    for (auto& [v, schliessen] : neu) {
      if (schliessen) {
        v->l.abschliessen();
        warte.push_back({std::move(v), Phase::nachklang, jetzt + kNachklang});
      } else if (!v->l.bereit()) {
        warte.push_back({std::move(v), Phase::handschlag, jetzt + fristen_.kopf});
      } else if (kopfDa(v->vorrat, v->pos)) {
        weitergeben(std::move(v));  // the next request was sent along with the last one
      } else if (v->anfragen == 0 || v->pos < v->vorrat.size()) {
        warte.push_back({std::move(v), Phase::kopf, jetzt + fristen_.kopf});
      } else {
        warte.push_back(
            {std::move(v), Phase::leerlauf, jetzt + std::chrono::seconds(keep_alive_timeout_sec_)});
      }
    }

    p.assign(1, pollfd{wecker_[0], POLLIN, 0});
    auto naechste = jetzt + std::chrono::seconds(1);
    for (const Wartend& w : warte) {
      p.push_back({w.v->fd, w.v->l.ereignis(), 0});
      naechste = std::min(naechste, w.v->l.gepuffert() ? jetzt : w.frist);
    }
    auto ms = std::chrono::duration_cast<milliseconds>(naechste - jetzt).count();
    if (poll(p.data(), p.size(), static_cast<int>(std::max<long long>(ms, 0))) < 0 &&
        errno != EINTR)
      std::this_thread::sleep_for(milliseconds(10));
    if (p[0].revents != 0) {
      while (::read(wecker_[0], puffer.data(), puffer.size()) > 0) {
      }
    }

    jetzt = Uhr::now();
    std::vector<Wartend> bleiben;
    for (size_t i = 0; i < warte.size(); ++i) {
      Wartend& w = warte[i];
      bool weg = false;
      const bool da = p[i + 1].revents != 0 || w.v->l.gepuffert();
      if (da && w.phase == Phase::handschlag) {
        int r = w.v->l.handschlag();
        weg = r < 0;
        // The request often travels right behind the handshake's last message.
        if (r > 0) w.phase = Phase::kopf;
      }
      // A TLS session may hold more than one read takes, and poll does not see what it holds, so
      // the gate reads until nothing is left.
      bool lesen = da && w.phase != Phase::handschlag && !weg;
      bool weiter = false;
      while (lesen) {
        ssize_t n = w.v->l.lesen(puffer.data(), puffer.size());
        bool ende = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
        lesen = n > 0 && w.v->l.tls();
        if (w.phase == Phase::nachklang) {
          if (n > 0) w.verworfen += static_cast<size_t>(n);
          weg = ende || w.verworfen > kNachklangMax;
        } else if (ende) {
          weg = true;
        } else if (n > 0) {
          Verbindung& v = *w.v;
          if (v.pos > 0) {
            v.vorrat.erase(0, v.pos);
            v.pos = 0;
          }
          v.vorrat.append(puffer.data(), static_cast<size_t>(n));
          if (w.phase == Phase::leerlauf) {
            w.phase = Phase::kopf;
            w.frist = jetzt + fristen_.kopf;
          }
          if (kopfDa(v.vorrat, 0) || v.vorrat.size() >= kKopfMax) weiter = true;
        }
        if (weg) lesen = false;
      }
      if (weiter && !weg) {
        weitergeben(std::move(w.v));
        continue;
      }
      // Past its deadline a connection is closed without an answer: its client sends too slowly
      // to read one either.
      if (weg || jetzt >= w.frist) continue;
      bleiben.push_back(std::move(w));
    }
    warte.swap(bleiben);
  }
}

}  // namespace tavik::lokal
