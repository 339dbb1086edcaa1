#include "anmeldung/datei.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "anmeldung/internal/hilfen.h"
#include "anmeldung/internal/schluesselform.h"
#include "basis/kennung.h"

namespace tavik::anmeldung {

using internal::systemGrund;

namespace {

// The largest connections file or key list that is read. This program writes a few hundred bytes
// per connection; a file of many megabytes is not one of its files, and reading it at every
// request would stall every tool call.
constexpr off_t kGroessteDatei = 16 << 20;

// Closes a file descriptor when it goes out of scope; closing the lock file's releases the lock.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int loslassen() { return std::exchange(fd, -1); }
};

basis::Error mitGrund(const std::string& text, int fehlernummer) {
  return basis::Error::mitPrefix(text, systemGrund(fehlernummer));
}

// Creates `ordner` and its missing parents with mode 0700; existing folders keep their mode.
basis::Result<void> ordnerAnlegen(const std::string& ordner) {
  struct stat st {};
  if (::stat(ordner.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return basis::fehlschlag(mitGrund(ordner + " anlegen", ENOTDIR));
  }
  std::string oben = internal::ordnerVon(ordner);
  if (oben != ordner && oben != "." && oben != "/") {
    if (auto ok = ordnerAnlegen(oben); !ok) return ok;
  }
  if (::mkdir(ordner.c_str(), 0700) != 0 && errno != EEXIST) {
    return basis::fehlschlag(mitGrund(ordner + " anlegen", errno));
  }
  return {};
}

basis::Result<void> allesSchreiben(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return basis::fehlschlag(systemGrund(errno));
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// The length of the random part of a temporary file's name.
constexpr size_t kZufallsteil = 12;

// Removes the temporary files of `name` in `ordner` (".<name>-<random>.tmp"). Called with the
// file's lock held: every writer creates and removes its temporary file while it holds the lock,
// so one found now was left by a writer that was killed, and it holds tokens.
void verwaisteEntfernen(const std::string& ordner, const std::string& name) {
  DIR* d = ::opendir(ordner.c_str());
  if (d == nullptr) return;
  const std::string anfang = "." + name + "-";
  while (const dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n.size() == anfang.size() + kZufallsteil + 4 && n.starts_with(anfang) &&
        n.ends_with(".tmp")) {
      (void)::unlinkat(::dirfd(d), e->d_name, 0);
    }
  }
  ::closedir(d);
}

}  // namespace

basis::Error beschaedigt(const std::string& pfad) {
  return basis::Error(fmt::format(
      "Die Datei {} ist beschädigt. Lösche sie und ruf das Werkzeug erneut auf — Tavik verbindet "
      "sich dann neu.",
      pfad));
}

basis::Result<std::optional<std::string>> jsonDateiText(const std::string& pfad) {
  // O_NONBLOCK: opening a FIFO waits for a writer, and with it every tool call and the server's
  // start; opened this way, fstat tells what it is first.
  int roh = ::open(pfad.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (roh < 0) {
    if (errno == ENOENT) return std::nullopt;
    return basis::fehlschlag(mitGrund(pfad + " lesen", errno));
  }
  Fd fd(roh);
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) return basis::fehlschlag(mitGrund(pfad + " lesen", errno));
  if (S_ISDIR(st.st_mode)) return basis::fehlschlag(mitGrund(pfad + " lesen", EISDIR));
  // A FIFO, socket or device may deliver without end or never; only a file is ours.
  if (!S_ISREG(st.st_mode)) {
    return basis::fehlschlag(
        basis::Error::mitPrefix(pfad + " lesen", basis::Error("keine gewöhnliche Datei")));
  }
  if (st.st_size > kGroessteDatei) return basis::fehlschlag(beschaedigt(pfad));
  std::string text;
  char puffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.fd, puffer, sizeof puffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return basis::fehlschlag(mitGrund(pfad + " lesen", errno));
    }
    if (n == 0) break;
    text.append(puffer, static_cast<size_t>(n));
    if (text.size() > static_cast<size_t>(kGroessteDatei))
      return basis::fehlschlag(beschaedigt(pfad));
  }
  if (text.empty()) return std::nullopt;
  return text;
}

