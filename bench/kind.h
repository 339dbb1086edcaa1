// Child processes of the benchmarks: a program started with its standard input and output on
// pipes and its standard error silenced, talked to line by line or fed a whole input while its
// answers are counted, and ended with its peak memory; or a command run to its end.
//
// A benchmark drives its children from one thread. A failure of the plumbing (a pipe, a write, an
// output that ends before the awaited line) ends the benchmark with a message through `scheitern`:
// a figure measured over a broken pipe would mean nothing.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace bench {

// Ends the benchmark with "<program>: <text>" on standard error.
[[noreturn]] inline void scheitern(const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, text.c_str());
  std::exit(1);
}

// How a child ended: its wait status and its peak resident memory in KiB.
struct Ende {
  int status = 0;
  // ru_maxrss, which Linux keeps across exec: it counts the pages the child held as a copy of
  // this benchmark before its exec too, so for a child smaller than the benchmark `spitzeKiB()`
  // while it runs is the figure to take.
  long spitzeKiB = 0;
  double cpuSekunden = 0;  // user and system time of the child
};

// How the entries "NAME=value" given to `Kind::starten` make the child's environment.
enum class Umgebung {
  dazu,  // this process's environment, with the entries added or replacing those of their name
  nur,   // exactly the entries
};

namespace detail {

inline std::vector<std::string> umgebungFuer(const std::vector<std::string>& eintraege,
                                             Umgebung art) {
  std::vector<std::string> u;
  if (art == Umgebung::dazu) {
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view v(*e);
      bool ersetzt = std::any_of(eintraege.begin(), eintraege.end(), [&](const std::string& n) {
        return v.starts_with(std::string_view(n).substr(0, n.find('=') + 1));
      });
      if (!ersetzt) u.emplace_back(v);
    }
  }
  u.insert(u.end(), eintraege.begin(), eintraege.end());
  return u;
}

inline std::vector<char*> zeiger(std::vector<std::string>& texte) {
  std::vector<char*> z;
  for (std::string& t : texte) z.push_back(t.data());
  z.push_back(nullptr);
  return z;
}

// Forks and executes `argumente` (the program found on PATH when its name has no slash). `ein`,
// `aus` and `fehler` become the child's descriptors 0, 1 and 2; -1 leaves ours. Everything the
// child needs is made before the fork, so that it only calls what is safe there; the parent's
// descriptors are close-on-exec, so no child holds another child's pipe open. A benchmark that
// ends early (`scheitern`) takes its children with it instead of leaving a server running.
inline pid_t abspalten(std::vector<std::string> argumente, std::vector<std::string> umgebung,
                       int ein, int aus, int fehler) {
  std::vector<char*> argv = zeiger(argumente), envp = zeiger(umgebung);
  pid_t pid = fork();
  if (pid < 0) scheitern("fork");
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (ein >= 0) dup2(ein, 0);
    if (aus >= 0) dup2(aus, 1);
    if (fehler >= 0) dup2(fehler, 2);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

inline int stilleAusgabe() {
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) scheitern("/dev/null");
  return null;
}

}  // namespace detail

// A running child with pipes on its standard input and output. Move-only; a child still running
// when its `Kind` goes is ended as `beenden(true)` does.
class Kind {
 public:
  Kind() = default;
  Kind(Kind&& k) noexcept { tauschen(k); }
  Kind& operator=(Kind&& k) noexcept {
    tauschen(k);
    return *this;
  }
  Kind(const Kind&) = delete;
  Kind& operator=(const Kind&) = delete;
  ~Kind() {
    if (pid_ > 0) beenden(true);
  }

  // Starts `argumente`; its standard error goes to /dev/null.
  static Kind starten(const std::vector<std::string>& argumente,
                      const std::vector<std::string>& umgebung = {},
                      Umgebung art = Umgebung::dazu) {
    int ein[2], aus[2];
    if (pipe2(ein, O_CLOEXEC) != 0 || pipe2(aus, O_CLOEXEC) != 0) scheitern("pipe");
    int null = detail::stilleAusgabe();
    Kind k;
    k.pid_ =
        detail::abspalten(argumente, detail::umgebungFuer(umgebung, art), ein[0], aus[1], null);
    close(null);
    close(ein[0]);
    close(aus[1]);
    k.ein_ = ein[1];
    k.aus_ = aus[0];
    return k;
  }

