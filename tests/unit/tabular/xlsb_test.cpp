// The binary workbook reader on packages made record by record: every cell record, RK
// numbers, date styles, unknown records and a record cut short.
#include "workbook_support.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace tolvane::tabular {
namespace {

// One record: its type and size as 7-bit varints, then the payload.
std::string record(std::uint32_t type, const std::string& payload = {}) {
  // Each varint byte carries seven bits, lowest first, and its high bit says that more follow.
  // Type 153 becomes 0x99 0x01: the low seven bits are 0x19, flagged with 0x80, and then the
  // remaining 1.
  std::string out;
  auto varint = [&](std::uint32_t v) {
    // The test comes last so that 0, used both as a record type and as the size of an empty
    // payload, still writes one byte.
    do {
      auto byte = static_cast<char>(v & 0x7F);
      v >>= 7;
      if (v) byte = static_cast<char>(byte | 0x80);
      out += byte;
    } while (v);
  };
  varint(type);
  varint(static_cast<std::uint32_t>(payload.size()));
  return out + payload;
}

std::string u8(std::uint8_t v) { return std::string(1, static_cast<char>(v)); }
// Low byte first; u32 builds on this by writing its low half first. f64 copies the bytes of the
// host instead, so it matches only on a little-endian machine.
std::string u16(std::uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string u32(std::uint32_t v) { return u16(static_cast<std::uint16_t>(v & 0xFFFF)) + u16(static_cast<std::uint16_t>(v >> 16)); }
std::string f64(double v) {
  std::string s(8, '\0');
  std::memcpy(s.data(), &v, 8);
  return s;
}
// XLWideString of UTF-16 code units.
std::string wide(std::u16string_view s) {
  // The length counts UTF-16 units, not characters: a surrogate pair such as the emoji in
  // CellRecords counts as two.
  std::string out = u32(static_cast<std::uint32_t>(s.size()));
  for (char16_t c : s) out += u16(static_cast<std::uint16_t>(c));
  return out;
}
// The column and style that open the payload of cell records 1 to 11 in these tests. The style is
// an index into the records of type 47 that xlsb() writes.
std::string cell(std::uint32_t col, std::uint32_t style = 0) { return u32(col) + u32(style); }

// Wraps the given sheet records in a full package with one sheet, "Bin", and one shared string at
// index 0. Record 1000 is there to be skipped by its size.
std::string xlsb(const std::string& sheet) {
  std::string workbook = record(153, u32(0) + u32(0) + wide(u"")) + record(1000, "ignored") +
                         record(156, u32(0) + u32(1) + wide(u"rId1") + wide(u"Bin"));
  std::string strings = record(19, u8(0) + wide(u"shared"));
  // The position between records 617 and 618 is the style number: 0 is plain, 1 uses the built-in
  // date format 14, and 2 uses format 164, defined just before as "hh:mm".
  std::string styles = record(44, u16(164) + wide(u"hh:mm")) + record(617) + record(47, u16(0) + u16(0)) +
                       record(47, u16(0) + u16(14)) + record(47, u16(0) + u16(164)) + record(618);
  const std::string ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  // The styles target is absolute and the other two are relative, so both ways of resolving a
  // target are exercised.
  return wb::zip_entries(
      {{"[Content_Types].xml",
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Override "
        "PartName=\"/xl/workbook.bin\" ContentType=\"application/vnd.ms-excel.sheet.binary.macroEnabled.main\"/></Types>"},
       {"xl/_rels/workbook.bin.rels",
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"" + ns + "worksheet\" Target=\"worksheets/sheet1.bin\"/>"
        "<Relationship Id=\"rId2\" Type=\"" + ns + "sharedStrings\" Target=\"sharedStrings.bin\"/>"
        "<Relationship Id=\"rId3\" Type=\"" + ns + "styles\" Target=\"/xl/styles.bin\"/></Relationships>"},
       {"xl/workbook.bin", workbook},
       {"xl/sharedStrings.bin", strings},
       {"xl/styles.bin", styles},
       {"xl/worksheets/sheet1.bin", sheet}});
}

TEST(Xlsb, CellRecords) {
  // In an RK number bit 1 marks an integer, bit 0 asks for division by 100, and the value sits
  // above them. So (5 << 2) | 2 reads as 5, and -123 with both bits set reads as -1.23.
  std::string sheet =
      record(0, u32(0)) + record(7, cell(0) + u32(0)) + record(6, cell(1) + wide(u" caf\u00e9 \xd83d\xde00")) +
      record(2, cell(2) + u32((5u << 2) | 2)) +                                         // RK integer
      record(0, u32(1)) + record(2, cell(0) + u32((static_cast<std::uint32_t>(-123) << 2) | 3)) +  // RK int / 100
      record(5, cell(1, 1) + f64(45352.5)) +                                            // date style 14
      record(9, cell(2, 2) + f64(0.25) + u16(0)) +                                      // formula, "hh:mm"
      record(4, cell(3) + u8(1)) + record(3, cell(4) + u8(0x2A)) + record(1, cell(5)) + record(1000, "x") +
      record(0, u32(2)) + record(11, cell(0) + u8(0x07)) + record(10, cell(1) + u8(0)) +
      record(8, cell(2) + wide(u"formula text") + u16(0)) + record(16, u32(0) + f64(0.1));  // short: next column
  ParsedFile parsed = read(xlsb(sheet));
  EXPECT_EQ(parsed.sheet_names, (Names{"Bin"}));
  // The header row fills three columns, but data reaches the fifth, hence two unnamed headers. The
  // blank cell in column index 5 does not widen the range.
  EXPECT_EQ(parsed.table.headers, (Names{"shared", "caf\u00e9 \U0001F600", "5", "Unnamed: 3", "Unnamed: 4"}));
  // 0.25 has a time format and no whole days, so it prints with the day of serial 0, 1899-12-31.
  // Record 16 carries no column; its 0.1 follows the cell at index 2 and lands at index 3.
  EXPECT_EQ(rows_of(parsed.table), (Cells{{"-1.23", "2024-03-01 12:00:00", "1899-12-31 06:00:00", "true", "#N/A"},
                                          {"#DIV/0!", "false", "formula text", "0.1", ""}}));
}

TEST(Xlsb, RecordCutShortIsRefused) {
  std::string sheet = record(0, u32(0)) + record(5, cell(0) + f64(1));
  // Removes part of the eight-byte number while the record still announces 16 bytes.
  sheet.resize(sheet.size() - 3);
  EXPECT_EQ(error_text([&] { read(xlsb(sheet)); }),
            "Could not read sheet Bin: the part xl/worksheets/sheet1.bin ends inside a record");
  // A string longer than its record.
  std::string bad_string = record(0, u32(0)) + record(6, cell(0) + u32(1000) + "ab");
  // This record is complete, but its string claims 1000 units and only two bytes follow. The
  // length has to be checked against the record, which gives a different message from a record cut
  // off by the end of the part.
  EXPECT_EQ(error_text([&] { read(xlsb(bad_string)); }),
            "Could not read sheet Bin: a binary record is shorter than its contents");
}

}  // namespace
}  // namespace tolvane::tabular
