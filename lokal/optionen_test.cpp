/*
 * Checks befehlszeileLesen on accepted arguments and on refused ones, whose messages are matched
 * by fragment, and checks dauerLesen on valid and invalid durations.
 */
#include "lokal/optionen.h"

#include <gtest/gtest.h>

namespace tavik::lokal {
namespace {

TEST(Befehlszeile, ReadsFlagsInBothFormsAndPrefersTheKeyFlagOverTheEnvironment) {
  // Mixes the "--flag value" and "--flag=value" forms, with an environment key that the
  // --schluessel flag must override.
  auto b = befehlszeileLesen({"--port", "8123", "--takt=250ms", "--schluessel", "aus-flag", "--app",
                              "a", "--app=b", "--frist-tage", "0", "--protokoll"},
                             "aus-umgebung");
  ASSERT_TRUE(b) << b.error().nachricht();
  EXPECT_EQ(b->auftrag, Auftrag::laufen);
  EXPECT_EQ(b->optionen.port, 8123);
  EXPECT_EQ(b->optionen.takt, std::chrono::milliseconds(250));
  EXPECT_EQ(b->optionen.schluessel, "aus-flag");
  EXPECT_EQ(b->optionen.apps, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(b->optionen.fristTage, 0);
  EXPECT_TRUE(b->optionen.protokoll);

  // Both TLS paths are given, one in each form, which satisfies the pair rule.
  auto t = befehlszeileLesen({"--tls-zertifikat", "z.pem", "--tls-schluessel=s.pem",
                              "--objekt-port", "9001", "--objekt-adresse", "https://h:1"},
                             nullptr);
  ASSERT_TRUE(t) << t.error().nachricht();
  EXPECT_EQ(t->optionen.tlsZertifikat, "z.pem");
  EXPECT_EQ(t->optionen.tlsSchluessel, "s.pem");
  EXPECT_EQ(t->optionen.objektPort, 9001);
  EXPECT_EQ(t->optionen.objektAdresse, "https://h:1");

  // With no arguments, the environment key is the one kept.
  auto u = befehlszeileLesen({}, "aus-umgebung");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->optionen.schluessel, "aus-umgebung");
  EXPECT_EQ(befehlszeileLesen({"--hilfe"}, nullptr)->auftrag, Auftrag::hilfe);
  // --port is read first, but --version still decides the Auftrag.
  EXPECT_EQ(befehlszeileLesen({"--port", "1", "--version"}, nullptr)->auftrag, Auftrag::version);
}

TEST(Befehlszeile, RefusesWhatItCannotUseAndNamesTheFlag) {
  struct Fall {
    std::vector<std::string> argumente;
    std::string_view teil;
  } faelle[] = {
      {{"--port", "65536"}, "--port erwartet eine ganze Zahl von 0 bis 65535"},
      {{"--port", "80x"}, "--port erwartet"},
      {{"--port"}, "--port braucht einen Wert"},
      {{"--takt", "1 s"}, "--takt: «1 s» ist keine Dauer"},
      {{"--takt", "-1s"}, "--takt"},
      {{"--intervall", "0"}, "--intervall erwartet"},
      {{"--zugang-dauer", "10ms"}, "mindestens 1s"},
      {{"--gibtsnicht"}, "unbekannte Angabe «--gibtsnicht»"},
      {{"--tls-zertifikat", "z.pem"}, "--tls-zertifikat und --tls-schluessel gehören zusammen"},
      {{"--objekt-port", "-1"}, "--objekt-port erwartet"},
  };
  // Each case must fail, and its message only has to contain the fragment. Every case has at least
  // one argument, so argumente[0] identifies it.
  for (const Fall& f : faelle) {
    auto b = befehlszeileLesen(f.argumente, nullptr);
    ASSERT_FALSE(b) << f.argumente[0];
    EXPECT_NE(b.error().nachricht().find(f.teil), std::string::npos) << b.error().nachricht();
  }
}

TEST(Dauer, ReadsGoNotationWithinAWeek) {
  using std::chrono::milliseconds;
  EXPECT_EQ(*dauerLesen("0"), milliseconds(0));
  EXPECT_EQ(*dauerLesen("250ms"), milliseconds(250));
  EXPECT_EQ(*dauerLesen("1.5s"), milliseconds(1500));
  EXPECT_EQ(*dauerLesen("1h30m"), milliseconds(5400000));
  // "5" lacks a unit, "s" lacks a number, and "1s2" lacks a unit for its last number. "169h"
  // exceeds the week limit, and "1e3s" fails because 'e' is read as the unit.
  for (const char* falsch : {"", "5", "5x", "s", "1s2", "169h", "1e3s"})
    EXPECT_FALSE(dauerLesen(falsch)) << falsch;
}

}  // namespace
}  // namespace tavik::lokal
