// isam/FORMATS.md against the code: the offset tables are read from the document and the
// engine's own encoders are made to write known values, which must land at the documented
// offsets; and every rule the code cites is defined in the document.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "app/kept_days.h"
#include "isam/data_header.h"
#include "isam/index_format.h"
#include "isam/journal.h"
#include "tests/isam/db_fixture.h"

namespace {

using namespace isam;

// This is the source tree root given at build time; FORMATS.md and the isam sources are read from
// it.
const std::filesystem::path kSource = KESTREL_SOURCE_DIR;

// The file is read as binary so its bytes, including the multi-byte × sign, arrive unchanged. A
// missing file reads as an empty string, which Table reports as no table.
std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Evaluates an offset or size of the document: numbers, the names in `vars`, +, × and
// parentheses.
class Expression {
 public:
  // Only a reference to vars is kept, so the map must outlive the Expression; in Table it lives
  // for the whole call.
  Expression(std::string text, const std::map<std::string, long>& vars)
      : text_(std::move(text)), vars_(vars) {}
  // The whole text must be consumed. "6 + (L + 9)" with L = 8 gives 6 + 17 = 23, while "6 - 2"
  // stops at '-' and throws.
  long Value() {
    long v = Sum();
    Skip();
    if (at_ != text_.size()) throw std::runtime_error("cannot read \"" + text_ + "\"");
    return v;
  }

