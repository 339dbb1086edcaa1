// The limits of tavik-lokal's listeners against clients that misbehave on purpose: chunked bodies
// past the size limits, unsigned uploads that try to make the object store read them, and
// clients that send their requests one byte at a time. Every client here is a plain socket, so
// it can do what no HTTP library does.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "lokal/testhilfe.h"

namespace tavik::lokal {
namespace {

using namespace std::chrono_literals;
using test::Lokal;
using Uhr = std::chrono::steady_clock;

// A client connection on a plain socket.
class Roh {
 public:
  explicit Roh(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in ziel{};
    ziel.sin_family = AF_INET;
    ziel.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &ziel.sin_addr);
    verbunden_ = connect(fd_, reinterpret_cast<sockaddr*>(&ziel), sizeof ziel) == 0;
  }
  ~Roh() { close(fd_); }
  bool verbunden() const { return verbunden_; }

  // Sends `daten` unless an answer arrives first; false when the answer came (or the
  // connection ended) before everything was sent.
  bool senden(std::string_view daten) {
    while (!daten.empty()) {
      pollfd p{fd_, POLLIN | POLLOUT, 0};
      if (poll(&p, 1, 10000) <= 0) return false;
      if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) return false;
      ssize_t n = send(fd_, daten.data(), daten.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EAGAIN) continue;
      if (n <= 0) return false;
      gesendet_ += static_cast<size_t>(n);
      daten.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // Sends `daten` one byte every `abstand`, as long as the server keeps the connection.
  bool traeufeln(std::string_view daten, std::chrono::milliseconds abstand) {
    for (char c : daten) {
      std::this_thread::sleep_for(abstand);
      if (!offen() || send(fd_, &c, 1, MSG_NOSIGNAL) != 1) return false;
      ++gesendet_;
    }
    return true;
  }
  // Whether the server has neither answered nor closed.
  bool offen() {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) == 0;
  }
  // Everything the server sends until it closes or `frist` passes.
  std::string lesen(std::chrono::milliseconds frist = 10s) {
    std::string aus;
    auto bis = Uhr::now() + frist;
    char puffer[65536];
    while (Uhr::now() < bis) {
      pollfd p{fd_, POLLIN, 0};
      auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(bis - Uhr::now());
      if (poll(&p, 1, static_cast<int>(rest.count())) <= 0) break;
      ssize_t n = recv(fd_, puffer, sizeof puffer, 0);
      if (n <= 0) break;
      aus.append(puffer, static_cast<size_t>(n));
    }
    return aus;
  }
  // One whole answer with a Content-Length, or what came until the server closed or 10 s passed.
  std::string antwort() {
    std::string aus;
    auto bis = Uhr::now() + 10s;
    char c;
    while (Uhr::now() < bis) {
      size_t kopfEnde = aus.find("\r\n\r\n");
      if (kopfEnde != std::string::npos) {
        size_t laenge = aus.find("Content-Length: ");
        if (laenge != std::string::npos &&
            aus.size() >= kopfEnde + 4 + std::stoul(aus.substr(laenge + 16)))
          return aus;
      }
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 1000) <= 0 || recv(fd_, &c, 1, 0) != 1) break;
      aus += c;
    }
    return aus;
  }
  size_t gesendet() const { return gesendet_; }

 private:
  int fd_;
  bool verbunden_ = false;
  size_t gesendet_ = 0;
};

std::string stueck(std::string_view daten) {
  char laenge[32];
  snprintf(laenge, sizeof laenge, "%zx\r\n", daten.size());
  return std::string(laenge) + std::string(daten) + "\r\n";
}

// The path and query of a fresh upload address for the app "hallo".
std::string uploadPfad(Lokal& l) {
  std::string url = l.rufe("POST", "/v1/apps/hallo/bundles").json.value("upload_url", "");
  return url.substr(url.find('/', std::string("http://").size()));
}

TEST(Grenzen, AChunkedUploadStopsAtTwoHundredMebibytes) {
  Lokal l;
  ASSERT_EQ(l.rufe("POST", "/v1/apps", Json{{"slug", "hallo"}}).status, 201);
  Roh c(l.server().objektPort());
  ASSERT_TRUE(c.verbunden());
  ASSERT_TRUE(c.senden("PUT " + uploadPfad(l) +
                       " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"));
  // A valid bundle of 215 MiB, stored without compression so that building it costs nothing:
  // taken whole, it would be accepted.
  struct Sender {
    Roh& c;
    bool offen = true;
  } sender{c};
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_add_filter_gzip(a);
  archive_write_set_filter_option(a, "gzip", "compression-level", "0");
  archive_write_open(
      a, &sender, nullptr,
      [](archive*, void* s, const void* d, size_t n) -> la_ssize_t {
        auto* z = static_cast<Sender*>(s);
        if (z->offen) z->offen = z->c.senden(stueck({static_cast<const char*>(d), n}));
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  const size_t gross = 215u << 20;
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, "daten.bin");
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0644);
  archive_entry_set_size(e, static_cast<la_int64_t>(gross));
  archive_write_header(a, e);
  archive_entry_free(e);
  const std::string null(1 << 20, '\0');
  for (size_t n = 0; n < gross && sender.offen; n += null.size())
    archive_write_data(a, null.data(), null.size());
  archive_write_close(a);
  archive_write_free(a);
  if (sender.offen) c.senden("0\r\n\r\n");

  std::string antwort = c.lesen();
  EXPECT_TRUE(antwort.starts_with("HTTP/1.1 413")) << antwort.substr(0, 200);
  EXPECT_NE(antwort.find("TVK_BUNDLE_TOO_LARGE"), std::string::npos);
  EXPECT_LT(c.gesendet(), gross);  // reading stopped at the limit, not at the end
}

