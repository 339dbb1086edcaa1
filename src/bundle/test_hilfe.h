// Helpers shared by the bundle tests: scratch folders, files, and reading an archive back with
// libarchive's reader.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::bundle::test {

namespace fs = std::filesystem;

// A scratch folder removed with everything in it at the end of the test.
struct TempOrdner {
  fs::path pfad;
  TempOrdner() {
    std::string muster = (fs::temp_directory_path() / "tavik-bundle-XXXXXX").string();
    pfad = mkdtemp(muster.data());
  }
  ~TempOrdner() {
    std::error_code ec;
    // Unreadable folders left by a test must not stop the clean-up.
    for (auto& e : fs::recursive_directory_iterator(pfad, ec)) {
      if (e.is_directory(ec) && !e.is_symlink(ec)) {
        fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
      }
    }
    fs::remove_all(pfad, ec);
  }
  TempOrdner(const TempOrdner&) = delete;
  TempOrdner& operator=(const TempOrdner&) = delete;

  // Writes a file at `rel`, creating the folders above it.
  void datei(const std::string& rel, std::string_view inhalt = "x") const {
    fs::path p = pfad / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary)
        .write(inhalt.data(), static_cast<std::streamsize>(inhalt.size()));
  }
  void ordner(const std::string& rel) const { fs::create_directories(pfad / rel); }
  std::string str() const { return pfad.string(); }
};

// One entry of an archive as a reader sees it.
struct Gelesen {
  std::string name;
  int64_t groesse;
  int modus;  // permission bits
  int typ;    // AE_IFREG etc.
  int64_t mtime;
  int64_t uid, gid;
  std::string uname, gname;
  std::string inhalt;
};

// Reads a gzip'd tar with libarchive's reader; fails the test when it is not readable.
inline std::vector<Gelesen> archivLesen(std::string_view daten) {
  std::vector<Gelesen> liste;
  archive* a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  EXPECT_EQ(archive_read_open_memory(a, daten.data(), daten.size()), ARCHIVE_OK);
  archive_entry* e = nullptr;
  int r;
  while ((r = archive_read_next_header(a, &e)) == ARCHIVE_OK || r == ARCHIVE_WARN) {
    Gelesen g{archive_entry_pathname(e),
              archive_entry_size(e),
              static_cast<int>(archive_entry_perm(e)),
              static_cast<int>(archive_entry_filetype(e)),
              archive_entry_mtime(e),
              archive_entry_uid(e),
              archive_entry_gid(e),
              archive_entry_uname(e) ? archive_entry_uname(e) : "",
              archive_entry_gname(e) ? archive_entry_gname(e) : "",
              {}};
    char puffer[65536];
    la_ssize_t n;
    while ((n = archive_read_data(a, puffer, sizeof puffer)) > 0) {
      g.inhalt.append(puffer, static_cast<size_t>(n));
    }
    liste.push_back(std::move(g));
  }
  EXPECT_EQ(r, ARCHIVE_EOF) << archive_error_string(a);
  archive_read_free(a);
  return liste;
}

// The compressing threads of the packing that are still running.
inline size_t gzipFaeden() {
  size_t n = 0;
  for (auto& e : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(e.path() / "comm");
    std::string name;
    std::getline(comm, name);
    n += name == "tavik-gzip";
  }
  return n;
}

inline std::vector<std::string> namen(const std::vector<Gelesen>& liste) {
  std::vector<std::string> n;
  for (const auto& g : liste) n.push_back(g.name);
  return n;
}

}  // namespace tavik::bundle::test
