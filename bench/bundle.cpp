// Packing benchmark: packs a generated project (about 20,000 files and 150 MB of source text,
// already compressed binaries and a node_modules folder that is left out) with `packen` on all
// cores, on one thread, and the same files with GNU tar (pax format, gzip), and compresses the
// bundle's own tar stream with pigz on two threads in the same run; prints the time ratios by
// wall and by CPU time, the compressed sizes and the peak memory of the packing process, each
// against its target; then packs a folder of 100,000 empty files. The machine, the build and its
// load before and after are printed, since wall times mean little on a busy machine.
//
// Every measurement runs in a fresh process (this program started again with --packen or
// --packen1), so the peak memory belongs to the packing alone.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "baum.h"
#include "bundle/gitignore.h"
#include "bundle/packen.h"
#include "kind.h"

namespace {

namespace fs = std::filesystem;
using bench::projektErzeugen;
using bench::schreiben;
using Uhr = std::chrono::steady_clock;

struct Messung {
  double sekunden;
  long spitzeKiB;
  double cpu;  // user and system time of the process and its children: steadier on a busy machine
};

void leerErzeugen(const fs::path& wurzel) {
  for (int o = 0; o < 100; ++o) {
    fs::path ordner = wurzel / ("ordner" + std::to_string(o));
    fs::create_directories(ordner);
    for (int d = 0; d < 1000; ++d) {
      int fd = open((ordner / ("leer" + std::to_string(d))).c_str(), O_CREAT | O_WRONLY, 0644);
      close(fd);
    }
  }
  schreiben(wurzel / ".gitignore", "*.log\nordner9*/leer1*\n!ordner99/leer10\n");
}

// Runs a command in a child process and measures its wall time and peak memory.
Messung messen(const std::vector<std::string>& argumente, bool stilleAusgabe) {
  auto start = Uhr::now();
  bench::Ende ende = bench::Kind::laufen(argumente, stilleAusgabe);
  double s = std::chrono::duration<double>(Uhr::now() - start).count();
  if (!WIFEXITED(ende.status) || WEXITSTATUS(ende.status) != 0) {
    std::fprintf(stderr, "fehlgeschlagen: %s\n", argumente[0].c_str());
    std::exit(1);
  }
  return {s, ende.spitzeKiB, ende.cpuSekunden};
}

Messung median(std::vector<Messung> m) {
  std::sort(m.begin(), m.end(), [](auto& a, auto& b) { return a.sekunden < b.sekunden; });
  return m[m.size() / 2];
}

// Packs into memory as the deploy does; `einFaden` keeps the compression on one thread.
int packenAllein(const char* ordner, bool einFaden) {
  tavik::bundle::Puffer daten;
  auto erg = tavik::bundle::Packen(ordner,
                                   [&](std::string_view b) -> tavik::basis::Result<void> {
                                     daten.anhaengen(b);
                                     return {};
                                   },
                                   0, {.faeden = einFaden ? 1 : 0});
  if (!erg) {
    std::fprintf(stderr, "%s\n", erg.error().nachricht().c_str());
    return 1;
  }
  std::printf("%lld %d\n", static_cast<long long>(erg->groesse), erg->dateien);
  return 0;
}

const char* urteil(bool erfuellt) { return erfuellt ? "erfuellt" : "NICHT erfuellt"; }

// The bytes a shell command writes to its standard output; -1 when it fails.
int64_t ausgabeGroesse(const std::string& befehl) {
  FILE* f = popen(befehl.c_str(), "r");
  if (f == nullptr) return -1;
  char puffer[1 << 16];
  int64_t n = 0;
  for (size_t k; (k = std::fread(puffer, 1, sizeof puffer, f)) > 0;) n += static_cast<int64_t>(k);
  return pclose(f) == 0 ? n : -1;
}

int64_t groesseEinFaden(const std::string& ordner) {
  int64_t n = 0;
  auto erg = tavik::bundle::Packen(ordner,
                                   [&](std::string_view b) -> tavik::basis::Result<void> {
                                     n += static_cast<int64_t>(b.size());
                                     return {};
                                   },
                                   0, {.faeden = 1});
  return erg ? n : -1;
}

#ifdef NDEBUG
constexpr char kBau[] = "optimiert (NDEBUG)";
#else
constexpr char kBau[] = "mit Pruefungen (ohne NDEBUG): Zahlen nicht vergleichbar";
#endif

std::string prozessor() {
  std::ifstream f("/proc/cpuinfo");
  for (std::string zeile; std::getline(f, zeile);) {
    if (zeile.starts_with("model name")) return zeile.substr(zeile.find(':') + 2);
  }
  return "unbekannter Prozessor";
}

std::string last() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

// The walk alone: every entry visited, ignore files read, blocked folders left out.
int musterAllein(const char* ordner) {
  auto r = tavik::bundle::gitignoreMuster(ordner);
  if (!r) return 1;
  std::printf("%zu\n", r->groesse());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--packen") return packenAllein(argv[2], false);
  if (argc == 3 && std::string(argv[1]) == "--packen1") return packenAllein(argv[2], true);
  if (argc == 3 && std::string(argv[1]) == "--muster") return musterAllein(argv[2]);
  if (argc != 2) {
    std::fprintf(stderr, "Aufruf: %s <arbeitsordner>\n", argv[0]);
    return 2;
  }
  const fs::path arbeit = fs::absolute(argv[1]);
  const fs::path projekt = arbeit / "projekt", leer = arbeit / "leer100k";
  if (!fs::exists(arbeit / "projekt.fertig")) {
    fs::remove_all(projekt);
    projektErzeugen(projekt);
    schreiben(arbeit / "projekt.fertig", "");
  }
  if (!fs::exists(arbeit / "leer.fertig")) {
    fs::remove_all(leer);
    leerErzeugen(leer);
    schreiben(arbeit / "leer.fertig", "");
  }
  const std::string selbst = fs::read_symlink("/proc/self/exe").string();
  std::printf("Rechner: %s, %u Kerne; Bau: %s\n", prozessor().c_str(),
              std::thread::hardware_concurrency(), kBau);
  std::printf("Last vorher (1, 5, 15 min): %s\n", last().c_str());

  // What packen packs is what tar gets, in the same order.
  auto b = tavik::bundle::packen(projekt.string());
  if (!b) {
    std::fprintf(stderr, "%s\n", b.error().nachricht().c_str());
    return 1;
  }
  std::string liste;
  int64_t roh = 0;
  {
    archive* a = archive_read_new();
    archive_read_support_filter_gzip(a);
    archive_read_support_format_tar(a);
    archive_read_open_memory(a, b->daten.ansicht().data(), b->daten.size());
    archive_entry* e;
    while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
      liste += archive_entry_pathname(e);
      liste += '\0';
      roh += archive_entry_size(e);
    }
    archive_read_free(a);
  }
  schreiben(arbeit / "liste", liste);
  const int64_t komprimiert = b->ergebnis.groesse;
  const int dateien = b->ergebnis.dateien;
  // The tar stream's length, from the gzip trailer (the bundle stays far below 4 GiB).
  const std::string_view gz = b->daten.ansicht();
  uint32_t tarGroesse = 0;
  for (int i = 0; i < 4; ++i) {
    tarGroesse |= uint32_t{static_cast<unsigned char>(gz[gz.size() - 4 + i])} << (8 * i);
  }
  // pigz compresses the very tar stream the bundle holds, read from a file: the same input, and
  // none of the walk and the reading that packen pays for.
  schreiben(arbeit / "buendel.gz", std::string(gz));
  const fs::path tarDatei = arbeit / "buendel.tar";
  if (std::system(
          ("gzip -dc '" + (arbeit / "buendel.gz").string() + "' >'" + tarDatei.string() + "'")
              .c_str()) != 0) {
    std::fprintf(stderr, "gzip -dc des Buendels fehlgeschlagen\n");
    return 1;
  }
  b = tavik::bundle::Buendel{};
  const int64_t einzeln = groesseEinFaden(projekt.string());