 private:
  void Skip() {
    while (at_ < text_.size() && text_[at_] == ' ') ++at_;
  }
  // The token's bytes are matched literally, which lets the multi-byte "×" be compared as a
  // string.
  bool Take(std::string_view token) {
    Skip();
    if (text_.compare(at_, token.size(), token) != 0) return false;
    at_ += token.size();
    return true;
  }
  // Sums are built from products, so × binds tighter than +: "2 + 3 × 4" gives 2 + 12 = 14.
  long Sum() {
    long v = Product();
    while (Take("+")) v += Product();
    return v;
  }
  long Product() {
    long v = Factor();
    while (Take("×")) v *= Factor();
    return v;
  }
  long Factor() {
    Skip();
    if (Take("(")) {
      long v = Sum();
      if (!Take(")")) throw std::runtime_error("unbalanced \"" + text_ + "\"");
      return v;
    }
    // A word is a run of letters and digits. If it starts with a digit it is read as a number;
    // otherwise it is looked up in vars, and an unknown name throws.
    std::size_t start = at_;
    while (at_ < text_.size() && std::isalnum(static_cast<unsigned char>(text_[at_]))) ++at_;
    std::string word = text_.substr(start, at_ - start);
    // An empty word, as at '-', at ')' or at the end of the text, throws.
    if (word.empty()) throw std::runtime_error("cannot read \"" + text_ + "\"");
    if (std::isdigit(static_cast<unsigned char>(word[0]))) return std::stol(word);
    auto it = vars_.find(word);
    if (it == vars_.end()) throw std::runtime_error("unknown name " + word);
    return it->second;
  }
  std::string text_;
  const std::map<std::string, long>& vars_;
  std::size_t at_ = 0;
};

// Offset and size are already evaluated. Field is the third cell's text, which Compare looks up in
// its known map.
struct Row {
  long offset, size;
  std::string field;
};

// The rows of the table marked `<!-- table: name -->` in FORMATS.md.
std::vector<Row> Table(const std::string& name, const std::map<std::string, long>& vars = {}) {
  std::istringstream doc(ReadText(kSource / "isam" / "FORMATS.md"));
  std::string line;
  bool inTable = false;
  std::vector<Row> rows;
  while (std::getline(doc, line)) {
    // Reading starts only after the exact marker line.
    if (line == "<!-- table: " + name + " -->") {
      inTable = true;
      continue;
    }
    if (!inTable) continue;
    // Non-row lines before the first row are skipped, so a blank line may follow the marker. After
    // rows have been collected, the first such line ends the table.
    if (line.empty() || line[0] != '|') {
      if (!rows.empty()) break;
      continue;
    }
    std::vector<std::string> cells;
    // Dropping the leading '|' makes the offset the first cell, and getline gives no empty cell
    // after the closing '|'.
    std::istringstream cellsIn(line.substr(1));
    std::string cell;
    while (std::getline(cellsIn, cell, '|')) {
      cell.erase(0, cell.find_first_not_of(' '));
      cell.erase(cell.find_last_not_of(' ') + 1);
      cells.push_back(cell);
    }
    // The header row, whose first cell is "offset", and the separator rows are skipped, as are
    // rows with fewer than three cells.
    if (cells.size() < 3 || cells[0] == "offset" || cells[0].starts_with("---")) continue;
    rows.push_back(
        {Expression(cells[0], vars).Value(), Expression(cells[1], vars).Value(), cells[2]});
  }
  // No rows means the marker is missing or spelled differently.
  EXPECT_FALSE(rows.empty()) << "no table " << name;
  return rows;
}

// Little-endian bytes of `value`, `size` long.
std::vector<std::uint8_t> Bytes(long value, long size) {
  std::vector<std::uint8_t> out;
  // For example, Bytes(2000, 2) is {0xD0, 0x07}.
  for (long i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return out;
}

// Compares every row whose field has a known value with the encoded bytes; returns the
// fields checked. The rows must follow each other without gaps.
std::set<std::string> Compare(const std::string& table, std::span<const std::uint8_t> encoded,
                              const std::map<std::string, std::vector<std::uint8_t>>& known,
                              const std::map<std::string, long>& vars = {}) {
  std::set<std::string> checked;
  long next = 0;
  for (const Row& row : Table(table, vars)) {
    // Every row, known or not, must start where the last one ended, beginning at 0, so the table
    // covers the record with no gaps.
    EXPECT_EQ(row.offset, next) << table << ": " << row.field << " leaves a gap or overlaps";
    next = row.offset + row.size;
    auto it = known.find(row.field);
    if (it == known.end()) continue;
    // The known bytes must match the row's size and lie inside the encoded bytes. Otherwise the
    // field is left out of the result, and the callers' comparison with Names(known) fails as
    // well.
    const bool fits = static_cast<long>(it->second.size()) == row.size &&
                      next <= static_cast<long>(encoded.size());
    EXPECT_TRUE(fits) << table << ": " << row.field << " has the wrong size or lies outside";
    if (!fits) continue;
    std::vector<std::uint8_t> got(encoded.begin() + row.offset, encoded.begin() + next);
    EXPECT_EQ(got, it->second) << table << ": " << row.field;
    checked.insert(row.field);
  }
  return checked;
}

std::set<std::string> Names(const std::map<std::string, std::vector<std::uint8_t>>& known) {
  std::set<std::string> names;
  for (const auto& [name, bytes] : known) names.insert(name);
  return names;
}

TEST(FormatsDocument, DataHeaderOffsets) {
  // Each four-byte field gets its own bytes, so a field read at a wrong offset cannot match by
  // chance.
  DataHeader h{0x01020304, 0x05060708, 0x090A0B0C, 0x0D0E0F10, 3, 1};
  std::array<std::uint8_t, kDataHeaderSize> out{};
  EncodeDataHeader(h, out);
  std::map<std::string, std::vector<std::uint8_t>> known = {
      {"first free", Bytes(0x01020304, 4)}, {"free count", Bytes(0x05060708, 4)},
      {"allocated", Bytes(0x090A0B0C, 4)},  {"record length", Bytes(0x0D0E0F10, 4)},
      {"key count", Bytes(3, 4)},           {"in use", Bytes(1, 1)}};
  // Comparing the sets requires every known field to appear in the table and match.
  EXPECT_EQ(Compare("data-header", out, known), Names(known));
}

TEST(FormatsDocument, IndexHeaderOffsets) {
  IndexHeader h{0x11121314, 0x15161718, 0x191A1B1C, 1060, 0x21222324, 1, 0x25262728};
  std::array<std::uint8_t, kIndexHeaderSize> out{};
  EncodeIndexHeader(h, out);
  std::map<std::string, std::vector<std::uint8_t>> known = {{"first free", Bytes(0x11121314, 4)},
                                                            {"free count", Bytes(0x15161718, 4)},
                                                            {"allocated", Bytes(0x191A1B1C, 4)},
                                                            {"page size", Bytes(1060, 4)},
                                                            {"root", Bytes(0x21222324, 4)},
                                                            {"duplicates", Bytes(1, 1)},
                                                            {"unused", Bytes(0, 1)},
                                                            {"key count", Bytes(0x25262728, 4)}};
  EXPECT_EQ(Compare("index-header", out, known), Names(known));
}

TEST(FormatsDocument, PackedPageOffsets) {
  constexpr int kL = 8;
  // The buffer is filled with 0xEE so that bytes the encoder leaves untouched stay visible.
  std::vector<std::uint8_t> buffer(kPageBufferSize, 0xEE);
  WidePage page{PageBytes(buffer.data(), kPageBufferSize)};
  page.SetCount(2);
  page.SetLeftChild(0x31323334);
  page.SetRecord(1, 0x41424344);
  page.SetChild(1, 0x51525354);
  // A 7-byte key fills an 8-byte slot, and the expected slot ends in 0xEE, so packing writes the
  // key's bytes and no padding.
  page.SetKey(1, "ABCDEFG");
  page.SetRecord(2, 7);
  page.SetChild(2, 8);
  page.SetKey(2, "Z");
  PackPage(page.Bytes(), kL);
  std::map<std::string, std::vector<std::uint8_t>> known = {
      {"count", Bytes(2, 2)},
      {"leftmost child", Bytes(0x31323334, 4)},
      {"entry 1 record", Bytes(0x41424344, 4)},
      {"entry 1 child", Bytes(0x51525354, 4)},
      {"entry 1 key length", Bytes(7, 1)},
      {"entry 1 key", {'A', 'B', 'C', 'D', 'E', 'F', 'G', 0xEE}}};
  EXPECT_EQ(Compare("page", buffer, known, {{"L", kL}}), Names(known));
  // Entry 2 follows at 6 + (L + 9), packed.
  EXPECT_EQ(GetLong(buffer, 6 + (kL + 9)), 7);
  EXPECT_EQ(buffer[6 + (kL + 9) + 8], 1);
}

class FormatsFileTest : public isam_test::DbFixture {};

// The journal records as the engine appends them to a SaveMode file set's dialog file.
TEST_F(FormatsFileTest, JournalRecordOffsets) {
  CreateCallers();
  FileSet fs = Open(true);
  // Three keys on part 3 give the root page three entries to journal.
  for (int i = 1; i <= 3; ++i) {
    std::int32_t r = Add(fs, i);
    e_.DbAddKey(fs, 3, r, "KEY" + std::to_string(i));
    ASSERT_TRUE(e_.DbOk());
  }
  FileSetImpl& f = Impl(fs);
  const PartDescriptor& part = f.parts[3];
  const int L = part.keyLength;
  WidePage root;
  // The root page is fetched through the cache and journaled. Then a header record for part 3 is
  // added with a chosen image and relink value, and the journal is flushed to the dialog file.
  ASSERT_EQ(f.engine->cache.Fetch(f, part.root, 3, root), 0);
  ASSERT_EQ(RecordPage(f, root), 0);
  std::array<std::uint8_t, kIndexHeaderSize> image{};
  IndexHeader h{0x61626364, 2, 9, 0x65666768, 4, 1, 0x69};
  EncodeIndexHeader(h, image);
  ASSERT_EQ(RecordHeader(f, 3, image, 0x71727374), 0);
  ASSERT_EQ(FlushJournal(f), 0);

  std::string dia = ReadFile(Dia());
  std::vector<std::uint8_t> journal(dia.begin() + 1, dia.end());  // records from offset 1
  std::string ix = ReadFile(Ix());
  const std::size_t pageAt = static_cast<std::size_t>(f.PageOffset(3, part.root));
  // The journaled entries must equal the packed entries of the root page in the index file: 3 × (L
  // + 9) bytes from offset 6 of that page.
  std::vector<std::uint8_t> entries(ix.begin() + static_cast<long>(pageAt) + 6,
                                    ix.begin() + static_cast<long>(pageAt) + 6 + 3 * (L + 9));
  std::map<std::string, std::vector<std::uint8_t>> pageKnown = {
      {"count", Bytes(3, 2)},
      {"index", Bytes(3, 2)},
      {"entries", entries},
      {"page number", Bytes(part.root, 4)},
      {"leftmost child", Bytes(0, 4)}};
  // "count" is both a known field and a variable that the table's sizes use.
  EXPECT_EQ(Compare("journal-page", journal, pageKnown, {{"L", L}, {"count", 3}}),
            Names(pageKnown));

  // The header record starts right after the page record, 14 + 3 × (L + 9) bytes in; with key
  // length 8 that is 14 + 51 = 65.
  const std::size_t pageRecord = 14 + 3 * static_cast<std::size_t>(L + 9);
  std::vector<std::uint8_t> header(journal.begin() + static_cast<long>(pageRecord), journal.end());
  std::map<std::string, std::vector<std::uint8_t>> headerKnown = {
      {"kind", Bytes(kJournalHeaderKind, 2)},
      {"part", Bytes(3, 2)},
      {"header image", std::vector<std::uint8_t>(image.begin(), image.end())},
      {"relink", Bytes(0x71727374, 4)}};
  EXPECT_EQ(Compare("journal-header", header, headerKnown), Names(headerKnown));
  e_.DbCloseFileSet(fs);
}

// The station area a network open writes.
TEST_F(FormatsFileTest, StationAreaOffsets) {
  CreateCallers();
  FileSet fs = Open(false, true);
  std::string dia = ReadFile(Dia());
  std::vector<std::uint8_t> area(dia.begin(), dia.end());
  std::map<std::string, std::vector<std::uint8_t>> known = {
      {"gate", Bytes(0, 1)}, {"marker", Bytes(2000, 2)}, {"slot 0", Bytes(0, 1)}};
  // SlotSize 1 makes slot 0 one byte, giving the four bytes of gate, marker and slot.
  EXPECT_EQ(Compare("station-area", area, known, {{"SlotSize", 1}}), Names(known));
  e_.DbCloseFileSet(fs);
}

// Every rule the engine's code cites (`// W1`) is defined in FORMATS.md, and the rules the
// integrity checker names too.
TEST(FormatsDocument, EveryCitedRuleIsDefined) {
  const std::string doc = ReadText(kSource / "isam" / "FORMATS.md");
  std::set<std::string> defined;
  // A definition is a bold id followed by a colon, such as **W1**:.
  const std::regex definition(R"(\*\*([A-Z][0-9]+)\*\*:)");
  for (auto it = std::sregex_iterator(doc.begin(), doc.end(), definition);
       it != std::sregex_iterator(); ++it) {
    defined.insert((*it)[1]);
  }
  // At least ten definitions are required, so a markup change that matches nothing fails here.
  EXPECT_GE(defined.size(), 10u);
  const std::regex comment(R"(//(.*))");
  // A citation is a word-bounded id that starts with W, J, T, H, D or S inside a // comment.
  const std::regex rule(R"(\b([WJTHDS][0-9]+)\b)");
  // The integrity checker names its rules in code as Rule("X1"), not in comments.
  const std::regex named(R"(Rule\("([A-Z][0-9]+)\")");
  int citations = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(kSource / "isam")) {
    const auto ext = entry.path().extension();
    if (ext != ".cpp" && ext != ".h") continue;
    const std::string text = ReadText(entry.path());
    for (auto c = std::sregex_iterator(text.begin(), text.end(), comment);
         c != std::sregex_iterator(); ++c) {
      const std::string body = (*c)[1];
      for (auto r = std::sregex_iterator(body.begin(), body.end(), rule);
           r != std::sregex_iterator(); ++r) {
        ++citations;
        EXPECT_TRUE(defined.count((*r)[1])) << entry.path() << " cites " << (*r)[1];
      }
    }
    for (auto r = std::sregex_iterator(text.begin(), text.end(), named);
         r != std::sregex_iterator(); ++r) {
      ++citations;
      EXPECT_TRUE(defined.count((*r)[1])) << entry.path() << " names " << (*r)[1];
    }
  }
  // At least one citation is required, so a wrong path or a regex that finds nothing fails.
  EXPECT_GT(citations, 0);
}

}  // namespace

namespace {

TEST(FormatsDocument, KeptDayHeaderOffsets) {
  app::KeptDay kept;
  kept.day = 0x01020304;
  kept.callers.resize(2);
  const std::string bytes = app::EncodeKeptDay(kept);
  const std::span<const std::uint8_t> encoded(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                              bytes.size());
  const std::string signature = "KESTDAY\x1A";
  std::map<std::string, std::vector<std::uint8_t>> known = {
      {"signature", std::vector<std::uint8_t>(signature.begin(), signature.end())},
      {"version", Bytes(1, 2)},
      {"record length", Bytes(83, 2)},
      {"day", Bytes(0x01020304, 4)},
      {"record count", Bytes(2, 4)},
      {"reserved", std::vector<std::uint8_t>(12, 0)}};
  EXPECT_EQ(Compare("kept-day-header", encoded, known), Names(known));
  // The header is 8 + 2 + 2 + 4 + 4 + 12 = 32 bytes, followed by the two callers records of 83
  // bytes each.
  EXPECT_EQ(bytes.size(), 32u + 2u * 83u);
}

}  // namespace
