// The values the platform decides rather than the program: addresses of the control plane and
// the portal, the platform's app domain, the example customer domain, the install command of
// the version note and the keychain service name of stored connections. All live here, set when the
// program is built (CMake cache variables of the same names, see src/mcp/CMakeLists.txt); the
// defaults use reserved example domains.
#pragma once

#include <string>
#include <string_view>

#ifndef TAVIK_STANDARD_API
#define TAVIK_STANDARD_API "https://api.tavik.example"
#endif
#ifndef TAVIK_PORTAL
#define TAVIK_PORTAL "https://portal.tavik.example"
#endif
#ifndef TAVIK_SCHLUESSELSEITE
#define TAVIK_SCHLUESSELSEITE "https://portal.tavik.example/mcp"
#endif
#ifndef TAVIK_APP_DOMAIN
#define TAVIK_APP_DOMAIN "apps.tavik.example"
#endif
#ifndef TAVIK_BEISPIEL_DOMAIN
#define TAVIK_BEISPIEL_DOMAIN "shop.example"
#endif
#ifndef TAVIK_SCHLUESSELBUND_DIENST
#define TAVIK_SCHLUESSELBUND_DIENST "tavik.example"
#endif
#ifndef TAVIK_INSTALL_BEFEHL
#define TAVIK_INSTALL_BEFEHL "curl -fsSL https://get.tavik.example/install.sh | sh -s -- {}"
#endif

namespace tavik::mcp::einstellungen {

// The control plane's base address when `TAVIK_API` is empty.
inline constexpr std::string_view kStandardApi = TAVIK_STANDARD_API;
// The portal and its page for MCP connections and access keys.
inline constexpr std::string_view kPortal = TAVIK_PORTAL;
inline constexpr std::string_view kSchluesselseite = TAVIK_SCHLUESSELSEITE;
// The platform's app domain: apps answer under <name>.<app domain>.
inline constexpr std::string_view kAppDomain = TAVIK_APP_DOMAIN;
// The customer domain shown as an example in tool descriptions.
inline constexpr std::string_view kBeispielDomain = TAVIK_BEISPIEL_DOMAIN;

// The service name under which stored connections are kept in the desktop keychain (the
// product's domain name); changing it hides the connections stored under the old one.
inline constexpr std::string_view kSchluesselbundDienst = TAVIK_SCHLUESSELBUND_DIENST;

// The command that installs the given version; the setting holds "{}" where the version goes.
inline std::string installBefehl(std::string_view version) {
  std::string_view vorlage = TAVIK_INSTALL_BEFEHL;
  auto stelle = vorlage.find("{}");
  if (stelle == std::string_view::npos) return std::string(vorlage);
  std::string befehl(vorlage.substr(0, stelle));
  befehl.append(version).append(vorlage.substr(stelle + 2));
  return befehl;
}

}  // namespace tavik::mcp::einstellungen
