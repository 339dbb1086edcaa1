#include "basis/http.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include "basis/http_testserver.h"
#include "basis/tls_testhilfe.h"
#include "basis/verbund.h"

namespace tavik::basis {
namespace {

using namespace std::chrono_literals;

// A cpp-httplib server on 127.0.0.1 for one test, answering with the test's handlers.
struct Server {
  httplib::Server s;
  int port = 0;
  std::thread t;

  // The process keeps its connections for the next request; a short keep-alive lets the server
  // stop at the end of a test without waiting out an idle one.
  Server() {
    s.set_keep_alive_max_count(100);
    s.set_keep_alive_timeout(1);
  }
  void start() {
    port = s.bind_to_any_port("127.0.0.1");
    t = std::thread([this] { s.listen_after_bind(); });
  }
  ~Server() {
    s.stop();
    if (t.joinable()) t.join();
  }
  std::string url(std::string_view pfad) const {
    return "http://127.0.0.1:" + std::to_string(port) + std::string(pfad);
  }
};

// A port on which nobody listens.
int freierPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  close(fd);
  return ntohs(a.sin_port);
}

HttpArt artVon(const Result<Antwort>& r) {
  EXPECT_FALSE(r.has_value());
  if (r.has_value() || r.error().als<HttpFehler>() == nullptr) return HttpArt::Sonstiges;
  return r.error().als<HttpFehler>()->art;
}

TEST(Http, SendsExactlyTheRequestAndReadsTheWholeAnswer) {
  struct Fall {
    std::string methode;
    std::string rumpf;
    Kopfzeilen kopf;
  };
  const std::vector<Fall> faelle = {
      {"GET", "", {{"Authorization", "Bearer k"}, {"X-Tavik-Call-Id", "abc"}}},
      {"POST", "{\"a\":1}", {{"Content-Type", "application/json"}}},
      {"PUT", std::string(3 << 20, 'z'), {{"Content-Type", "application/gzip"}}},
      {"PATCH", "", {}},
      {"DELETE", "", {{"X-Leer", ""}}},
  };
  Server srv;
  httplib::Request gesehen;
  auto merken = [&](const httplib::Request& q, httplib::Response& a) {
    gesehen = q;
    a.status = 201;
    a.set_header("X-Antwort", "ja");
    a.set_content("fertig", "text/plain");
  };
  srv.s.Get("/p", merken)
      .Post("/p", merken)
      .Put("/p", merken)
      .Patch("/p", merken)
      .Delete("/p", merken);
  srv.start();
  Klient k;
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.methode);
    auto r = k.senden(
        {.methode = f.methode, .url = srv.url("/p"), .kopfzeilen = f.kopf, .rumpf = f.rumpf});
    ASSERT_TRUE(r.has_value()) << r.error().nachricht();
    EXPECT_EQ(r->status, 201);
    EXPECT_EQ(r->rumpf, "fertig");
    EXPECT_EQ(r->kopf("x-antwort"), "ja");
    EXPECT_EQ(gesehen.method, f.methode);
    EXPECT_EQ(gesehen.body, f.rumpf);
    for (const auto& [n, w] : f.kopf) EXPECT_EQ(gesehen.get_header_value(n), w) << n;
    // Nothing the caller did not ask for.
    EXPECT_FALSE(gesehen.has_header("Expect"));
    EXPECT_FALSE(gesehen.has_header("Accept"));
    if (f.kopf.empty()) {
      EXPECT_FALSE(gesehen.has_header("Content-Type"));
    }
    if (f.methode != "GET" && f.methode != "DELETE") {
      EXPECT_EQ(gesehen.get_header_value("Content-Length"), std::to_string(f.rumpf.size()));
    }
  }
}

