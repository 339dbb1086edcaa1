// Kubernetes quantities: read into bytes with binary and decimal suffixes and exponents, written
// back in their binary form where the count is whole.

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

#include "lokal/leser.h"

namespace tavik::lokal {

namespace {
constexpr int64_t kMi = 1024 * 1024;
}  // namespace

// Reads an optional sign and a run of digits and dots with strtold. The rest must be an exact
// suffix from the table (the empty one for a bare number) or an exponent after e or E of at most
// 18 either way. Examples: 1.5Ki is 1536; 1E is 10^18 through the suffix E, while 1E3 is 1000
// through the exponent.
std::optional<int64_t> mengeLesen(std::string_view t) {
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  size_t ziffern = i;
  while (i < t.size() && ((t[i] >= '0' && t[i] <= '9') || t[i] == '.')) ++i;
  if (i == ziffern) return std::nullopt;
  long double zahl = std::strtold(std::string(t.substr(0, i)).c_str(), nullptr);
  std::string_view rest = t.substr(i);
  long double faktor = 1;
  static const std::vector<std::pair<std::string_view, long double>> suffixe = {
      {"Ki", 1024.0L},
      {"Mi", 1048576.0L},
      {"Gi", 1073741824.0L},
      {"Ti", 1099511627776.0L},
      {"Pi", 1125899906842624.0L},
      {"Ei", 1152921504606846976.0L},
      {"n", 1e-9L},
      {"u", 1e-6L},
      {"m", 1e-3L},
      {"", 1.0L},
      {"k", 1e3L},
      {"M", 1e6L},
      {"G", 1e9L},
      {"T", 1e12L},
      {"P", 1e15L},
      {"E", 1e18L}};
  bool gefunden = false;
  for (const auto& [s, f] : suffixe) {
    if (rest == s) {
      faktor = f;
      gefunden = true;
      break;
    }
  }
  if (!gefunden && (rest.starts_with('e') || rest.starts_with('E')) && rest.size() > 1) {
    char* ende = nullptr;
    std::string exp(rest.substr(1));
    long e = std::strtol(exp.c_str(), &ende, 10);
    if (*ende != '\0' || e > 18 || e < -18) return std::nullopt;
    faktor = std::pow(10.0L, static_cast<long double>(e));
    gefunden = true;
  }
  if (!gefunden) return std::nullopt;
  // ceil rounds toward positive infinity: 100m gives 0.1, so 1 byte; -1.5 gives -1.
  long double bytes = std::ceil(zahl * faktor);
  // The bound stays just under the int64 maximum of about 9.22e18, so the cast cannot overflow.
  if (bytes > 9.2e18L || bytes < -9.2e18L) return std::nullopt;
  return static_cast<int64_t>(bytes);
}

// Tries the largest unit first and takes the first that divides exactly: 3 GiB gives 3Gi, 1572864
// gives 1536Ki, 1536 stays 1536, and 0 stays 0.
std::string mengeText(int64_t bytes) {
  static const std::vector<std::pair<std::string_view, int64_t>> einheiten = {
      {"Ti", 1024 * 1024 * kMi}, {"Gi", 1024 * kMi}, {"Mi", kMi}, {"Ki", 1024}};
  for (const auto& [e, f] : einheiten)
    if (bytes != 0 && bytes % f == 0) return fmt::format("{}{}", bytes / f, e);
  return std::to_string(bytes);
}

}  // namespace tavik::lokal
