#include "anmeldung/datei.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "anmeldung/testhilfe.h"
#include "basis/quote.h"

namespace tavik::anmeldung {
namespace {

namespace fs = std::filesystem;

Eintrag eintrag(const std::string& zugang) {
  return Eintrag{.Zugang = zugang,
                 .Erneuerung = "erneuerung-" + zugang,
                 .ZugangBis = *zeitLesen("2030-01-02T03:04:05.5Z"),
                 .VerbindungID = "",
                 .Konto = "konto",
                 .Email = "a@b.example",
                 .Geraet = "Claude Code \u00B7 pc",
                 .Projekt = "hallo",
                 .Host = ""};
}

class Dateiablage : public test::Umgebung {
 protected:
  std::string pfad() const { return konfig_ + "/tavik/verbindungen.json"; }
  DateiAblage ablage() const { return DateiAblage(pfad()); }
  std::vector<std::string> ordnerInhalt() const {
    std::vector<std::string> namen;
    for (const auto& e : fs::directory_iterator(konfig_ + "/tavik")) {
      namen.push_back(e.path().filename().string());
    }
    std::sort(namen.begin(), namen.end());
    return namen;
  }
};

TEST_F(Dateiablage, FirstWriteCreatesPrivateFolderAndFileInTheStoredLayout) {
  auto a = ablage();
  ASSERT_TRUE(a.Schreiben("/heim/b", eintrag("t2")));
  EXPECT_EQ(modus(konfig_), 0700u);
  EXPECT_EQ(modus(konfig_ + "/tavik"), 0700u);
  EXPECT_EQ(modus(pfad()), 0600u);
  Eintrag mitApi = eintrag("t1");
  mitApi.Host = "http://127.0.0.1:1";
  ASSERT_TRUE(a.Schreiben("/heim/a", mitApi));
  EXPECT_EQ(lies(pfad()),
            "{\n"
            "  \"/heim/a\": {\n"
            "    \"access_token\": \"t1\",\n"
            "    \"refresh_token\": \"erneuerung-t1\",\n"
            "    \"expiry\": \"2030-01-02T03:04:05.5Z\",\n"
            "    \"connection_id\": \"\",\n"
            "    \"account\": \"konto\",\n"
            "    \"email\": \"a@b.example\",\n"
            "    \"device\": \"Claude Code \u00B7 pc\",\n"
            "    \"project\": \"hallo\",\n"
            "    \"api\": \"http://127.0.0.1:1\"\n"
            "  },\n"
            "  \"/heim/b\": {\n"
            "    \"access_token\": \"t2\",\n"
            "    \"refresh_token\": \"erneuerung-t2\",\n"
            "    \"expiry\": \"2030-01-02T03:04:05.5Z\",\n"
            "    \"connection_id\": \"\",\n"
            "    \"account\": \"konto\",\n"
            "    \"email\": \"a@b.example\",\n"
            "    \"device\": \"Claude Code \u00B7 pc\",\n"
            "    \"project\": \"hallo\"\n"
            "  }\n"
            "}");
  EXPECT_EQ(*a.Lesen("/heim/a"), mitApi);
  EXPECT_EQ(*a.Schluessel(), (std::vector<std::string>{"/heim/a", "/heim/b"}));
  EXPECT_EQ(a.Ort(), pfad());
  // Only the file and its lock file are left behind.
  EXPECT_EQ(ordnerInhalt(),
            (std::vector<std::string>{".verbindungen.json.lock", "verbindungen.json"}));
  EXPECT_EQ(modus(konfig_ + "/tavik/.verbindungen.json.lock"), 0600u);

  auto vorher = fs::last_write_time(pfad());
  auto inode = fs::status(pfad()).type();
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(a.Loeschen("/heim/nicht-da"));
  EXPECT_EQ(fs::last_write_time(pfad()), vorher);
  EXPECT_EQ(fs::status(pfad()).type(), inode);
  ASSERT_TRUE(a.Loeschen("/heim/a"));
  ASSERT_TRUE(a.Loeschen("/heim/b"));
  EXPECT_EQ(lies(pfad()), "{}");
  auto leer = a.Lesen("/heim/a");
  ASSERT_FALSE(leer);
  EXPECT_TRUE(leer.error().ist(kKeineVerbindung()));
}

TEST_F(Dateiablage, MissingOrEmptyFileHoldsNoConnection) {
  for (const char* inhalt : {static_cast<const char*>(nullptr), ""}) {
    if (inhalt != nullptr) schreibe(pfad(), inhalt);
    auto a = ablage();
    auto e = a.Lesen("/x");
    ASSERT_FALSE(e);
    EXPECT_TRUE(e.error().ist(kKeineVerbindung()));
    EXPECT_EQ(a.Schluessel()->size(), 0u);
  }
}

TEST_F(Dateiablage, DamagedFileFailsEveryOperationNamingThePathOnlyAndStaysAsItIs) {
  std::string tief(100000, '[');
  std::string ungueltigesUtf8 = "{\"/x\": {\"access_token\": \"\xff\xfe\"}}";
  const std::string faelle[] = {
      "[]",
      "{\"/x\": {\"access_token\": \"geheim-token\"",
      tief,
      "{\"/x\": " + tief,
      "{\"/x\": {\"access_token\": 1}}",
      "{\"/x\": {\"expiry\": \"gestern geheim\"}}",
      "{\"/x\": {\"expiry\": 0}}",
      "{\"/x\": 5}",
      ungueltigesUtf8,
      "geheim-token",
      "  ",
      "null",
  };
  const std::string satz = "Die Datei " + pfad() +
                           " ist beschädigt. Lösche sie und ruf das Werkzeug erneut auf — Tavik "
                           "verbindet sich dann neu.";
  for (const auto& inhalt : faelle) {
    schreibe(pfad(), inhalt);
    auto a = ablage();
    auto lesen = a.Lesen("/x");
    ASSERT_FALSE(lesen) << inhalt.substr(0, 40);
    EXPECT_EQ(lesen.error().nachricht(), satz);
    auto schreiben = a.Schreiben("/y", eintrag("t"));
    ASSERT_FALSE(schreiben);
    EXPECT_EQ(schreiben.error().nachricht(), satz);
    auto loeschen = a.Loeschen("/x");
    ASSERT_FALSE(loeschen);
    EXPECT_EQ(loeschen.error().nachricht(), satz);
    auto schluessel = a.Schluessel();
    ASSERT_FALSE(schluessel);
    EXPECT_EQ(schluessel.error().nachricht(), satz);
    EXPECT_EQ(lies(pfad()), inhalt);
  }
}

// A key is a path, and a path is bytes. Bytes that are not UTF-8 are kept as lone surrogate
// escapes, so every key comes back byte for byte, and keys of valid UTF-8 keep their old form.
TEST_F(Dateiablage, KeysThatAreNotUtf8ComeBackByteForByte) {
  auto a = ablage();
  const std::vector<std::string> schluessel = {
      "/heim/caf\xe9",           // Latin-1
      "/heim/\xff\xfe\x80",      // no UTF-8 at all
      "/heim/\xed\xb3\xa9",      // what UTF-8 would make of a surrogate, which it forbids
      "/heim/\xc3",              // a sequence cut short
      "/heim/caf\xc3\xa9",       // é, valid
      "/heim/\xef\xbf\xbd",      // U+FFFD itself
      "/heim/\\udce9",           // the escape's text, as a folder name
      "\"/heim/anf\xfchrung\"",  // a key in quotes
  };
  for (size_t i = 0; i < schluessel.size(); ++i) {
    ASSERT_TRUE(a.Schreiben(schluessel[i], eintrag(std::to_string(i))));
  }
  for (size_t i = 0; i < schluessel.size(); ++i) {
    auto e = a.Lesen(schluessel[i]);
    ASSERT_TRUE(e) << basis::quote(schluessel[i]);
    EXPECT_EQ(e->Zugang, std::to_string(i)) << basis::quote(schluessel[i]);
  }
  auto sortiert = schluessel;
  std::sort(sortiert.begin(), sortiert.end());
  EXPECT_EQ(*a.Schluessel(), sortiert);
  const std::string text = lies(pfad());
  for (const char* form : {"\"/heim/caf\\udce9\"", "\"/heim/\\udcff\\udcfe\\udc80\"",
                           "\"/heim/\\udced\\udcb3\\udca9\"", "\"/heim/caf\xc3\xa9\"",
                           "\"/heim/\xef\xbf\xbd\"", "\"/heim/\\\\udce9\""}) {
    EXPECT_NE(text.find(form), std::string::npos) << form;
  }
  for (const auto& k : schluessel) ASSERT_TRUE(a.Loeschen(k));
  EXPECT_EQ(lies(pfad()), "{}");
}

// A file written elsewhere may carry lone surrogates of any kind: the one that stands for a byte
// names that folder, the others name none, and all stay as they are when the file is rewritten.
TEST_F(Dateiablage, LoneSurrogatesOfAnExistingFileStayWhenAnotherConnectionIsStored) {
  const std::string wert = R"({"access_token": "t", "expiry": "2030-01-02T03:04:05Z"})";
  const std::vector<std::string> fremd = {R"("/p/\ud800")", R"("/p/\udc41")",
                                          R"("/p/\udcc3\udca9")", R"("/p/\udfff\ud800x")"};
  std::string text = "{\"/heim/caf\\udce9\": " + wert;
  for (const auto& k : fremd) text += ", " + k + ": " + wert;
  schreibe(pfad(), text + "}");
  auto a = ablage();
  auto gelesen = a.Lesen("/heim/caf\xe9");
  ASSERT_TRUE(gelesen);
  EXPECT_EQ(gelesen->Zugang, "t");
  EXPECT_EQ(*a.Schluessel(), std::vector<std::string>{"/heim/caf\xe9"});

  ASSERT_TRUE(a.Schreiben("/neu", eintrag("neu")));
  text = lies(pfad());
  for (const auto& k : fremd) EXPECT_NE(text.find("\n  " + k + ": {"), std::string::npos) << k;
  EXPECT_EQ(*a.Schluessel(), (std::vector<std::string>{"/heim/caf\xe9", "/neu"}));
}

TEST_F(Dateiablage, AFileOfManyMegabytesIsNoneOfOursAndIsNotParsed) {
  schreibe(pfad(), "{\"/x\": {\"access_token\": \"" + std::string(1 << 20, 'a') + "\"}}");
  auto e = ablage().Lesen("/x");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Zugang.size(), size_t{1} << 20);
  schreibe(pfad(), "{\"/x\": {\"access_token\": \"" + std::string(64 << 20, 'a') + "\"}}");
  auto gross = ablage().Lesen("/x");
  ASSERT_FALSE(gross);
  EXPECT_EQ(gross.error().nachricht(), beschaedigt(pfad()).nachricht());
}

TEST_F(Dateiablage, WhatStandsInTheFilesPlace) {
  auto a = ablage();
  // A folder: reading says so, and so does writing, which reads first.
  fs::create_directories(pfad());
  auto lesen = a.Lesen("/x");
  ASSERT_FALSE(lesen);
  EXPECT_EQ(lesen.error().nachricht(), pfad() + " lesen: is a directory");
  auto schreiben = a.Schreiben("/x", eintrag("t"));
  ASSERT_FALSE(schreiben);
  EXPECT_EQ(schreiben.error().nachricht(), pfad() + " lesen: is a directory");
  fs::remove(pfad());

  // A FIFO would wait for a writer that never comes.
  ASSERT_EQ(::mkfifo(pfad().c_str(), 0600), 0);
  lesen = a.Lesen("/x");
  ASSERT_FALSE(lesen);
  EXPECT_EQ(lesen.error().nachricht(), pfad() + " lesen: keine gewöhnliche Datei");
  schreiben = a.Schreiben("/x", eintrag("t"));
  ASSERT_FALSE(schreiben);
  EXPECT_EQ(schreiben.error().nachricht(), pfad() + " lesen: keine gewöhnliche Datei");
  fs::remove(pfad());

  // A dangling link reads as no file and is replaced, not followed, by a write.
  std::string ziel = wurzel_ + "/anderswo.json";
  fs::create_symlink(ziel, pfad());
  EXPECT_TRUE(a.Lesen("/x").error().ist(kKeineVerbindung()));
  ASSERT_TRUE(a.Schreiben("/x", eintrag("t")));
  EXPECT_FALSE(fs::is_symlink(pfad()));
  EXPECT_FALSE(fs::exists(ziel));
  fs::remove(pfad());

  // A link to another file: read through, but a write replaces the link and leaves the file.
  schreibe(ziel, "{}");
  fs::create_symlink(ziel, pfad());
  ASSERT_TRUE(a.Schreiben("/x", eintrag("t")));
  EXPECT_FALSE(fs::is_symlink(pfad()));
  EXPECT_EQ(lies(ziel), "{}");
  EXPECT_EQ(modus(pfad()), 0600u);

  // A file where the folder should be.
  DateiAblage unmoeglich(wurzel_ + "/datei/tavik/verbindungen.json");
  schreibe(wurzel_ + "/datei", "x");
  auto anlegen = unmoeglich.Schreiben("/x", eintrag("t"));
  ASSERT_FALSE(anlegen);
  EXPECT_EQ(anlegen.error().nachricht(), wurzel_ + "/datei anlegen: not a directory");
}

// Runs `arbeit` as an ordinary user and returns its text: root reads and writes regardless of
// modes, so as root (as in CI) it runs in a child process that gave its rights away.
std::string ohneRootrechte(const std::string& wurzel, const std::function<std::string()>& arbeit) {
  if (::geteuid() != 0) return arbeit();
  constexpr uid_t kNiemand = 65534;
  for (const auto& e : fs::recursive_directory_iterator(wurzel)) {
    (void)::lchown(e.path().c_str(), kNiemand, kNiemand);
  }
  (void)::chown(wurzel.c_str(), kNiemand, kNiemand);
  int rohr[2];
  if (::pipe(rohr) != 0) return "pipe";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(rohr[0]);
    std::string text = (::setgid(kNiemand) == 0 && ::setuid(kNiemand) == 0) ? arbeit() : "setuid";
    (void)!::write(rohr[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(rohr[1]);
  std::string text;
  char puffer[4096];
  for (ssize_t n; (n = ::read(rohr[0], puffer, sizeof puffer)) > 0;) text.append(puffer, n);
  ::close(rohr[0]);
  ::waitpid(pid, nullptr, 0);
  return text;
}

TEST_F(Dateiablage, UnreadableFileAndReadOnlyFolder) {
  ASSERT_TRUE(ablage().Schreiben("/x", eintrag("t")));
  std::string p = pfad(), ordner = konfig_ + "/tavik";
  std::string gesehen = ohneRootrechte(wurzel_, [&] {
    auto a = DateiAblage(p);
    std::string text;
    ::chmod(p.c_str(), 0);
    text += a.Lesen("/x").error().nachricht() + "\n";
    ::chmod(p.c_str(), 0600);
    ::chmod(ordner.c_str(), 0500);
    auto s = a.Schreiben("/y", eintrag("t"));
    text += (s ? std::string("geschrieben") : s.error().nachricht()) + "\n";
    text += a.Lesen("/x") ? "lesbar" : "unlesbar";
    return text;
  });
  EXPECT_EQ(gesehen,
            p + " lesen: permission denied\n" + p + " schreiben: permission denied\n" + "lesbar");
}

// Runs `arbeit` in a child process and returns its id; the child ends with 0 on success.
template <class F>
pid_t kind(F arbeit) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(arbeit() ? 0 : 1);
  return pid;
}

TEST_F(Dateiablage, TwoProcessesWritingAtOnceLoseNoKey) {
  // Each write rewrites and flushes the whole file, so the cost grows with the square of the
  // count; 150 writes each still interleave the two writers many times over.
  constexpr int kJe = 150;
  auto schreiber = [this](const std::string& name) {
    return [this, name] {
      auto a = ablage();
      for (int i = 0; i < kJe; ++i) {
        if (!a.Schreiben("/" + name + "/" + std::to_string(i), eintrag(name))) return false;
      }
      return true;
    };
  };
  pid_t eins = kind(schreiber("eins"));
  pid_t zwei = kind(schreiber("zwei"));
  for (pid_t p : {eins, zwei}) {
    int status = 0;
    ASSERT_EQ(::waitpid(p, &status, 0), p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto schluessel = ablage().Schluessel();
  ASSERT_TRUE(schluessel);
  EXPECT_EQ(schluessel->size(), size_t{2 * kJe});
}

TEST_F(Dateiablage, AWriterKilledAtAnyMomentLeavesTheOldOrTheNewFile) {
  auto a = ablage();
  ASSERT_TRUE(a.Schreiben("/start", eintrag("start")));
  std::mt19937 zufall(4711);
  for (int runde = 0; runde < 25; ++runde) {
    pid_t pid = kind([this, runde] {
      auto a = ablage();
      for (int i = 0;; ++i) {
        // Entries of different sizes, so that a torn write would show as broken JSON.
        auto e = eintrag(std::string(static_cast<size_t>(1 + (i * 37) % 4000), 'z'));
        (void)a.Schreiben("/r" + std::to_string(runde) + "/" + std::to_string(i % 7), e);
      }
      return true;
    });
    std::this_thread::sleep_for(std::chrono::microseconds(zufall() % 20000));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    auto schluessel = a.Schluessel();
    ASSERT_TRUE(schluessel) << schluessel.error().nachricht();
    for (const auto& k : *schluessel) ASSERT_TRUE(a.Lesen(k)) << k;
    EXPECT_TRUE(a.Lesen("/start"));
  }
  // A killed writer may leave its temporary file, with tokens in it; the next write removes it
  // and leaves other files alone.
  schreibe(konfig_ + "/tavik/.verbindungen.json-0123456789ab.tmp", "{\"/x\": {}}");
  schreibe(konfig_ + "/tavik/.projekte.json-0123456789ab.tmp", "[]");
  ASSERT_TRUE(a.Schreiben("/ende", eintrag("ende")));
  EXPECT_EQ(ordnerInhalt(),
            (std::vector<std::string>{".projekte.json-0123456789ab.tmp", ".verbindungen.json.lock",
                                      "verbindungen.json"}));
}

}  // namespace
}  // namespace tavik::anmeldung
