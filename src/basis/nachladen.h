// Shared libraries opened when first needed instead of at start. Every library the dynamic loader
// maps at start costs the agent time before its first answer, and libcurl and libarchive bring
// some forty more with them; initialize and tools/list need none of them.
//
// A library's table of functions is declared with a list macro, `X(feld, c_name)` per function:
//
//   #define CURL_FUNKTIONEN(X) X(easy_init, curl_easy_init) X(easy_cleanup, curl_easy_cleanup)
//   struct CurlApi { CURL_FUNKTIONEN(TAVIK_NACHLADEN_FELD) };
//   Result<const CurlApi*> curlApi() {
//     return nachladen<CurlApi>("libcurl.so.4", [](const Bibliothek& b, CurlApi& api) {
//       CURL_FUNKTIONEN(TAVIK_NACHLADEN_LADEN)
//       return Result<void>{};
//     });
//   }
//
// (`b` and `api` are the names the loading macro expects; the lambda returns Result<void>.)
//
// The fields keep the C functions' exact types (decltype of the function), so a call through the
// table is checked by the compiler like a direct call.
#pragma once

#include <utility>

#include "basis/error.h"

namespace tavik::basis {

// An opened shared library; closing is left to the end of the process.
class Bibliothek {
 public:
  // Opens `datei` (a soname such as "libcurl.so.4"); the error names the file and the reason.
  static Result<Bibliothek> oeffnen(const char* datei);
  // The address of `name`; the error names the library and the symbol.
  Result<void*> symbol(const char* name) const;

 private:
  Bibliothek(void* griff, const char* datei) : griff_(griff), datei_(datei) {}
  void* griff_;
  const char* datei_;
};

// Opens `datei` and fills a T by `fuellen` once per process; later calls return the same table
// or the same error.
template <class T, class Fuellen>
Result<const T*> nachladen(const char* datei, Fuellen fuellen) {
  static const Result<T> tabelle = [&]() -> Result<T> {
    auto b = Bibliothek::oeffnen(datei);
    if (!b) return fehlschlag(b.error());
    T t{};
    if (auto ok = fuellen(*b, t); !ok) return fehlschlag(ok.error());
    return t;
  }();
  if (!tabelle) return fehlschlag(tabelle.error());
  return &*tabelle;
}

#define TAVIK_NACHLADEN_FELD(feld, name) decltype(&::name) feld = nullptr;
#define TAVIK_NACHLADEN_LADEN(feld, name)                                       \
  if (auto s = b.symbol(#name); s) {                                            \
    api.feld = reinterpret_cast<decltype(&::name)>(*s);                         \
  } else {                                                                      \
    return ::tavik::basis::Result<void>(::tavik::basis::fehlschlag(s.error())); \
  }

}  // namespace tavik::basis
