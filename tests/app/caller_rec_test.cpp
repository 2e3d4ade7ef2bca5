/*
 * Checks the 83-byte stored image of a caller record and the index keys built from it.
 * EncodeCaller must put each field at its fixed offset. DecodeCaller must give the record back and
 * must stop at lengths that run past their room. CallerKey must build keys whose unsigned byte
 * order is the order wanted, and the key tests also pin down LongKey, WordKey, SwapName and the
 * Pack* text packers that the keys are made from. Bytes and AsInts let the expected bytes be
 * written as integer lists and compared without trouble from the sign of char.
 */
#include "app/caller_rec.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace app {
namespace {

// Builds a string from byte values, so expected keys can hold zero bytes and values above 0x7F.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// Reads each char as unsigned, so 0xFF compares as 255 and not -1, both when reporting unequal
// keys and in the ordering checks below.
std::vector<int> AsInts(const std::string& s) {
  std::vector<int> v;
  for (char c : s) v.push_back(static_cast<unsigned char>(c));
  return v;
}

// Each field gets its own value, including a negative count and time -1, so a field that lands at
// the wrong offset or with its bytes swapped shows at one offset. ClearCaller runs first, so every
// field not set here has its initial value.
CallerRec SampleCaller() {
  CallerRec r;
  ClearCaller(r, 0x0203);
  r.engineLink = 0x01020304;
  r.name = "JOHN SMITH";
  r.date = 143022;  // 08/01/91
  r.time = -1;
  r.city = "ANYTOWN, ST";
  r.speed = "300";
  r.downloads = 1;
  r.uploads = -2;
  r.messages = 0x1234;
  r.minutes = 7;
  r.calls = 1;
  r.newUser = true;
  r.droppedCarrier = false;
  r.level = "NORMAL";
  return r;
}

// Numbers are written least significant byte first: engineLink 0x01020304 becomes 04 03 02 01 and
// node 0x0203 becomes 03 02. Texts are a length byte followed by the characters, and the unused
// room stays zero.
TEST(CallerRecImage, FieldsSitAtTheirOffsets) {
  std::vector<int> want(kCallerRecSize, 0);
  auto put = [&](std::size_t at, std::initializer_list<int> bytes) {
    for (int b : bytes) want[at++] = b;
  };
  auto putText = [&](std::size_t at, std::string_view text) {
    want[at++] = static_cast<int>(text.size());
    for (char c : text) want[at++] = static_cast<unsigned char>(c);
  };
  put(0, {0x04, 0x03, 0x02, 0x01});
  putText(4, "JOHN SMITH");
  put(24, {0xAE, 0x2E, 0x02, 0x00});
  put(28, {0xFF, 0xFF, 0xFF, 0xFF});
  put(32, {0x03, 0x02});
  putText(34, "ANYTOWN, ST");
  putText(54, "300");
  put(60, {0x01, 0x00, 0xFE, 0xFF, 0x34, 0x12, 0x07, 0x00, 0x01, 0x00, 0x01, 0x00});
  putText(72, "NORMAL");

  CallerImage image = EncodeCaller(SampleCaller());
  ASSERT_EQ(image.size(), 83u);
  for (std::size_t i = 0; i < kCallerRecSize; ++i) EXPECT_EQ(image[i], want[i]) << "offset " << i;
}

// Each text has a length byte plus a fixed room. The name (19) runs from 4 to 23, the city (19)
// from 34 to 53, the speed (5) from 54 to 59, and the level (10) from 72 to 82, the last of the 83
// bytes. The 30-letter name and the 12-letter level are cut to their room, and a full field must
// not spill into the next one.
TEST(CallerRecImage, FullFieldsFillTheirRoomExactly) {
  CallerRec r;
  ClearCaller(r, 1);
  r.name = std::string(30, 'N');  // cut to 19
  r.city = std::string(19, 'C');
  r.speed = "LOCAL";
  r.level = std::string(12, 'L');  // cut to 10
  CallerImage image = EncodeCaller(r);
  EXPECT_EQ(image[4], 19);
  EXPECT_EQ(image[23], 'N');
  EXPECT_EQ(image[34], 19);
  EXPECT_EQ(image[53], 'C');
  EXPECT_EQ(image[54], 5);
  EXPECT_EQ(image[59], 'L');
  EXPECT_EQ(image[72], 10);
  EXPECT_EQ(image[82], 'L');
}

TEST(CallerRecImage, DecodeGivesBackTheRecord) {
  CallerRec r = SampleCaller();
  r.name = "\x8E\x99 \x81";  // code page 437 letters are ordinary bytes
  CallerImage image = EncodeCaller(r);
  CallerRec back;
  ASSERT_TRUE(DecodeCaller(image, back));
  EXPECT_EQ(back, r);
}

// A buffer one byte short is refused outright. Lengths larger than their room are also refused,
// but the text is still cut to 19 and 10 characters, and the fields after the damaged ones are
// read as usual.
TEST(CallerRecImage, DamagedImagesAreReportedNotOverrun) {
  CallerImage image = EncodeCaller(SampleCaller());
  CallerRec back;
  EXPECT_FALSE(DecodeCaller(std::span(image).first(82), back));

  image[4] = 200;   // name length beyond its 19 characters
  image[72] = 255;  // level length beyond its 10 characters
  ASSERT_FALSE(DecodeCaller(image, back));
  EXPECT_EQ(back.name.size(), 19u);
  EXPECT_EQ(back.level.size(), 10u);
  EXPECT_EQ(back.city, "ANYTOWN, ST");
}

// Even over a record full of SampleCaller values, ClearCaller must leave every byte zero except
// the node byte at caller_offset::kNode, which takes the node passed in.
TEST(CallerRec, ClearCallerSetsInitialValues) {
  CallerRec r = SampleCaller();
  ClearCaller(r, 7);
  CallerImage image = EncodeCaller(r);
  for (std::size_t i = 0; i < kCallerRecSize; ++i) {
    EXPECT_EQ(image[i], i == caller_offset::kNode ? 7 : 0) << "offset " << i;
  }
}

// Key 3 of a cleared record is two LongKey values of 0, so each half starts with 0x80. Date -1
// gives 7F FF FF FF, which sorts below date 0. PackUpper folds case, so lower-case and upper-case
// names give one key.
TEST(CallerKeys, KeyExamples) {
  CallerRec r;
  ClearCaller(r, 1);
  EXPECT_EQ(AsInts(CallerKey(r, 3).str()), (std::vector<int>{0x80, 0, 0, 0, 0x80, 0, 0, 0}));
  r.date = -1;
  EXPECT_EQ(AsInts(CallerKey(r, 3).str().substr(0, 4)), (std::vector<int>{0x7F, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(WordKey(10), Bytes({0x00, 0x0A}));
  EXPECT_EQ(PackUpper("AB", 3), Bytes({0x86, 0x20, 0x00}));
  EXPECT_EQ(PackUpper("john smith", 19), PackUpper("JOHN SMITH", 19));
}

TEST(CallerKeys, LongKeyOrdersAsTheSignedValues) {
  struct Case {
    std::int32_t value;
    std::string bytes;
  } cases[] = {
      {INT_MIN, Bytes({0x00, 0x00, 0x00, 0x00})}, {-1, Bytes({0x7F, 0xFF, 0xFF, 0xFF})},
      {0, Bytes({0x80, 0x00, 0x00, 0x00})},       {1, Bytes({0x80, 0x00, 0x00, 0x01})},
      {143022, Bytes({0x80, 0x02, 0x2E, 0xAE})},  {INT_MAX, Bytes({0xFF, 0xFF, 0xFF, 0xFF})},
  };
  for (const Case& c : cases) EXPECT_EQ(LongKey(c.value), c.bytes) << c.value;
  // Unsigned byte order of the texts is the numeric order.
  for (std::size_t i = 1; i < std::size(cases); ++i) {
    EXPECT_LT(AsInts(cases[i - 1].bytes), AsInts(cases[i].bytes));
  }
}

// The text after the last space comes first, then a space, then the text before it. With no space
// the text is unchanged, so "JOHN " becomes " JOHN". The length never changes.
TEST(CallerKeys, SwapName) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"JOHN Q SMITH", "SMITH JOHN Q"},
      {"CHER", "CHER"},
      {"JOHN ", " JOHN"},
      {" JOHN", "JOHN "},
      {"", ""},
      {"A B", "B A"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SwapName(c.in), c.out) << c.in;
    EXPECT_EQ(SwapName(c.in).size(), c.in.size());
  }
}

// Key 1 is the 19-byte packed swapped name plus 8 bytes of date and time, 27 in all. Key 2 is the
// same name plus the node as a two-byte WordKey, 21 in all. Key 3 is the date then the time. Key
// numbers outside 1 to 3 give an empty key.
TEST(CallerKeys, CallerKeysHaveTheirLayout) {
  CallerRec r;
  ClearCaller(r, 1);
  r.name = "John Smith";
  r.date = 143022;
  r.time = 50520;
  std::string name = PackUpper("SMITH JOHN", 19);
  EXPECT_EQ(CallerKey(r, 1).str(), name + DateTimeKey(143022, 50520));
  EXPECT_EQ(CallerKey(r, 2).str(), name + Bytes({0x00, 0x01}));
  EXPECT_EQ(CallerKey(r, 3).str(), LongKey(143022) + LongKey(50520));
  EXPECT_EQ(CallerKey(r, 1).size(), 27u);
  EXPECT_EQ(CallerKey(r, 2).size(), 21u);
  EXPECT_TRUE(CallerKey(r, 0).empty());
  EXPECT_TRUE(CallerKey(r, 4).empty());

  // Names that differ only in case meet under one key; the node tells two records apart.
  CallerRec upper = r;
  upper.name = "JOHN SMITH";
  EXPECT_EQ(CallerKey(upper, 1), CallerKey(r, 1));
  CallerRec otherNode = r;
  otherNode.node = 2;
  std::string k1 = CallerKey(r, 2).str(), k2 = CallerKey(otherNode, 2).str();
  EXPECT_EQ(k1.substr(0, 19), k2.substr(0, 19));
  EXPECT_NE(k1.substr(19), k2.substr(19));
}

// Nineteen letters take the first 15 bytes of the packed key: byte 14 is in use, and bytes 15 to
// 18 stay zero.
TEST(CallerKeys, NineteenCharacterNameFillsFifteenBytes) {
  std::string key = PackUpper("ABCDEFGHIJKLMNOPQRS", 19);
  ASSERT_EQ(key.size(), 19u);
  EXPECT_NE(key[14], 0);
  EXPECT_EQ(key.substr(15), std::string(4, '\0'));
}

// One function-pointer type lets a single table cover all four packers. A character outside a
// packer's set packs as zero, as the '-', '9', "~{`" and code page 437 cases show, and whatever
// does not fit in n bytes is dropped.
TEST(CallerKeys, Packers) {
  struct Case {
    std::string (*pack)(std::string_view, int);
    const char* packer;
    std::string text;
    int n;
    std::string bytes;
  } cases[] = {
      {PackUpper, "upper", "AB", 3, Bytes({0x86, 0x20, 0x00})},
      {PackUpper, "upper", "ABCD", 2, Bytes({0x86, 0x28})},  // the rest does not fit
      {PackUpper, "upper", "a", 1, Bytes({0x84})},
      {PackUpper, "upper", " A", 2, Bytes({0x02, 0x10})},
      {PackUpper, "upper",
       "\x80"
       "A",
       2, Bytes({0x02, 0x10})},  // code page 437 byte maps to 0
      {PackUpper, "upper", "_!", 2, Bytes({0xFC, 0x10})},
      {PackUpper, "upper", "~{`", 2, Bytes({0x00, 0x00})},
      {PackAlnum, "alnum", "0", 1, Bytes({0x04})},
      {PackAlnum, "alnum", "Z", 1, Bytes({0x90})},
      {PackAlnum, "alnum", "z", 1, Bytes({0xF8})},
      {PackAlnum, "alnum", "a1", 2, Bytes({0x94, 0x20})},
      {PackAlnum, "alnum", "-", 1, Bytes({0x00})},
      {PackLetters, "letters", "A", 1, Bytes({0x08})},
      {PackLetters, "letters", "z", 1, Bytes({0xD0})},
      {PackLetters, "letters", "Ab", 2, Bytes({0x08, 0x80})},
      {PackLetters, "letters", "9", 1, Bytes({0x00})},
      {PackNumeric, "numeric", "(", 1, Bytes({0x10})},
      {PackNumeric, "numeric", "0.", 1, Bytes({0x65})},
      {PackNumeric, "numeric", "555-1234", 4, Bytes({0xBB, 0xB4, 0x78, 0x9A})},
      {PackNumeric, "numeric", "12", 3, Bytes({0x78, 0x00, 0x00})},
      {PackNumeric, "numeric", "A9", 1, Bytes({0x0F})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AsInts(c.pack(c.text, c.n)), AsInts(c.bytes)) << c.packer << " \"" << c.text << "\"";
  }
}

// The result is padded or cut to exactly n bytes. 400 letters give 255 bytes, empty text gives 255
// zero bytes, and three letters packed into 1 byte give 1.
TEST(CallerKeys, PackerLengthIsAlwaysN) {
  EXPECT_EQ(PackUpper(std::string(400, 'A'), 255).size(), 255u);
  EXPECT_EQ(PackNumeric("", 255), std::string(255, '\0'));
  EXPECT_EQ(PackLetters("ABC", 1).size(), 1u);
}

}  // namespace
}  // namespace app
