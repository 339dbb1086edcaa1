// Which addresses the program shows or opens, and opening them in the user's browser.
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "anmeldung/anmeldung.h"
#include "anmeldung/internal/hilfen.h"
#include "basis/leerraum.h"
#include "basis/quote.h"
#include "basis/slot.h"
#include "basis/text.h"
#include "basis/url.h"

extern char** environ;

namespace tavik::anmeldung {
namespace {

const basis::Error& kNichtErlaubt() {
  static const basis::Error e("diese Adresse oeffnet tavik-mcp nicht");
  return e;
}

bool gesetzt(const char* name) {
  const char* w = std::getenv(name);
  return w != nullptr && *w != '\0';
}

enum class Teil { Pfad, Fragment };

// Whether a byte must be escaped in a path or fragment, as Go's net/url decides it.
bool mussEscapen(unsigned char c, Teil teil) {
  if (basis::istUnreserviert(c)) return false;
  switch (c) {
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '@':
      return false;
    case '?':
      return teil == Teil::Pfad;
    case '!':
    case '(':
    case ')':
    case '*':
      return teil == Teil::Pfad;
    default:
      return true;
  }
}

// Whether the text as written is a valid escaped form (sub-delimiters, ":", "@", brackets and
// escapes allowed), so that it is kept as it is.
bool gueltigEscaped(std::string_view s, Teil teil) {
  for (unsigned char c : s) {
    if (basis::istUnterTrenner(c) ||
        std::string_view(":@[]%").find(static_cast<char>(c)) != std::string_view::npos) {
      continue;
    }
    if (mussEscapen(c, teil)) return false;
  }
  return true;
}

std::string escapen(std::string_view s, Teil teil) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string aus;
  for (unsigned char c : s) {
    if (!mussEscapen(c, teil)) {
      aus += static_cast<char>(c);
    } else {
      aus += '%';
      aus += kHex[c >> 4];
      aus += kHex[c & 0x0f];
    }
  }
  return aus;
}

// The query read into values and written back sorted by key, as url.Values does it: pairs with a
// ";" or a broken escape are dropped, an empty pair is skipped.
std::string queryNeu(std::string_view roh) {
  std::vector<std::pair<std::string, std::string>> werte;
  while (!roh.empty()) {
    size_t und = roh.find('&');
    std::string_view paar = roh.substr(0, und);
    roh = und == std::string_view::npos ? std::string_view() : roh.substr(und + 1);
    if (paar.empty() || paar.find(';') != std::string_view::npos) continue;
    size_t gleich = paar.find('=');
    auto k = basis::prozentDekodieren(paar.substr(0, gleich), true);
    auto v = gleich == std::string_view::npos
                 ? std::optional<std::string>("")
                 : basis::prozentDekodieren(paar.substr(gleich + 1), true);
    if (!k || !v) continue;
    werte.emplace_back(std::move(*k), std::move(*v));
  }
  return basis::formKodieren(std::move(werte));
}

// How long the URL handler may take to fail. xdg-open that finds no browser gives up within a
// fraction of a second; one that started a browser in the foreground runs as long as it does.
constexpr auto kOeffnerFrist = std::chrono::seconds(1);

// Reaps an opened URL handler and hands its exit status over. The handler may outlive every
// task of ours (a browser that stays in front), so nobody could join a thread waiting for it; it
// holds nothing but the pid and the shared slot.
std::shared_ptr<basis::Slot<int>> abholen(pid_t pid) {
  auto status = std::make_shared<basis::Slot<int>>();
  std::thread([pid, status] {
    int s = 0;
    while (::waitpid(pid, &s, 0) < 0 && errno == EINTR) {
    }
    status->legen(s);
  }).detach();
  return status;
}

}  // namespace

bool MitBrowser() {
  if (gesetzt("SSH_CONNECTION") || gesetzt("SSH_TTY")) return false;
  return gesetzt("DISPLAY") || gesetzt("WAYLAND_DISPLAY");
}

