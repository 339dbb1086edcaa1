/*
 * Tests the compose translation end to end on YAML text. It covers exact proposals and notes for
 * typical layouts, the root choice order, volumes and bind mounts, loop-to-schedule rewriting,
 * environment handling, profiles, how scalars are read, error messages, hostile inputs and golden
 * files. When a call returns the wrong kind of result, the helpers uebersetzt and fehler record a
 * failure but still return a value, so the test can go on. alles joins the proposal, the notes and
 * the untranslated names with separator lines, for whole-text comparison.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "compose/compose.h"

namespace tavik::compose {
namespace {

Uebersetzung uebersetzt(std::string_view yaml) {
  auto u = Uebersetzen(yaml);
  EXPECT_TRUE(u.has_value()) << u.error().nachricht();
  return u.value_or(Uebersetzung{});
}

std::string fehler(std::string_view yaml) {
  auto u = Uebersetzen(yaml);
  EXPECT_FALSE(u.has_value()) << yaml;
  return u ? std::string() : u.error().nachricht();
}

// Everything a translation produces, in one text, for golden files.
std::string alles(const Uebersetzung& u) {
  std::string t = u.vorschlag + "--- hinweise\n";
  for (const auto& h : u.hinweise) t += h + "\n";
  t += "--- nicht übersetzt\n";
  for (const auto& n : u.nichtUebersetzt) t += n + "\n";
  return t;
}

// Reads a file in binary so line ends compare byte for byte. A file that cannot be opened gives an
// empty string.
std::string dateiInhalt(const std::string& pfad) {
  std::ifstream ein(pfad, std::ios::binary);
  std::stringstream s;
  s << ein.rdbuf();
  return s.str();
}

// web is the root through its published port 8000. db becomes internal with the postgres default
// port 5432. It gets one note for the assumed port and one for the missing volume, in that order.
TEST(Uebersetzen, DatabaseBesideBuiltWeb) {
  Uebersetzung u = uebersetzt(R"(
services:
  db:
    image: postgres:16
  web:
    build: .
    ports: ["8000:8000"]
)");
  EXPECT_EQ(u.vorschlag, R"({
  "processes": {
    "db": {
      "image": "postgres:16",
      "internal": true,
      "port": 5432
    },
    "web": {
      "path": "/",
      "port": 8000
    }
  }
}
)");
  EXPECT_EQ(u.hinweise,
            (std::vector<std::string>{
                "db: compose nennt keinen Port. Für postgres ist 5432 der dokumentierte Standard — "
                "angenommen. Trag ihn nach, wenn dein Abbild einen anderen benutzt.",
                "db: kein Volume deklariert. postgres:16 speichert Daten — ohne `volume` sind sie "
                "beim nächsten Neustart weg.",
            }));
  EXPECT_TRUE(u.nichtUebersetzt.empty());
}

// Each case checks that only the expected root has a "path" key and that every other process has
// none.
TEST(Uebersetzen, RootChoice) {
  struct Fall {
    const char* yaml;
    const char* wurzel;
  } faelle[] = {
      // A single published image is the root, on its container port.
      {"services:\n  nginx:\n    image: nginx\n    ports: [8080:80]\n", "nginx"},
      // A published build wins over an exposed one.
      {"services:\n  api:\n    build: .\n    ports: [3000:3000]\n  web:\n    build: .\n"
       "    expose: [8080]\n",
       "api"},
      // "web" wins when it publishes, even as an image and after other names.
      {"services:\n  a:\n    build: .\n    ports: [1:1]\n  web:\n    image: x\n    ports: [2:2]\n",
       "web"},
      // A published image loses to a published build.
      {"services:\n  a:\n    image: x\n    ports: [1:1]\n  b:\n    build: .\n    ports: [2:2]\n",
       "b"},
      // A service behind a profile is never the root.
      {"services:\n  a:\n    build: .\n    ports: [1:1]\n    profiles: [debug]\n  b:\n"
       "    image: x\n    ports: [2:2]\n",
       "b"},
  };
  for (const auto& f : faelle) {
    auto j = basis::Json::parse(uebersetzt(f.yaml).vorschlag);
    for (const auto& [name, p] : j["processes"].items())
      EXPECT_EQ(p.contains("path"), name == f.wurzel) << f.yaml << name;
  }
}

// web only exposes 8080, so it stays internal. It gets no note, because notes for non-root
// services need a published port.
TEST(Uebersetzen, ExposedOnlyServiceStaysInternalWithoutNote) {
  Uebersetzung u = uebersetzt(
      "services:\n  api:\n    build: .\n    ports: [3000:3000]\n  web:\n    build: .\n"
      "    expose: [8080]\n");
  EXPECT_EQ(u.vorschlag,
            "{\n  \"processes\": {\n    \"api\": {\n      \"path\": \"/\",\n      \"port\": 3000\n"
            "    },\n    \"web\": {\n      \"internal\": true,\n      \"port\": 8080\n    }\n  }\n"
            "}\n");
  EXPECT_TRUE(u.hinweise.empty());
}

// The note names the root and gives the container side of 6380:6379.
TEST(Uebersetzen, PublishedNonRootGetsNote) {
  Uebersetzung u = uebersetzt(
      "services:\n  api:\n    build: .\n    ports: [3000:3000]\n  redis:\n    image: redis\n"
      "    ports: [\"6380:6379\"]\n");
  EXPECT_EQ(u.hinweise,
            (std::vector<std::string>{
                "redis: veröffentlicht in der compose-Datei einen Port. Tavik stellt genau einen "
                "Dienst unter «/» ins Netz (das ist api); redis bleibt intern und ist für deine "
                "anderen Dienste unter redis:6379 erreichbar. Soll er auch von aussen erreichbar "
                "sein, nimm `internal` weg und gib ihm einen eigenen `path`."}));
}

// c publishes only a UDP port, which yields no port, so c becomes an empty object. b only exposes,
// so it is no root, and there is no root at all. No note appears, because no service has a port
// that counts as published.
TEST(Uebersetzen, ExposedImageIsNoRoot) {
  // Only a built service may become the root through `expose`.
  Uebersetzung u = uebersetzt(
      "services:\n  b:\n    image: x\n    expose: [7000]\n"
      "  c:\n    build: .\n    ports: [\"8:8/udp\"]\n");
  EXPECT_EQ(u.vorschlag,
            "{\n  \"processes\": {\n    \"b\": {\n      \"image\": \"x\",\n      \"internal\": "
            "true,\n      \"port\": 7000\n    },\n    \"c\": {}\n  }\n}\n");
  EXPECT_TRUE(u.hinweise.empty()) << alles(u);
}

// Each case gives the expected volume path (empty for none) and the number of bind-mount notes.
// ./data and ~/b count as host mounts. A named volume sets the path, and the first one wins.
// /anonym without a colon and /tmp/x:/tmp produce neither a path nor a note.
TEST(Uebersetzen, MountsAndVolumes) {
  struct Fall {
    const char* volumes;
    const char* volume;  // "" for none
    size_t bindungshinweise;
  } faelle[] = {
      {"[./data:/app/data]", "", 1},
      {"[pgdata:/var/lib/postgresql/data]", "/var/lib/postgresql/data", 0},
      {"[/tmp/x:/tmp]", "", 0},
      {"[/anonym, ./a:/a, named:/n, other:/o, ~/b:/b]", "/n", 2},
  };
  for (const auto& f : faelle) {
    std::string yaml =
        std::string("services:\n  s:\n    image: busybox\n    volumes: ") + f.volumes + "\n";
    Uebersetzung u = uebersetzt(yaml);
    auto p = basis::Json::parse(u.vorschlag)["processes"]["s"];
    EXPECT_EQ(p.value("volume", ""), f.volume) << yaml;
    size_t n = 0;
    for (const auto& h : u.hinweise)
      n += h.find("ist eine Einhängung von deinem Rechner") != std::string::npos;
    EXPECT_EQ(n, f.bindungshinweise) << yaml;
  }
  // The bind note quotes the volume entry exactly as written.
  Uebersetzung u =
      uebersetzt("services:\n  s:\n    image: busybox\n    volumes: [./data:/app/data]\n");
  EXPECT_EQ(u.hinweise.back(),
            "s: `./data:/app/data` ist eine Einhängung von deinem Rechner und wurde NICHT "
            "übernommen — hier gibt es diesen Rechner nicht, und ein leerer Datenträger an dieser "
            "Stelle verdeckt, was dein Abbild mitbringt.");
}

// Only sleep 3600 becomes a schedule. sleep 45 and sleep 0 keep the loop as one shell-quoted
// command and get a note in the present tense instead.
TEST(Uebersetzen, WaitingLoopBecomesSchedule) {
  std::string basis =
      "services:\n  job:\n    build: .\n    command: [\"sh\", \"-c\", \"while true; "
      "do python job.py; sleep ";
  Uebersetzung u = uebersetzt(basis + "3600; done\"]\n");
  EXPECT_EQ(u.vorschlag,
            "{\n  \"processes\": {\n    \"job\": {\n      \"command\": \"python job.py\",\n      "
            "\"schedule\": \"0 * * * *\"\n    }\n  }\n}\n");
  EXPECT_EQ(u.hinweise,
            (std::vector<std::string>{
                "job: der Befehl war eine Warteschleife mit `sleep 3600`. Daraus wurde der "
                "Zeitplan `0 * * * *` — als Dauerläufer zahlst du rund um die Uhr Speicher fürs "
                "Schlafen, und ein Absturz im Schlaf fällt niemandem auf."}));
  for (const char* sekunden : {"45", "0"}) {
    u = uebersetzt(basis + sekunden + "; done\"]\n");
    auto p = basis::Json::parse(u.vorschlag)["processes"]["job"];
    EXPECT_EQ(p,
              basis::Json({{"command", std::string("sh -c 'while true; do python job.py; sleep ") +
                                           sekunden + "; done'"}}));
    ASSERT_EQ(u.hinweise.size(), 1u);
    EXPECT_EQ(u.hinweise[0].substr(0, 50), "job: der Befehl ist eine Warteschleife mit `sleep ");
  }
  // A command list is joined into one shell string. A quote inside an element closes the quoting,
  // is escaped, and reopens it, as in 'it'\''s'.
  u = uebersetzt("services:\n  s:\n    build: .\n    command: [echo, \"it's\"]\n");
  EXPECT_EQ(basis::Json::parse(u.vorschlag)["processes"]["s"]["command"], R"(echo 'it'\''s')");
}

// Names appear sorted, DATABASE_URL before DEBUG. The secret part of the URL must not appear
// anywhere in the result.
TEST(Uebersetzen, EnvironmentNamesOnlyNeverValues) {
  Uebersetzung u = uebersetzt(
      "services:\n  web:\n    image: app\n    ports: [80:80]\n    environment:\n      DEBUG: "
      "\"1\"\n      DATABASE_URL: postgres://u:streng-geheim@db/x\n");
  EXPECT_EQ(u.hinweise,
            (std::vector<std::string>{
                "web: die Werte aus `environment` wurden NICHT übernommen (DATABASE_URL, DEBUG). "
                "Setz sie als Konfiguration — Geheimnisse gehören nicht in eine eingecheckte "
                "Datei."}));
  EXPECT_EQ(alles(u).find("streng-geheim"), std::string::npos);
  // Untranslated services get the note as well; a bad value is refused without being shown.
  u = uebersetzt("services:\n  a:\n    image: x\n  b:\n    environment: {X: 1}\n");
  EXPECT_EQ(u.nichtUebersetzt, std::vector<std::string>{"b"});
  EXPECT_EQ(u.hinweise.back().substr(0, 38), "b: die Werte aus `environment` wurden ");
  // A value of the wrong type makes reading fail, and the error must not echo the value.
  std::string f =
      fehler("services:\n  a:\n    image: x\n    environment:\n      K: [streng-geheim]\n");
  EXPECT_EQ(f.find("streng-geheim"), std::string::npos) << f;
}

// dbg sits behind profiles and gets the first note. leer has no body and nur has only ports, so
// both are untranslated, in name order. Only web becomes a process.
TEST(Uebersetzen, ProfilesAndUntranslated) {
  Uebersetzung u = uebersetzt(
      "services:\n  dbg:\n    build: .\n    ports: [9:9]\n    profiles: [debug, tools]\n"
      "  leer:\n  nur:\n    ports: [1:1]\n  web:\n    image: x\n    ports: [2:2]\n");
  EXPECT_EQ(u.hinweise.front(),
            "dbg: steht hinter `profiles: debug, tools` und läuft auch bei dir nur auf "
            "ausdrückliche Wahl — deshalb nicht übersetzt. Trag ihn nach, wenn du ihn hier laufen "
            "lassen willst.");
  EXPECT_EQ(u.nichtUebersetzt, (std::vector<std::string>{"leer", "nur"}));
  EXPECT_EQ(basis::Json::parse(u.vorschlag)["processes"].size(), 1u);
}

// A UDP-only port counts as none, and my/worker has no known default, so the process has no port.
// It is internal because no root exists.
TEST(Uebersetzen, ImageWithoutAnyPort) {
  Uebersetzung u =
      uebersetzt("services:\n  w:\n    image: my/worker:2\n    ports: [\"53:53/udp\"]\n");
  EXPECT_EQ(u.vorschlag,
            "{\n  \"processes\": {\n    \"w\": {\n      \"image\": \"my/worker:2\",\n"
            "      \"internal\": true\n    }\n  }\n}\n");
  EXPECT_EQ(u.hinweise,
            (std::vector<std::string>{
                "w: kein Port erkennbar. Ohne Port bekommt der Dienst keinen Namen im Netz, und "
                "deine App findet ihn nicht — trag `port` nach."}));
}

// Only the volume key is set, with no path or port. The single note is the one about writing to
// the volume.
TEST(Uebersetzen, BuiltServiceWritingToVolume) {
  Uebersetzung u = uebersetzt("services:\n  w:\n    build: .\n    volumes: [uploads:/srv/up]\n");
  EXPECT_EQ(basis::Json::parse(u.vorschlag)["processes"]["w"],
            basis::Json({{"volume", "/srv/up"}}));
  EXPECT_EQ(u.hinweise, (std::vector<std::string>{
                            "w: dein eigener Code schreibt nach /srv/up. Das geht, begrenzt "
                            "diesen Prozess aber auf eine Instanz. Für Uploads ist ein Bucket "
                            "besser."}));
}

// image: 5 is read as the text "5". Ports take the container side of 8080:80. 0x50 is skipped and
// 81 is taken. c has a build and so no image. d's null build falls back to its image y. e's empty
// build string is no build, which leaves e untranslated.
TEST(Uebersetzen, ScalarsAreReadAsWritten) {
  // Unquoted 8080:80 is a text; 0x50 is not a decimal port; `build: false` is still a build value,
  // while `build:` (null) and an empty text are none.
  Uebersetzung u = uebersetzt(
      "services:\n  a:\n    image: 5\n    ports: [8080:80]\n  b:\n    image: x\n    expose: "
      "[0x50, 81]\n  c:\n    build: false\n  d:\n    build:\n    image: y\n  e:\n    build: ''\n");
  auto p = basis::Json::parse(u.vorschlag)["processes"];
  EXPECT_EQ(p["a"]["image"], "5");
  EXPECT_EQ(p["a"]["port"], 80);
  EXPECT_EQ(p["b"]["port"], 81);
  EXPECT_FALSE(p["c"].contains("image"));
  EXPECT_EQ(p["d"]["image"], "y");
  EXPECT_EQ(u.nichtUebersetzt, std::vector<std::string>{"e"});
}

// Cases with an empty expected message share the first case's no-services text. An empty file, an
// empty services key, an empty services map and a file without services all end there.
TEST(Uebersetzen, Errors) {
  const std::string lesbar = "die compose.yml ist nicht lesbar: ";
  struct Fall {
    std::string yaml;
    std::string nachricht;
  } faelle[] = {
      {"",
       "die compose.yml nennt kein Dienst-Element unter `services:` -- ohne Dienste gibt es "
       "nichts zu übersetzen"},
      {"services:\n", ""},
      {"services: {}\nvolumes: {a: {}}\n", ""},
      {"name: x\n", ""},
      {"services:\n  a:\n    profiles: [x]\n    build: .\n  b:\n",
       "kein Dienst der compose.yml ist übersetzbar: b. Ein Dienst braucht `build` oder `image`"},
      {"services:\n  b:\n    command: x\n  a:\n    ports: [1:1]\n",
       "kein Dienst der compose.yml ist übersetzbar: a, b. Ein Dienst braucht `build` oder "
       "`image`"},
      {"services:\n  a:\n    image: x\n    environment:\n      - A=1\n",
       lesbar + "json: cannot unmarshal array into field dienst.environment of type "
                "map[string]string"},
      {"services:\n  a:\n    image: x\n    ports:\n      - target: 80\n        published: 8080\n",
       lesbar + "json: cannot unmarshal object into field dienst.ports of type string"},
      {"services:\n  a:\n    image: x\n    volumes:\n      - type: bind\n",
       lesbar + "json: cannot unmarshal object into field dienst.volumes of type string"},
      {"services:\n  a:\n    image: x\n    ports: 80\n",
       lesbar + "json: cannot unmarshal string into field dienst.ports of type []string"},
      {"services:\n  a:\n    image: [x]\n",
       lesbar + "json: cannot unmarshal array into field dienst.image of type string"},
      {"services: [a, b]\n",
       lesbar + "json: cannot unmarshal array into field datei.services of type map[string]dienst"},
      {"services:\n  a: web\n",
       lesbar + "json: cannot unmarshal string into field datei.services of type dienst"},
      {"- a\n- b\n", lesbar + "json: cannot unmarshal array into value of type datei"},
      {"Hallo Welt\n", lesbar + "json: cannot unmarshal string into value of type datei"},
      {"services:\n  a:\n    image: x\n  a:\n    image: y\n",
       lesbar + "yaml: line 4, column 3: duplicate key \"a\""},
      {"services:\n\tweb:\n\t\timage: x\n", lesbar + "yaml: line 2, column 5: illegal map value"},
      {"services:\n  a: {image: \xfe}\n", lesbar + "yaml: line 2, column 14: invalid UTF-8"},
      {"services:\n  a: {image: [}\n", lesbar + "yaml: line 2, column 15: illegal flow end"},
  };
  for (auto& f : faelle) {
    // The case is filled in place, which is why the loop takes each case by non-const reference.
    if (f.nachricht.empty()) f.nachricht = faelle[0].nachricht;
    EXPECT_EQ(fehler(f.yaml), f.nachricht) << f.yaml;
  }
  // ist() must match the result against the OhneDienste error itself.
  EXPECT_TRUE(Uebersetzen("services:\n").error().ist(OhneDienste()));
}

// Three inputs that must fail in the reader instead of using up memory, stack or time: 30 levels
// of anchors, 100000 nested brackets, and a file of more than 10 MiB of comments.
TEST(Uebersetzen, HostileInputEndsInErrorQuickly) {
  std::string lachen = "a0: &a0 [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  for (int i = 1; i < 30; ++i) {
    lachen += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    // Each level lists the previous alias nine times, so fully expanding a29 would give 9^30
    // items.
    for (int k = 0; k < 9; ++k) lachen += (k ? ", *a" : "*a") + std::to_string(i - 1);
    lachen += "]\n";
  }
  lachen += "services:\n  web:\n    image: x\n    ports: *a29\n";
  std::string tief = "services:\n  a:\n    image: x\n    x-tief: " + std::string(100000, '[') +
                     std::string(100000, ']') + "\n";
  std::string gross = "services:\n  a:\n    image: nginx\n    ports: [80:80]\n";
  while (gross.size() < 10 * 1024 * 1024) gross += "# " + std::string(1000, 'x') + "\n";
  for (const std::string* yaml : {&lachen, &tief, &gross}) {
    std::string f = fehler(*yaml);
    EXPECT_EQ(f.substr(0, 40), "die compose.yml ist nicht lesbar: yaml: ") << f;
  }
  // The large file fails on size alone, and the message carries the reader's limit of 262144
  // bytes.
  EXPECT_EQ(fehler(gross),
            "die compose.yml ist nicht lesbar: yaml: document larger than 262144 bytes");
}

// Real files of the kind people write, compared with their expected translation in full. Set
// TAVIK_GOLDEN_NEU=1 to rewrite the expectations after a deliberate change, then review the diff.
TEST(Uebersetzen, RealComposeFiles) {
  // When the variable is set, the current output overwrites each expected file and nothing is
  // compared.
  bool neu = std::getenv("TAVIK_GOLDEN_NEU") != nullptr;
  for (const char* name : {"django", "node-redis", "nginx-static", "profiles", "anker"}) {
    // TAVIK_TESTDATEN is the test data directory, given as a macro at build time. Each name has a
    // .yml input and a .erwartet expectation.
    std::string basis = std::string(TAVIK_TESTDATEN) + "/" + name;
    Uebersetzung u = uebersetzt(dateiInhalt(basis + ".yml"));
    std::string ist = alles(u);
    if (neu) {
      std::ofstream(basis + ".erwartet", std::ios::binary) << ist;
      continue;
    }
    EXPECT_EQ(ist, dateiInhalt(basis + ".erwartet")) << name;
    // These strings must never appear in any translation output.
    EXPECT_EQ(ist.find("s3cr3t"), std::string::npos);
    EXPECT_EQ(ist.find("nicht-zeigen"), std::string::npos);
  }
}

}  // namespace
}  // namespace tavik::compose
