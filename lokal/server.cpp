#include "lokal/server.h"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <csignal>
#include <cstdio>

#include "lokal/familien.h"

namespace tavik::lokal {

namespace {

// What a listener reads for one request at most, header and chunk framing included; beyond it
// reading stops, whatever the body announced.
constexpr size_t lesegrenze(size_t rumpf) { return rumpf + rumpf / 4 + 64 * 1024; }

// The refusal for answers that the HTTP library makes itself (unreadable request, body too
// large), so that every answer of the platform carries a code.
std::pair<std::string_view, std::string> eigeneAblehnung(Ziel ziel, int status) {
  switch (status) {
    case 404:
      return {"TVK_PATH_UNKNOWN", "Diesen Pfad kennt Tavik nicht."};
    case 413:
      if (ziel == Ziel::objektspeicher)
        return {"TVK_BUNDLE_TOO_LARGE", "Das Archiv ist zu gross: höchstens 200 MiB gepackt."};
      return {"TVK_REQUEST_TOO_LARGE", "Die Anfrage ist zu gross."};
    case 500:
      return {"TVK_INTERNAL", "Das hat nicht geklappt, und es liegt an uns."};
    default:
      return {"TVK_INVALID_BODY", "Die Anfrage ist so nicht lesbar."};
  }
}

std::string tlsGrund() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "unbekannter Grund";
  char text[256];
  ERR_error_string_n(e, text, sizeof text);
  return text;
}

// The context both listeners serve HTTPS with: the certificate chain and its key from PEM files.
basis::Result<std::shared_ptr<SSL_CTX>> tlsKontext(const std::string& zertifikat,
                                                   const std::string& schluessel) {
  std::shared_ptr<SSL_CTX> k(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  if (!k) return basis::fehlschlag("TLS lässt sich nicht einrichten: " + tlsGrund());
  if (SSL_CTX_use_certificate_chain_file(k.get(), zertifikat.c_str()) != 1)
    return basis::fehlschlag(
        fmt::format("--tls-zertifikat «{}» ist nicht lesbar: {}", zertifikat, tlsGrund()));
  if (SSL_CTX_use_PrivateKey_file(k.get(), schluessel.c_str(), SSL_FILETYPE_PEM) != 1)
    return basis::fehlschlag(
        fmt::format("--tls-schluessel «{}» ist nicht lesbar: {}", schluessel, tlsGrund()));
  if (SSL_CTX_check_private_key(k.get()) != 1)
    return basis::fehlschlag(fmt::format(
        "--tls-schluessel «{}» gehört nicht zu --tls-zertifikat «{}»", schluessel, zertifikat));
  SSL_CTX_set_mode(k.get(), SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  return k;
}

// Binds `s` on 127.0.0.1 to `wunsch`, or to a free port when it is 0; returns the port.
basis::Result<int> binden(httplib::Server& s, int wunsch, const char* keinFreier) {
  if (wunsch == 0) {
    int port = s.bind_to_any_port("127.0.0.1");
    if (port <= 0) return basis::fehlschlag(keinFreier);
    return port;
  }
  if (!s.bind_to_port("127.0.0.1", wunsch))
    return basis::fehlschlag(fmt::format("Port {} auf 127.0.0.1 ist belegt", wunsch));
  return wunsch;
}

}  // namespace

Server::Server(Optionen optionen)
    : p_(std::make_unique<Plattform>(std::move(optionen))),
      router_(std::make_unique<Router>(*p_)),
      steuer_(16, lesegrenze(kSteuerGrenze)),
      objekt_(4, lesegrenze(kBuendelGrenze)) {
  anmeldungRouten(*router_);
  verbindungRouten(*router_);
  appRouten(*router_);
  releaseRouten(*router_);
  objektspeicherRouten(*router_);
  diagnoseRouten(*router_);
  konfigRouten(*router_);
  laufzeitRouten(*router_);
  netzRouten(*router_);
  loeschRouten(*router_);
  speicherRouten(*router_);
  kontoRouten(*router_);
  katalogRouten(*router_);
  steuerungRouten(*router_);
}

Server::~Server() { anhalten(); }

std::string Server::schema() const { return p_->opt.tlsZertifikat.empty() ? "http" : "https"; }

std::string Server::adresse() const { return fmt::format("{}://127.0.0.1:{}", schema(), port_); }

void Server::fristen(Fristen f) {
  steuer_.fristen(f);
  objekt_.fristen(f);
}

basis::Result<void> Server::starten() {
  if (paketNamens(p_->opt.paket) == nullptr)
    return basis::fehlschlag(
        fmt::format("ein Paket «{}» gibt es nicht: start, klein, team oder gross", p_->opt.paket));
  std::signal(SIGPIPE, SIG_IGN);
  if (!p_->opt.tlsZertifikat.empty()) {
    auto k = tlsKontext(p_->opt.tlsZertifikat, p_->opt.tlsSchluessel);
    if (!k) return basis::fehlschlag(k.error());
    steuer_.tls(*k);
    objekt_.tls(*k);
  }
  for (auto [svr, ziel, grenze] : {std::tuple{&steuer_, Ziel::steuerebene, kSteuerGrenze},
                                   std::tuple{&objekt_, Ziel::objektspeicher, kBuendelGrenze}}) {
    auto h = [this, z = ziel, g = grenze](const httplib::Request& req, httplib::Response& res) {
      // A chunked body announces no length; it is measured once read.
      if (req.body.size() > g) {
        res.status = 413;
        return;
      }
      router_->bedienen(z, req, res);
    };
    const std::string alles = R"([\s\S]*)";
    svr->Get(alles, h).Post(alles, h).Delete(alles, h).Patch(alles, h);
    if (ziel == Ziel::steuerebene) {
      svr->Put(alles, h);
    } else {
      // An upload is read by its endpoint while it checks it, after the signature; whatever it
      // leaves unread closes the connection after the answer.
      svr->Put(alles, [this](const httplib::Request& req, httplib::Response& res,
                             const httplib::ContentReader& leser) {
        bool fertig = false;
        httplib::ContentReader verfolgt(
            [&](httplib::ContentReceiver empfaenger) {
              fertig = leser(std::move(empfaenger));
              return fertig;
            },
            leser.multipart_reader_);
        router_->bedienen(Ziel::objektspeicher, req, res, &verfolgt);
        if (!fertig) {
          res.set_header("Connection", "close");
          Pforte::schliessenNachAntwort();
        }
      });
    }
    svr->set_payload_max_length(grenze);
    // A POST without body and without Content-Length (curl -X POST, some HTTP clients) would
    // otherwise be refused by the library before any endpoint sees it; it means an empty body.
    // The request object is the server's own, not a constant, so adding the header is sound.
    svr->set_pre_routing_handler([grenze](const httplib::Request& req, httplib::Response& res) {
      if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding"))
        const_cast<httplib::Request&>(req).set_header("Content-Length", "0");
      // A body announced as too large is refused before a byte of it is read; the library
      // would otherwise read it all just to throw it away.
      if (req.get_header_value<uint64_t>("Content-Length") > grenze) {
        res.status = 413;
        res.set_header("Connection", "close");
        Pforte::schliessenNachAntwort();
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });
    svr->set_keep_alive_timeout(2);
    // A connection serves many requests, as behind the usual web servers; the library's five
    // would end every fifth one and make the next call pay for a new TLS handshake.
    svr->set_keep_alive_max_count(1000);
    svr->set_error_handler(httplib::Server::HandlerWithResponse(
        [this, z = ziel](const httplib::Request&, httplib::Response& res) {
          // A body that went past the read bound broke off as unreadable; it was too large.
          if (Pforte::ueberLesegrenze()) res.status = 413;
          // Scripted faults send exactly what the test asked for, an empty body included.
          if (res.has_header("X-Tavik-Lokal-Stoerung")) {
            res.headers.erase("X-Tavik-Lokal-Stoerung");
            return httplib::Server::HandlerResponse::Handled;
          }
          if (!res.body.empty()) return httplib::Server::HandlerResponse::Handled;
          auto [code, text] = eigeneAblehnung(z, res.status);
          std::string fall;
          {
            std::lock_guard l(p_->mu);
            fall = p_->vorgang();
          }
          res.set_content(basis::jsonText({{"code", code}, {"message", text}, {"case", fall}}),
                          "application/json");
          return httplib::Server::HandlerResponse::Handled;
        }));
    svr->set_exception_handler([this](const httplib::Request&, httplib::Response& res,
                                      std::exception_ptr e) {
      std::string was = "unbekannt";
      try {
        if (e) std::rethrow_exception(e);
      } catch (const std::exception& x) {
        was = x.what();
      } catch (...) {
      }
      std::string fall;
      {
        std::lock_guard l(p_->mu);
        fall = p_->vorgang();
      }
      std::fprintf(stderr, "tavik-lokal: interner Fehler (Vorgang %s): %s\n", fall.c_str(),
                   was.c_str());
      res.status = 500;
      res.set_content(basis::jsonText({{"code", "TVK_INTERNAL"},
                                       {"message", "Das hat nicht geklappt, und es liegt an uns."},
                                       {"case", fall}}),
                      "application/json");
    });
  }

  auto steuerPort = binden(steuer_, p_->opt.port, "kein freier Port auf 127.0.0.1");
  if (!steuerPort) return basis::fehlschlag(steuerPort.error());
  port_ = *steuerPort;
  auto objektPort = binden(objekt_, p_->opt.objektPort, "kein freier Port für den Objektspeicher");
  if (!objektPort) return basis::fehlschlag(objektPort.error());
  objektPort_ = *objektPort;

  {
    std::lock_guard l(p_->mu);
    p_->adresse = adresse();
    p_->objektAdresse = p_->opt.objektAdresse.empty()
                            ? fmt::format("{}://127.0.0.1:{}", schema(), objektPort_)
                            : p_->opt.objektAdresse;
    for (const std::string& ordner : p_->opt.apps) {
      auto slug = p_->appAusOrdner(ordner);
      if (!slug) return basis::fehlschlag(basis::Error::mitPrefix("--app", slug.error()));
    }
  }

  steuer_.oeffnen();
  objekt_.oeffnen();
  steuerFaden_ = std::thread([this] { steuer_.listen_after_bind(); });
  objektFaden_ = std::thread([this] { objekt_.listen_after_bind(); });
  laeuft_ = true;
  // stop() only reaches a listener whose loop has begun; wait for that so a quick anhalten()
  // cannot leave a thread behind.
  auto bis = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!steuer_.is_running() || !objekt_.is_running()) {
    if (std::chrono::steady_clock::now() > bis) {
      anhalten();
      return basis::fehlschlag("die Listener laufen nicht an");
    }
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return {};
}

void Server::anhalten() {
  if (!laeuft_) return;
  laeuft_ = false;
  router_->anhalten();
  steuer_.stop();
  objekt_.stop();
  if (steuerFaden_.joinable()) steuerFaden_.join();
  if (objektFaden_.joinable()) objektFaden_.join();
  steuer_.beenden();
  objekt_.beenden();
}

}  // namespace tavik::lokal
