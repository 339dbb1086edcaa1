// The connections file is read at every call without access key and may be damaged in any way:
// reading it must never crash, an entry that reads must be written back the same, and storing a
// connection under any key — a path is bytes, UTF-8 or not — must give that key back byte for
// byte while every other key of the file, lone surrogates and all, keeps its form. A pending login
// that reads from an entry is written back the same.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "anmeldung/ausstehend.h"
#include "anmeldung/datei.h"
#include "anmeldung/eintrag.h"
#include "anmeldung/internal/schluesselform.h"

namespace {

using namespace tavik;

// One file for the whole run, in a folder of its own; in memory where there is such a folder,
// since every store flushes to disk.
const std::string& datei() {
  static const std::string pfad = [] {
    for (std::string muster :
         {"/dev/shm/verbindungsdatei-fuzz-XXXXXX", "/tmp/verbindungsdatei-fuzz-XXXXXX"}) {
      if (::mkdtemp(muster.data()) != nullptr) return muster + "/verbindungen.json";
    }
    std::abort();
  }();
  return pfad;
}

std::string lies() {
  FILE* f = std::fopen(datei().c_str(), "rb");
  if (f == nullptr) std::abort();
  std::string text;
  char puffer[4096];
  for (size_t n; (n = std::fread(puffer, 1, sizeof puffer, f)) > 0;) text.append(puffer, n);
  std::fclose(f);
  return text;
}

// The stored forms of the file's member names, as written.
std::multiset<std::string> formen(const std::string& text) {
  std::multiset<std::string> aus;
  auto glieder = anmeldung::internal::glieder(text, '{');
  if (!glieder) __builtin_trap();
  for (const auto& g : *glieder) aus.insert(anmeldung::internal::speicherformAusJson(g.name));
  return aus;
}

}  // namespace

// The input is the file; after a NUL byte, which JSON never holds raw, comes the key to store,
// else the key is the input's first bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* daten, size_t groesse) {
  const std::string_view eingabe(reinterpret_cast<const char*>(daten), groesse);
  const size_t nul = eingabe.rfind('\0');
  const std::string_view inhalt = eingabe.substr(0, nul);
  const std::string neu(nul == std::string_view::npos ? eingabe.substr(0, 24)
                                                      : eingabe.substr(nul + 1));
  FILE* f = std::fopen(datei().c_str(), "wb");
  if (f == nullptr) std::abort();
  std::fwrite(inhalt.data(), 1, inhalt.size(), f);
  std::fclose(f);

  anmeldung::DateiAblage ablage(datei());
  auto schluessel = ablage.Schluessel();
  if (!schluessel) return 0;
  std::map<std::string, anmeldung::Eintrag> vorher;
  for (const auto& k : *schluessel) {
    auto e = ablage.Lesen(k);
    if (!e) __builtin_trap();
    vorher[k] = *e;
    auto text = anmeldung::eintragKompakt(*e);
    if (!text) continue;
    auto wert = basis::jsonLesen(*text);
    if (!wert) __builtin_trap();
    auto zurueck = anmeldung::eintragAus(*wert);
    if (!zurueck || !(*zurueck == *e)) __builtin_trap();
    // Read once, its pages are in their normal form; from then on it stays as it is.
    if (auto a = anmeldung::ausstehendAus(*e)) {
      auto wieder = anmeldung::ausstehendEintrag(*a);
      if (!wieder) __builtin_trap();
      auto b = anmeldung::ausstehendAus(*wieder);
      if (!b) __builtin_trap();
      auto nochmal = anmeldung::ausstehendEintrag(*b);
      if (!nochmal || !(*nochmal == *wieder)) __builtin_trap();
    }
  }

  std::multiset<std::string> alt;
  if (!inhalt.empty()) {
    alt = formen(lies());
    alt.erase(anmeldung::internal::speicherform(neu));
  }
  anmeldung::Eintrag e;
  e.Zugang = "z";
  // An entry the file held may not be writable (a time the form cannot express): nothing then.
  if (!ablage.Schreiben(neu, e)) return 0;
  const std::string text = lies();
  auto nachher = ablage.Schluessel();
  if (!nachher) __builtin_trap();
  vorher[neu] = e;
  if (nachher->size() != vorher.size()) __builtin_trap();
  for (const auto& k : *nachher) {
    auto it = vorher.find(k);
    auto gelesen = ablage.Lesen(k);
    if (it == vorher.end() || !gelesen || !(*gelesen == it->second)) __builtin_trap();
  }
  // Keys that name no project are kept as they were.
  std::multiset<std::string> jetzt = formen(text);
  for (const auto& form : alt) {
    if (!jetzt.contains(form)) __builtin_trap();
  }
  // Written by this program, the file comes back the same.
  if (!ablage.Schreiben(neu, e) || lies() != text) __builtin_trap();
  return 0;
}