TEST(Http, FailuresHaveRecognisableKindsAndHideTheQuery) {
  // Declared before the server, so a handler still waiting when the test ends finds them alive.
  std::mutex mu;
  std::condition_variable cv;
  bool frei = false;
  Server srv;
  srv.s.Get("/langsam", [&](const httplib::Request&, httplib::Response& a) {
    std::unique_lock<std::mutex> l(mu);
    cv.wait_for(l, 10s, [&] { return frei; });
    a.set_content("spät", "text/plain");
  });
  srv.s.Get("/gross", [](const httplib::Request&, httplib::Response& a) {
    a.set_content(std::string(5000, 'x'), "text/plain");
  });
  srv.start();

  // A listener that takes the request and hangs up without answering.
  int lausch = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in adr{};
  adr.sin_family = AF_INET;
  adr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(lausch, reinterpret_cast<sockaddr*>(&adr), sizeof adr), 0);
  socklen_t len = sizeof adr;
  getsockname(lausch, reinterpret_cast<sockaddr*>(&adr), &len);
  listen(lausch, 4);
  std::thread auflegen([lausch] {
    int c = accept(lausch, nullptr, nullptr);
    char puffer[4096];
    [[maybe_unused]] auto n = read(c, puffer, sizeof puffer);
    close(c);
  });

  // Long enough for an answer on a slow machine (sanitizers, load), short beside /langsam's 10 s.
  Klient k({.zeitlimit = 1s, .maxAntwort = 1000});
  const std::string geheim = "?sig=GEHEIM";
  struct Fall {
    std::string url;
    HttpArt art;
  };
  const std::vector<Fall> faelle = {
      {"http://127.0.0.1:" + std::to_string(freierPort()) + "/x" + geheim, HttpArt::Abgelehnt},
      {srv.url("/langsam") + geheim, HttpArt::Zeitlimit},
      {srv.url("/gross"), HttpArt::ZuGross},
      {"http://127.0.0.1:" + std::to_string(ntohs(adr.sin_port)) + "/" + geheim,
       HttpArt::Abgerissen},
      {"http://nutzer:passwort@127.0.0.1:1/" + geheim + "&x=\x01", HttpArt::Ungueltig},
      {"ftp://127.0.0.1/datei", HttpArt::Ungueltig},
      {"keine adresse", HttpArt::Ungueltig},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.url);
    auto r = k.senden({.url = f.url});
    EXPECT_EQ(artVon(r), f.art) << (r ? "" : r.error().nachricht());
    if (!r) {
      EXPECT_EQ(r.error().nachricht().find("GEHEIM"), std::string::npos) << r.error().nachricht();
      EXPECT_EQ(r.error().nachricht().find("passwort"), std::string::npos);
    }
  }
  // A body over the bound still leaves its beginning to the caller.
  auto gross = k.senden({.url = srv.url("/gross")});
  ASSERT_TRUE(gross.error().als<HttpFehler>()->teilweise.has_value());
  EXPECT_EQ(gross.error().als<HttpFehler>()->teilweise->status, 200);
  EXPECT_LE(gross.error().als<HttpFehler>()->teilweise->rumpf.size(), 1000u);
  EXPECT_EQ(k.senden({.url = srv.url("/langsam")}).error().nachricht(),
            "GET " + srv.url("/langsam") + ": keine vollständige Antwort innerhalb von 1 s");
  EXPECT_EQ(artVon(k.senden({.methode = "GE T", .url = srv.url("/gross")})), HttpArt::Ungueltig);
  EXPECT_EQ(artVon(k.senden({.url = srv.url("/gross"), .kopfzeilen = {{"X", "a\r\nHost: b"}}})),
            HttpArt::Ungueltig);
  {
    std::lock_guard<std::mutex> l(mu);
    frei = true;
  }
  cv.notify_all();
  auflegen.join();
  close(lausch);
}

