// The control plane's answers to the sign-in (the device request, the token endpoint, a refusal
// for lack of a right) and the addresses it names come from outside: no input may crash their
// readers, and what they accept must keep the forms the rest of the program relies on.
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "anmeldung/anmeldung.h"
#include "anmeldung/erweiterung.h"
#include "anmeldung/internal/oauth.h"

namespace {

using namespace std::chrono;
using namespace tavik::anmeldung;

bool sauber(std::string_view a) {
  for (unsigned char c : a)
    if (c <= ' ' || c == 0x7f) return false;
  return !a.empty() && a[0] != '-';
}

void adresseGezeigt(std::string_view a) {
  if (!(a.starts_with("https://") || a.starts_with("http://")) || !sauber(a)) __builtin_trap();
  // Normalising twice changes nothing.
  auto nochmal = adresseErlaubt(a);
  if (!nochmal || *nochmal != a) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* daten, size_t groesse) {
  std::string_view text(reinterpret_cast<const char*>(daten), groesse);
  const system_clock::time_point jetzt = sys_days{year{2030} / 1 / 1};

  if (auto s = geraeteantwort(text, jetzt)) {
    adresseGezeigt(s->Adresse);
    adresseGezeigt(s->AdresseVoll);
    // Every instruction line shows one of them: they stay short whatever the answer names.
    if (s->Adresse.size() > kAdresseHoechstens || s->AdresseVoll.size() > kAdresseHoechstens)
      __builtin_trap();
    if (s->Nutzercode.size() != 9 || s->Abgleich.size() != 4 || s->Abgleich[0] == '0')
      __builtin_trap();
    if (s->Intervall < seconds(1) || s->Intervall > hours(24)) __builtin_trap();
    if (s->GiltBis <= jetzt || s->GiltBis > jetzt + hours(24)) __builtin_trap();
  }
  if (auto a = adresseErlaubt(text)) adresseGezeigt(*a);
  if (auto t = internal::tokenAus(text); t && t->sekunden) {
    if (*t->sekunden <= 0 || *t->sekunden > INT32_MAX) __builtin_trap();
  }
  (void)bedarfAus(text);
  (void)serverFehlerAus(400, text);
  (void)apiFehler(400, text);
  return 0;
}
