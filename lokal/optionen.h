// Settings of tavik-lokal and the command line that makes them.
//
// tavik-lokal is a development tool: every setting has a default that works for a first try, and
// the command line only changes what a test or a demo needs to change.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "basis/error.h"

namespace tavik::lokal {

struct Optionen {
  // Port of the control plane on 127.0.0.1; 0 picks a free one.
  int port = 0;
  // The access key that counts besides the tokens issued by sign-in; empty means none.
  std::string schluessel;
  // How long a release stays in each of its phases (and a domain in each of its states).
  std::chrono::milliseconds takt{1000};
  // Polling interval in whole seconds that the device login asks for.
  int intervall = 1;
  // Lifetime of an issued access token.
  std::chrono::seconds zugangDauer{3600};
  // Grace period of an app deletion, in days.
  int fristTage = 7;
  // The package the account starts with.
  std::string paket = "klein";
  // The version answered on /v1/version.
  std::string fassung;
  // Project folders whose tavik.json seeds an app with a live first release.
  std::vector<std::string> apps;
  // Write one line per request to standard error.
  bool protokoll = false;
  // Certificate chain and private key (PEM files) for serving HTTPS on both listeners; both
  // empty means plain HTTP.
  std::string tlsZertifikat;
  std::string tlsSchluessel;
  // Port of the object store on 127.0.0.1; 0 picks a free one.
  int objektPort = 0;
  // The address upload addresses name, when clients reach the object store through something in
  // front of it (a benchmark's delaying proxy); empty means the listener's own address.
  std::string objektAdresse;
};

// What the command line asks for besides running.
enum class Auftrag { laufen, hilfe, version };

struct Befehlszeile {
  Auftrag auftrag = Auftrag::laufen;
  Optionen optionen;
};

// Reads the arguments after the program name. `umgebungsSchluessel` is the value of
// TAVIK_LOKAL_SCHLUESSEL (nullptr when unset); a --schluessel flag wins over it. Errors name the
// flag and say what was expected.
basis::Result<Befehlszeile> befehlszeileLesen(const std::vector<std::string>& argumente,
                                              const char* umgebungsSchluessel);

// A duration in Go's notation restricted to what the flags need ("1s", "250ms", "1h30m", "0").
basis::Result<std::chrono::milliseconds> dauerLesen(std::string_view text);

// The usage text printed for --hilfe.
std::string_view hilfetext();

}  // namespace tavik::lokal