TEST(Http, EndOfKontextStopsTheTransferAtOnce) {
  // Declared before the server, so a handler still waiting when the test ends finds them alive.
  std::mutex mu;
  std::condition_variable cv;
  bool frei = false;
  std::atomic<int> anfragen = 0;
  Server srv;
  srv.s.Get("/warte", [&](const httplib::Request&, httplib::Response& a) {
    ++anfragen;
    std::unique_lock<std::mutex> l(mu);
    cv.wait_for(l, 20s, [&] { return frei; });
    a.set_content("zu spät", "text/plain");
  });
  srv.start();
  Klient k;

  static const Error grund("der Client hat den Aufruf abgebrochen");
  auto [ktx, ab] = Kontext().mitAbbruch();
  // Cancelled once the request is at the server, however slow the machine is.
  std::thread abbrechen([ab = ab, &anfragen] {
    while (anfragen == 0) std::this_thread::sleep_for(5ms);
    ab(grund);
  });
  auto start = Uhr::now();
  auto r = k.senden({.url = srv.url("/warte")}, ktx);
  // Far below the server's 20 s: the wait was woken, not timed out.
  EXPECT_LT(Uhr::now() - start, 5s);
  abbrechen.join();
  EXPECT_EQ(artVon(r), HttpArt::Abgebrochen);
  EXPECT_TRUE(r.error().ist(*ktx.fehler()));
  EXPECT_EQ(*ktx.ursache(), grund);

  // An ended Kontext sends nothing at all; a deadline counts like a cancel.
  auto r2 = k.senden({.url = srv.url("/warte")}, ktx);
  EXPECT_EQ(artVon(r2), HttpArt::Abgebrochen);
  EXPECT_EQ(anfragen, 1);
  auto [frist, ab2] = Kontext().mitZeitlimit(100ms);
  auto r3 = k.senden({.url = srv.url("/warte")}, frist);
  EXPECT_TRUE(r3.error().ist(kFristAbgelaufen()));
  {
    std::lock_guard<std::mutex> l(mu);
    frei = true;
  }
  cv.notify_all();
  ab2(std::nullopt);
}

