/*
 * Tests dateiLesen and dateiErsetzen against a fresh temporary folder per test. The fixture
 * creates that folder in SetUp and deletes it in TearDown. Its helpers build paths, write files
 * and list the folder's names. The tests check that regular files are read and other kinds are
 * refused. They also check that replacement keeps the file mode, that symbolic links are never
 * followed, and that a failed write leaves the old content and no stray file.
 */
#include "basis/datei.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tavik::basis {
namespace {

namespace fs = std::filesystem;

class Ordner : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the trailing XXXXXX in place, so the template must be a writable array
    // rather than a string literal.
    char muster[] = "/tmp/datei-test-XXXXXX";
    ASSERT_NE(::mkdtemp(muster), nullptr);
    ordner_ = muster;
  }
  void TearDown() override {
    // One test makes the folder 0555; restoring the owner's rights first lets remove_all delete
    // its entries.
    fs::permissions(ordner_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(ordner_);
  }
  std::string pfad(const std::string& name) const { return (ordner_ / name).string(); }
  void schreiben(const std::string& name, const std::string& inhalt) const {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the next call reads it.
    std::ofstream(pfad(name), std::ios::binary) << inhalt;
  }
  // The names in the folder, to see that no temporary file stayed behind.
  std::vector<std::string> namen() const {
    std::vector<std::string> n;
    for (const auto& e : fs::directory_iterator(ordner_)) n.push_back(e.path().filename());
    // Sorted so the comparison does not depend on the order the directory yields entries.
    std::sort(n.begin(), n.end());
    return n;
  }
  fs::path ordner_;
};

TEST_F(Ordner, ReadsRegularFilesAndRefusesEverythingElseWithoutWaiting) {
  schreiben("da.json", "{\"app\":\"x\"}");
  EXPECT_EQ(dateiLesen(pfad("da.json")).value_or("?"), "{\"app\":\"x\"}");

  auto fehlt = dateiLesen(pfad("fehlt.json"));
  ASSERT_FALSE(fehlt);
  // Only a missing file carries the kDateiFehlt sentinel; the directory case below must not.
  EXPECT_TRUE(fehlt.error().ist(kDateiFehlt()));
  EXPECT_EQ(fehlt.error().nachricht(),
            "open " + pfad("fehlt.json") + ": no such file or directory");

  fs::create_directory(pfad("ordner.json"));
  auto ordner = dateiLesen(pfad("ordner.json"));
  ASSERT_FALSE(ordner);
  EXPECT_FALSE(ordner.error().ist(kDateiFehlt()));
  EXPECT_EQ(ordner.error().nachricht(), "read " + pfad("ordner.json") + ": is a directory");

  // A FIFO without a writer would block a plain open and read forever.
  ASSERT_EQ(::mkfifo(pfad("fifo.json").c_str(), 0644), 0);
  auto fifo = dateiLesen(pfad("fifo.json"));
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().nachricht(), pfad("fifo.json") + " ist keine gewöhnliche Datei");
}

