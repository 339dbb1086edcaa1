/*
 * Byte streams over file descriptors and strings. FdLeser polls its descriptor together with a
 * pipe of its own; `aufhoeren` writes a byte into that pipe, so a blocked `lesen` returns 0 as the
 * end of input. Both writers hold their mutex for a whole call, so concurrent writes do not
 * interleave.
 */
#include "mcp/protokoll/strom.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tavik::mcp {

using basis::Error;
using basis::fehlschlag;
using basis::Result;

namespace {
Error systemFehler(const char* was) {
  return Error(std::string(was) + ": " + std::strerror(errno));
}
}  // namespace

FdLeser::FdLeser(int fd) : fd_(fd) {
  if (::pipe2(wecker_, O_CLOEXEC) != 0) wecker_[0] = wecker_[1] = -1;
}

FdLeser::~FdLeser() {
  if (wecker_[0] >= 0) ::close(wecker_[0]);
  if (wecker_[1] >= 0) ::close(wecker_[1]);
}

Result<size_t> FdLeser::lesen(char* puffer, size_t groesse) {
  for (;;) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {wecker_[0], POLLIN, 0}};
    // If pipe2 failed, only the descriptor is polled and `aufhoeren` does nothing.
    int n = ::poll(p, wecker_[0] >= 0 ? 2 : 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fehlschlag(systemFehler("read"));
    }
    // The wake byte is never drained, so after `aufhoeren` every later call returns 0, even when
    // input is waiting.
    if (wecker_[0] >= 0 && (p[1].revents & POLLIN)) return 0;
    ssize_t r = ::read(fd_, puffer, groesse);
    if (r < 0) {
      // EAGAIN loops back to poll instead of failing.
      if (errno == EINTR || errno == EAGAIN) continue;
      return fehlschlag(systemFehler("read"));
    }
    return static_cast<size_t>(r);
  }
}

void FdLeser::aufhoeren() {
  if (wecker_[1] >= 0) {
    char c = 1;
    [[maybe_unused]] auto r = ::write(wecker_[1], &c, 1);
  }
}

Result<void> FdSchreiber::schreiben(std::string_view daten) {
  std::lock_guard<std::mutex> g(mu_);
  while (!daten.empty()) {
    ssize_t n = ::write(fd_, daten.data(), daten.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fehlschlag(systemFehler("write"));
    }
    // After a short write, the rest is written on the next pass.
    daten.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<size_t> TextLeser::lesen(char* puffer, size_t groesse) {
  // Once pos_ reaches the end, n is 0, which callers read as the end of input.
  size_t n = std::min(groesse, text_.size() - pos_);
  std::memcpy(puffer, text_.data() + pos_, n);
  pos_ += n;
  return n;
}

Result<void> TextSchreiber::schreiben(std::string_view daten) {
  std::lock_guard<std::mutex> g(mu_);
  text_.append(daten);
  return {};
}

std::string TextSchreiber::text() {
  std::lock_guard<std::mutex> g(mu_);
  return text_;
}

}  // namespace tavik::mcp
