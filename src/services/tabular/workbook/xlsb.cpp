// Excel binary workbooks (.xlsb): a zip package like .xlsx whose workbook, shared
// strings, styles and sheets are streams of BIFF12 records. Only the records that carry
// sheet names, the date system, strings, number formats and cell values are read; any
// other record is skipped by its length. Formulas are not evaluated: formula records give
// the value the writer cached.
#include "core/text.hpp"
#include "services/tabular/workbook/number_formats.hpp"
#include "services/tabular/workbook/package.hpp"
#include "services/tabular/workbook/workbook.hpp"

#include <cstring>

namespace tolvane::tabular::workbook {
namespace {

// The largest sheet: columns A to XFD, rows 1 to 1048576.
constexpr std::uint32_t kSheetColumns = 16384;
constexpr std::uint32_t kSheetRows = 1048576;

// Record types.
enum : std::uint32_t {
  kRowHdr = 0,
  kCellBlank = 1,
  kCellRk = 2,
  kCellError = 3,
  kCellBool = 4,
  kCellReal = 5,
  kCellSt = 6,
  kCellIsst = 7,
  kFmlaString = 8,
  kFmlaNum = 9,
  kFmlaBool = 10,
  kFmlaError = 11,
  // The short forms leave out the column: the cell follows the previous one in its row.
  kShortBlank = 12,
  kShortRk = 13,
  kShortError = 14,
  kShortBool = 15,
  kShortReal = 16,
  kShortSt = 17,
  kShortIsst = 18,
  kSstItem = 19,
  kFmt = 44,
  kXf = 47,
  kCellRString = 62,
  kWbProp = 153,
  kBundleSh = 156,
  kBeginCellXfs = 617,
  kEndCellXfs = 618,
};

// Reads little-endian fields of one record's payload; reading past its end throws.
class Payload {
 public:
  explicit Payload(std::string_view data) : data_(data) {}

  std::uint8_t u8() { return static_cast<std::uint8_t>(take(1)[0]); }
  // The low byte is read first: the operands of "|" have no order of their own.
  std::uint16_t u16() {
    const std::uint16_t lo = u8();
    return static_cast<std::uint16_t>(lo | (u8() << 8));
  }
  std::uint32_t u32() {
    std::uint32_t lo = u16();
    return lo | (std::uint32_t{u16()} << 16);
  }
  double f64() {
    double v;
    std::memcpy(&v, take(8).data(), 8);  // the platform is little-endian
    return v;
  }
  // XLWideString: a 32-bit count of UTF-16 units, then the units. A null string (count
  // 0xFFFFFFFF) reads empty.
  std::string wide_string() {
    std::uint32_t count = u32();
    if (count == 0xFFFFFFFF) return {};
    if (count > remaining() / 2) fail();
    std::string_view units = take(std::size_t{count} * 2);
    std::string out;
    out.reserve(count);
    for (std::size_t i = 0; i < units.size(); i += 2) {
      std::uint32_t u = unit(units, i);
      if (u >= 0xD800 && u < 0xDC00 && i + 2 < units.size()) {
        std::uint32_t low = unit(units, i + 2);
        if (low >= 0xDC00 && low < 0xE000) {
          u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
          i += 2;
        }
      }
      if (u >= 0xD800 && u < 0xE000) u = 0xFFFD;  // a lone surrogate
      text::append_utf8(out, u);
    }
    return out;
  }
  void skip(std::size_t n) { take(n); }
  std::size_t remaining() const { return data_.size() - pos_; }

 private:
  static std::uint32_t unit(std::string_view s, std::size_t i) {
    return static_cast<unsigned char>(s[i]) | (static_cast<std::uint32_t>(static_cast<unsigned char>(s[i + 1])) << 8);
  }
  std::string_view take(std::size_t n) {
    if (n > remaining()) fail();
    std::string_view out = data_.substr(pos_, n);
    pos_ += n;
    return out;
  }
  [[noreturn]] static void fail() { throw WorkbookError("a binary record is shorter than its contents"); }

  std::string_view data_;
  std::size_t pos_ = 0;
};

// Walks the records of a part: f(type, payload) for each.
template <typename F>
void for_each_record(std::string_view part, std::string_view name, F&& f) {
  std::size_t pos = 0;
  auto varint = [&](int max_bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < max_bytes; ++i) {
      if (pos >= part.size()) throw WorkbookError("the part " + std::string(name) + " ends inside a record");
      auto b = static_cast<unsigned char>(part[pos++]);
      v |= std::uint32_t{b & 0x7Fu} << (7 * i);
      if (!(b & 0x80)) break;
    }
    return v;
  };
  while (pos < part.size()) {
    std::uint32_t type = varint(2);
    std::uint32_t size = varint(4);
    if (size > part.size() - pos) throw WorkbookError("the part " + std::string(name) + " ends inside a record");
    Payload payload(part.substr(pos, size));
    pos += size;
    f(type, payload);
  }
}

// An RK number: 30 bits of an integer or of a double's high bits, optionally over 100.
double rk_value(std::uint32_t rk) {
  double v;
  if (rk & 2) {
    v = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    std::uint64_t bits = std::uint64_t{rk & 0xFFFFFFFCu} << 32;
    std::memcpy(&v, &bits, 8);
  }
  return (rk & 1) ? v / 100 : v;
}

// The full cell record a short one stands for.
std::uint32_t full_type(std::uint32_t short_type) {
  switch (short_type) {
    case kShortRk: return kCellRk;
    case kShortError: return kCellError;
    case kShortBool: return kCellBool;
    case kShortReal: return kCellReal;
    case kShortSt: return kCellSt;
    case kShortIsst: return kCellIsst;
    default: return kCellBlank;
  }
}

std::string_view error_name(std::uint8_t code) {
  switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    case 0x2A: return "#N/A";
    case 0x2B: return "#DATA!";
    default: return "#VALUE!";
  }
}

