/*
 * Tests the helpers that tie a project folder to one app: shaping text into an app name, proposing
 * a name from package.json or the folder, reading and recording the id in tavik.json, dating RFC
 * 3339 times, the question texts and the create-app body, plus lookup and creation against a
 * scripted control plane. Each test builds its own temporary folder through Projektordner, writes
 * files into it and compares results byte for byte, so the expected strings fix exact wording and
 * JSON layout. The write tests also check that an unchanged file is left alone and that a refused
 * write is reported, using a forked child so that a run as root still meets the refusal.
 */
#include "mcp/werkzeuge/deploy_identitaet.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "basis/datei.h"
#include "mcp/steuerung/steuerung_testserver.h"

namespace tavik::mcp {
namespace {

namespace fs = std::filesystem;

// A temporary folder whose path ends in a chosen name, as the name proposal reads it.
class Projektordner {
 public:
  // The project folder sits one level below a fresh mkdtemp directory, so its last path component
  // is exactly `name`, which namenAusProjekt reads. A failed mkdtemp records a test failure, but
  // construction goes on with the unchanged template.
  explicit Projektordner(const std::string& name = "projekt") {
    char muster[] = "/tmp/deploy-id-XXXXXX";
    if (::mkdtemp(muster) == nullptr) ADD_FAILURE() << "mkdtemp";
    oben_ = muster;
    pfad_ = oben_ / name;
    fs::create_directories(pfad_);
  }
  // Write permission is added back before removal because one test makes the folder 0555, and
  // remove_all could not delete tavik.json inside it otherwise; errors go into ec because a
  // destructor must not throw.
  ~Projektordner() {
    std::error_code ec;
    fs::permissions(pfad_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(oben_, ec);
  }
  std::string pfad() const { return pfad_.string(); }
  std::string datei(const std::string& name) const { return (pfad_ / name).string(); }
  void schreiben(const std::string& name, const std::string& inhalt) const {
    std::ofstream(datei(name), std::ios::binary) << inhalt;
  }
  // A file that cannot be read yields the marker text, so a comparison fails visibly instead of
  // throwing on an empty optional.
  std::string lesen(const std::string& name) const {
    return basis::dateiLesen(datei(name)).value_or("<nicht lesbar>");
  }

 private:
  fs::path oben_, pfad_;
};

// Each case traces one rule: '  My_Shop 2 ' is lowered, '_' and ' ' become '-' and the ends are
// trimmed to 'my-shop-2'; '--a--b--' collapses runs to 'a-b'; '123-abc' loses its leading digits
// and the dash they leave; '42' and 'x' keep fewer than two characters and give empty; an invalid
// byte counts as a separator like any other unlisted character.
TEST(KennungAus, ShapesAnyTextIntoAnAppName) {
  struct Fall {
    std::string text, name;
  } faelle[] = {
      {"  My_Shop 2 ", "my-shop-2"},
      {"web-ui", "web-ui"},
      {"Größe & Co.", "gr-e-co"},
      {"--a--b--", "a-b"},
      {"42", ""},
      {"123-abc", "abc"},
      {"x", ""},
      {"ab", "ab"},
      {"\xe2\x84\xaa"
       "elvin",
       "kelvin"},  // the Kelvin sign lowers to a plain k
      {"bad\xff"
       "utf",
       "bad-utf"},
      {std::string(29, 'a') + "-bcd", std::string(29, 'a')},
      {std::string(40, 'z'), std::string(30, 'z')},
      {"", ""},
  };
  // The 29 'a' plus '-bcd' case shows that the 30-byte cut happens before the end dash is removed:
  // the cut leaves 29 'a' and a '-', the dash goes, and 29 bytes remain.
  for (const auto& f : faelle) EXPECT_EQ(kennungAus(f.text), f.name) << f.text;
}

TEST(NamenAusProjekt, PackageNameFirstThenTheFolder) {
  Projektordner shop("My_Shop 2");
  // A trailing '/.' still yields the folder's own name rather than '.'.
  EXPECT_EQ(namenAusProjekt(shop.pfad()), "my-shop-2");
  EXPECT_EQ(namenAusProjekt(shop.pfad() + "/."), "my-shop-2");

  // A scoped package name keeps only the part after its last '/', so '@acme/web-ui' becomes
  // 'web-ui'; the non-string version field does not disturb the read.
  shop.schreiben("package.json", R"({"name": "@acme/web-ui", "version": 1})");
  EXPECT_EQ(namenAusProjekt(shop.pfad()), "web-ui");

  // A package.json that cannot give a name leaves the folder's name.
  for (const char* kaputt : {R"({"name": 7})", "[]", "kein json", R"({"name": "42"})"}) {
    // Each broken form falls back to the folder: a non-string name, an array, text that is not
    // JSON, and a name that shapes to empty.
    shop.schreiben("package.json", kaputt);
    EXPECT_EQ(namenAusProjekt(shop.pfad()), "my-shop-2") << kaputt;
  }
  fs::remove(shop.datei("package.json"));
  // A FIFO in place of package.json would make a plain read wait forever for a writer, so this
  // line finishing with the folder's name shows that such a file is passed over.
  ASSERT_EQ(::mkfifo(shop.datei("package.json").c_str(), 0644), 0);
  EXPECT_EQ(namenAusProjekt(shop.pfad()), "my-shop-2");

  Projektordner zahl("42");
  // Neither source gives a name here, since the folder '42' shapes to empty, so the proposal is
  // empty.
  EXPECT_EQ(namenAusProjekt(zahl.pfad()), "");
}

TEST(KennungAusTavikJson, OnlyATextIdOfAnObjectCounts) {
  Projektordner p;
  // No tavik.json at all gives an empty id.
  EXPECT_EQ(kennungAusTavikJson(p.pfad()), "");
  struct Fall {
    std::string inhalt, id;
  } faelle[] = {
      {R"({"app":"shop","id":"  app-7f3 \n"})", "app-7f3"},
      {R"({"ID":"gross"})", "gross"},
      {R"({"id":7})", ""},
      {R"(["id"])", ""},
      {"kaputt", ""},
      {R"({"app":"shop"})", ""},
  };
  // The cases show the id is trimmed of spaces and newlines and that the key 'ID' in other case is
  // accepted, while a numeric id, an array, broken JSON or an object without id all give empty.
  for (const auto& f : faelle) {
    p.schreiben("tavik.json", f.inhalt);
    EXPECT_EQ(kennungAusTavikJson(p.pfad()), f.id) << f.inhalt;
  }
}

TEST(DatumAus, DayInZurich) {
  // 22:30 UTC on 14 September is 00:30 on the 15th in Zurich, which is UTC+2 in summer, so the day
  // moves forward; an explicit +01:00 offset is read as given.
  EXPECT_EQ(datumAus("2025-09-14T22:30:00Z"), "15.09.2025");
  EXPECT_EQ(datumAus("2025-01-05T10:00:00+01:00"), "05.01.2025");
  EXPECT_EQ(datumAus("gestern"), "");
  EXPECT_EQ(datumAus(""), "");
}

TEST(BestehendeAppZeile, SlugDateStateAndAddress) {
  // Only slug and creation time are set: with an empty Status the line says the app was never
  // deployed.
  BestehendeApp nie;
  nie.Slug = "shop";
  nie.AngelegtAm = "2025-09-14T22:30:00Z";
  EXPECT_EQ(bestehendeAppZeile(nie), "  shop \u00b7 angelegt am 15.09.2025 \u00b7 nie ausgerollt");

  // The remaining checks drop parts one at a time: an unreadable creation time removes 'angelegt
  // am', an unknown Health value is shown as it stands, an empty StatusSeit removes '(seit …)',
  // and an empty Health removes the whole 'zuletzt' part even though Status is still set.
  BestehendeApp laeuft = nie;
  laeuft.AngelegtAm = "kaputt";
  laeuft.Status = "active";
  laeuft.StatusSeit = "2025-09-20T08:00:00Z";
  laeuft.Health = "running";
  laeuft.URL = "https://shop.example";
  EXPECT_EQ(bestehendeAppZeile(laeuft),
            "  shop \u00b7 zuletzt: läuft (seit 20.09.2025) \u00b7 https://shop.example");
  laeuft.Health = "neu-und-unbekannt";
  laeuft.StatusSeit = "";
  EXPECT_EQ(bestehendeAppZeile(laeuft),
            "  shop \u00b7 zuletzt: neu-und-unbekannt \u00b7 https://shop.example");
  laeuft.Health = "";
  EXPECT_EQ(bestehendeAppZeile(laeuft), "  shop \u00b7 https://shop.example");
}

TEST(Rueckfragen, TextsNameTheCallThatAnswersThem) {
  BestehendeApp shop;
  shop.Slug = "shop";
  // The path is quoted with its inner quotes escaped, so the suggested deploy call can be copied
  // as it stands even for a folder name holding quotes.
  EXPECT_EQ(namensvorschlag("./mein \"shop\"", "mein-shop", std::nullopt),
            "TVK_APP_NAME_PENDING — dieses Projekt hat noch keine tavik.json, und du hast keinen "
            "Namen genannt.\n\n"
            "Vorschlag: mein-shop\n\n"
            "Unter diesem Namen entsteht die App, und daraus wird ihre Adresse gebildet.\n\n"
            "So übernimmst du ihn:\n\n"
            "  deploy mit pfad=\"./mein \\\"shop\\\"\" und app=\"mein-shop\"\n\n"
            "Ein anderer Name geht genauso — nenn ihn einfach statt diesem.");
  // The shared tail is built once and appended to the expected texts below, showing that both the
  // proposal with an existing app and the existing-app question end in exactly zweiWege.
  const std::string wege =
      "Ein Deploy unter diesem Namen ersetzt, was dort läuft, durch dieses Projekt — Adresse und "
      "Konfiguration der App bleiben. Frag den Benutzer, was gemeint ist:\n\n"
      "  1. Es ist seine App — übernehmen:\n"
      "     deploy mit pfad=\".\", app=\"shop\" und ersetzen=true\n"
      "  2. Es ist eine andere — einen anderen Namen nehmen:\n"
      "     deploy mit pfad=\".\" und app=\"<anderer-name>\"";
  EXPECT_EQ(zweiWege(".", "shop"), wege);
  EXPECT_EQ(namensvorschlag(".", "shop", shop),
            "TVK_APP_NAME_PENDING — dieses Projekt hat noch keine tavik.json, und du hast keinen "
            "Namen genannt.\n\nVorschlag: shop\n\n"
            "Diesen Namen trägt in deinem Konto aber schon eine App (TVK_APP_EXISTS):\n\n"
            "  shop \u00b7 nie ausgerollt\n\n" +
                wege);
  EXPECT_EQ(bestehendeAppRueckfrage(".", "shop", shop),
            "TVK_APP_EXISTS — in deinem Konto gibt es schon eine App «shop», und dieses Projekt "
            "weist sie nicht als seine aus (keine tavik.json mit ihrer Kennung).\n\n"
            "  shop \u00b7 nie ausgerollt\n\n"
            "Es wurde nichts hochgeladen und nichts geschrieben.\n\n" +
                wege);
}

TEST(AnlegeRumpf, TheProjectsIdelseAdoptElseExpectNew) {
  Projektordner p;
  // The body always carries exactly one marker: without an id in tavik.json it is expect_new, or
  // adopt when ersetzen is set; once the project file holds an id, that id is sent and ersetzen no
  // longer changes the body.
  EXPECT_EQ(anlegeRumpf(p.pfad(), "shop", false),
            (basis::Json{{"slug", "shop"}, {"expect_new", true}}));
  EXPECT_EQ(anlegeRumpf(p.pfad(), "shop", true), (basis::Json{{"slug", "shop"}, {"adopt", true}}));
  p.schreiben("tavik.json", R"({"id":"a-1"})");
  EXPECT_EQ(anlegeRumpf(p.pfad(), "shop", true), (basis::Json{{"slug", "shop"}, {"id", "a-1"}}));
}

TEST(IdentitaetFesthalten, WritesAppAndIdKeepingEverythingElse) {
  Projektordner p;
  // With no project file one is created holding only app and id, indented by two spaces and ending
  // in a newline.
  EXPECT_EQ(identitaetFesthalten(p.pfad(), "shop", "a-1").value_or("?"), "tavik.json");
  EXPECT_EQ(p.lesen("tavik.json"), "{\n  \"app\": \"shop\",\n  \"id\": \"a-1\"\n}\n");

  p.schreiben("tavik.json", R"({"size":"s","app":"alt","note":"a<b","x":1.50,
    "processes":{"web":{"port":8080,"command":"node server.js"}}})");
  EXPECT_EQ(identitaetFesthalten(p.pfad(), "shop", "a-1").value_or("?"), "tavik.json");
  const std::string erwartet = R"({
  "app": "shop",
  "id": "a-1",
  "note": "a\u003cb",
  "processes": {
    "web": {
      "port": 8080,
      "command": "node server.js"
    }
  },
  "size": "s",
  "x": 1.50
}
)";
  EXPECT_EQ(p.lesen("tavik.json"), erwartet);

