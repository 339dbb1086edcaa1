/*
 * Decodes UTF-8 one sequence at a time and writes each code point either as itself or as an
 * escape. quote does this in Go's style, and steuerzeichenSichtbar makes only control characters
 * and line separators visible. Both use the escape forms of escapeAnhaengen and the same decoding,
 * in which a byte that starts no valid sequence counts as U+FFFD with length 1.
 */
#include "basis/quote.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include "basis/text.h"

namespace tavik::basis {

namespace {

// A character that is not shown as itself, as Go's strconv.Quote writes it.
void escapeAnhaengen(std::string& aus, char32_t r) {
  switch (r) {
    case U'\a':
      aus += "\\a";
      break;
    case U'\b':
      aus += "\\b";
      break;
    case U'\f':
      aus += "\\f";
      break;
    case U'\n':
      aus += "\\n";
      break;
    case U'\r':
      aus += "\\r";
      break;
    case U'\t':
      aus += "\\t";
      break;
    case U'\v':
      aus += "\\v";
      break;
    default:
      if (r < U' ' || r == 0x7f) {
        aus += fmt::format("\\x{:02x}", static_cast<unsigned>(r));
      } else if (r < 0x10000) {
        aus += fmt::format("\\u{:04x}", static_cast<unsigned>(r));
      } else {
        aus += fmt::format("\\U{:08x}", static_cast<unsigned>(r));
      }
  }
}

}  // namespace

std::pair<char32_t, size_t> utf8Dekodieren(std::string_view text, size_t i) {
  utf8proc_int32_t cp = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                            static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
  // utf8proc_iterate returns a negative code for invalid or truncated input. Treating that as one
  // replacement byte means callers always move forward by at least 1.
  if (n <= 0) return {U'\uFFFD', 1};
  return {static_cast<char32_t>(cp), static_cast<size_t>(n)};
}

bool istDruckbar(char32_t r) {
  // The ASCII space is the only separator counted as printable. Zs, Zl, Zp and the C categories
  // fall to the default branch.
  if (r == U' ') return true;
  if (r > 0x10FFFF) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

std::string quote(std::string_view text) {
  std::string aus = "\"";
  aus.reserve(text.size() + 2);
  for (size_t i = 0; i < text.size();) {
    auto [r, n] = utf8Dekodieren(text, i);
    // A real U+FFFD in the input decodes with length 3, and an ASCII byte has a length of 1, so
    // this condition picks out bytes that are not UTF-8. Example: "\xe2\x28\xa1" becomes \xe2,
    // then (, then \xa1.
    if (r == U'\uFFFD' && n == 1 && static_cast<unsigned char>(text[i]) >= 0x80) {
      aus += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
      i += 1;
      continue;
    }
    // Checked before printability, because both characters are printable punctuation.
    if (r == U'"' || r == U'\\') {
      aus += '\\';
      aus += static_cast<char>(r);
    } else if (istDruckbar(r)) {
      // Printable characters are copied as their original bytes.
      aus.append(text.substr(i, n));
    } else {
      escapeAnhaengen(aus, r);
    }
    i += n;
  }
  aus += '"';
  return aus;
}

std::string steuerzeichenSichtbar(std::string_view text) {
  std::string aus;
  aus.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto [r, n] = utf8Dekodieren(text, i);
    // The tab is kept as it is; every other control character and U+2028 and U+2029 are escaped.
    if (r != U'\t' && (istSteuerzeichen(r) || r == 0x2028 || r == 0x2029)) {
      escapeAnhaengen(aus, r);
    } else if (r == U'\uFFFD' && n == 1) {
      aus += "\uFFFD";
    } else {
      aus.append(text.substr(i, n));
    }
    i += n;
  }
  return aus;
}

}  // namespace tavik::basis