  // Runs `argumente` to its end with our standard input and error; its output goes to /dev/null
  // when `still`.
  static Ende laufen(const std::vector<std::string>& argumente, bool still) {
    int null = still ? detail::stilleAusgabe() : -1;
    pid_t pid =
        detail::abspalten(argumente, detail::umgebungFuer({}, Umgebung::dazu), -1, null, -1);
    if (null >= 0) close(null);
    return warten(pid);
  }

  pid_t pid() const { return pid_; }

  // Writes `zeile` and a line break, all of it.
  void schreiben(std::string_view zeile) {
    std::string t(zeile);
    t += '\n';
    for (size_t n = 0; n < t.size();) {
      ssize_t w = write(ein_, t.data() + n, t.size() - n);
      if (w <= 0) scheitern("das Kind nimmt keine Eingabe mehr an");
      n += static_cast<size_t>(w);
    }
  }

  // The next line of the child's output without its line break; nullopt once the output ended.
  std::optional<std::string> naechsteZeile() {
    for (;;) {
      if (size_t nl = rest_.find('\n'); nl != std::string::npos) {
        std::string z = rest_.substr(0, nl);
        rest_.erase(0, nl + 1);
        return z;
      }
      char puffer[1 << 16];
      ssize_t n = read(aus_, puffer, sizeof puffer);
      if (n <= 0) return std::nullopt;
      rest_.append(puffer, static_cast<size_t>(n));
    }
  }

  // The next line; the benchmark ends if there is none.
  std::string zeile() {
    auto z = naechsteZeile();
    if (!z) scheitern("das Kind hat seine Ausgabe geschlossen");
    return std::move(*z);
  }

  // Writes `eingabe` while reading the answers, until `zeilen` lines came back or the output
  // ended, and returns how many came. The answers are counted, not kept: reading them during the
  // writing keeps a child that answers every line from blocking on a full pipe.
  size_t einspeisen(std::string_view eingabe, size_t zeilen) {
    int flags = fcntl(ein_, F_GETFL);
    fcntl(ein_, F_SETFL, flags | O_NONBLOCK);
    size_t geschrieben = 0, gelesen = 0;
    std::vector<char> puffer(1 << 16);
    while (gelesen < zeilen) {
      if (geschrieben < eingabe.size()) {
        ssize_t n = write(ein_, eingabe.data() + geschrieben, eingabe.size() - geschrieben);
        if (n > 0) geschrieben += static_cast<size_t>(n);
      }
      pollfd p{.fd = aus_, .events = POLLIN, .revents = 0};
      if (poll(&p, 1, geschrieben < eingabe.size() ? 1 : 100) <= 0) continue;
      ssize_t n = read(aus_, puffer.data(), puffer.size());
      if (n <= 0) break;
      gelesen += static_cast<size_t>(std::count(puffer.begin(), puffer.begin() + n, '\n'));
    }
    fcntl(ein_, F_SETFL, flags);
    return gelesen;
  }

  // The peak resident memory so far (VmHWM), in KiB, while the child runs.
  long spitzeKiB() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string z; std::getline(status, z);)
      if (z.starts_with("VmHWM:")) return std::atol(z.c_str() + 6);
    return 0;
  }

  // Closes the child's input (and sends SIGTERM when `signal`), reads its output to the end and
  // waits for it.
  Ende beenden(bool signal = false) {
    if (pid_ <= 0) return {};
    close(ein_);
    if (signal) kill(pid_, SIGTERM);
    char puffer[1 << 16];
    while (read(aus_, puffer, sizeof puffer) > 0) {
    }
    close(aus_);
    Ende e = warten(pid_);
    pid_ = -1;
    ein_ = aus_ = -1;
    rest_.clear();
    return e;
  }

 private:
  static Ende warten(pid_t pid) {
    Ende e;
    rusage ru{};
    wait4(pid, &e.status, 0, &ru);
    e.spitzeKiB = ru.ru_maxrss;
    auto sek = [](timeval t) {
      return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
    };
    e.cpuSekunden = sek(ru.ru_utime) + sek(ru.ru_stime);
    return e;
  }

  void tauschen(Kind& k) noexcept {
    std::swap(pid_, k.pid_);
    std::swap(ein_, k.ein_);
    std::swap(aus_, k.aus_);
    std::swap(rest_, k.rest_);
  }

  pid_t pid_ = -1;
  int ein_ = -1, aus_ = -1;
  std::string rest_;  // read beyond the last line handed out
};

}  // namespace bench