TEST(Http, RedirectsAreFollowedWithinTheOriginOnly) {
  Server srv, anderer;
  std::mutex mu;
  std::vector<std::string> spur;
  auto ziel = [&](const httplib::Request& q, httplib::Response& a) {
    std::lock_guard<std::mutex> l(mu);
    spur.push_back(q.method + " " + q.path + " " + q.body +
                   " auth=" + q.get_header_value("Authorization"));
    a.set_content("ok", "text/plain");
  };
  auto umleiten = [&](int status, std::function<std::string()> wohin) {
    return [&, status, wohin](const httplib::Request&, httplib::Response& a) {
      a.status = status;
      a.set_header("Location", wohin());
    };
  };
  auto bei = [&](const std::string& host, const Server& s) {
    return [host, &s] { return "http://" + host + ":" + std::to_string(s.port) + "/ziel"; };
  };
  srv.s.Put("/307", umleiten(307, [] { return "/ziel?sig=1"; }));
  srv.s.Put("/308", umleiten(308, [] { return "/ziel"; }));
  srv.s.Get("/302", umleiten(302, [] { return "/ziel"; }));
  srv.s.Put("/303", umleiten(303, [] { return "/ziel"; }));
  srv.s.Put("/302", umleiten(302, [] { return "/ziel"; }));
  srv.s.Post("/301", umleiten(301, [] { return "/ziel"; }));
  srv.s.Put("/port", umleiten(307, bei("127.0.0.1", anderer)));
  srv.s.Put("/host", umleiten(307, bei("127.0.0.2", srv)));
  srv.s.Get("/name", umleiten(302, bei("localhost", srv)));
  srv.s.Put("/schema", umleiten(308, [&] {
              return "https://127.0.0.1:" + std::to_string(srv.port) + "/ziel";
            }));
  srv.s.Get("/ziel", ziel).Put("/ziel", ziel).Post("/ziel", ziel);
  anderer.s.Get(".*", ziel).Put(".*", ziel);
  srv.start();
  anderer.start();
  // A second server on 127.0.0.2 with the first one's port: the same port, another host.
  Server zweiterHost;
  zweiterHost.s.Put(".*", ziel);
  ASSERT_TRUE(zweiterHost.s.bind_to_port("127.0.0.2", srv.port));
  zweiterHost.port = srv.port;
  zweiterHost.t = std::thread([&] { zweiterHost.s.listen_after_bind(); });
  while (!zweiterHost.s.is_running() || !srv.s.is_running() || !anderer.s.is_running())
    std::this_thread::sleep_for(1ms);

  Klient k;
  const Kopfzeilen auth = {{"Authorization", "Bearer k"}};
  auto senden = [&](const std::string& methode, const std::string& pfad) {
    return k.senden({.methode = methode,
                     .url = srv.url(pfad),
                     .kopfzeilen = auth,
                     .rumpf = methode == "GET" ? "" : "geheimer-wert"});
  };
  // Within the origin: 307 and 308 repeat the request with its body and key, GET stays GET.
  for (auto [methode, pfad] : {std::pair{"PUT", "/307"}, {"PUT", "/308"}, {"GET", "/302"}}) {
    auto r = senden(methode, pfad);
    ASSERT_TRUE(r.has_value()) << pfad << ": " << r.error().nachricht();
    EXPECT_EQ(r->status, 200);
  }
  EXPECT_EQ(spur, (std::vector<std::string>{"PUT /ziel geheimer-wert auth=Bearer k",
                                            "PUT /ziel geheimer-wert auth=Bearer k",
                                            "GET /ziel  auth=Bearer k"}));
  spur.clear();

  const std::string herkunft = "http://127.0.0.1:" + std::to_string(srv.port);
  struct Fall {
    std::string methode, pfad, text;
  } faelle[] = {
      {"PUT", "/port",
       "die Antwort 307 leitet zu einem anderen Server weiter (http://127.0.0.1:" +
           std::to_string(anderer.port) +
           "); dem folgt der Klient nicht, damit Schlüssel und "
           "Daten nur an " +
           herkunft + " gehen"},
      {"PUT", "/host", "(http://127.0.0.2:" + std::to_string(srv.port) + ")"},
      {"GET", "/name", "(http://localhost:" + std::to_string(srv.port) + ")"},
      {"PUT", "/schema", "(https://127.0.0.1:" + std::to_string(srv.port) + ")"},
      {"PUT", "/303",
       "die Antwort 303 leitet nach " + herkunft +
           "/ziel weiter, wo aus PUT ein GET würde; dem folgt der Klient nicht"},
      {"PUT", "/302", "die Antwort 302 leitet nach " + herkunft + "/ziel weiter, wo aus PUT"},
      {"POST", "/301", "die Antwort 301 leitet nach " + herkunft + "/ziel weiter, wo aus POST"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.pfad);
    auto r = senden(f.methode, f.pfad);
    EXPECT_EQ(artVon(r), HttpArt::Umgeleitet);
    if (r) continue;
    EXPECT_TRUE(r.error().nachricht().starts_with(f.methode + " " + srv.url(f.pfad) + ": "))
        << r.error().nachricht();
    EXPECT_NE(r.error().nachricht().find(f.text), std::string::npos) << r.error().nachricht();
    EXPECT_FALSE(r.error().als<HttpFehler>()->teilweise.has_value());
  }
  EXPECT_TRUE(spur.empty()) << spur.front();  // neither the key nor the body went anywhere

  Klient ohne({.maxWeiterleitungen = 0});
  EXPECT_EQ(ohne.senden({.methode = "PUT", .url = srv.url("/port")})->status, 307);
}

