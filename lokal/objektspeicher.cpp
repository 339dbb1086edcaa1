// The object store behind upload addresses: it takes the PUT of a bundle, checks that it is a
// gzip'd tar of regular files within the limits, and keeps what the build needs to know about it
// (never the archive itself).
//
// The signature is checked before a byte of the body is read, and the body streams through the
// checks while it arrives: the archive is read by libarchive on a thread of its own, fed through
// a small pipe, and the digest is taken on the way, so an upload never sits whole in memory and
// the size limit holds whatever the framing.

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>

#include "lokal/familien.h"
#include "lokal/server.h"

namespace tavik::lokal {

namespace {

// Unpacked, a bundle may not grow without bound: a small archive of zeros would otherwise fill
// the memory of whoever unpacks it.
constexpr uint64_t kEntpacktGrenze = 1024ull * 1024 * 1024;
constexpr size_t kQuellGrenze = 256 * 1024;

struct Befund {
  uint64_t entpackt = 0;
  size_t dateien = 0;
  std::set<std::string> namen;
  std::optional<std::string> packageJson, dockerfile;
};

struct Ablehnung {
  int status;
  std::string code, text;
};

bool geheim(std::string_view pfad) {
  std::string_view name =
      pfad.substr(pfad.rfind('/') == std::string_view::npos ? 0 : pfad.rfind('/') + 1);
  if (name == ".env" || name.starts_with(".env.") || name == "id_rsa" || name == "id_ed25519")
    return true;
  auto punkt = name.rfind('.');
  if (punkt == std::string_view::npos) return false;
  std::string endung(name.substr(punkt));
  for (char& c : endung) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return endung == ".pem" || endung == ".key" || endung == ".p12" || endung == ".pfx";
}

// Hands the body from the thread that reads it to libarchive's read callback on the checking
// thread, at most `kPlatz` bytes at a time.
class Rohr {
 public:
  static constexpr size_t kPlatz = 1 << 20;

  // Adds bytes, waiting while the pipe is full. False once the checker has refused the archive:
  // the rest of the body need not be read.
  bool schreiben(const char* daten, size_t n) {
    std::unique_lock l(mu_);
    platz_.wait(l, [&] { return wartend_.size() < kPlatz || fertig_; });
    if (fertig_) return !abgelehnt_;
    wartend_.append(daten, n);
    da_.notify_one();
    return true;
  }
  // The body has ended (or broke off).
  void zu() {
    std::lock_guard l(mu_);
    zu_ = true;
    da_.notify_one();
  }
  // The checker is done; after a refusal nothing more need be read, else the rest is only
  // counted and digested.
  void fertig(bool abgelehnt) {
    std::lock_guard l(mu_);
    fertig_ = true;
    abgelehnt_ = abgelehnt;
    platz_.notify_one();
  }

  // libarchive's read callback: the next bytes, 0 at the end of the body.
  static la_ssize_t lesen(archive*, void* selbst, const void** puffer) {
    auto* r = static_cast<Rohr*>(selbst);
    std::unique_lock l(r->mu_);
    r->da_.wait(l, [&] { return !r->wartend_.empty() || r->zu_; });
    r->aktuell_.clear();
    r->aktuell_.swap(r->wartend_);
    r->platz_.notify_one();
    *puffer = r->aktuell_.data();
    return static_cast<la_ssize_t>(r->aktuell_.size());
  }