  std::vector<Messung> unsere, einfach, tars, pigze;
  const std::string tarBefehl = "tar --format=pax -czf - -C '" + projekt.string() +
                                "' --null -T '" + (arbeit / "liste").string() + "' >/dev/null";
  const bool mitPigz = std::system("command -v pigz >/dev/null 2>&1") == 0;
  const std::string pigzBefehl = "pigz -p 2 -6 -c '" + tarDatei.string() + "'";
  const int64_t pigzGroesse = mitPigz ? ausgabeGroesse(pigzBefehl) : -1;
  for (int i = 0; i < 3; ++i) {
    unsere.push_back(messen({selbst, "--packen", projekt.string()}, true));
    einfach.push_back(messen({selbst, "--packen1", projekt.string()}, true));
    tars.push_back(messen({"sh", "-c", tarBefehl}, false));
    if (mitPigz) pigze.push_back(messen({"sh", "-c", pigzBefehl + " >/dev/null"}, false));
  }
  Messung u = median(unsere), e = median(einfach), t = median(tars);
  const double grenzeMiB = static_cast<double>(komprimiert) / 1048576.0 + 32.0;
  std::printf(
      "Projekt: %d Dateien, %.1f MB gepackt (node_modules, *.tmp, logs/ ausgelassen), "
      "tar %u Bytes\n",
      dateien, static_cast<double>(roh) / 1e6, tarGroesse);
  std::printf("packen:           %.2f s (Median aus 3, CPU %.2f s), gzip %lld Bytes\n", u.sekunden,
              u.cpu, static_cast<long long>(komprimiert));
  std::printf("packen, 1 Faden:  %.2f s (Median aus 3, CPU %.2f s), gzip %lld Bytes\n", e.sekunden,
              e.cpu, static_cast<long long>(einzeln));
  std::printf("tar -czf pax:     %.2f s (Median aus 3, CPU %.2f s)\n", t.sekunden, t.cpu);
  std::printf("Verhaeltnis packen/tar: %.2f (Ziel hoechstens 0.6: %s), 1 Faden/tar: %.2f\n",
              u.sekunden / t.sekunden, urteil(u.sekunden / t.sekunden <= 0.6),
              e.sekunden / t.sekunden);
  const double gegenEinzeln =
      100.0 * static_cast<double>(komprimiert - einzeln) / static_cast<double>(einzeln);
  std::printf("Groesse gegen 1 Faden: %+.2f %% (Ziel hoechstens +1 %%: %s)\n", gegenEinzeln,
              urteil(gegenEinzeln <= 1.0));
  if (mitPigz && pigzGroesse > 0) {
    const Messung p = median(pigze);
    const double gegenPigz =
        100.0 * static_cast<double>(komprimiert - pigzGroesse) / static_cast<double>(pigzGroesse);
    std::printf(
        "pigz -p 2 -6 auf denselben tar: %.2f s (Median aus 3, CPU %.2f s), gzip %lld "
        "Bytes\n",
        p.sekunden, p.cpu, static_cast<long long>(pigzGroesse));
    // On a busy machine wall time is noise; CPU time is steadier, and on two cores half of it is
    // what the wall time of either comes to when the machine is otherwise idle.
    std::printf(
        "Verhaeltnis packen/pigz (Ziel hoechstens 0.7): Wandzeit %.2f (%s), CPU-Zeit %.2f "
        "(%s)\n",
        u.sekunden / p.sekunden, urteil(u.sekunden / p.sekunden <= 0.7), u.cpu / p.cpu,
        urteil(u.cpu / p.cpu <= 0.7));
    std::printf("Groesse gegen pigz: %+.2f %% (Ziel hoechstens +1 %%: %s)\n", gegenPigz,
                urteil(gegenPigz <= 1.0));
  } else {
    std::printf("pigz: ausgelassen, pigz fehlt (scripts/setup.sh installiert es)\n");
  }
  const double spitzeMiB = static_cast<double>(u.spitzeKiB) / 1024.0;
  std::printf(
      "Spitzenspeicher packen: %.1f MiB (Ziel hoechstens %.1f MiB = gepackt + 32 MiB: %s)\n",
      spitzeMiB, grenzeMiB, urteil(spitzeMiB <= grenzeMiB));

  std::vector<Messung> walk, leerPacken, leerTar;
  const std::string leerTarBefehl =
      "tar --format=pax -czf - -C '" + leer.string() + "' . >/dev/null";
  for (int i = 0; i < 3; ++i) {
    walk.push_back(messen({selbst, "--muster", leer.string()}, true));
    leerPacken.push_back(messen({selbst, "--packen", leer.string()}, true));
    leerTar.push_back(messen({"sh", "-c", leerTarBefehl}, false));
  }
  std::printf(
      "100.000 leere Dateien: Gang mit Ignore-Dateien %.2f s (Ziel unter 1 s), "
      "packen %.2f s, tar -czf pax %.2f s\n",
      median(walk).sekunden, median(leerPacken).sekunden, median(leerTar).sekunden);
  std::printf("Last nachher (1, 5, 15 min): %s\n", last().c_str());
  return 0;
}
