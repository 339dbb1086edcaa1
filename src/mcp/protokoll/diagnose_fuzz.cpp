// Feeds arbitrary bytes as a tool name and a message through the writer of diagnostic lines.
// Whatever they hold, the result must be one or two lines, each with the program's prefix, and
// carry no control character a terminal would act on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mcp/protokoll/diagnose.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view eingabe(reinterpret_cast<const char*>(data), size);
  // The first line names the caller, the rest is the message.
  const size_t nl = eingabe.find('\n');
  std::string_view wer = nl == std::string_view::npos ? std::string_view() : eingabe.substr(0, nl);
  std::string_view nachricht = nl == std::string_view::npos ? eingabe : eingabe.substr(nl + 1);
  const std::string zeilen = tavik::mcp::diagnoseZeilen(wer, nachricht);

  int anzahl = 0;
  size_t anfang = 0;
  while (anfang < zeilen.size()) {
    const size_t ende = zeilen.find('\n', anfang);
    if (ende == std::string::npos) std::abort();  // every line ends in a line break
    if (std::string_view(zeilen).substr(anfang, 11) != "tavik-mcp: ") std::abort();
    ++anzahl;
    anfang = ende + 1;
  }
  if (anzahl < 1 || anzahl > 2) std::abort();
  for (unsigned char c : zeilen) {
    if ((c < 0x20 && c != '\n') || c == 0x7f) std::abort();
  }
  return 0;
}