TEST_F(Ordner, ReplacesWholeAndKeepsMode) {
  schreiben("tavik.json", "alt");
  ::chmod(pfad("tavik.json").c_str(), 0600);
  // The mode set just before, 0600, must survive replacement rather than be reset.
  ASSERT_TRUE(dateiErsetzen(pfad("tavik.json"), "neu\n"));
  EXPECT_EQ(dateiLesen(pfad("tavik.json")).value_or(""), "neu\n");
  struct stat st {};
  ASSERT_EQ(::stat(pfad("tavik.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  ASSERT_TRUE(dateiErsetzen(pfad("neu.json"), "{}"));
  ASSERT_EQ(::stat(pfad("neu.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // Exactly the two target files remain, so no temporary file is left behind by either write.
  EXPECT_EQ(namen(), (std::vector<std::string>{"neu.json", "tavik.json"}));
}

// A project's tavik.json linked to another file (the stored connections, say) must neither send
// that file's content nor overwrite it; a dangling link must not create its target.
TEST_F(Ordner, NeverReadsOrWritesThroughASymbolicLink) {
  schreiben("geheim.json", "{\"token\":\"x\"}");
  // One link points at an existing file, the other at a name that does not exist; both must be
  // refused alike.
  fs::create_symlink(pfad("geheim.json"), pfad("tavik.json"));
  fs::create_symlink(pfad("nirgends.json"), pfad("haengend.json"));
  const std::string text =
      " ist ein symbolischer Link, keine gewöhnliche Datei — Tavik folgt ihm nicht";
  for (const char* name : {"tavik.json", "haengend.json"}) {
    SCOPED_TRACE(name);
    auto gelesen = dateiLesen(pfad(name));
    ASSERT_FALSE(gelesen);
    EXPECT_TRUE(gelesen.error().ist(kVerweis()));
    EXPECT_FALSE(gelesen.error().ist(kDateiFehlt()));
    EXPECT_EQ(gelesen.error().nachricht(), pfad(name) + text);

    auto geschrieben = dateiErsetzen(pfad(name), "{\"app\":\"x\"}");
    ASSERT_FALSE(geschrieben);
    EXPECT_TRUE(geschrieben.error().ist(kVerweis()));
    EXPECT_EQ(geschrieben.error().nachricht(), pfad(name) + text);
    // The link itself must still be a link after the refused write.
    EXPECT_TRUE(fs::is_symlink(pfad(name)));
  }
  EXPECT_EQ(dateiLesen(pfad("geheim.json")).value_or(""), "{\"token\":\"x\"}");
  EXPECT_EQ(namen(), (std::vector<std::string>{"geheim.json", "haengend.json", "tavik.json"}));
}

TEST_F(Ordner, AFailedWriteLeavesTheOldFileAndNoTemporaryOne) {
  // A folder in the target's place cannot be renamed over: the write fails at the very end.
  fs::create_directory(pfad("tavik.json"));
  auto r = dateiErsetzen(pfad("tavik.json"), "neu");
  ASSERT_FALSE(r);
  // The error names rename, so the failure comes after the new content was written, yet no
  // temporary file remains.
  EXPECT_EQ(r.error().nachricht(), "rename " + pfad("tavik.json") + ": is a directory");
  EXPECT_EQ(namen(), std::vector<std::string>{"tavik.json"});

  // A folder the user may not write to: checked as an ordinary user, since root may write
  // anywhere.
  fs::remove(pfad("tavik.json"));
  schreiben("tavik.json", "alt");
  ::chmod(ordner_.c_str(), 0555);
  int rohr[2];
  ASSERT_EQ(::pipe(rohr), 0);
  // A child process is used because dropping privileges with setuid cannot be undone and would
  // affect the rest of the test run.
  pid_t kind = ::fork();
  if (kind == 0) {
    // The group is changed before the user, since after setuid a non-root process may no longer
    // change its group; exit code 2 makes the parent's status check fail.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    auto e = dateiErsetzen(pfad("tavik.json"), "neu");
    std::string text = e ? "geschrieben" : e.error().nachricht();
    (void)!::write(rohr[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(rohr[1]);
  std::string text;
  char puffer[512];
  for (ssize_t n; (n = ::read(rohr[0], puffer, sizeof puffer)) > 0;) text.append(puffer, n);
  ::close(rohr[0]);
  int status = 0;
  ::waitpid(kind, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The refusal comes from open, before anything is written, so the old content and the folder's
  // names are unchanged.
  EXPECT_EQ(text, "open " + pfad("tavik.json") + ": permission denied");
  EXPECT_EQ(dateiLesen(pfad("tavik.json")).value_or(""), "alt");
  EXPECT_EQ(namen(), std::vector<std::string>{"tavik.json"});
}

}  // namespace
}  // namespace tavik::basis
