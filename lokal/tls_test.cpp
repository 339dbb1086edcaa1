// tavik-lokal over HTTPS: both listeners serve TLS with the given certificate, and a client that
// opens a connection and never finishes its handshake holds no worker.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "basis/http.h"
#include "basis/tls_testhilfe.h"
#include "basis/verbund.h"
#include "lokal/testhilfe.h"

namespace tavik::lokal {
namespace {

using namespace std::chrono_literals;
using test::Lokal;
using Uhr = std::chrono::steady_clock;

// Opens a plain TCP connection to loopback and sends nothing, so no TLS handshake ever starts. The
// caller closes the descriptor.
int verbinden(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in ziel{};
  ziel.sin_family = AF_INET;
  ziel.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &ziel.sin_addr);
  // A failed connect is only recorded; the descriptor is returned anyway.
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&ziel), sizeof ziel), 0);
  return fd;
}

Optionen mitTls(const basis::test::Testzertifikat& z) {
  // The standard test options, plus the test certificate and key, which switch both listeners to
  // TLS.
  Optionen o = Lokal::standard();
  o.tlsZertifikat = z.zertifikat();
  o.tlsSchluessel = z.schluessel();
  return o;
}

TEST(Tls, BothListenersServeHttpsWithTheGivenCertificate) {
  basis::test::Testzertifikat z;
  // The test is skipped when the test certificate could not be made.
  if (!z.ok()) GTEST_SKIP() << "openssl fehlt";
  Server s(mitTls(z));
  ASSERT_TRUE(s.starten().has_value());
  ASSERT_EQ(s.adresse(), "https://127.0.0.1:" + std::to_string(s.port()));

  basis::Verbund verbund;
  // The client trusts only the test certificate, so the handshake succeeds solely because the
  // server presents exactly that certificate.
  verbund.caDatei(z.zertifikat());
  basis::Klient k({.zeitlimit = 5s, .verbund = &verbund});
  auto schluessel = basis::Kopfzeilen{{"Authorization", std::string("Bearer ") + test::kSchluessel},
                                      {"X-Tavik-Reason", "Test"}};
  auto v = k.senden({.url = s.adresse() + "/v1/version"});
  ASSERT_TRUE(v.has_value()) << v.error().nachricht();
  EXPECT_EQ(v->status, 200);
  ASSERT_EQ(k.senden({.methode = "POST",
                      .url = s.adresse() + "/v1/apps",
                      .kopfzeilen = schluessel,
                      .rumpf = R"({"slug":"hallo","expect_new":true})"})
                ->status,
            201);
  auto b = k.senden(
      {.methode = "POST", .url = s.adresse() + "/v1/apps/hallo/bundles", .kopfzeilen = schluessel});
  ASSERT_TRUE(b.has_value()) << b.error().nachricht();
  std::string hoch = basis::jsonLesen(b->rumpf)->value("upload_url", "");
  // The upload URL also uses https and names the object port, so the PUT below exercises TLS on
  // the second listener.
  ASSERT_TRUE(hoch.starts_with("https://127.0.0.1:" + std::to_string(s.objektPort()) + "/"))
      << hoch;
  const std::string archiv = test::nodeProjekt();
  auto h = k.senden({.methode = "PUT",
                     .url = hoch,
                     .kopfzeilen = {{"Content-Type", "application/gzip"}},
                     .rumpf = archiv});
  ASSERT_TRUE(h.has_value()) << h.error().nachricht();
  EXPECT_EQ(h->status, 200) << h->rumpf;

  // Without the certificate among its CAs a client refuses the server.
  basis::Verbund ohneCa;
  // An empty Verbund has no CA for the test certificate, so the failure must be of the Tls kind
  // rather than a timeout or refusal.
  basis::Klient fremd({.zeitlimit = 5s, .verbund = &ohneCa});
  auto r = fremd.senden({.url = s.adresse() + "/v1/version"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().als<basis::HttpFehler>()->art, basis::HttpArt::Tls);
  s.anhalten();
}

TEST(Tls, HandshakesThatNeverEndHoldNoWorkerAndAreCutOff) {
  basis::test::Testzertifikat z;
  if (!z.ok()) GTEST_SKIP() << "openssl fehlt";
  Server s(mitTls(z));
  // Deadlines are set before starten so that they apply from the first connection: one second for
  // headers and for the socket.
  s.fristen({.kopf = 1s, .sockel = 1s, .rate = 64 * 1024});
  ASSERT_TRUE(s.starten().has_value());

  // More silent clients than the control plane has workers; a handshake run by a worker would
  // wait for each of them.
  std::vector<int> still;
  for (int i = 0; i < 20; ++i) still.push_back(verbinden(s.port()));
  // Gives the server time to accept all twenty silent connections before the real request.
  std::this_thread::sleep_for(100ms);
  basis::Verbund verbund;
  verbund.caDatei(z.zertifikat());
  basis::Klient k({.zeitlimit = 5s, .verbund = &verbund});
  auto start = Uhr::now();
  auto v = k.senden({.url = s.adresse() + "/v1/version"});
  ASSERT_TRUE(v.has_value()) << v.error().nachricht();
  EXPECT_EQ(v->status, 200);
  // The answer must come before the one-second header deadline could free anything, so a worker
  // cannot have become free by cutting a silent client off.
  EXPECT_LT(Uhr::now() - start, 900ms);

  // Past the header deadline each silent connection is closed.
  for (int fd : still) {
    pollfd p{fd, POLLIN, 0};
    // Waits up to 3 s for the server to close the connection; recv then reads 0 on a clean close
    // or a negative value on a reset.
    EXPECT_EQ(poll(&p, 1, 3000), 1);
    char b;
    EXPECT_LE(recv(fd, &b, 1, 0), 0);
    close(fd);
  }
  s.anhalten();
}

}  // namespace
}  // namespace tavik::lokal