 private:
  std::mutex mu_;  // guards everything below
  std::condition_variable da_, platz_;
  std::string wartend_, aktuell_;  // aktuell_ is libarchive's until its next read
  bool zu_ = false, fertig_ = false, abgelehnt_ = false;
};

std::variant<Befund, Ablehnung> archivPruefen(Rohr& rohr) {
  std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  auto kaputt = [&](std::string warum) {
    return Ablehnung{400, "TVK_BUNDLE_INVALID", "Das Archiv ist kein gültiges tar.gz: " + warum};
  };
  if (archive_read_open(a.get(), &rohr, nullptr, &Rohr::lesen, nullptr) != ARCHIVE_OK)
    return kaputt(archive_error_string(a.get()) ? archive_error_string(a.get()) : "unlesbar");
  Befund b;
  bool gzip = false;
  archive_entry* e = nullptr;
  while (true) {
    int r = archive_read_next_header(a.get(), &e);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
      return kaputt(archive_error_string(a.get()) ? archive_error_string(a.get()) : "unlesbar");
    for (int i = 0; i < archive_filter_count(a.get()); ++i)
      gzip = gzip || archive_filter_code(a.get(), i) == ARCHIVE_FILTER_GZIP;
    if (!gzip) return kaputt("es ist nicht mit gzip gepackt");
    std::string pfad = archive_entry_pathname(e) ? archive_entry_pathname(e) : "";
    while (pfad.starts_with("./")) pfad.erase(0, 2);
    if (archive_entry_filetype(e) == AE_IFDIR) continue;
    if (archive_entry_filetype(e) != AE_IFREG || archive_entry_hardlink(e) != nullptr)
      return Ablehnung{400, "TVK_BUNDLE_INVALID",
                       fmt::format("Der Eintrag «{}» ist keine gewöhnliche Datei — ein Bündel "
                                   "enthält nur Dateien, keine Links oder Geräte.",
                                   pfad)};
    bool ausbruch = pfad.empty() || pfad.starts_with("/") || pfad == ".." ||
                    pfad.starts_with("../") || pfad.find("/../") != std::string::npos ||
                    pfad.ends_with("/..");
    if (ausbruch)
      return Ablehnung{400, "TVK_BUNDLE_INVALID",
                       fmt::format("Der Eintrag «{}» zeigt aus dem Projekt hinaus.", pfad)};
    if (geheim(pfad))
      return Ablehnung{400, "TVK_BUNDLE_CONTAINS_SECRETS",
                       fmt::format("Das Archiv enthält «{}» — Geheimnisse gehören in die "
                                   "Konfiguration (`tavik_config`), nicht ins Bündel.",
                                   pfad)};
    bool merken = pfad == "package.json" || pfad == "Dockerfile";
    std::string inhalt;
    char puffer[65536];
    while (true) {
      la_ssize_t n = archive_read_data(a.get(), puffer, sizeof puffer);
      if (n < 0)
        return kaputt(archive_error_string(a.get()) ? archive_error_string(a.get()) : "unlesbar");
      if (n == 0) break;
      b.entpackt += static_cast<uint64_t>(n);
      if (b.entpackt > kEntpacktGrenze)
        return Ablehnung{413, "TVK_BUNDLE_TOO_LARGE",
                         "Das Archiv ist zu gross: entpackt mehr als 1 GiB."};
      if (merken && inhalt.size() < kQuellGrenze) inhalt.append(puffer, static_cast<size_t>(n));
    }
    if (pfad == "package.json") b.packageJson = inhalt;
    if (pfad == "Dockerfile") b.dockerfile = inhalt;
    b.namen.insert(pfad);
    ++b.dateien;
  }
  if (!gzip && b.dateien == 0) {
    for (int i = 0; i < archive_filter_count(a.get()); ++i)
      gzip = gzip || archive_filter_code(a.get(), i) == ARCHIVE_FILTER_GZIP;
    if (!gzip) return kaputt("es ist nicht mit gzip gepackt");
  }
  if (b.dateien == 0)
    return Ablehnung{400, "TVK_BUNDLE_INVALID", "Das Archiv enthält keine einzige Datei."};
  return b;
}

// The digest of the body, taken while it streams by.
class Pruefsumme {
 public:
  Pruefsumme() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr);
  }
  void dazu(const char* daten, size_t n) { EVP_DigestUpdate(ctx_.get(), daten, n); }
  std::string hex() {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_.get(), d, &n);
    std::string s;
    for (unsigned int i = 0; i < n; ++i) s += fmt::format("{:02x}", d[i]);
    return s;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

void hochladen(Aufruf& a) {
  const std::string& key = a.teile[0];
  Plattform& p = a.p;
  // Everything that needs no body is settled before a byte of it is read: the signature depends
  // only on the key and the platform's secret.
  if (!uploadGueltig(p, key, a.abfrage["ablauf"], a.abfrage["signatur"], p.uhr.jetzt())) {
    std::lock_guard l(p.mu);
    return a.ablehnen(403, "TVK_BUNDLE_INVALID_KEY",
                      "Diese Upload-Adresse gilt nicht (falsch signiert oder abgelaufen).");
  }
  {
    std::lock_guard l(p.mu);
    if (p.buendel.find(key) == p.buendel.end())
      return a.ablehnen(404, "TVK_BUNDLE_NOT_FOUND",
                        "Dieses Bündel kennt der Objektspeicher nicht.");
  }

  Rohr rohr;
  std::variant<Befund, Ablehnung> befund;
  std::thread pruefer([&] {
    befund = archivPruefen(rohr);
    rohr.fertig(std::holds_alternative<Ablehnung>(befund));
  });
  Pruefsumme summe;
  uint64_t bytes = 0;
  bool zuGross = false;
  auto empfangen = [&](const char* daten, size_t n) {
    bytes += n;
    if (bytes > kBuendelGrenze) {
      zuGross = true;
      return false;
    }
    summe.dazu(daten, n);
    return rohr.schreiben(daten, n);
  };
  bool gelesen = a.rumpfLeser != nullptr ? (*a.rumpfLeser)(empfangen)
                                         : empfangen(a.req.body.data(), a.req.body.size());
  rohr.zu();
  pruefer.join();

  std::lock_guard l(p.mu);
  if (zuGross)
    return a.ablehnen(413, "TVK_BUNDLE_TOO_LARGE",
                      "Das Archiv ist zu gross: höchstens 200 MiB gepackt.");
  if (auto* ab = std::get_if<Ablehnung>(&befund)) return a.ablehnen(ab->status, ab->code, ab->text);
  if (!gelesen) return a.ablehnen(400, "TVK_INVALID_BODY", "Das Archiv kam nicht vollständig an.");
  auto it = p.buendel.find(key);
  if (it == p.buendel.end())
    return a.ablehnen(404, "TVK_BUNDLE_NOT_FOUND", "Dieses Bündel kennt der Objektspeicher nicht.");
  Befund& b = std::get<Befund>(befund);
  std::string digest = summe.hex();
  Buendel& z = it->second;
  z.hochgeladen = true;
  z.bytes = bytes;
  z.entpackt = b.entpackt;
  z.dateien = b.dateien;
  z.sha256 = digest;
  z.namen = std::move(b.namen);
  z.packageJson = std::move(b.packageJson);
  z.dockerfile = std::move(b.dockerfile);
  a.res.set_header("ETag", "\"" + digest + "\"");
  a.res.status = 200;
}

}  // namespace

void objektspeicherRouten(Router& r) {
  r.add(Ziel::objektspeicher, "PUT", "/buendel/{}", {.schutz = Schutz::offen, .ohneSperre = true},
        hochladen);
}

}  // namespace tavik::lokal
