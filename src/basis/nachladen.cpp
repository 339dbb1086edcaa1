/*
 * Wraps dlopen and dlsym in Result values whose errors name the library and, when opening fails,
 * the loader's reason.
 */
#include "basis/nachladen.h"

#include <dlfcn.h>

#include <string>

namespace tavik::basis {

Result<Bibliothek> Bibliothek::oeffnen(const char* datei) {
  // RTLD_NOW resolves every symbol at open, so a missing dependency fails here rather than at a
  // later call.
  void* griff = dlopen(datei, RTLD_NOW | RTLD_LOCAL);
  if (griff == nullptr) {
    const char* grund = dlerror();
    return fehlschlag(Error(std::string(datei) + " lässt sich nicht laden" +
                            (grund != nullptr ? std::string(": ") + grund : std::string())));
  }
  return Bibliothek(griff, datei);
}

Result<void*> Bibliothek::symbol(const char* name) const {
  // Clears any earlier loader error message before the lookup.
  dlerror();
  void* s = dlsym(griff_, name);
  if (s == nullptr) {
    return fehlschlag(Error(std::string(datei_) + " hat keine Funktion " + name));
  }
  return s;
}

}  // namespace tavik::basis
