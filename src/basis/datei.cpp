#include "basis/datei.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tavik::basis {

bool systemPfad(std::string_view pfad) { return pfad.find('\0') == std::string_view::npos; }

const Error& kPfadMitNul() {
  static const Error e("der Pfad enthält ein NUL-Zeichen und benennt keine Datei");
  return e;
}

std::optional<std::string> dateiLesen(std::string_view pfad) {
  if (!systemPfad(pfad)) return std::nullopt;
  // Non-blocking, so that opening a FIFO does not wait for a writer.
  int fd = ::open(std::string(pfad).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> inhalt;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::string text;
    char puffer[65536];
    for (;;) {
      ssize_t n = ::read(fd, puffer, sizeof puffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      if (n == 0) {
        inhalt = std::move(text);
        break;
      }
      text.append(puffer, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return inhalt;
}

}  // namespace tavik::basis
