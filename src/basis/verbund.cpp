#include "basis/verbund.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/opensslv.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "basis/http.h"
#include "basis/nachladen.h"

namespace tavik::basis {

namespace {

// clang-format off
// The libcurl functions of the share handle; the library is the one the clients open.
#define TAVIK_TEILEN_FUNKTIONEN(X)       \
  X(share_init, curl_share_init)         \
  X(share_setopt, curl_share_setopt)     \
  X(share_cleanup, curl_share_cleanup)   \
  X(easy_setopt, curl_easy_setopt)
// The OpenSSL functions that add the extra CAs to a TLS context, from the libraries libcurl
// brought in already, so opening them costs nothing more and both use the same OpenSSL.
#define TAVIK_CRYPTO_FUNKTIONEN(X)              \
  X(BIO_new_mem_buf, BIO_new_mem_buf)           \
  X(BIO_free, BIO_free)                         \
  X(PEM_read_bio_X509, PEM_read_bio_X509)       \
  X(X509_free, X509_free)                       \
  X(X509_STORE_add_cert, X509_STORE_add_cert)   \
  X(ERR_clear_error, ERR_clear_error)
#define TAVIK_SSL_FUNKTIONEN(X) X(SSL_CTX_get_cert_store, SSL_CTX_get_cert_store)
// clang-format on

struct TeilenApi {
  TAVIK_TEILEN_FUNKTIONEN(TAVIK_NACHLADEN_FELD)
};
struct CryptoApi {
  TAVIK_CRYPTO_FUNKTIONEN(TAVIK_NACHLADEN_FELD)
};
struct SslApi {
  TAVIK_SSL_FUNKTIONEN(TAVIK_NACHLADEN_FELD)
};

#define TAVIK_ALS_TEXT2(x) #x
#define TAVIK_ALS_TEXT(x) TAVIK_ALS_TEXT2(x)

Result<const TeilenApi*> teilenApi() {
  return nachladen<TeilenApi>(TAVIK_CURL_SONAME, [](const Bibliothek& b, TeilenApi& api) {
    TAVIK_TEILEN_FUNKTIONEN(TAVIK_NACHLADEN_LADEN)
    return Result<void>{};
  });
}

Result<const CryptoApi*> cryptoApi() {
  return nachladen<CryptoApi>("libcrypto.so." TAVIK_ALS_TEXT(OPENSSL_VERSION_MAJOR),
                              [](const Bibliothek& b, CryptoApi& api) {
                                TAVIK_CRYPTO_FUNKTIONEN(TAVIK_NACHLADEN_LADEN)
                                return Result<void>{};
                              });
}

Result<const SslApi*> sslApi() {
  return nachladen<SslApi>("libssl.so." TAVIK_ALS_TEXT(OPENSSL_VERSION_MAJOR),
                           [](const Bibliothek& b, SslApi& api) {
                             TAVIK_SSL_FUNKTIONEN(TAVIK_NACHLADEN_LADEN)
                             return Result<void>{};
                           });
}

Error fehler(HttpArt art, std::string text) {
  return Error::mitWert(std::move(text), HttpFehler{art});
}

}  // namespace

struct Verbund::Innen {
  std::string caPfad;

  std::once_flag einmal;  // the share handle and the CA file, made on the first request
  Result<void> fertig = fehlschlag(Error("nicht eingerichtet"));
  const TeilenApi* c = nullptr;
  CURLSH* share = nullptr;
  const CryptoApi* crypto = nullptr;
  const SslApi* ssl = nullptr;
  std::vector<X509*> zertifikate;
  std::mutex sperren[CURL_LOCK_DATA_LAST];  // one per kind of shared data, taken by libcurl

  std::mutex wMu;  // guards starting the warm-up
  std::thread faden;

  ~Innen() {
    if (share != nullptr) c->share_cleanup(share);
    for (X509* z : zertifikate) crypto->X509_free(z);
  }

  Result<void> einrichten() {
    auto api = teilenApi();
    if (!api) return fehlschlag(fehler(HttpArt::Sonstiges, api.error().nachricht()));
    c = *api;
    if (!caPfad.empty()) {
      if (auto ok = caLesen(); !ok) return ok;
    }
    share = c->share_init();
    if (share == nullptr) {
      return fehlschlag(fehler(HttpArt::Sonstiges, "libcurl konnte nicht starten"));
    }
    c->share_setopt(share, CURLSHOPT_LOCKFUNC, &Innen::sperren_);
    c->share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Innen::entsperren_);
    c->share_setopt(share, CURLSHOPT_USERDATA, this);
    for (curl_lock_data d :
         {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_CONNECT}) {
      c->share_setopt(share, CURLSHOPT_SHARE, d);
    }
    return {};
  }

