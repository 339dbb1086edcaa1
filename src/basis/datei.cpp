/*
 * Implements the file helpers declared in datei.h with POSIX calls. Reads open with `O_NOFOLLOW`,
 * check the descriptor's type with `fstat` and read in 64 KiB chunks until end of file.
 * Replacements write a `mkostemp` file beside the target, set its mode, `fsync` it, close it and
 * rename it over the target. `Griff` closes a descriptor on every early return. `systemFehler`
 * turns an errno into a message and tags `ENOENT` with `kDateiFehlt` so callers can test it with
 * `ist`.
 */
#include "basis/datei.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "basis/text.h"

namespace tavik::basis {
namespace {

// The message has the form "tat pfad: text"; only `ENOENT` gets a cause behind it.
Error systemFehler(std::string_view tat, const std::string& pfad, int nummer) {
  std::string text = fmt::format("{} {}: {}", tat, pfad, systemText(nummer));
  if (nummer == ENOENT) return Error::mitUrsache(std::move(text), kDateiFehlt());
  return Error(std::move(text));
}

// Closes a descriptor when it goes out of scope.
struct Griff {
  int fd = -1;
  ~Griff() {
    if (fd >= 0) ::close(fd);
  }
};

// `write` may take fewer bytes than asked, so the loop repeats from the remainder. An `EINTR` is
// retried; on a zero return errno may be left unset, so the caller substitutes `EIO` when it reads
// 0.
bool allesSchreiben(int fd, std::string_view daten) {
  while (!daten.empty()) {
    ssize_t n = ::write(fd, daten.data(), daten.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    daten.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

bool systemPfad(std::string_view pfad) { return pfad.find('\0') == std::string_view::npos; }

const Error& kPfadMitNul() {
  static const Error e("der Pfad enthält ein NUL-Zeichen und benennt keine Datei");
  return e;
}

const Error& kDateiFehlt() {
  static const Error e("file does not exist");
  return e;
}

const Error& kVerweis() {
  static const Error e("symbolischer Link");
  return e;
}

namespace {

Error verweisFehler(const std::string& pfad) {
  return Error::mitUrsache(
      fmt::format("{} ist ein symbolischer Link, keine gewöhnliche Datei — Tavik folgt ihm nicht",
                  pfad),
      kVerweis());
}

// Tells a final symbolic link apart from other causes of `ELOOP`.
bool istVerweis(const std::string& pfad) {
  struct stat st {};
  return ::lstat(pfad.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

Result<std::string> dateiLesen(const std::string& pfad) {
  if (!systemPfad(pfad)) return fehlschlag(Error::mitPrefix("open", kPfadMitNul()));
  // O_NONBLOCK: opening a FIFO without a writer would otherwise block before fstat can say
  // what it is. O_NOFOLLOW: a link is refused by the open itself, so nothing can swap one in
  // between a check and the read.
  Griff g{::open(pfad.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW)};
  if (g.fd < 0) {
    const int nummer = errno;
    // With `O_NOFOLLOW` a final link fails with `ELOOP`, but so can a loop of links earlier in the
    // path; only a confirmed link gets the `kVerweis` error.
    if (nummer == ELOOP && istVerweis(pfad)) return fehlschlag(verweisFehler(pfad));
    return fehlschlag(systemFehler("open", pfad, nummer));
  }
  struct stat st {};
  if (::fstat(g.fd, &st) != 0) return fehlschlag(systemFehler("stat", pfad, errno));
  // A folder is reported as an `EISDIR` read error; FIFOs, sockets and devices get their own
  // message.
  if (S_ISDIR(st.st_mode)) return fehlschlag(systemFehler("read", pfad, EISDIR));
  if (!S_ISREG(st.st_mode)) return fehlschlag(fmt::format("{} ist keine gewöhnliche Datei", pfad));
  std::string text;
  // The size only sizes the buffer; the loop reads until `read` returns 0, so a file that changes
  // meanwhile is still read whole.
  if (st.st_size > 0) text.reserve(static_cast<size_t>(st.st_size));
  std::vector<char> puffer(65536);
  for (;;) {
    ssize_t n = ::read(g.fd, puffer.data(), puffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fehlschlag(systemFehler("read", pfad, errno));
    if (n == 0) return text;
    text.append(puffer.data(), static_cast<size_t>(n));
  }
}

Result<void> dateiErsetzen(const std::string& pfad, std::string_view inhalt, unsigned modus) {
  namespace fs = std::filesystem;
  if (!systemPfad(pfad)) return fehlschlag(Error::mitPrefix("open", kPfadMitNul()));
  const fs::path ziel(pfad);
  struct stat alt {};
  if (::lstat(ziel.c_str(), &alt) == 0) {
    if (S_ISLNK(alt.st_mode)) return fehlschlag(verweisFehler(pfad));
    // An existing regular file keeps its permission bits; otherwise `modus` applies.
    if (S_ISREG(alt.st_mode)) modus = alt.st_mode & 07777;
  }

  fs::path ordner = ziel.parent_path();
  // For "/p/tavik.json" the template is "/p/.tavik.json.XXXXXX"; a bare file name gets "." as its
  // folder.
  std::string muster =
      (ordner.empty() ? fs::path(".") : ordner) / ("." + ziel.filename().string() + ".XXXXXX");
  // `mkostemp` replaces the X's in place, so it needs a writable NUL-terminated buffer.
  std::vector<char> name(muster.begin(), muster.end());
  name.push_back('\0');
  Griff g{::mkostemp(name.data(), O_CLOEXEC)};
  if (g.fd < 0) return fehlschlag(systemFehler("open", ziel.string(), errno));
  const std::string temp(name.data());
  auto aufgeben = [&](std::string_view tat, int nummer) {
    ::unlink(temp.c_str());
    return fehlschlag(systemFehler(tat, ziel.string(), nummer));
  };
  if (!allesSchreiben(g.fd, inhalt)) return aufgeben("write", errno == 0 ? EIO : errno);
  if (::fchmod(g.fd, static_cast<mode_t>(modus)) != 0) return aufgeben("chmod", errno);
  // Flushed before the rename: otherwise a crash right after it can leave an empty file.
  if (::fsync(g.fd) != 0) return aufgeben("sync", errno);
  // The descriptor is taken out of `Griff` before the explicit close, so a failed close is
  // reported and the destructor does not close it a second time.
  int fd = g.fd;
  g.fd = -1;
  if (::close(fd) != 0) return aufgeben("close", errno);
  // The temporary file lies in the target's folder, so the rename stays on one file system and
  // replaces the target in one step.
  if (::rename(temp.c_str(), ziel.c_str()) != 0) return aufgeben("rename", errno);
  return {};
}

}  // namespace tavik::basis