TEST(Grenzen, AnUnsignedUploadIsRefusedBeforeItsBodyIsRead) {
  Lokal l;
  ASSERT_EQ(l.rufe("POST", "/v1/apps", Json{{"slug", "hallo"}}).status, 201);
  std::string pfad = uploadPfad(l);
  pfad = pfad.substr(0, pfad.find("&signatur=")) + "&signatur=gefaelscht";
  // 250 MiB chunked, or 190 MiB announced (within the limit, so only the signature refuses it).
  for (auto [framing, mib] : {std::pair{"Transfer-Encoding: chunked", 250},
                              std::pair{"Content-Length: 199229440", 190}}) {
    SCOPED_TRACE(framing);
    Roh c(l.server().objektPort());
    ASSERT_TRUE(c.verbunden());
    ASSERT_TRUE(c.senden("PUT " + pfad + " HTTP/1.1\r\nHost: x\r\n" + framing + "\r\n\r\n"));
    const bool chunked = std::string_view(framing).starts_with("Transfer");
    const std::string brocken(1 << 20, 'x');
    for (int i = 0; i < mib; ++i)
      if (!c.senden(chunked ? stueck(brocken) : brocken)) break;
    std::string antwort = c.lesen();
    EXPECT_TRUE(antwort.starts_with("HTTP/1.1 403")) << antwort.substr(0, 200);
    EXPECT_NE(antwort.find("TVK_BUNDLE_INVALID_KEY"), std::string::npos);
    // What the socket buffers and the drain before closing take, not the 250 MiB.
    EXPECT_LT(c.gesendet(), 64u << 20);
  }
}

TEST(Grenzen, AChunkedBodyOverTheControlPlanesLimitIsRefused) {
  Lokal l;
  ASSERT_EQ(l.rufe("POST", "/v1/apps", Json{{"slug", "hallo"}}).status, 201);
  for (size_t groesse : {size_t{9} << 20, size_t{40} << 20}) {
    SCOPED_TRACE(groesse);
    Roh c(l.port());
    ASSERT_TRUE(c.senden(std::string("PUT /v1/apps/hallo/config HTTP/1.1\r\nHost: x\r\n") +
                         "Authorization: Bearer " + test::kSchluessel +
                         "\r\nX-Tavik-Reason: test\r\nTransfer-Encoding: chunked\r\n\r\n"));
    const std::string brocken(1 << 20, ' ');
    for (size_t n = 0; n < groesse; n += brocken.size())
      if (!c.senden(stueck(brocken))) break;
    c.senden("0\r\n\r\n");
    std::string antwort = c.lesen();
    EXPECT_TRUE(antwort.starts_with("HTTP/1.1 413")) << antwort.substr(0, 200);
    EXPECT_NE(antwort.find("TVK_REQUEST_TOO_LARGE"), std::string::npos);
  }
}

// A client that keeps its connection, as tavik-mcp does, must not pay for a new one (a TLS
// handshake over a real link) every few requests.
TEST(Grenzen, AConnectionServesManyRequestsOneAfterAnother) {
  Lokal l;
  Roh c(l.port());
  ASSERT_TRUE(c.verbunden());
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(c.senden("GET /v1/version HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::string a = c.antwort();
    ASSERT_TRUE(a.starts_with("HTTP/1.1 200")) << a;
    EXPECT_EQ(a.find("Connection: close"), std::string::npos);
  }
  EXPECT_TRUE(c.offen());
}

TEST(Grenzen, ClientsThatTrickleHoldNoWorkerAndAreCutOff) {
  Server s(Lokal::standard());
  s.fristen({.kopf = 1s, .sockel = 1s, .rate = 64 * 1024});
  ASSERT_TRUE(s.starten().has_value());

  // Sixteen clients, as many as the control plane has workers, send their header a byte at a
  // time; a normal request still gets its answer at once.
  const std::string kopf =
      "GET /v1/version HTTP/1.1\r\nHost: x\r\nX-Lang: " + std::string(40, 'a') + "\r\n\r\n";
  std::vector<std::unique_ptr<Roh>> langsam;
  std::vector<std::thread> faeden;
  std::atomic<int> abgeschnitten = 0;
  for (int i = 0; i < 16; ++i) {
    langsam.push_back(std::make_unique<Roh>(s.port()));
    faeden.emplace_back([&, c = langsam.back().get()] {
      if (!c->traeufeln(kopf, 200ms)) ++abgeschnitten;
    });
  }
  std::this_thread::sleep_for(300ms);
  auto start = Uhr::now();
  auto a = Lokal::senden(s.port(), "GET", "/v1/version", "", {}, "");
  EXPECT_EQ(a.status, 200);
  EXPECT_LT(Uhr::now() - start, 900ms);  // well within the header deadline of the slow ones

  // A body that trickles is cut off too, once its base time has passed.
  Roh rumpf(s.port());
  ASSERT_TRUE(rumpf.senden(std::string("PUT /v1/apps/x/config HTTP/1.1\r\nHost: x\r\n") +
                           "Content-Length: 100\r\n\r\n"));
  start = Uhr::now();
  bool ganz = rumpf.traeufeln(std::string(100, '{'), 100ms);
  EXPECT_FALSE(ganz);
  EXPECT_LT(Uhr::now() - start, 5s);  // the whole body would take 10 s

  for (auto& f : faeden) f.join();
  EXPECT_EQ(abgeschnitten, 16);  // each one far sooner than its 16 s of header
  s.anhalten();
}

}  // namespace
}  // namespace tavik::lokal
