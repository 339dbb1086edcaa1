// A self-signed certificate for 127.0.0.1 and localhost, made by the openssl program in a
// temporary folder for one test and removed with it; it is its own CA, so the certificate file
// is also the CA file a client is given. Only tests include this header: no key is ever kept in
// the sources.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tavik::basis::test {

class Testzertifikat {
 public:
  Testzertifikat() {
    static int nummer = 0;
    ordner_ = std::filesystem::temp_directory_path() /
              ("tavik-tls-" + std::to_string(getpid()) + "-" + std::to_string(++nummer));
    std::filesystem::create_directories(ordner_);
    std::string befehl =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout " +
        schluessel() + " -out " + zertifikat() + " >/dev/null 2>&1";
    ok_ = std::system(befehl.c_str()) == 0;
  }
  ~Testzertifikat() {
    std::error_code egal;
    std::filesystem::remove_all(ordner_, egal);
  }
  Testzertifikat(const Testzertifikat&) = delete;
  Testzertifikat& operator=(const Testzertifikat&) = delete;

  // False when the openssl program is missing; the test then skips.
  bool ok() const { return ok_; }
  std::string zertifikat() const { return (ordner_ / "zertifikat.pem").string(); }
  std::string schluessel() const { return (ordner_ / "schluessel.pem").string(); }
  const std::filesystem::path& ordner() const { return ordner_; }

 private:
  std::filesystem::path ordner_;
  bool ok_ = false;
};

}  // namespace tavik::basis::test
