/*
 * Decides from a name alone whether a bundle leaves an entry out. Folder names must match a fixed
 * list exactly, so "Node_Modules" is not blocked. Other names are tested against the env-file and
 * AppleDouble prefixes, then a few fixed names, then a lower-cased extension list.
 */
#include "bundle/sperre.h"

#include <algorithm>
#include <array>
#include <string>

#include "basis/text.h"

namespace tavik::bundle {

bool IstEnvDatei(std::string_view name) { return name == ".env" || name.starts_with(".env."); }

bool IstAppleDouble(std::string_view name) { return name.starts_with("._"); }

bool gesperrt(std::string_view name, bool ordner) {
  if (ordner) {
    static constexpr std::array<std::string_view, 11> kOrdner = {
        ".git", "node_modules", ".venv",      "venv",          "__pycache__", ".next",
        "dist", "build",        ".terraform", ".pytest_cache", ".mypy_cache"};
    return std::find(kOrdner.begin(), kOrdner.end(), name) != kOrdner.end();
  }
  if (IstEnvDatei(name) || IstAppleDouble(name)) return true;
  if (name == ".DS_Store" || name == "id_rsa" || name == "id_ed25519") return true;
  // The last dot decides the extension. "Data.DB" gives ".DB", which lowers to ".db" and is
  // blocked, while "backup.db.gz" gives ".gz" and passes.
  size_t punkt = name.rfind('.');
  if (punkt == std::string_view::npos) return false;
  // Lower case by Unicode's rules, so that no look-alike capital (the Kelvin sign before "ey")
  // slips a key file past the test.
  const std::string endung = basis::kleingeschrieben(name.substr(punkt));
  static constexpr std::array<std::string_view, 7> kEndungen = {
      ".sqlite", ".sqlite3", ".db", ".pem", ".key", ".p12", ".pfx"};
  return std::find(kEndungen.begin(), kEndungen.end(), endung) != kEndungen.end();
}

}  // namespace tavik::bundle