class XlsbWorkbook final : public PackageWorkbook {
 public:
  XlsbWorkbook(const ZipArchive& zip, std::string workbook_part) : PackageWorkbook(zip) {
    std::vector<Relationship> rels = read_relationships(zip, workbook_part);
    std::string workbook = zip.read_required(workbook_part);
    for_each_record(workbook, workbook_part, [&](std::uint32_t type, Payload& p) {
      if (type == kWbProp) {
        date1904_ = p.u32() & 1;
      } else if (type == kBundleSh) {
        p.skip(8);  // visibility, tab id
        std::string rel_id = p.wide_string();
        add_sheet(p.wide_string(), rels, rel_id);
      }
    });
    read_strings_and_styles(rels);
  }

  SheetCells read_sheet(std::size_t index) override {
    const std::string& part = sheet_part(index);
    std::string bytes = zip_.read_required(part);
    SheetCells cells(&shared_);
    std::uint32_t row = 0, col = 0;
    bool row_started = false;
    for_each_record(bytes, part, [&](std::uint32_t type, Payload& p) {
      if (type == kRowHdr) {
        row = p.u32();
        row_started = false;
        return;
      }
      const bool full = (type >= kCellBlank && type <= kFmlaError) || type == kCellRString;
      const bool short_form = type >= kShortBlank && type <= kShortIsst;
      if (!full && !short_form) return;
      if (full)
        col = p.u32();
      else if (row_started)
        ++col;
      row_started = true;
      // No sheet holds more: a cell beyond would only widen the table with empty columns.
      if (row >= kSheetRows || col >= kSheetColumns)
        throw WorkbookError("cell " + cell_name(row, col) + " lies beyond the last cell of a sheet (XFD1048576)");
      std::uint32_t style = p.u32() & 0xFFFFFF;
      add_cell(cells, short_form ? full_type(type) : type, p, row, col, style);
    });
    return cells;
  }

 private:
  void add_cell(SheetCells& cells, std::uint32_t type, Payload& p, std::uint32_t row, std::uint32_t col,
                std::uint32_t style) const {
    auto number = [&](double v) {
      if (styles_.is_date(style))
        cells.add_date_serial(row, col, v, date1904_);
      else
        cells.add_number(row, col, v);
    };
    switch (type) {
      case kCellRk: number(rk_value(p.u32())); break;
      case kCellReal:
      case kFmlaNum: number(p.f64()); break;
      case kCellError:
      case kFmlaError: cells.add_error(row, col, error_name(p.u8())); break;
      case kCellBool:
      case kFmlaBool: cells.add_bool(row, col, p.u8() != 0); break;
      case kCellSt:
      case kFmlaString: cells.add_string(row, col, p.wide_string()); break;
      case kCellRString:
        p.skip(1);  // rich-text flags; the runs after the text are not needed
        cells.add_string(row, col, p.wide_string());
        break;
      case kCellIsst: cells.add_shared_string(row, col, p.u32()); break;
      default: break;  // a blank cell
    }
  }

  void read_shared_strings(std::string& bytes, const std::string& part) override {
    for_each_record(bytes, part, [&](std::uint32_t type, Payload& p) {
      if (type != kSstItem) return;
      p.skip(1);  // rich-text and phonetic flags
      if (shared_.size() >= kMaxSharedStrings) throw SharedStringsTooLarge{};
      shared_.push_back(p.wide_string());
    });
  }

  void read_styles(std::string& bytes, const std::string& part) override {
    bool in_cell_xfs = false;
    for_each_record(bytes, part, [&](std::uint32_t type, Payload& p) {
      if (type == kFmt) {
        std::uint16_t id = p.u16();
        styles_.add_format(id, p.wide_string());
      } else if (type == kBeginCellXfs) {
        in_cell_xfs = true;
      } else if (type == kEndCellXfs) {
        in_cell_xfs = false;
      } else if (type == kXf && in_cell_xfs) {
        p.skip(2);  // parent style
        styles_.add_style(p.u16());
      }
    });
  }
};

}  // namespace

std::unique_ptr<Workbook> open_xlsb(const ZipArchive& zip, std::string workbook_part) {
  return std::make_unique<XlsbWorkbook>(zip, std::move(workbook_part));
}

}  // namespace tolvane::tabular::workbook
