// The object store behind upload addresses: it takes the PUT of a bundle, checks that it is a
// gzip'd tar of regular files within the limits, and keeps what the build needs to know about it
// (never the archive itself).

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <memory>
#include <variant>

#include "lokal/familien.h"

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

std::variant<Befund, Ablehnung> archivPruefen(const std::string& daten) {
  std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  auto kaputt = [&](std::string warum) {
    return Ablehnung{400, "TVK_BUNDLE_INVALID", "Das Archiv ist kein gültiges tar.gz: " + warum};
  };
  if (archive_read_open_memory(a.get(), daten.data(), daten.size()) != ARCHIVE_OK)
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

void hochladen(Aufruf& a) {
  const std::string& key = a.teile[0];
  Plattform& p = a.p;
  // The signature depends only on the key and the platform's secret, so it is checked before
  // the archive is opened and without the lock.
  if (!uploadGueltig(p, key, a.abfrage["ablauf"], a.abfrage["signatur"], p.uhr.jetzt())) {
    std::lock_guard l(p.mu);
    return a.ablehnen(403, "TVK_BUNDLE_INVALID_KEY",
                      "Diese Upload-Adresse gilt nicht (falsch signiert oder abgelaufen).");
  }
  auto befund = archivPruefen(a.req.body);
  std::string digest = sha256Hex(a.req.body);
  std::lock_guard l(p.mu);
  auto it = p.buendel.find(key);
  if (it == p.buendel.end())
    return a.ablehnen(404, "TVK_BUNDLE_NOT_FOUND", "Dieses Bündel kennt der Objektspeicher nicht.");
  if (auto* ab = std::get_if<Ablehnung>(&befund)) return a.ablehnen(ab->status, ab->code, ab->text);
  Befund& b = std::get<Befund>(befund);
  Buendel& z = it->second;
  z.hochgeladen = true;
  z.bytes = a.req.body.size();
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
