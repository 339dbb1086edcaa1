// Start-up benchmark in the conditions in which agents start the server: starts it, sends
// `initialize` and `tools/list`, waits for both answers, closes its input and waits for its end.
// A trivial process (cat) is driven the same way in turns with it, so that the distance between
// the two medians is what the server adds. The conditions, each with its target for that
// distance, and at most 5 MiB of peak memory in every one:
//   a) an empty environment: no HOME, so no configuration folder and no store (at most 5 ms);
//   b) HOME in a new folder and no session bus (at most 2 ms);
//   c) as b, with a keyring on a private session bus whose key list names another project only
//      (at most 3 ms); the bus is the one src/anmeldung/schluesselbund_test.sh names in
//      TAVIK_PRIVATER_BUS, and without it the case is left out;
//   d) as b, with TAVIK_TOKEN and TAVIK_API against tavik-lokal on loopback (at most 4 ms);
//   e) no target: a process that only opens libcurl the way the server does and then copies its
//      input, the floor below which d cannot go while its version request needs libcurl.
// The conditions are printed with the figures: the machine, its load before and after, whether
// the Secret Service answered on the bus, and which libraries the server had mapped after its
// answers. Then the time tavik-mcp needs to answer 100,000 pings piped in.
//
// Run: bash bench/mcp.sh [runs]
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "basis/http.h"
#include "kind.h"
#include "lokal.h"