basis::Result<std::string> adresseErlaubt(std::string_view adresse) {
  auto nein = [] { return basis::fehlschlag(kNichtErlaubt()); };
  if (adresse.empty() || adresse.front() == '-') return nein();
  for (size_t i = 0; i < adresse.size();) {
    auto [cp, n] = basis::utf8Dekodieren(adresse, i);
    if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || basis::istLeerraum(cp)) return nein();
    i += n;
  }
  auto u = basis::urlParsen(adresse);
  if (!u || u->mitBenutzer || u->host.empty() || !u->opak.empty()) return nein();
  bool https = adresse.starts_with("https://") && u->schema == "https";
  bool lokal = adresse.starts_with("http://") && u->schema == "http" &&
               (u->hostname() == "127.0.0.1" || u->hostname() == "localhost");
  if (!https && !lokal) return nein();

  // The parts as written: the authority ends at the first "/", "?" or "#".
  size_t anfang = adresse.find("//") + 2;
  size_t pfadAnfang = adresse.find_first_of("/?#", anfang);
  if (pfadAnfang == std::string_view::npos) pfadAnfang = adresse.size();
  size_t raute = adresse.find('#', pfadAnfang);
  std::string_view vorRaute = adresse.substr(0, raute);
  size_t frage = vorRaute.find('?', pfadAnfang);
  std::string_view pfad = vorRaute.substr(
      pfadAnfang, frage == std::string_view::npos ? std::string_view::npos : frage - pfadAnfang);
  std::string aus(adresse.substr(0, pfadAnfang));
  aus += gueltigEscaped(pfad, Teil::Pfad) ? std::string(pfad) : escapen(u->pfad, Teil::Pfad);
  if (frage != std::string_view::npos) {
    std::string q = queryNeu(vorRaute.substr(frage + 1));
    if (!q.empty()) aus += "?" + q;
  }
  if (raute != std::string_view::npos && !u->fragment.empty()) {
    std::string_view roh = adresse.substr(raute + 1);
    aus += "#";
    aus += gueltigEscaped(roh, Teil::Fragment) ? std::string(roh)
                                               : escapen(u->fragment, Teil::Fragment);
  }
  return aus;
}

basis::Result<void> AdresseOeffnen(const std::string& adresse) {
  auto erlaubt = adresseErlaubt(adresse);
  if (!erlaubt) return basis::fehlschlag(erlaubt.error());
  posix_spawn_file_actions_t aktionen;
  posix_spawn_file_actions_init(&aktionen);
  for (int fd : {0, 1, 2}) {
    posix_spawn_file_actions_addopen(&aktionen, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // Nothing else of ours (sockets, lock files) reaches the browser.
  posix_spawn_file_actions_addclosefrom_np(&aktionen, 3);
  std::string programm = "xdg-open";
  std::vector<char*> argumente = {programm.data(), erlaubt->data(), nullptr};
  pid_t pid = 0;
  int fehler = posix_spawnp(&pid, programm.c_str(), &aktionen, nullptr, argumente.data(), environ);
  posix_spawn_file_actions_destroy(&aktionen);
  if (fehler != 0) {
    return basis::fehlschlag(basis::Error::mitPrefix("xdg-open", internal::systemGrund(fehler)));
  }
  auto ende = abholen(pid)->nehmen({}, basis::Uhr::now() + kOeffnerFrist);
  if (!ende.wert || (WIFEXITED(*ende.wert) && WEXITSTATUS(*ende.wert) == 0)) return {};
  if (WIFEXITED(*ende.wert)) {
    return basis::fehlschlag(fmt::format("xdg-open endete mit Status {}", WEXITSTATUS(*ende.wert)));
  }
  return basis::fehlschlag(fmt::format("xdg-open endete durch Signal {}", WTERMSIG(*ende.wert)));
}

}  // namespace tavik::anmeldung