TEST(Http, AnAnswerWhoseHeaderNeverEndsIsNoAnswer) {
  // Cut within the header section: curl alone would report status 200 and success.
  for (std::string kopf : {"HTTP/1.1 200 OK\r\nContent-Ty", "HTTP/1.1 200 OK\r\n",
                           "HTTP/1.1 201 Created\r\nContent-Length: 2\r\n"}) {
    SCOPED_TRACE(kopf);
    test::Rohserver srv(kopf);
    Klient k;
    auto r = k.senden({.methode = "PUT", .url = srv.url("/v1/x"), .rumpf = "geheimer-wert"});
    EXPECT_EQ(artVon(r), HttpArt::Abgerissen);
    if (r) continue;
    EXPECT_EQ(r.error().nachricht(),
              "PUT " + srv.url("/v1/x") +
                  ": Verbindung abgerissen (die Kopfzeilen der Antwort brechen ab)");
    EXPECT_FALSE(r.error().als<HttpFehler>()->teilweise.has_value());
  }
  // A header that trickles in past the time-out is no answer either; a whole header with a
  // body cut short still leaves what arrived.
  test::Rohserver langsam("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n", 50ms);
  auto r = Klient({.zeitlimit = 400ms}).senden({.url = langsam.url("/v1/x")});
  EXPECT_EQ(artVon(r), HttpArt::Zeitlimit);
  if (!r) {
    EXPECT_FALSE(r.error().als<HttpFehler>()->teilweise.has_value());
  }
  test::Rohserver kurz("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
  r = Klient().senden({.url = kurz.url("/v1/x")});
  EXPECT_EQ(artVon(r), HttpArt::Abgerissen);
  if (!r) {
    ASSERT_TRUE(r.error().als<HttpFehler>()->teilweise.has_value());
    EXPECT_EQ(r.error().als<HttpFehler>()->teilweise->rumpf, "abc");
  }
}

TEST(Http, ProxyFromTheEnvironmentIsUsed) {
  Server proxy;
  std::string gesehen;
  proxy.s.Get(".*", [&](const httplib::Request& q, httplib::Response& a) {
    gesehen = q.target.empty() ? q.path : q.target;
    a.set_content("vom Proxy", "text/plain");
  });
  proxy.start();
  setenv("http_proxy", proxy.url("").c_str(), 1);
  Klient k;
  auto r = k.senden({.url = "http://tavik.invalid/v1/apps"});
  unsetenv("http_proxy");
  ASSERT_TRUE(r.has_value()) << r.error().nachricht();
  EXPECT_EQ(r->rumpf, "vom Proxy");
  EXPECT_NE(gesehen.find("tavik.invalid"), std::string::npos) << gesehen;
}

TEST(Http, UntrustedCertificateIsRefused) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("tavik-tls-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string key = (dir / "k.pem").string(), cert = (dir / "c.pem").string();
  std::string erzeugen =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
      "-keyout " +
      key + " -out " + cert + " >/dev/null 2>&1";
  if (std::system(erzeugen.c_str()) != 0) GTEST_SKIP() << "openssl fehlt";
  int port = freierPort();
  std::string starten = "openssl s_server -quiet -www -accept 127.0.0.1:" + std::to_string(port) +
                        " -cert " + cert + " -key " + key + " >/dev/null 2>&1 & echo $!";
  FILE* p = popen(starten.c_str(), "r");
  int pid = 0;
  ASSERT_EQ(fscanf(p, "%d", &pid), 1);
  pclose(p);

  Klient k({.zeitlimit = 5s});
  Result<Antwort> r = fehlschlag("nicht versucht");
  for (int i = 0; i < 50; ++i) {  // until s_server listens
    r = k.senden({.url = "https://127.0.0.1:" + std::to_string(port) + "/"});
    if (r.has_value() || r.error().als<HttpFehler>()->art != HttpArt::Abgelehnt) break;
    std::this_thread::sleep_for(100ms);
  }
  kill(pid, SIGTERM);
  fs::remove_all(dir);
  EXPECT_EQ(artVon(r), HttpArt::Tls) << (r ? "" : r.error().nachricht());
}

TEST(Http, ClientsOfOneVerbundShareTheirConnections) {
  // Each connection comes from its own port of the client, so the ports count the connections.
  std::mutex mu;
  std::set<int> ports;
  Server srv;
  srv.s.Get("/v1/x", [&](const httplib::Request& q, httplib::Response& a) {
    std::lock_guard<std::mutex> l(mu);
    ports.insert(q.remote_port);
    a.set_content("ok", "text/plain");
  });
  srv.start();
  auto verbindungen = [&] {
    std::lock_guard<std::mutex> l(mu);
    return ports.size();
  };

  Verbund gemeinsam;
  for (int i = 0; i < 2; ++i) {  // a fresh client per call, as the call layer makes them
    auto r = Klient({.verbund = &gemeinsam}).senden({.url = srv.url("/v1/x")});
    ASSERT_TRUE(r.has_value()) << r.error().nachricht();
  }
  EXPECT_EQ(verbindungen(), 1u);

  // Tasks on other threads (the login's) send through the same Verbund at the same time; each
  // gets its answer, and no connection serves two requests at once.
  std::vector<std::thread> faeden;
  std::atomic<int> gut = 0;
  for (int i = 0; i < 4; ++i) {
    faeden.emplace_back([&] {
      for (int j = 0; j < 5; ++j) {
        auto r = Klient({.verbund = &gemeinsam}).senden({.url = srv.url("/v1/x")});
        if (r && r->rumpf == "ok") ++gut;
      }
    });
  }
  for (auto& f : faeden) f.join();
  EXPECT_EQ(gut, 20);
  EXPECT_LE(verbindungen(), 5u);

  // Another Verbund keeps its connections to itself.
  const size_t vorher = verbindungen();
  Verbund eigener;
  ASSERT_TRUE(Klient({.verbund = &eigener}).senden({.url = srv.url("/v1/x")}).has_value());
  EXPECT_EQ(verbindungen(), vorher + 1);
}

// `openssl s_server` with the certificate on a free port, as a TLS server answering any request.
class TlsServer {
 public:
  explicit TlsServer(const test::Testzertifikat& z) : port_(freierPort()) {
    std::string starten =
        "openssl s_server -quiet -www -accept 127.0.0.1:" + std::to_string(port_) + " -cert " +
        z.zertifikat() + " -key " + z.schluessel() + " >/dev/null 2>&1 & echo $!";
    FILE* p = popen(starten.c_str(), "r");
    if (fscanf(p, "%d", &pid_) != 1) pid_ = 0;
    pclose(p);
    for (int i = 0; i < 50; ++i) {  // until it listens
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port_));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bool da = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      close(fd);
      if (da) break;
      std::this_thread::sleep_for(100ms);
    }
  }
  ~TlsServer() {
    if (pid_ > 0) kill(pid_, SIGTERM);
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int port_;
  int pid_ = 0;
};

