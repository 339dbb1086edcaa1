/*
 * Finds the project a path belongs to, and cleans the names shown on the consent page. ProjektFuer
 * makes the path absolute and resolves its links with realpath. A file path becomes its folder.
 * From there it walks up looking for markers, but only while the folder lies strictly below the
 * resolved home folder; the home folder and a root end the walk without being checked. The name
 * helpers share a budget of three digits: GeraetVorschlag spends it on the client, then the host,
 * and angaben on the device, the client, then the project, each getting what the one before left.
 */
#include "anmeldung/projekt.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

#include "anmeldung/internal/hilfen.h"
#include "basis/datei.h"
#include "basis/quote.h"
#include "basis/text.h"
#include "nummernfrei/nummernfrei.h"

namespace tavik::anmeldung {
namespace {

// Asks getcwd to allocate a buffer of the needed size, which the unique_ptr hands to free. On
// failure it returns empty and puts errno in fehlernummer, so callers test for an empty result.
std::string arbeitsverzeichnis(int& fehlernummer) {
  std::unique_ptr<char, decltype(&std::free)> w(::getcwd(nullptr, 0), &std::free);
  if (!w) {
    fehlernummer = errno;
    return {};
  }
  return w.get();
}

// Lexical cleaning of a path: repeated "/", "." and ".." folded, as filepath.Clean does.
std::string saeubern(const std::string& pfad) {
  if (pfad.empty()) return ".";
  const bool absolut = pfad[0] == '/';
  std::vector<std::string> teile;
  size_t start = 0;
  // The loop runs to size() inclusive so that the last element is taken. A trailing "/" yields an
  // empty element, which is skipped. Example: "a/../../b" keeps a, pops it, keeps the unmatched
  // "..", then adds b, giving "../b".
  while (start <= pfad.size()) {
    size_t ende = std::min(pfad.find('/', start), pfad.size());
    std::string teil = pfad.substr(start, ende - start);
    start = ende + 1;
    if (teil.empty() || teil == ".") continue;
    if (teil == "..") {
      if (!teile.empty() && teile.back() != "..") {
        teile.pop_back();
        continue;
      }
      // Above the root there is nothing to climb to, so "/../x" cleans to "/x".
      if (absolut) continue;
    }
    teile.push_back(std::move(teil));
  }
  std::string aus = absolut ? "/" : "";
  for (size_t i = 0; i < teile.size(); ++i) {
    if (i > 0) aus += '/';
    aus += teile[i];
  }
  // A path that folds away entirely, such as "a/..", yields ".".
  return aus.empty() ? "." : aus;
}

// The absolute, cleaned form of `pfad`; false when the working folder is unknown.
bool absolut(const std::string& pfad, std::string& aus, int& fehlernummer) {
  if (!pfad.empty() && pfad[0] == '/') {
    aus = saeubern(pfad);
    return true;
  }
  std::string wd = arbeitsverzeichnis(fehlernummer);
  // A relative path needs the working folder; without it the caller chooses the fallback.
  if (wd.empty()) return false;
  aus = saeubern(wd + "/" + pfad);
  return true;
}

// Resolves every symbolic link; the path must exist.
basis::Result<std::string> aufloesen(const std::string& pfad) {
  // realpath with a null buffer allocates its result. It fails on a missing path or a loop of
  // links, and errno says which.
  std::unique_ptr<char, decltype(&std::free)> echt(::realpath(pfad.c_str(), nullptr), &std::free);
  if (!echt) {
    return basis::fehlschlag(basis::Error::mitPrefix(pfad, internal::systemGrund(errno)));
  }
  return std::string(echt.get());
}

bool vorhanden(const std::string& pfad) {
  struct stat st {};
  return ::stat(pfad.c_str(), &st) == 0;
}

// A folder whose parent is itself is a root.
bool istWurzel(const std::string& ordner) { return internal::ordnerVon(ordner) == ordner; }

Projekt projektVon(const std::string& ordner) {
  return {ordner, ordner == "/" ? std::string("/") : internal::nameVon(ordner)};
}

int zeichenzahl(std::string_view text) {
  int n = 0;
  // Counts code points: i advances by the length of each decoded sequence, and n grows once per
  // sequence.
  for (size_t i = 0; i < text.size(); ++n) i += basis::utf8Dekodieren(text, i).second;
  return n;
}

}  // namespace

std::string echterPfad(const std::string& pfad) {
  if (pfad.empty()) return pfad;
  std::string abs;
  int fehlernummer = 0;
  // Without a working folder, the relative path is tried as given.
  if (!absolut(pfad, abs, fehlernummer)) abs = pfad;
  auto echt = aufloesen(abs);
  // A path that cannot be resolved is only cleaned lexically, so ".." is folded without following
  // links.
  return echt ? *echt : saeubern(abs);
}

bool unterhalb(const std::string& pfad, const std::string& basis) {
  if (pfad.empty() || basis.empty() || pfad == basis) return false;
  // Every other absolute path lies below the root.
  if (basis == "/") return pfad.size() > 1 && pfad[0] == '/';
  // The "/" after the prefix keeps "/ab" from counting as below "/a". "/a/..x" does count, since
  // "..x" is a name.
  return pfad.size() > basis.size() && pfad.starts_with(basis) && pfad[basis.size()] == '/';
}

basis::Result<Projekt> ProjektFuer(const std::string& pfad, const std::string& heim) {
  // Cut at a NUL byte, the path would bind the call to another folder and its connection.
  if (!basis::systemPfad(pfad))
    return basis::fehlschlag(basis::Error::mitPrefix("Projekt bestimmen", basis::kPfadMitNul()));
  std::string start = pfad;
  int fehlernummer = 0;
  if (start.empty()) {
    start = arbeitsverzeichnis(fehlernummer);
    if (start.empty()) {
      return basis::fehlschlag(
          basis::Error::mitPrefix("Arbeitsverzeichnis", internal::systemGrund(fehlernummer)));
    }
  }
  std::string abs;
  if (!absolut(start, abs, fehlernummer)) {
    return basis::fehlschlag(
        basis::Error::mitPrefix("Projekt bestimmen", internal::systemGrund(fehlernummer)));
  }
  auto ordner = aufloesen(abs);
  if (!ordner)
    return basis::fehlschlag(basis::Error::mitPrefix("Projekt bestimmen", ordner.error()));
  struct stat st {};
  // A path to a file stands for its folder. If stat fails, the path is left as it is.
  if (::stat(ordner->c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    *ordner = internal::ordnerVon(*ordner);
  }
  // The home folder is resolved the same way, so a home given through a link still matches.
  const std::string zuhause = echterPfad(heim);
  if (*ordner == zuhause || istWurzel(*ordner)) {
    return Projekt{std::string(kOhneProjekt), std::string(kOhneProjektName)};
  }
  // Outside the home folder, or with no home, only the folder itself is searched for markers.
  const bool begrenzt = !zuhause.empty() && unterhalb(*ordner, zuhause);
  // The outer loop is over markers, so tavik.json two levels up wins over .git one level up.
  for (const char* marke : {"tavik.json", ".git"}) {
    for (std::string d = *ordner;;) {
      if (vorhanden(d + "/" + marke)) return projektVon(d);
      if (!begrenzt) break;
      d = internal::ordnerVon(d);
      // The walk stops before checking the home folder or a root, so a .git there never makes
      // everything below it one project.
      if (d == zuhause || istWurzel(d)) break;
    }
  }
  // No marker was found, so the folder itself is the project.
  return projektVon(*ordner);
}

std::string sauber(std::string_view text, int n) {
  // Negative counts become zero.
  return basis::saeubern(text, n < 0 ? 0 : static_cast<size_t>(n));
}

std::string Rechnername() {
  static const std::string name = [] {
    std::array<char, HOST_NAME_MAX + 1> puffer{};
    // One byte less than the buffer is offered, so the zero-filled array stays terminated even
    // when the name is cut.
    if (::gethostname(puffer.data(), puffer.size() - 1) != 0) return std::string();
    std::string n = puffer.data();
    if (n.ends_with(".local")) n.resize(n.size() - 6);
    return n;
  }();
  return name;
}

std::string GeraetVorschlag(std::string_view client, std::string_view rechner) {
  static constexpr std::pair<std::string_view, std::string_view> kClients[] = {
      {"claude-code", "Claude Code"},
      {"claude-ai", "Claude Desktop"},
      {"codex-mcp-client", "Codex"},
      {"cursor-vscode", "Cursor"},
      {"Zed", "Zed"},
      {"Cline", "Cline"},
      {"continue-client", "Continue"}};
  std::string grund;
  // Each entry is compared exactly; the table's names are distinct, so at most one matches.
  for (auto [name, anzeige] : kClients) {
    if (client == name) grund = anzeige;
  }
  if (grund.empty()) {
    // The name is lowercased so that any casing of the editor's name matches.
    if (basis::kleingeschrieben(client).starts_with("visual studio code")) {
      grund = "VS Code";
    } else if (client.starts_with("local-agent-mode-")) {
      grund = "Claude Desktop";
    } else {
      // An unknown client keeps at most 40 characters and three digits.
      grund = nummernfrei::Bereinigen(sauber(client, 40), 3).text;
    }
  }
  if (grund.empty()) grund = "Agent";
  int b = zeichenzahl(grund);
  int c = nummernfrei::Ziffern({grund});
  // The host gets 80 characters, less the client's characters and the 3 of " · ", plus the digits
  // the client left. For "Cursor" that is 77 - 6 = 71 characters.
  std::string hostteil = nummernfrei::Bereinigen(sauber(rechner, 77 - b), 3 - c).text;
  if (hostteil.empty()) return grund;
  return grund + " \u00B7 " + hostteil;
}

Angaben angaben(std::string_view geraet, std::string_view projekt, std::string_view client) {
  auto g = nummernfrei::Bereinigen(sauber(geraet, 80), 3);
  // The digits of a device that cleans to nothing are not charged, because "Agent" replaces it.
  int gZiffern = g.text.empty() ? 0 : g.ziffern;
  auto c = nummernfrei::Bereinigen(sauber(client, 60), 3 - gZiffern);
  // The project gets what the device and the client left. Device "pc123" spends all three, so
  // "client-9" and "app 1" both lose their digits.
  auto p = nummernfrei::Bereinigen(sauber(projekt, 80), 3 - gZiffern - c.ziffern);
  return {g.text.empty() ? "Agent" : g.text, p.text.empty() ? "Projekt" : p.text, c.text};
}

}  // namespace tavik::anmeldung
