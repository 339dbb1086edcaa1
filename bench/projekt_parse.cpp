// Reading large project files: files of 1,000 to 10,000 processes (10,000 make about 10 MB)
// are read and checked with ParseProjectConfig, and the time per process is printed for each
// size. Linear work keeps that figure flat; the last line gives the ratio between the largest
// and the smallest file.
//
// Run: cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVIK_BENCH=ON &&
//      cmake --build build-bench --target projekt_parse_bench &&
//      build-bench/bench/projekt_parse_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "projekt/config.h"

namespace {

using Uhr = std::chrono::steady_clock;

// Web processes with their own path and fixed memory, timed jobs with measured needs, and
// workers sharing an image: every rule and the allotment have work to do for each process.
std::string projektdatei(int prozesse) {
  const std::string befehl(900, 'x');
  std::string text = R"({"app": "gross", "size": "l", "egress": ["smtp:25"], "processes": {)";
  for (int i = 0; i < prozesse; ++i) {
    if (i > 0) text += ',';
    std::string name = "p" + std::to_string(i);
    switch (i % 3) {
      case 0:
        text += "\"" + name + R"(": {"port": 8000, "path": "/)" + name +
                R"(", "memory": "0", "max_body": "50Mi", "command": ")" + befehl + "\"}";
        break;
      case 1:
        text += "\"" + name +
                R"(": {"schedule": "*/5 1-3 * JAN-MAR MON-FRI", "timezone": "Europe/Zurich",
                   "command": "python manage.py migrate )" +
                befehl + "\"}";
        break;
      default:
        text +=
            "\"" + name + R"(": {"image": "redis:7", "memory": "0", "command": ")" + befehl + "\"}";
    }
  }
  return text + "}}";
}

}  // namespace

int main() {
  std::vector<double> jeProzess;
  for (int prozesse : {1000, 2500, 5000, 10000}) {
    const std::string datei = projektdatei(prozesse);
    double best = 1e30;
    for (int lauf = 0; lauf < 5; ++lauf) {
      auto start = Uhr::now();
      auto c = tavik::projekt::ParseProjectConfig(datei);
      double s = std::chrono::duration<double>(Uhr::now() - start).count();
      if (!c) {
        std::fprintf(stderr, "refused: %s\n", c.error().nachricht().c_str());
        return 1;
      }
      best = std::min(best, s);
    }
    jeProzess.push_back(best / prozesse * 1e6);
    std::printf("%6d processes, %5.1f MB: %7.1f ms, %5.2f us per process\n", prozesse,
                static_cast<double>(datei.size()) / 1e6, best * 1e3, jeProzess.back());
  }
  std::printf("time per process, 10,000 against 1,000 processes: %.2f (1.0 = linear)\n",
              jeProzess.back() / jeProzess.front());
  return 0;
}