TEST(Http, AnExtraCaFileIsTrustedBesideTheSystemsCas) {
  test::Testzertifikat z;
  if (!z.ok()) GTEST_SKIP() << "openssl fehlt";
  TlsServer srv(z);
  const std::string fehlt = (z.ordner() / "fehlt.pem").string();
  const std::string leer = (z.ordner() / "leer.pem").string();
  FILE* f = fopen(leer.c_str(), "w");
  fputs("kein Zertifikat\n", f);
  fclose(f);
  struct Fall {
    std::string ca;
    std::optional<std::string> fehler;  // a part of the error text; none: success
  } faelle[] = {
      {"", "TLS fehlgeschlagen ("},
      {z.zertifikat(), std::nullopt},
      {fehlt, "die CA-Datei «" + fehlt + "» (TAVIK_CA_DATEI) ist nicht lesbar: "},
      {leer, "die CA-Datei «" + leer + "» (TAVIK_CA_DATEI) enthält kein Zertifikat im PEM-Format"},
  };
  for (const Fall& fall : faelle) {
    Verbund v;
    v.caDatei(fall.ca);
    auto r = Klient({.zeitlimit = 5s, .verbund = &v}).senden({.url = srv.url()});
    if (!fall.fehler) {
      ASSERT_TRUE(r.has_value()) << fall.ca << ": " << r.error().nachricht();
      EXPECT_EQ(r->status, 200);
      continue;
    }
    EXPECT_EQ(artVon(r), HttpArt::Tls) << fall.ca;
    if (!r) {
      EXPECT_NE(r.error().nachricht().find(*fall.fehler), std::string::npos)
          << r.error().nachricht();
    }
  }
}

TEST(Http, AddressWithoutSecretsForMessages) {
  EXPECT_EQ(adresseOhneGeheimnis("https://u:p@speicher.example/b/x.tgz?X-Sig=abc#f"),
            "https://speicher.example/b/x.tgz");
  EXPECT_EQ(adresseOhneGeheimnis("kaputt://u:p@h x/y?sig=1"), "kaputt://h x/y");
}

}  // namespace
}  // namespace tavik::basis
