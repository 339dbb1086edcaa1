/*
 * Tests hochladen against a local socket server that answers from a script. The tests check
 * attempt counts, error texts, the body and headers that arrive, and the waits between attempts.
 */
#include "bundle/hochladen.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace tavik::bundle {
namespace {

// An object store on 127.0.0.1 that answers the n-th PUT with the n-th status of its script
// (the last one repeating); status 0 hangs up without an answer.
struct Speicher {
  std::vector<int> antworten;
  // Atomic because the serving thread counts while the test thread reads.
  std::atomic<int> versuche = 0;
  std::string rumpf, typ, laenge;
  int lausch = -1;
  // Binding to port 0 lets the kernel choose a port, and getsockname reads back the one chosen.
  int port = 0;
  std::thread t;

  explicit Speicher(std::vector<int> a) : antworten(std::move(a)) {
    lausch = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in adr{};
    adr.sin_family = AF_INET;
    adr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(lausch, reinterpret_cast<sockaddr*>(&adr), sizeof adr);
    socklen_t n = sizeof adr;
    getsockname(lausch, reinterpret_cast<sockaddr*>(&adr), &n);
    port = ntohs(adr.sin_port);
    listen(lausch, 8);
    t = std::thread([this] { bedienen(); });
  }
  // shutdown makes the blocked accept fail, so bedienen returns and the thread can be joined.
  ~Speicher() {
    shutdown(lausch, SHUT_RDWR);
    close(lausch);
    t.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/b/x.tgz?sig=1"; }

  // A plain socket server, so that it can also drop a connection without answering.
  void bedienen() {
    for (;;) {
      int c = accept(lausch, nullptr, nullptr);
      if (c < 0) return;
      std::string anfrage;
      char puffer[65536];
      size_t kopfEnde = std::string::npos, gesamt = 0;
      // Reads until the head is complete and the Content-Length body has arrived, or until the
      // client closes.
      while (kopfEnde == std::string::npos || anfrage.size() < gesamt) {
        ssize_t n = read(c, puffer, sizeof puffer);
        if (n <= 0) break;
        anfrage.append(puffer, static_cast<size_t>(n));
        if (kopfEnde == std::string::npos &&
            (kopfEnde = anfrage.find("\r\n\r\n")) != std::string::npos) {
          laenge = kopf(anfrage, "Content-Length");
          typ = kopf(anfrage, "Content-Type");
          // gesamt is the head, plus the four bytes of the blank line, plus the body length; a
          // missing Content-Length counts as 0.
          gesamt = kopfEnde + 4 + std::stoul(laenge.empty() ? "0" : laenge);
        }
      }
      int nr = versuche++;
      // Attempts past the end of the script reuse its last status, so {503} answers 503 every
      // time.
      int status = antworten[std::min<size_t>(static_cast<size_t>(nr), antworten.size() - 1)];
      if (kopfEnde != std::string::npos) rumpf = anfrage.substr(kopfEnde + 4);
      // Status 0 writes nothing and just closes, which the client sees as a dropped connection.
      if (status != 0) {
        std::string a = "HTTP/1.1 " + std::to_string(status) +
                        " X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        [[maybe_unused]] auto w = write(c, a.data(), a.size());
      }
      close(c);
    }
  }
  static std::string kopf(const std::string& anfrage, const std::string& name) {
    size_t p = anfrage.find("\r\n" + name + ": ");
    if (p == std::string::npos) return "";
    // Skips the leading "\r\n", the name and ": ".
    p += name.size() + 4;
    return anfrage.substr(p, anfrage.find("\r\n", p) - p);
  }
};

TEST(Hochladen, AnswersDecideBetweenSuccessRetryAndStop) {
  struct Fall {
    std::vector<int> antworten;
    int versuche;
    std::string fehler;  // empty: success
  };
  // {503, 204} succeeds on the second attempt, {0, 0, 201} survives two dropped connections, and
  // {403} stops after one.
  const std::vector<Fall> faelle = {
      {{200}, 1, ""},
      {{503, 204}, 2, ""},
      {{403}, 1, "der Objektspeicher lehnte das Bündel ab (403)"},
      {{503}, 3, "der Objektspeicher lehnte das Bündel ab (503) — auch nach 3 Versuchen"},
      {{0, 0, 201}, 3, ""},
  };
  const std::string archiv = "\x1f\x8b\x08\x00 inhalt";
  basis::Klient k;
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.antworten.front());
    Speicher s(f.antworten);
    auto r = hochladen(k, s.url(), archiv);
    EXPECT_EQ(s.versuche, f.versuche);
    if (f.fehler.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error().nachricht();
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().nachricht(), f.fehler);
    }
    // Each case also checks that the last request carried the archive as its body, with its type
    // and length.
    EXPECT_EQ(s.rumpf, archiv);
    EXPECT_EQ(s.typ, "application/gzip");
    EXPECT_EQ(s.laenge, std::to_string(archiv.size()));
  }
}

TEST(Hochladen, TransportFailuresAreRetriedAndBadAddressesNotTried) {
  Speicher s({0});
  basis::Klient k;
  auto start = std::chrono::steady_clock::now();
  auto r = hochladen(k, s.url(), "bündel");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(s.versuche, 3);
  // Waits of 300 and 600 ms lie between the attempts.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  // The message names the method and the address without its query, followed by the transport
  // error.
  const std::string& text = r.error().nachricht();
  EXPECT_TRUE(text.starts_with("das Bündel konnte nicht hochgeladen werden: PUT http://127.0.0.1:" +
                               std::to_string(s.port) + "/b/x.tgz: Verbindung abgerissen"))
      << text;
  EXPECT_TRUE(text.ends_with(" — auch nach 3 Versuchen")) << text;
  EXPECT_EQ(text.find("sig=1"), std::string::npos);
  EXPECT_EQ(r.error().als<basis::HttpFehler>()->art, basis::HttpArt::Abgerissen);

  // An address that cannot be parsed fails as invalid without reaching the server, so the count
  // stays at 3.
  auto kaputt = hochladen(k, "nicht eine Adresse", "bündel");
  ASSERT_FALSE(kaputt.has_value());
  EXPECT_EQ(kaputt.error().als<basis::HttpFehler>()->art, basis::HttpArt::Ungueltig);
  EXPECT_EQ(s.versuche, 3);
}

}  // namespace
}  // namespace tavik::bundle
