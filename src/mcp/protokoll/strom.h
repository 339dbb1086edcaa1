// The byte streams the server runs on: standard input and output in the program, strings and
// pipes in tests.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "basis/error.h"

namespace tavik::mcp {

// A source of bytes. `lesen` blocks until bytes are there; 0 means the end of input.
// `aufhoeren` may be called from another thread and makes a blocked `lesen` return the end.
class Leser {
 public:
  virtual ~Leser() = default;
  virtual basis::Result<size_t> lesen(char* puffer, size_t groesse) = 0;
  virtual void aufhoeren() {}
};

// A sink of bytes; each call writes everything or fails. Implementations are thread-safe.
class Schreiber {
 public:
  virtual ~Schreiber() = default;
  virtual basis::Result<void> schreiben(std::string_view daten) = 0;
};

// Reads a file descriptor; `aufhoeren` wakes a blocked read through a pipe of its own.
class FdLeser : public Leser {
 public:
  explicit FdLeser(int fd);
  ~FdLeser() override;
  basis::Result<size_t> lesen(char* puffer, size_t groesse) override;
  void aufhoeren() override;

 private:
  int fd_;
  int wecker_[2] = {-1, -1};
};

// Writes to a file descriptor, retrying short writes.
class FdSchreiber : public Schreiber {
 public:
  explicit FdSchreiber(int fd) : fd_(fd) {}
  basis::Result<void> schreiben(std::string_view daten) override;

 private:
  std::mutex mu_;  // keeps the bytes of one call together
  int fd_;
};

// Reads from a fixed text (tests).
class TextLeser : public Leser {
 public:
  explicit TextLeser(std::string text) : text_(std::move(text)) {}
  basis::Result<size_t> lesen(char* puffer, size_t groesse) override;

 private:
  std::string text_;
  size_t pos_ = 0;
};

// Collects everything written (tests).
class TextSchreiber : public Schreiber {
 public:
  basis::Result<void> schreiben(std::string_view daten) override;
  std::string text();

 private:
  std::mutex mu_;  // guards text_
  std::string text_;
};

}  // namespace tavik::mcp
