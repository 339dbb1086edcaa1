// Test fixture of this module: every test gets its own HOME and XDG_CONFIG_HOME in a temporary
// folder, and a Secret Service only when the keychain wrapper (schluesselbund_test.sh) runs it
// in a private D-Bus session; otherwise the bus address points nowhere. No test ever reaches the
// developer's keyring or configuration. Only tests include this header.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tavik::anmeldung::test {

// True inside the wrapper: it names its private bus in TAVIK_PRIVATER_BUS, and the bus in use
// must be that one.
inline bool privaterSchluesselbund() {
  const char* privat = std::getenv("TAVIK_PRIVATER_BUS");
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return privat != nullptr && bus != nullptr && *privat != '\0' && std::string(privat) == bus;
}

class Umgebung : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string muster = (std::filesystem::temp_directory_path() / "anmeldung-XXXXXX").string();
    ASSERT_NE(::mkdtemp(muster.data()), nullptr);
    // The real path, as the project rules compare resolved paths.
    wurzel_ = std::filesystem::canonical(muster).string();
    heim_ = wurzel_ + "/heim";
    konfig_ = wurzel_ + "/konfig";
    std::filesystem::create_directories(heim_);
    ::setenv("HOME", heim_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", konfig_.c_str(), 1);
    if (!privaterSchluesselbund()) {
      std::string bus = "unix:path=" + wurzel_ + "/kein-bus";
      ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    }
  }
  void TearDown() override {
    std::error_code ec;
    // Tests take permissions away; give them back so the folder can go.
    for (auto it = std::filesystem::recursive_directory_iterator(wurzel_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_symlink()) ::chmod(it->path().c_str(), 0700);
    }
    ::chmod(wurzel_.c_str(), 0700);
    std::filesystem::remove_all(wurzel_, ec);
  }

  static void schreibe(const std::string& pfad, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(pfad).parent_path());
    std::ofstream(pfad, std::ios::binary) << text;
  }
  static std::string lies(const std::string& pfad) {
    std::ifstream ein(pfad, std::ios::binary);
    std::stringstream s;
    s << ein.rdbuf();
    return s.str();
  }
  static unsigned modus(const std::string& pfad) {
    struct stat st {};
    if (::lstat(pfad.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
  }

  std::string wurzel_, heim_, konfig_;
};

}  // namespace tavik::anmeldung::test
