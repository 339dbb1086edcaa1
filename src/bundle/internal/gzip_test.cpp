#include "bundle/internal/gzip.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <filesystem>
#include <random>
#include <thread>

#include "bundle/test_hilfe.h"

namespace tavik::bundle::internal {
namespace {

using test::TempOrdner;
namespace fs = std::filesystem;

// Text with repeats near and far and stretches of noise, so that blocks refer back across
// their borders and some input does not compress.
std::string eingabe(size_t n, unsigned saat) {
  std::mt19937 z(saat);
  std::string s;
  while (s.size() < n) {
    if (z() % 5 == 0) {
      for (int i = 0; i < 300; ++i) s.push_back(static_cast<char>(z()));
    } else {
      s += "zeile " + std::to_string(z() % 50) + " der datei, immer wieder gleich\n";
    }
  }
  s.resize(n);
  return s;
}

// GNU gzip's verdict and what it decompresses.
struct Entpackt {
  int status;
  std::string daten;
};
Entpackt gzipLiest(const std::string& gz) {
  TempOrdner t;
  std::ofstream(t.pfad / "a.gz", std::ios::binary) << gz;
  const std::string befehl = "gzip -dc '" + (t.pfad / "a.gz").string() + "' >'" +
                             (t.pfad / "a").string() + "' 2>/dev/null";
  Entpackt e{std::system(befehl.c_str()), {}};
  std::ifstream in(t.pfad / "a", std::ios::binary);
  e.daten.assign(std::istreambuf_iterator<char>(in), {});
  return e;
}

TEST(GzipStrom, EveryFormAndSizeGivesTheSameBytesBackAsOneMember) {
  constexpr size_t kBlock = 4096;
  struct Form {
    const char* name;
    GzipWeise weise;
  };
  const Form formen[] = {
      {"ein Faden", {.faeden = 1, .block = kBlock, .ab = 0}},
      {"parallel ab dem ersten Byte", {.faeden = 3, .block = kBlock, .ab = 0}},
      // The switch falls inside a block, and blocks are smaller than the window.
      {"Wechsel nach 5000 Bytes", {.faeden = 2, .block = kBlock, .ab = 5000}},
  };
  const size_t groessen[] = {0, 1, kBlock, kBlock + 1, 5000, 40 * kBlock + 123};
  const size_t stuecke[] = {1, 999, 7000, 65536};
  const auto schreiber = std::this_thread::get_id();

  for (const Form& f : formen) {
    for (size_t groesse : groessen) {
      SCOPED_TRACE(std::string(f.name) + ", " + std::to_string(groesse) + " Bytes");
      std::string gz;
      bool fremderFaden = false;
      auto strom = GzipStrom::oeffnen(
          [&](std::string_view b) -> basis::Result<void> {
            fremderFaden |= std::this_thread::get_id() != schreiber;
            gz.append(b);
            return {};
          },
          f.weise);
      ASSERT_TRUE(strom.has_value()) << strom.error().nachricht();
      const std::string ein = eingabe(groesse, static_cast<unsigned>(groesse));
      std::string_view rest = ein;
      for (size_t i = 0; !rest.empty(); ++i) {
        const size_t n = std::min(rest.size(), stuecke[i % std::size(stuecke)]);
        ASSERT_TRUE((*strom)->schreiben(rest.substr(0, n)).has_value());
        rest.remove_prefix(n);
      }
      if ((*strom)->parallel()) {
        EXPECT_EQ(test::gzipFaeden(), static_cast<size_t>(f.weise.faeden));
      }
      ASSERT_TRUE((*strom)->abschliessen().has_value());
      EXPECT_EQ((*strom)->parallel(), f.weise.faeden > 1 && groesse >= size_t(f.weise.ab));
      EXPECT_EQ((*strom)->geschrieben(), static_cast<int64_t>(gz.size()));
      EXPECT_FALSE(fremderFaden);
      strom->reset();
      EXPECT_EQ(test::gzipFaeden(), 0u);

      // Deflate, no name, time 0, Unix; one header and GNU gzip's check of CRC and length.
      ASSERT_GE(gz.size(), 18u);
      EXPECT_EQ(gz.substr(0, 10), std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10));
      EXPECT_EQ(gz.find(std::string("\x1f\x8b\x08\0", 4), 1), std::string::npos);
      Entpackt e = gzipLiest(gz);
      EXPECT_EQ(e.status, 0);
      EXPECT_TRUE(e.daten == ein) << e.daten.size() << " statt " << ein.size() << " Bytes";
    }
  }
}

// Packs `ein` in `stueck`-sized writes and gives the member back.
std::string packe(std::string_view ein, GzipWeise weise, size_t stueck = 100000) {
  std::string gz;
  auto strom = GzipStrom::oeffnen(
      [&](std::string_view b) -> basis::Result<void> {
        gz.append(b);
        return {};
      },
      weise);
  EXPECT_TRUE(strom.has_value());
  if (!strom) return {};
  for (size_t i = 0; i < ein.size(); i += stueck) {
    EXPECT_TRUE((*strom)->schreiben(ein.substr(i, stueck)).has_value());
  }
  EXPECT_TRUE((*strom)->abschliessen().has_value());
  return gz;
}

TEST(GzipStrom, ParallelBlocksOfEveryKindJoinIntoOneStream) {
  // Inputs that make the block compressor end its blocks in every way it knows: several Huffman
  // blocks per parallel block, stored blocks for noise, one long run, and letters so unevenly
  // spread that their codes grow long.
  std::mt19937 z(5);
  std::string rauschen(1 << 20, '\0');
  for (char& c : rauschen) c = static_cast<char>(z());
  std::string schief(1 << 20, '\0');
  for (char& c : schief) c = static_cast<char>('a' + std::countr_zero(z() | (1u << 24)));
  const std::pair<const char*, std::string> eingaben[] = {
      {"Text", eingabe(3 << 20, 1)},
      {"Rauschen", rauschen},
      {"ein Byte", std::string(2 << 20, 'x')},
      {"schief verteilt", schief},
      {"Text und Rauschen", eingabe(1 << 20, 2) + rauschen.substr(0, 300000) + eingabe(1 << 20, 3)},
      // A stored block of noise, then text that repeats the noise's end: the text block's
      // matches reach back into the stored one.
      {"Text nach Rauschen, das er wiederholt",
       rauschen + rauschen.substr(rauschen.size() - 20000) + eingabe(1 << 20, 4)},
  };
  const size_t bloecke[] = {1 << 20, 777};
  for (const auto& [name, ein] : eingaben) {
    for (size_t block : bloecke) {
      SCOPED_TRACE(std::string(name) + ", Bloecke von " + std::to_string(block) + " Bytes");
      const std::string gz = packe(ein, {.faeden = 2, .block = block, .ab = 0});
      Entpackt e = gzipLiest(gz);
      EXPECT_EQ(e.status, 0);
      EXPECT_TRUE(e.daten == ein) << e.daten.size() << " statt " << ein.size() << " Bytes";
    }
  }
  // Noise stays noise: stored blocks cost a few bytes per 64 KiB, not more.
  EXPECT_LT(packe(rauschen, {.faeden = 2, .ab = 0}).size(),
            rauschen.size() + rauschen.size() / 500);
  // Text loses little to the cuts: each block sees the window before it and is not stored.
  const std::string text = eingabe(4 << 20, 6);
  EXPECT_LT(packe(text, {.faeden = 2, .ab = 0}).size(),
            packe(text, {.faeden = 1}).size() * 105 / 100);
}

TEST(GzipStrom, FailingOutputEndsTheStreamAndItsThreads) {
  static const basis::Error voll("kein Platz");
  int aufrufe = 0;
  std::string gz;
  auto strom = GzipStrom::oeffnen(
      [&](std::string_view b) -> basis::Result<void> {
        if (++aufrufe == 3) return basis::fehlschlag(voll);
        gz.append(b);
        return {};
      },
      {.faeden = 2, .block = 4096, .ab = 0});
  ASSERT_TRUE(strom.has_value());
  const std::string ein = eingabe(1 << 20, 9);
  basis::Result<void> ok;
  for (size_t i = 0; i < ein.size() && ok; i += 10000)
    ok = (*strom)->schreiben(ein.substr(i, 10000));
  ASSERT_FALSE(ok.has_value());
  EXPECT_TRUE(ok.error().ist(voll));
  EXPECT_EQ(test::gzipFaeden(), 0u);
  // Nothing more reaches the output, and what did is no whole gzip file.
  auto ende = (*strom)->abschliessen();
  ASSERT_FALSE(ende.has_value());
  EXPECT_TRUE(ende.error().ist(voll));
  EXPECT_EQ(aufrufe, 3);
  EXPECT_NE(gzipLiest(gz).status, 0);
}

}  // namespace
}  // namespace tavik::bundle::internal
