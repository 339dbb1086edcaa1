#include "bundle/internal/deflate_fuge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik::bundle::internal {
namespace {

// Writes deflate streams bit by bit, so that the expected open form is built from the format's
// definition rather than from the code under test.
class BitSchreiber {
 public:
  void bits(uint32_t wert, int n) {
    for (int i = 0; i < n; ++i) {
      if (frei_ == 0) {
        s_.push_back('\0');
        frei_ = 8;
      }
      s_.back() = static_cast<char>(s_.back() | (((wert >> i) & 1) << (8 - frei_)));
      --frei_;
    }
  }
  // Huffman codes go into the stream with their first bit first.
  void code(uint32_t c, int n) {
    for (int i = n - 1; i >= 0; --i) bits(c >> i, 1);
  }
  void zumByte() { frei_ = 0; }
  void bytes(std::string_view b) {
    zumByte();
    s_.append(b);
  }
  const std::string& text() const { return s_; }

 private:
  std::string s_;
  int frei_ = 0;
};

// A stored block with `daten`, or a fixed-code block with `literale` 9-bit literals (bytes 144
// and up), so that the block's end falls on every bit of a byte across the cases.
struct Block {
  bool gespeichert;
  std::string daten;
  int literale = 0;
};

// The blocks as a complete stream, or as the open form: no block final, followed by an empty
// stored block as a sync flush writes it.
std::string strom(const std::vector<Block>& bloecke, bool offen) {
  BitSchreiber w;
  for (size_t i = 0; i < bloecke.size(); ++i) {
    const Block& b = bloecke[i];
    w.bits(i + 1 == bloecke.size() && !offen ? 1 : 0, 1);
    if (b.gespeichert) {
      w.bits(0, 2);
      w.zumByte();
      const auto n = static_cast<uint32_t>(b.daten.size());
      w.bits(n, 16);
      w.bits(~n & 0xffff, 16);
      w.bytes(b.daten);
    } else {
      w.bits(1, 2);
      for (int k = 0; k < b.literale; ++k) w.code(0b110010000 + static_cast<uint32_t>(k), 9);
      w.code(0, 7);  // end of block
    }
  }
  if (offen) {
    w.bits(0, 3);
    w.bytes(std::string("\0\0\xff\xff", 4));
  }
  return w.text();
}

TEST(OffenHalten, LeavesTheLastBlockOpenWhereverItEnds) {
  std::vector<std::vector<Block>> faelle;
  for (int k = 0; k < 8; ++k) faelle.push_back({{false, "", k}});
  faelle.push_back({{true, "ab"}, {false, "", 4}});
  faelle.push_back({{false, "", 3}, {true, "xyz"}});
  faelle.push_back({{true, ""}});
  for (size_t i = 0; i < faelle.size(); ++i) {
    SCOPED_TRACE("Fall " + std::to_string(i));
    std::string roh = strom(faelle[i], false);
    ASSERT_TRUE(offenHalten(roh));
    EXPECT_EQ(roh, strom(faelle[i], true));
  }
}

TEST(OffenHalten, RefusesWhatIsNoCompleteStreamAndLeavesItAlone) {
  const std::string ganz = strom({{false, "", 4}}, false);
  const std::pair<const char*, std::string> faelle[] = {
      {"leer", ""},
      {"abgeschnitten", ganz.substr(0, ganz.size() - 1)},
      {"Bytes nach dem Ende", ganz + '\0'},
      {"schon offen", strom({{false, "", 4}}, true)},
      {"Blocktyp 3", "\x07"},
      {"Laenge ohne Gegenstueck", std::string("\x01\x02\x00\x00\x00"
                                              "ab",
                                              7)},
      {"gespeichert ueber das Ende", std::string("\x01\x09\x00\xf6\xff"
                                                 "ab",
                                                 7)},
  };
  for (const auto& [name, roh] : faelle) {
    SCOPED_TRACE(name);
    std::string s = roh;
    EXPECT_FALSE(offenHalten(s));
    EXPECT_EQ(s, roh);
  }
}

}  // namespace
}  // namespace tavik::bundle::internal