basis::Result<Dateisperre> Dateisperre::nehmen(const std::string& pfad) {
  const std::string ordner = internal::ordnerVon(pfad);
  if (auto ok = ordnerAnlegen(ordner); !ok) return basis::fehlschlag(ok.error());
  std::string sperrpfad = ordner + "/." + internal::nameVon(pfad) + ".lock";
  Fd sperre(::open(sperrpfad.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (sperre.fd < 0) return basis::fehlschlag(mitGrund(pfad + " schreiben", errno));
  while (::flock(sperre.fd, LOCK_EX) != 0) {
    if (errno != EINTR) return basis::fehlschlag(mitGrund(pfad + " schreiben", errno));
  }
  return Dateisperre(pfad, sperre.loslassen());
}

Dateisperre::~Dateisperre() {
  // Closing the lock file's last descriptor releases the lock.
  if (fd_ >= 0) ::close(fd_);
}

basis::Result<void> jsonErsetzen(const Dateisperre& sperre,
                                 const std::function<basis::Result<std::string>()>& inhalt) {
  const std::string& pfad = sperre.pfad();
  const std::string ordner = internal::ordnerVon(pfad);
  const std::string name = internal::nameVon(pfad);
  const std::string schreibfehler = pfad + " schreiben";

  verwaisteEntfernen(ordner, name);
  std::string tmp =
      ordner + "/." + name + "-" + basis::aufrufkennung().substr(0, kZufallsteil) + ".tmp";
  Fd datei(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (datei.fd < 0) return basis::fehlschlag(mitGrund(schreibfehler, errno));
  auto scheitern = [&](basis::Error e) -> basis::Result<void> {
    if (datei.fd >= 0) ::close(datei.loslassen());
    ::unlink(tmp.c_str());
    return basis::fehlschlag(std::move(e));
  };
  // The process's umask may have taken bits away, never added any; make it exactly 0600.
  if (::fchmod(datei.fd, 0600) != 0) return scheitern(mitGrund(schreibfehler, errno));

  auto text = inhalt();
  if (!text) return scheitern(text.error());
  if (auto ok = allesSchreiben(datei.fd, *text); !ok) {
    return scheitern(basis::Error::mitPrefix(schreibfehler, ok.error()));
  }
  if (::fsync(datei.fd) != 0) return scheitern(mitGrund(schreibfehler, errno));
  if (::close(datei.loslassen()) != 0) return scheitern(mitGrund(schreibfehler, errno));
  if (::rename(tmp.c_str(), pfad.c_str()) != 0) return scheitern(mitGrund(schreibfehler, errno));
  // The new name must survive a crash too; a folder that cannot be synced costs only that.
  if (int o = ::open(ordner.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); o >= 0) {
    (void)::fsync(o);
    ::close(o);
  }
  return {};
}

basis::Result<void> jsonErsetzen(const std::string& pfad,
                                 const std::function<basis::Result<std::string>()>& inhalt) {
  // Held for the whole read-change-rename: two writers that both read the old file would
  // otherwise each drop the other's change.
  auto sperre = Dateisperre::nehmen(pfad);
  if (!sperre) return basis::fehlschlag(sperre.error());
  return jsonErsetzen(*sperre, inhalt);
}

basis::Result<std::string> verbindungenText(const std::map<std::string, Eintrag>& eintraege) {
  if (eintraege.empty()) return std::string("{}");
  std::string aus = "{";
  bool erstes = true;
  for (const auto& [schluessel, e] : eintraege) {
    auto wert = eintragEingerueckt(e, 1);
    if (!wert) return basis::fehlschlag(wert.error());
    aus += erstes ? "\n  " : ",\n  ";
    erstes = false;
    aus += internal::speicherformJson(schluessel);
    aus += ": ";
    aus += *wert;
  }
  aus += "\n}";
  return aus;
}

basis::Result<std::map<std::string, Eintrag>> DateiAblage::alles() const {
  auto text = jsonDateiText(pfad_);
  if (!text) return basis::fehlschlag(text.error());
  std::map<std::string, Eintrag> eintraege;
  if (!*text) return eintraege;
  // `null` too: this program never writes it, and a file overwritten as if empty would lose
  // whatever the user or another program meant to keep there.
  auto glieder = internal::glieder(**text, '{');
  if (!glieder) return basis::fehlschlag(beschaedigt(pfad_));
  for (const auto& g : *glieder) {
    auto wert = basis::jsonLesen(g.wert);
    auto e = wert ? eintragAus(*wert) : basis::fehlschlag(wert.error());
    if (!e) return basis::fehlschlag(beschaedigt(pfad_));
    // The key as it was written, byte for byte; a later member of the same name wins.
    eintraege[internal::speicherformAusJson(g.name)] = std::move(*e);
  }
  return eintraege;
}

basis::Result<Eintrag> DateiAblage::Lesen(const std::string& schluessel) const {
  auto eintraege = alles();
  if (!eintraege) return basis::fehlschlag(eintraege.error());
  auto it = eintraege->find(internal::speicherform(schluessel));
  if (it == eintraege->end()) return basis::fehlschlag(kKeineVerbindung());
  return it->second;
}

basis::Result<void> DateiAblage::Schreiben(const std::string& schluessel, const Eintrag& e) const {
  auto ok = Aendern(schluessel, [&](std::optional<Eintrag>& gespeichert) {
    gespeichert = e;
    return Aenderung::Schreiben;
  });
  if (!ok) return basis::fehlschlag(ok.error());
  return {};
}

basis::Result<void> DateiAblage::Loeschen(const std::string& schluessel) const {
  // A key that is not stored leaves the file, its folder and the lock alone.
  auto eintraege = alles();
  if (!eintraege) return basis::fehlschlag(eintraege.error());
  if (!eintraege->contains(internal::speicherform(schluessel))) return {};
  auto ok = Aendern(schluessel, [](std::optional<Eintrag>&) { return Aenderung::Loeschen; });
  if (!ok) return basis::fehlschlag(ok.error());
  return {};
}

basis::Result<Aenderung> DateiAblage::Aendern(const std::string& schluessel,
                                              const AenderungFn& f) const {
  auto sperre = Dateisperre::nehmen(pfad_);
  if (!sperre) return basis::fehlschlag(sperre.error());
  auto eintraege = alles();
  if (!eintraege) return basis::fehlschlag(eintraege.error());
  const std::string form = internal::speicherform(schluessel);
  auto it = eintraege->find(form);
  std::optional<Eintrag> e;
  if (it != eintraege->end()) e = it->second;
  Aenderung a = f(e);
  if (a == Aenderung::Schreiben && e) {
    (*eintraege)[form] = std::move(*e);
  } else if (a == Aenderung::Loeschen && it != eintraege->end()) {
    eintraege->erase(it);
    // A file that held nothing but a pending login goes with it: the file's existence chooses
    // the store at start, and a login that connected nothing must not make that choice.
    if (eintraege->empty() && schluessel.starts_with(ausstehendSchluessel("")) &&
        ::unlink(pfad_.c_str()) == 0) {
      return a;
    }
  } else {
    return Aenderung::Lassen;
  }
  auto ok = jsonErsetzen(*sperre, [&]() -> basis::Result<std::string> {
    auto text = verbindungenText(*eintraege);
    if (!text) return basis::fehlschlag(pfad_ + ": Eintrag nicht darstellbar");
    return text;
  });
  if (!ok) return basis::fehlschlag(ok.error());
  return a;
}

basis::Result<std::vector<std::string>> DateiAblage::Schluessel() const {
  auto eintraege = alles();
  if (!eintraege) return basis::fehlschlag(eintraege.error());
  std::vector<std::string> schluessel;
  for (const auto& [form, e] : *eintraege) {
    if (auto k = internal::schluesselAus(form)) schluessel.push_back(std::move(*k));
  }
  std::sort(schluessel.begin(), schluessel.end());
  return schluessel;
}

}  // namespace tavik::anmeldung
