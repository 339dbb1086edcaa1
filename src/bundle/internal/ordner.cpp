/*
 * Walks a folder tree with an explicit stack instead of recursion, and cleans paths and formats
 * system-call errors for it. Each stack level holds one open folder descriptor, its entries read
 * once and sorted, and a cursor to the next entry. Child folders are opened with openat on the
 * parent's descriptor, so the full path is never resolved again while the walk runs. A single path
 * string serves every depth: before each entry it is cut back to the length of its folder's
 * relative path, and then the entry's name is appended.
 */
#include "bundle/internal/ordner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "basis/text.h"

namespace tavik::bundle::internal {

basis::Error systemFehler(std::string_view op, std::string_view pfad, int fehlernummer) {
  std::string text;
  text.append(op).append(" ").append(pfad).append(": ").append(basis::systemText(fehlernummer));
  return basis::Error(std::move(text));
}

// Splits on "/" and keeps a stack of components, so "a/./b/../c" becomes "a/c". The loop runs
// while start <= size so that the last component is read even without a trailing slash. An empty
// input yields no parts and returns ".".
std::string saeubern(std::string_view pfad) {
  const bool absolut = !pfad.empty() && pfad[0] == '/';
  std::vector<std::string_view> teile;
  size_t start = 0;
  while (start <= pfad.size()) {
    size_t ende = std::min(pfad.find('/', start), pfad.size());
    std::string_view teil = pfad.substr(start, ende - start);
    start = ende + 1;
    if (teil.empty() || teil == ".") continue;
    if (teil == "..") {
      // A ".." removes only a real name. At the top of an absolute path it is dropped ("/../x"
      // gives "/x"). In a relative path it is kept ("../a" stays "../a").
      if (!teile.empty() && teile.back() != "..") {
        teile.pop_back();
      } else if (!absolut) {
        teile.push_back(teil);
      }
      continue;
    }
    teile.push_back(teil);
  }
  std::string aus = absolut ? "/" : "";
  for (size_t i = 0; i < teile.size(); ++i) {
    if (i > 0) aus += '/';
    aus.append(teile[i]);
  }
  return aus.empty() ? "." : aus;
}

namespace {

struct Roh {
  std::string name;
  unsigned char typ;
};

// One open folder on the walk's stack. pfadLaenge is 0 for the top, whose entries have bare names
// as paths.
struct Ebene {
  int fd;
  std::vector<Roh> eintraege;
  size_t naechster = 0;
  size_t pfadLaenge = 0;  // length of the relative path of this folder
};

// Builds full paths for error messages only. The slash check keeps "/" plus "a" as "/a" rather
// than "//a".
std::string voll(const std::string& wurzel, std::string_view rel) {
  if (rel.empty()) return wurzel;
  std::string p = wurzel;
  if (p.empty() || p.back() != '/') p += '/';
  p.append(rel);
  return p;
}

// fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is used
// and the caller's fd stays open for fstatat and openat. errno is cleared before each readdir
// because a null result alone does not tell the end of the folder from a failure.
basis::Result<std::vector<Roh>> lesen(int fd, const std::string& anzeige) {
  int kopie = dup(fd);
  if (kopie < 0) return basis::fehlschlag(systemFehler("open", anzeige, errno));
  DIR* d = fdopendir(kopie);
  if (d == nullptr) {
    int e = errno;
    close(kopie);
    return basis::fehlschlag(systemFehler("open", anzeige, e));
  }
  std::vector<Roh> liste;
  for (;;) {
    errno = 0;
    dirent* e = readdir(d);
    if (e == nullptr) {
      if (errno != 0) {
        int fehler = errno;
        closedir(d);
        return basis::fehlschlag(systemFehler("readdirent", anzeige, fehler));
      }
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    liste.push_back({std::string(name), e->d_type});
  }
  closedir(d);
  std::sort(liste.begin(), liste.end(), [](const Roh& a, const Roh& b) { return a.name < b.name; });
  return liste;
}

}  // namespace

// The top is opened without O_NOFOLLOW, so a link given as wurzel is followed. The Schliessen
// guard closes every descriptor still on the stack when the function returns early.
basis::Result<void> durchlaufen(const std::string& wurzel, const Besucher& besuch) {
  int wurzelFd = open(wurzel.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (wurzelFd < 0) return basis::fehlschlag(systemFehler("open", wurzel, errno));
  std::vector<Ebene> stapel;
  struct Schliessen {
    std::vector<Ebene>& s;
    ~Schliessen() {
      for (auto& e : s) close(e.fd);
    }
  } schliessen{stapel};
  auto liste = lesen(wurzelFd, wurzel);
  if (!liste) {
    // The top's descriptor is not yet on the stack, so the guard would not close it.
    close(wurzelFd);
    return basis::fehlschlag(liste.error());
  }
  stapel.push_back({wurzelFd, std::move(*liste)});

  std::string pfad;
  while (!stapel.empty()) {
    Ebene& oben = stapel.back();
    if (oben.naechster == oben.eintraege.size()) {
      // The folder is closed and popped together, so the guard never closes it a second time.
      close(oben.fd);
      stapel.pop_back();
      continue;
    }
    const Roh& roh = oben.eintraege[oben.naechster++];
    // Drops the previous sibling's name and anything deeper. With pfadLaenge 1 for folder "a",
    // entry "x" gives "a/x".
    pfad.resize(oben.pfadLaenge);
    if (!pfad.empty()) pfad += '/';
    pfad += roh.name;

    Art art;
    switch (roh.typ) {
      case DT_DIR:
        art = Art::Ordner;
        break;
      case DT_REG:
        art = Art::Datei;
        break;
      case DT_LNK:
        art = Art::Verweis;
        break;
      // Some file systems leave d_type unset. The type then comes from fstatat without following
      // links, relative to the parent.
      case DT_UNKNOWN: {
        struct stat st;
        if (fstatat(oben.fd, roh.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
          // The entry is skipped without being visited.
          if (errno == ENOENT) continue;  // gone since the folder was read
          return basis::fehlschlag(systemFehler("lstat", voll(wurzel, pfad), errno));
        }
        art = S_ISDIR(st.st_mode)   ? Art::Ordner
              : S_ISREG(st.st_mode) ? Art::Datei
              : S_ISLNK(st.st_mode) ? Art::Verweis
                                    : Art::Sonstiges;
        break;
      }
      default:
        art = Art::Sonstiges;
    }

    // The Eintrag's views point into pfad and the entry list, so they are valid only during this
    // call.
    auto weiter = besuch(Eintrag{pfad, roh.name, art, oben.fd});
    if (!weiter) return basis::fehlschlag(weiter.error());
    if (art != Art::Ordner || *weiter == Weiter::Ueberspringen) continue;

    // O_NOFOLLOW makes the open fail, and the walk end with an error, when the folder was replaced
    // by a link after it was visited.
    int fd = openat(oben.fd, roh.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return basis::fehlschlag(systemFehler("open", voll(wurzel, pfad), errno));
    auto kinder = lesen(fd, voll(wurzel, pfad));
    if (!kinder) {
      close(fd);
      return basis::fehlschlag(kinder.error());
    }
    size_t laenge = pfad.size();
    // `oben` may dangle after this push; it is not used again in this round.
    stapel.push_back({fd, std::move(*kinder), 0, laenge});
  }
  return {};
}

}  // namespace tavik::bundle::internal