  // Nothing to change: the file is not touched at all.
  struct stat vorher {
  }, nachher{};
  ::stat(p.datei("tavik.json").c_str(), &vorher);
  // An empty result means nothing was written, and the unchanged inode shows the file was not
  // replaced by a new one.
  EXPECT_EQ(identitaetFesthalten(p.pfad(), "shop", "a-1").value_or("?"), "");
  ::stat(p.datei("tavik.json").c_str(), &nachher);
  EXPECT_EQ(vorher.st_ino, nachher.st_ino);

  // What is not a JSON object is the user's business.
  for (const char* fremd : {"[1,2]", "null", "kaputt", ""}) {
    // Content that is not a JSON object, even an empty file, is left byte for byte and reported as
    // no write rather than as an error.
    p.schreiben("tavik.json", fremd);
    EXPECT_EQ(identitaetFesthalten(p.pfad(), "shop", "a-1").value_or("?"), "") << fremd;
    EXPECT_EQ(p.lesen("tavik.json"), fremd);
  }
}

TEST(IdentitaetFesthalten, UnreadableOrUnwritableFileIsAnError) {
  Projektordner p;
  // A folder named tavik.json makes the read fail; the error names the project folder and carries
  // the read error's own text.
  fs::create_directory(p.datei("tavik.json"));
  auto r = identitaetFesthalten(p.pfad(), "shop", "a-1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().nachricht(), "die tavik.json in \"" + p.pfad() +
                                       "\" ist nicht lesbar: read " + p.datei("tavik.json") +
                                       ": is a directory");

  // A folder the user may not write to, checked as an ordinary user: root may write anywhere.
  fs::remove(p.datei("tavik.json"));
  // The folder becomes read-only so the file cannot be written there, and the mkdtemp parent is
  // opened to others so that a child that has changed its user can still reach the project.
  p.schreiben("tavik.json", R"({"app":"shop"})");
  ::chmod(p.pfad().c_str(), 0555);
  ::chmod(fs::path(p.pfad()).parent_path().c_str(), 0755);
  int rohr[2];
  ASSERT_EQ(::pipe(rohr), 0);
  // The write runs in a forked child so that, under root, only the child changes its user and
  // group and root's right to write anywhere cannot hide the refusal. The child reports through
  // the pipe and exits with 2 when it cannot change user, which fails the status check below.
  pid_t kind = ::fork();
  if (kind == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    auto e = identitaetFesthalten(p.pfad(), "shop", "a-1");
    std::string text = e ? "geschrieben: " + *e : e.error().nachricht();
    (void)!::write(rohr[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(rohr[1]);
  std::string text;
  char puffer[512];
  // Reads until the child's exit closes the last write end; the parent's own write end was closed
  // above, since read would never see end of file while it stays open.
  for (ssize_t n; (n = ::read(rohr[0], puffer, sizeof puffer)) > 0;) text.append(puffer, n);
  ::close(rohr[0]);
  int status = 0;
  ::waitpid(kind, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(text, "die tavik.json konnte nicht geschrieben werden: open " + p.datei("tavik.json") +
                      ": permission denied");
  // The refused write leaves the original content in place.
  EXPECT_EQ(p.lesen("tavik.json"), R"({"app":"shop"})");
}

// The control-plane side against a scripted server: the lookup's 404, the refused creation that
// turns into the question, and the lenient reading of both answers.
TEST(AppSicherstellen, LookupAndCreationAgainstTheControlPlane) {
  // Answers are queued per method and path; the three POST answers below are taken in order by the
  // three appSicherstellen calls.
  test::TestSteuerebene s;
  Dienst d = s.dienst();
  s.antworte("GET", "/v1/apps/neu", 404, R"({"code":"TVK_APP_NOT_FOUND","message":"weg"})");
  // The name 'a/b' travels as one escaped path segment; the answer names no slug, so the lookup
  // fills in the name, and a numeric created_at that cannot be read as a time just drops the date
  // from the line.
  s.antworte("GET", "/v1/apps/a%2Fb", 200,
             R"({"created_at":7,"status":"active","health":"running"})");
  // A 502 with an HTML body is a call-layer error, not an absent app.
  s.antworte("GET", "/v1/apps/kaputt", 502, "<html>");
  auto neu = bestehendeAppSuchen(d, "neu");
  ASSERT_TRUE(neu);
  EXPECT_FALSE(neu->has_value());
  auto ab = bestehendeAppSuchen(d, "a/b");
  ASSERT_TRUE(ab && ab->has_value());
  EXPECT_EQ(bestehendeAppZeile(**ab), "  a/b \u00b7 zuletzt: läuft");
  auto kaputt = bestehendeAppSuchen(d, "kaputt");
  ASSERT_FALSE(kaputt);
  EXPECT_EQ(kaputt.error().nachricht(), "Tavik antwortete mit 502");

  Projektordner p;
  // The first refusal carries an app object whose url shows up in the question.
  s.antworte(
      "POST", "/v1/apps", 409,
      R"({"code":"TVK_APP_EXISTS","message":"gibt es","app":{"slug":"shop","url":"https://s"}})");
  // The second refusal's 'app' is not an object; the question is still built, using the requested
  // name as the slug.
  s.antworte("POST", "/v1/apps", 409, R"({"code":"TVK_APP_EXISTS","message":"gibt es","app":"?"})");
  s.antworte("POST", "/v1/apps", 201, R"({"id":"a-9","slug":"shop"})");
  auto frage = appSicherstellen(d, p.pfad(), "shop", false);
  ASSERT_TRUE(frage);
  EXPECT_EQ(frage->geschrieben, "");
  EXPECT_NE(frage->rueckfrage.find("\n\n  shop \u00b7 nie ausgerollt \u00b7 https://s\n\n"),
            std::string::npos);
  auto ohneApp = appSicherstellen(d, p.pfad(), "shop", false);
  ASSERT_TRUE(ohneApp);
  EXPECT_NE(ohneApp->rueckfrage.find("\n\n  shop \u00b7 nie ausgerollt\n\n"), std::string::npos);
  // Neither question wrote a project file.
  EXPECT_FALSE(fs::exists(p.datei("tavik.json")));
  // With ersetzen the third POST succeeds and the returned id lands in tavik.json.
  auto angelegt = appSicherstellen(d, p.pfad(), "shop", true);
  ASSERT_TRUE(angelegt);
  EXPECT_EQ(angelegt->geschrieben, "tavik.json");
  EXPECT_EQ(kennungAusTavikJson(p.pfad()), "a-9");
  auto gesehen = s.gesehen();
  // Six requests, three lookups and three creations; the last body shows ersetzen sent as adopt
  // because the project held no id yet.
  ASSERT_EQ(gesehen.size(), 6u);
  EXPECT_EQ(gesehen[5].rumpf, R"({"adopt":true,"slug":"shop"})");
}

}  // namespace
}  // namespace tavik::mcp
