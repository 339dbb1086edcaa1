/*
 * Writes diagnostic lines for standard error. fuerZeile escapes each character that is not
 * printable, and diagnoseZeilen puts the prefix in front and splits off only the last "\n→ " step
 * as a second line.
 */
#include "mcp/protokoll/diagnose.h"

#include "basis/quote.h"

namespace tavik::mcp {

std::string fuerZeile(std::string_view text) {
  std::string aus;
  aus.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto [r, n] = basis::utf8Dekodieren(text, i);
    // A U+FFFD decoded from a single byte means invalid UTF-8. A real U+FFFD is three bytes, so it
    // is kept.
    bool kaputt = r == U'\uFFFD' && n == 1;
    if (!kaputt && basis::istDruckbar(r)) {
      aus.append(text.substr(i, n));
    } else {
      std::string q = basis::quote(text.substr(i, n));
      // quote wraps its result in double quotes, and these are dropped: "\x1b" becomes \x1b.
      aus.append(q, 1, q.size() - 2);
    }
    i += n;
  }
  return aus;
}

std::string diagnoseZeilen(std::string_view wer, std::string_view nachricht) {
  std::string prefix = "tavik-mcp: ";
  if (!wer.empty()) prefix += fuerZeile(wer) + ": ";
  // Only the last step counts as designed: one earlier in the message came from its input.
  constexpr std::string_view kSchritt = "\n→ ";
  std::string_view schritt;
  // rfind takes the last step, so an earlier "\n→ " stays inside the first line and is escaped.
  if (size_t s = nachricht.rfind(kSchritt); s != std::string_view::npos) {
    schritt = nachricht.substr(s + 1);
    nachricht = nachricht.substr(0, s);
  }
  std::string aus = prefix + fuerZeile(nachricht) + "\n";
  if (!schritt.empty()) aus += prefix + fuerZeile(schritt) + "\n";
  return aus;
}

}  // namespace tavik::mcp