namespace {

using Uhr = std::chrono::steady_clock;
namespace fs = std::filesystem;

struct Messung {
  double ms;
  long spitzeKiB;
};

const std::string kZwei =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"
    "\n"
    R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
    "\n";

// Runs `aufruf` in exactly `umgebung`, writes `eingabe`, reads until `zeilen` lines came back,
// closes the input and waits for the end. The peak memory is the child's VmHWM once the answers
// are out: the peak the kernel reports at the end (ru_maxrss) also counts this benchmark's own
// pages, which the child holds between fork and exec.
Messung lauf(const std::vector<std::string>& aufruf, const std::vector<std::string>& umgebung,
             const std::string& eingabe, size_t zeilen) {
  auto start = Uhr::now();
  bench::Kind k = bench::Kind::starten(aufruf, umgebung, bench::Umgebung::nur);
  size_t gelesen = k.einspeisen(eingabe, zeilen);
  long spitzeKiB = k.spitzeKiB();
  k.beenden();
  double ms = std::chrono::duration<double, std::milli>(Uhr::now() - start).count();
  if (gelesen < zeilen)
    bench::scheitern(aufruf[0] + ": nur " + std::to_string(gelesen) + " von " +
                     std::to_string(zeilen) + " Antworten");
  return {ms, spitzeKiB};
}

// The floor process of case e: opens libcurl through the program's own HTTP code, then copies
// its input to its output like cat.
int nurLibcurl() {
  auto ok = tavik::basis::anfragePruefen({.methode = "GET", .url = "http://127.0.0.1/"});
  if (!ok) bench::scheitern(ok.error().nachricht());
  char puffer[1 << 16];
  for (ssize_t n; (n = ::read(0, puffer, sizeof puffer)) > 0;) {
    if (::write(1, puffer, static_cast<size_t>(n)) != n) return 1;
  }
  return 0;
}

// The shared libraries the server has mapped once both answers are out, by file name.
std::set<std::string> bibliotheken(const std::vector<std::string>& aufruf,
                                   const std::vector<std::string>& umgebung) {
  bench::Kind k = bench::Kind::starten(aufruf, umgebung, bench::Umgebung::nur);
  k.einspeisen(kZwei, 2);
  std::set<std::string> namen;
  std::ifstream karte("/proc/" + std::to_string(k.pid()) + "/maps");
  for (std::string z; std::getline(karte, z);) {
    size_t pfad = z.find('/');
    if (pfad == std::string::npos || z.find(".so", pfad) == std::string::npos) continue;
    namen.insert(fs::path(z.substr(pfad)).filename().string());
  }
  k.beenden();
  return namen;
}

std::string bibliothekenText(const std::set<std::string>& namen) {
  int schluesselbund = 0;
  for (const auto& n : namen) {
    if (n.starts_with("libsecret") || n.starts_with("libglib") || n.starts_with("libgio") ||
        n.starts_with("libgobject")) {
      ++schluesselbund;
    }
  }
  std::string t = std::to_string(namen.size()) + " Bibliotheken";
  t += schluesselbund == 0 ? ", ohne libsecret und glib"
                           : ", darunter " + std::to_string(schluesselbund) + " von libsecret/glib";
  return t;
}

// Whether a Secret Service owns its name on the bus `adresse`.
bool geheimdienstAntwortet(const std::string& adresse) {
  bench::Kind k =
      bench::Kind::starten({"dbus-send", "--bus=" + adresse, "--print-reply",
                            "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"});
  bool ja = false;
  while (auto z = k.naechsteZeile()) ja = ja || z->find("boolean true") != std::string::npos;
  k.beenden();
  return ja;
}

std::string zeileAus(const std::string& datei, const std::string& anfang) {
  std::ifstream ein(datei);
  for (std::string z; std::getline(ein, z);) {
    if (anfang.empty()) return z;
    if (z.starts_with(anfang)) return z.substr(z.find(':') + 2);
  }
  return "?";
}

std::string last() {
  std::string z = zeileAus("/proc/loadavg", "");
  size_t n = 0;
  for (int i = 0; i < 3 && n != std::string::npos; ++i) n = z.find(' ', n + 1);
  return z.substr(0, n);
}

struct Fall {
  std::string name;
  std::vector<std::string> aufruf;
  std::vector<std::string> umgebung;
  double zielMs;  // negative: no target
  std::vector<double> zeiten, katze;
  long spitzeKiB = 0;
};

double median(std::vector<double> z) {
  std::sort(z.begin(), z.end());
  return z.empty() ? 0.0 : z[z.size() / 2];
}

// A new empty folder below `wurzel`, its path.
std::string ordner(const std::string& wurzel, const std::string& name) {
  std::string p = wurzel + "/" + name;
  fs::create_directories(p);
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--nur-libcurl") return nurLibcurl();
  if (argc < 3) {
    std::fprintf(stderr, "Aufruf: %s <tavik-mcp> <tavik-lokal> [wiederholungen]\n", argv[0]);
    return 2;
  }
  const std::string mcp = argv[1];
  const int mal = argc > 3 ? std::atoi(argv[3]) : 400;
  const char* pfadUmgebung = std::getenv("PATH");
  const std::string pfad = std::string("PATH=") + (pfadUmgebung ? pfadUmgebung : "/usr/bin:/bin");
  const char* privat = std::getenv("TAVIK_PRIVATER_BUS");
  const std::string bus = privat != nullptr ? privat : "";

  std::string muster = (fs::temp_directory_path() / "mcp-start-XXXXXX").string();
  if (::mkdtemp(muster.data()) == nullptr) bench::scheitern("mkdtemp");
  const std::string wurzel = muster;
  const std::string lastVorher = last();

  bench::Lokal lokal(argv[2]);
  std::vector<Fall> faelle;
  faelle.push_back({"a) leere Umgebung", {mcp}, {pfad}, 5.0, {}, {}});
  faelle.push_back({"b) HOME, kein Sitzungsbus",
                    {mcp},
                    {pfad, "HOME=" + ordner(wurzel, "heim-b")},
                    2.0,
                    {},
                    {}});
  if (!bus.empty()) {
    // A user with a keychain and connections for other projects: the key list names one.
    std::string heim = ordner(wurzel, "heim-c");
    std::ofstream(ordner(heim, ".config/tavik") + "/projekte.json") << "[\n  \"/anderswo\"\n]";
    faelle.push_back({"c) HOME, Schlüsselbund",
                      {mcp},
                      {pfad, "HOME=" + heim, "DBUS_SESSION_BUS_ADDRESS=" + bus},
                      3.0,
                      {},
                      {}});
  }
  faelle.push_back({"d) TAVIK_TOKEN, tavik-lokal",
                    {mcp},
                    {pfad, "HOME=" + ordner(wurzel, "heim-d"), "TAVIK_API=" + lokal.adresse(),
                     std::string("TAVIK_TOKEN=") + bench::kSchluessel},
                    4.0,
                    {},
                    {}});
  faelle.push_back({"e) nur libcurl geöffnet",
                    {fs::read_symlink("/proc/self/exe").string(), "--nur-libcurl"},
                    {pfad},
                    -1.0,
                    {},
                    {}});

  // Every round takes each case once, in a turning order, and cat right after the server in the
  // same environment: a start right after another one is slower on a busy machine, and no case
  // should always take that place.
  for (int i = 0; i < mal; ++i) {
    for (size_t k = 0; k < faelle.size(); ++k) {
      Fall& f = faelle[(static_cast<size_t>(i) + k) % faelle.size()];
      Messung m = lauf(f.aufruf, f.umgebung, kZwei, 2);
      f.zeiten.push_back(m.ms);
      f.spitzeKiB = std::max(f.spitzeKiB, m.spitzeKiB);
      f.katze.push_back(lauf({"/bin/cat"}, f.umgebung, kZwei, 2).ms);
    }
  }

  utsname u{};
  ::uname(&u);
  std::printf("Bedingungen:\n");
  std::printf("  Rechner: %s, %ld Kerne, %s %s\n", zeileAus("/proc/cpuinfo", "model name").c_str(),
              sysconf(_SC_NPROCESSORS_ONLN), u.sysname, u.release);
  std::printf("  Last (1, 5, 15 min): vorher %s, nachher %s\n", lastVorher.c_str(), last().c_str());
  std::printf("  Sitzungsbus: b) und d) keiner; c) %s\n",
              bus.empty() ? "nicht gemessen (kein privater Bus, siehe bench/mcp.sh)"
              : geheimdienstAntwortet(bus)
                  ? "privat, mit gnome-keyring als Secret Service (antwortet)"
                  : "privat, aber kein Secret Service antwortet");
  for (const Fall& f : faelle) {
    std::printf("  nach den Antworten geladen, %s: %s\n", f.name.c_str(),
                bibliothekenText(bibliotheken(f.aufruf, f.umgebung)).c_str());
  }

  std::printf("\ninitialize + tools/list, Median über %d Läufe je Fall, im Wechsel mit cat:\n",
              mal);
  std::printf("  %-28s %9s %9s %9s %9s\n", "Fall", "tavik-mcp", "cat", "Abstand", "Spitze");
  bool alle = true;
  for (const Fall& f : faelle) {
    double t = median(f.zeiten), c = median(f.katze), abstand = t - c;
    // printf pads by bytes; an umlaut takes two.
    int breite = 28;
    for (char z : f.name) breite += (static_cast<unsigned char>(z) & 0xC0) == 0x80 ? 1 : 0;
    std::printf("  %-*s %6.2f ms %6.2f ms %6.2f ms %5.1f MiB  ", breite, f.name.c_str(), t, c,
                abstand, f.spitzeKiB / 1024.0);
    if (f.zielMs < 0) {
      std::printf("ohne Ziel: was d) allein durch libcurl mindestens braucht\n");
      continue;
    }
    bool zeit = abstand <= f.zielMs, speicher = f.spitzeKiB <= 5 * 1024;
    alle = alle && zeit && speicher;
    std::printf("Ziel: Abstand höchstens %.0f ms %s, Speicher höchstens 5 MiB %s\n", f.zielMs,
                zeit ? "erreicht" : "VERFEHLT", speicher ? "erreicht" : "VERFEHLT");
  }
  std::printf("  %s\n", alle ? "Alle Ziele erreicht." : "Nicht alle Ziele erreicht.");
  lokal.beenden();
  fs::remove_all(wurzel);

  std::string pings;
  for (int i = 0; i < 100000; ++i)
    pings += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
             R"(,"method":"ping"})"
             "\n";
  std::vector<double> z;
  long spitze = 0;
  for (int i = 0; i < 3; ++i) {
    Messung m = lauf({mcp}, {pfad}, pings, 100000);
    z.push_back(m.ms);
    spitze = std::max(spitze, m.spitzeKiB);
  }
  std::printf("\n100.000 ping-Zeilen beantwortet in %.0f ms (Ziel: unter 1000 ms), %.1f MiB\n",
              median(z), spitze / 1024.0);
  return 0;
}