  Result<void> caLesen() {
    auto falsch = [&](const std::string& was) {
      return fehlschlag(
          fehler(HttpArt::Tls, fmt::format("die CA-Datei «{}» (TAVIK_CA_DATEI) {}", caPfad, was)));
    };
    std::FILE* f = std::fopen(caPfad.c_str(), "rb");
    if (f == nullptr) return falsch(fmt::format("ist nicht lesbar: {}", std::strerror(errno)));
    std::string inhalt;
    char puffer[16384];
    size_t n;
    while ((n = std::fread(puffer, 1, sizeof puffer, f)) > 0) inhalt.append(puffer, n);
    const bool kaputt = std::ferror(f) != 0;
    const int nummer = errno;
    std::fclose(f);
    if (kaputt) return falsch(fmt::format("ist nicht lesbar: {}", std::strerror(nummer)));

    auto cr = cryptoApi();
    if (!cr) return fehlschlag(fehler(HttpArt::Tls, cr.error().nachricht()));
    auto s = sslApi();
    if (!s) return fehlschlag(fehler(HttpArt::Tls, s.error().nachricht()));
    crypto = *cr;
    ssl = *s;
    BIO* bio = crypto->BIO_new_mem_buf(inhalt.data(), static_cast<int>(inhalt.size()));
    if (bio != nullptr) {
      while (X509* z = crypto->PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        zertifikate.push_back(z);
      }
      crypto->BIO_free(bio);
    }
    crypto->ERR_clear_error();
    if (zertifikate.empty()) return falsch("enthält kein Zertifikat im PEM-Format");
    return {};
  }

  static void sperren_(CURL*, curl_lock_data d, curl_lock_access, void* selbst) {
    static_cast<Innen*>(selbst)->sperren[d].lock();
  }
  static void entsperren_(CURL*, curl_lock_data d, void* selbst) {
    static_cast<Innen*>(selbst)->sperren[d].unlock();
  }

  // Called by libcurl with each new TLS context, before the handshake.
  static CURLcode tlsKontext(CURL*, void* kontext, void* selbst) {
    auto* i = static_cast<Innen*>(selbst);
    X509_STORE* st = i->ssl->SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(kontext));
    for (X509* z : i->zertifikate) i->crypto->X509_STORE_add_cert(st, z);
    // A certificate the system trusts already is refused as a duplicate, which changes nothing.
    i->crypto->ERR_clear_error();
    return CURLE_OK;
  }
};

Verbund::Verbund() : innen_(std::make_unique<Innen>()) {}
Verbund::~Verbund() {
  if (innen_->faden.joinable()) innen_->faden.join();
}

namespace {
std::atomic<Verbund*> prozessVerbund{nullptr};
}  // namespace

Verbund& Verbund::prozess() {
  static std::once_flag einmal;
  std::call_once(einmal, [] {
    prozessVerbund.store(new Verbund());
    // A child of fork() that sent on the parent's pooled connections would write into the
    // parent's sockets and TLS sessions; it starts a pool of its own, and the inherited one is
    // left untouched (closing it would end the parent's TLS sessions, joining its thread hang).
    ::pthread_atfork(nullptr, nullptr, [] {
      Verbund* alt = prozessVerbund.load();
      auto* neu = new Verbund();
      neu->innen_->caPfad = alt->innen_->caPfad;
      prozessVerbund.store(neu);
    });
  });
  return *prozessVerbund.load();
}

void Verbund::caDatei(std::string pfad) { innen_->caPfad = std::move(pfad); }

void Verbund::vorwaermen() {
  Innen& i = *innen_;
  std::lock_guard l(i.wMu);
  if (i.faden.joinable()) return;
  // Only what this process does for itself: the control plane sees nothing until the first real
  // request, which then finds libcurl open and the CA file read.
  i.faden = std::thread([&i] { std::call_once(i.einmal, [&] { i.fertig = i.einrichten(); }); });
}

Result<void> Verbund::anschliessen(void* easy) {
  Innen& i = *innen_;
  std::call_once(i.einmal, [&] { i.fertig = i.einrichten(); });
  if (!i.fertig) return i.fertig;
  auto* e = static_cast<CURL*>(easy);
  i.c->easy_setopt(e, CURLOPT_SHARE, i.share);
  if (!i.zertifikate.empty()) {
    i.c->easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &Innen::tlsKontext);
    i.c->easy_setopt(e, CURLOPT_SSL_CTX_DATA, &i);
  }
  return {};
}

}  // namespace tavik::basis
