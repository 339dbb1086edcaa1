// The bundle's gzip stream: one gzip member (no name, time 0) written in order to an output, on
// one thread for small bundles and on all cores for large ones. The parallel form cuts the
// input into blocks that are deflated side by side, each with the window before it as its
// dictionary and ended by a sync flush, so the member reads like any other. Blocks that look
// like noise are stored rather than searched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "basis/error.h"

namespace tavik::bundle::internal {

// Where the compressed bytes go; called only on the thread that writes into the stream. An error
// ends the stream and is returned by the call that wrote.
using GzipAusgabe = std::function<basis::Result<void>(std::string_view)>;

struct GzipWeise {
  int faeden = 0;                 // compressing threads; 0: one per core the process may use
  size_t block = 1 << 20;         // input bytes per parallel block
  int64_t ab = int64_t{4} << 20;  // input bytes after which the parallel form takes over
};

class GzipStrom {
 public:
  // Loads zlib and libdeflate on first use; the error says when one cannot be opened.
  static basis::Result<std::unique_ptr<GzipStrom>> oeffnen(GzipAusgabe ausgabe, GzipWeise weise);
  // Stops the compressing threads and waits for them; an unfinished stream is left unfinished.
  ~GzipStrom();
  GzipStrom(const GzipStrom&) = delete;
  GzipStrom& operator=(const GzipStrom&) = delete;

  basis::Result<void> schreiben(std::string_view bytes);
  // Writes what is left and the trailer. After an error nothing more reaches the output.
  basis::Result<void> abschliessen();
  // Compressed bytes handed to the output so far.
  int64_t geschrieben() const;
  // Whether the parallel form has taken over (for tests and benchmarks).
  bool parallel() const;

  struct Innen;

 private:
  explicit GzipStrom(std::unique_ptr<Innen> innen);
  std::unique_ptr<Innen> innen_;
};

// The name of the compressing threads.
inline constexpr char kFadenName[] = "tavik-gzip";

// The threads the parallel form would use by default: the cores this process may run on.
int kerne();

}  // namespace tavik::bundle::internal
