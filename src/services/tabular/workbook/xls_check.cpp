#include "services/tabular/workbook/xls_check.hpp"

#include "services/tabular/workbook/error.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace tolvane::tabular::workbook {
namespace {

constexpr std::string_view kSignature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
constexpr std::uint32_t kMaxRegularSector = 0xFFFFFFFA;
constexpr std::uint32_t kDifatSector = 0xFFFFFFFC;
constexpr std::uint32_t kFatSector = 0xFFFFFFFD;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
constexpr std::size_t kHeaderDifat = 109;
constexpr std::size_t kMiniStreamCutoff = 4096;
constexpr std::size_t kDirectoryEntry = 128;
// The longest record a BIFF8 writer makes; longer text goes on in CONTINUE records.
constexpr std::size_t kMaxRecord = 8224;

constexpr const char* kNotAWorkbook = "it is not a valid Excel 97-2003 workbook";
constexpr const char* kNoWorkbook = "the file holds no Excel 97-2003 workbook";

std::uint16_t u16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t u32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(u16(b, at)) | static_cast<std::uint32_t>(u16(b, at + 2)) << 16;
}
void put16(std::string& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}
void put32(std::string& b, std::size_t at, std::uint32_t v) {
  put16(b, at, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}

[[noreturn]] void damaged(std::string_view why) {
  throw WorkbookError("the Excel 97-2003 workbook is damaged (" + std::string(why) + ")");
}

// The sectors of a compound file, read through its allocation table.
class CompoundFile {
 public:
  explicit CompoundFile(std::string_view file) : file_(file) {
    if (file.size() < 512 || file.substr(0, 8) != kSignature || u16(file, 0x1C) != 0xFFFE)
      throw WorkbookError(kNotAWorkbook);
    const auto shift = u16(file, 0x1E);
    if (shift != 9 && shift != 12) throw WorkbookError(kNotAWorkbook);
    sector_size_ = std::size_t{1} << shift;
    sectors_in_file_ = (file.size() + sector_size_ - 1) / sector_size_ - 1;
    read_fat(u32(file, 0x2C), u32(file, 0x44), u32(file, 0x48));
  }

  std::size_t sector_size() const { return sector_size_; }

  // The sectors of a chain, in order; damaged when it leaves the file or loops.
  std::vector<std::uint32_t> chain(std::uint32_t start) const {
    std::vector<std::uint32_t> sectors;
    for (std::uint32_t s = start; s != kEndOfChain;) {
      if (s > kMaxRegularSector || s >= fat_.size() || s >= sectors_in_file_) damaged("a stream leaves the file");
      if (sectors.size() >= fat_.size()) damaged("a stream runs in a circle");
      sectors.push_back(s);
      s = fat_[s];
    }
    return sectors;
  }

  // The bytes of a chain, the last sector cut to the file's end.
  std::string read(std::uint32_t start, std::optional<std::size_t> size = std::nullopt) const {
    std::string out;
    for (auto s : chain(start)) {
      if (size && out.size() >= *size) break;
      out.append(sector(s));
    }
    if (size) {
      if (out.size() < *size) damaged("a stream is shorter than its directory entry says");
      out.resize(*size);
    }
    return out;
  }

 private:
  std::string_view sector(std::uint32_t s) const {
    const std::size_t at = (std::size_t{s} + 1) * sector_size_;
    return file_.substr(at, std::min(sector_size_, file_.size() - at));
  }

  void read_fat(std::uint32_t fat_sectors, std::uint32_t difat_start, std::uint32_t difat_sectors) {
    if (fat_sectors > sectors_in_file_ || difat_sectors > sectors_in_file_) damaged("its allocation table is too large");
    std::vector<std::uint32_t> where;
    for (std::size_t i = 0; i < kHeaderDifat && where.size() < fat_sectors; ++i) where.push_back(u32(file_, 0x4C + 4 * i));
    const std::size_t per_difat = sector_size_ / 4 - 1;
    for (std::uint32_t s = difat_start, seen = 0; where.size() < fat_sectors; ++seen) {
      if (s >= sectors_in_file_ || seen >= difat_sectors + 1) damaged("its allocation table leaves the file");
      const std::string_view d = sector(s);
      if (d.size() < sector_size_) damaged("its allocation table is cut short");
      for (std::size_t i = 0; i < per_difat && where.size() < fat_sectors; ++i) where.push_back(u32(d, 4 * i));
      s = u32(d, 4 * per_difat);
    }
    for (auto s : where) {
      if (s >= sectors_in_file_) damaged("its allocation table leaves the file");
      const std::string_view f = sector(s);
      for (std::size_t i = 0; i + 4 <= f.size(); i += 4) fat_.push_back(u32(f, i));
    }
  }

  std::string_view file_;
  std::size_t sector_size_ = 512;
  std::size_t sectors_in_file_ = 0;
  std::vector<std::uint32_t> fat_;
};

struct WorkbookStream {
  std::string name;
  std::string bytes;
};

std::string ascii_name(std::string_view entry) {
  const std::size_t length = std::min<std::size_t>(u16(entry, 64), 64);
  std::string name;
  for (std::size_t i = 0; i + 1 < length; i += 2) {
    const auto c = u16(entry, i);
    if (c == 0) break;
    name.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
  return name;
}

// A stream under the cutoff lies in the mini stream (the root entry's stream) in 64-byte
// sectors, chained through the mini allocation table.
std::string mini_stream_bytes(const CompoundFile& cf, std::string_view file, std::string_view root,
                              std::uint32_t start, std::size_t size) {
  constexpr std::size_t kMiniSector = 64;
  const std::string table = cf.read(u32(file, 0x3C));
  const std::string mini = cf.read(u32(root, 116), u32(root, 120));
  std::string out;
  std::size_t steps = 0;
  for (std::uint32_t s = start; out.size() < size; ++steps) {
    if (s > kMaxRegularSector || std::size_t{s} * 4 + 4 > table.size() || (std::size_t{s} + 1) * kMiniSector > mini.size())
      damaged("a stream leaves the file");
    if (steps > table.size() / 4) damaged("a stream runs in a circle");
    out.append(mini, std::size_t{s} * kMiniSector, kMiniSector);
    s = u32(table, std::size_t{s} * 4);
  }
  out.resize(size);
  return out;
}

WorkbookStream workbook_stream(std::string_view file) {
  CompoundFile cf(file);
  const std::string directory = cf.read(u32(file, 0x30));
  if (directory.size() < kDirectoryEntry || directory[66] != 5) damaged("its directory has no root");
  const std::string_view root = std::string_view(directory).substr(0, kDirectoryEntry);
  std::optional<WorkbookStream> found;
  for (std::size_t at = kDirectoryEntry; at + kDirectoryEntry <= directory.size(); at += kDirectoryEntry) {
    const std::string_view entry = std::string_view(directory).substr(at, kDirectoryEntry);
    if (entry[66] != 2) continue;  // not a stream
    const std::string name = ascii_name(entry);
    if (name != "Workbook" && name != "Book") continue;
    if (found) damaged("it holds two workbook streams");
    // Only the low half of the size counts in files of 512-byte sectors.
    std::uint64_t size = u32(entry, 120);
    if (cf.sector_size() != 512) size |= std::uint64_t{u32(entry, 124)} << 32;
    if (size > file.size()) damaged("its workbook stream is longer than the file");
    const auto bytes = static_cast<std::size_t>(size);
    found = WorkbookStream{name, bytes < kMiniStreamCutoff ? mini_stream_bytes(cf, file, root, u32(entry, 116), bytes)
                                                           : cf.read(u32(entry, 116), bytes)};
  }
  if (!found) throw WorkbookError(kNoWorkbook);
  return std::move(*found);
}

// The records of a workbook stream, each measured against the stream.
struct BiffRecord {
  std::uint16_t type;
  std::string_view data;
};

std::vector<BiffRecord> biff_records(std::string& stream) {
  std::vector<BiffRecord> records;
  std::size_t at = 0;
  while (at + 4 <= stream.size()) {
    const auto type = u16(stream, at);
    const std::size_t length = u16(stream, at + 2);
    if (type == 0 && length == 0 && stream.find_first_not_of('\0', at) == std::string::npos) break;
    if (length > kMaxRecord) damaged("a record is longer than the format allows");
    if (at + 4 + length > stream.size()) damaged("a record runs past the end of the workbook");
    records.push_back({type, std::string_view(stream).substr(at + 4, length)});
    at += 4 + length;
  }
  if (at < stream.size() && stream.find_first_not_of('\0', at) != std::string::npos)
    damaged("the workbook ends inside a record");
  // Zeros after the last record are padding: FreeXL is not shown them.
  stream.resize(at);
  if (records.empty() || records.front().type != 0x0809 || records.front().data.size() < 4)
    damaged("it does not start with a workbook header");
  return records;
}

// The text fields of the records FreeXL reads: where a string starts, and whether its
// length is one byte or two (in BIFF8 and in the older BIFF5).
struct StringField {
  std::uint16_t record;
  std::size_t offset;
  bool long_count;
  bool long_count_biff5;
};
constexpr StringField kStringFields[] = {
    {0x0204, 6, true, true},     // LABEL
    {0x00D6, 6, true, true},     // RSTRING
    {0x0085, 6, false, false},   // BOUNDSHEET
    {0x041E, 2, true, false},    // FORMAT
    {0x0031, 14, false, false},  // FONT
    {0x0207, 0, true, true},     // STRING
};

// The fewest bytes a record of a cell or sheet property holds.
struct MinimumLength {
  std::uint16_t record;
  std::size_t bytes;
};
constexpr MinimumLength kMinimumLengths[] = {
    {0x0200, 10},  // DIMENSION
    {0x0203, 14},  // NUMBER
    {0x027E, 10},  // RK
    {0x00FD, 10},  // LABELSST
    {0x0205, 8},   // BOOLERR
    {0x0006, 20},  // FORMULA
    {0x00E0, 20},  // XF
    {0x0022, 2},   // DATEMODE
    {0x0042, 2},   // CODEPAGE
    {0x0085, 8},   // BOUNDSHEET
    {0x0204, 8},   // LABEL
    {0x00BD, 6},   // MULRK
    {0x00BE, 6},   // MULBLANK
};

// Bytes of a string's characters and of what follows them, from its flags.
struct StringShape {
  std::size_t header;
  std::size_t count;  // characters
  std::size_t width;  // bytes of each
  std::size_t after;  // rich-text runs and the phonetic block
  std::size_t chars() const { return count * width; }
};

std::optional<StringShape> string_shape(std::string_view data, std::size_t at, bool long_count, bool biff8) {
  const std::size_t count_bytes = long_count ? 2 : 1;
  if (at + count_bytes > data.size()) return std::nullopt;
  const std::size_t count = long_count ? u16(data, at) : static_cast<unsigned char>(data[at]);
  if (!biff8) return StringShape{count_bytes, count, 1, 0};
  if (at + count_bytes + 1 > data.size()) return std::nullopt;
  const auto flags = static_cast<unsigned char>(data[at + count_bytes]);
  StringShape shape{count_bytes + 1, count, (flags & 0x01) ? 2u : 1u, 0};
  std::size_t field = at + shape.header;
  if (flags & 0x08) {
    if (field + 2 > data.size()) return std::nullopt;
    shape.after += 4 * std::size_t{u16(data, field)};
    shape.header += 2, field += 2;
  }
  if (flags & 0x04) {
    if (field + 4 > data.size()) return std::nullopt;
    shape.after += u32(data, field);
    shape.header += 4;
  }
  return shape;
}

void check_string_field(const BiffRecord& r, const StringField& f, bool biff8) {
  auto shape = string_shape(r.data, f.offset, biff8 ? f.long_count : f.long_count_biff5, biff8);
  if (!shape || f.offset + shape->header + shape->chars() > r.data.size())
    damaged("a text runs past the end of its record");
}

// The shared strings: a count, then strings that may go on into the CONTINUE records after
// the table. A string's characters may break at a record's end; the next record then starts
// with one byte of flags. Its header never breaks, and every string must end in the table.
void check_shared_strings(const std::vector<BiffRecord>& records, std::size_t first) {
  const std::string_view table = records[first].data;
  if (table.size() < 8) damaged("its shared strings are cut short");
  std::uint32_t left = u32(table, 4);
  std::size_t index = first;
  std::string_view part = table.substr(8);
  auto next_part = [&]() -> bool {
    if (index + 1 >= records.size() || records[index + 1].type != 0x003C) return false;
    part = records[++index].data;
    return true;
  };
  while (left > 0) {
    if (part.empty() && !next_part()) damaged("a shared string runs past its record");
    auto shape = string_shape(part, 0, true, true);
    if (!shape) damaged("a shared string runs past its record");
    part.remove_prefix(shape->header);
    std::size_t chars = shape->count, width = shape->width;
    while (chars > 0) {
      const std::size_t fit = std::min(chars, part.size() / width);
      part.remove_prefix(fit * width);
      chars -= fit;
      if (chars == 0) break;
      if (!part.empty()) damaged("a shared string breaks inside a character");
      if (!next_part() || part.empty()) damaged("a shared string runs past its record");
      width = (static_cast<unsigned char>(part[0]) & 0x01) ? 2 : 1;
      part.remove_prefix(1);
    }
    // Rich-text runs and the phonetic block, which break anywhere.
    for (std::size_t after = shape->after; after > 0;) {
      const std::size_t fit = std::min(after, part.size());
      part.remove_prefix(fit);
      after -= fit;
      if (after > 0 && !next_part()) damaged("a shared string runs past its record");
    }
    --left;
  }
}

void check_records(const std::vector<BiffRecord>& records) {
  const bool biff8 = u16(records.front().data, 0) >= 0x0600;
  // FreeXL sizes a sheet's cells by its first DIMENSION and walks them by its last: a
  // second one that claims more makes it read far past the cells it made.
  std::size_t sizes_in_sheet = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const BiffRecord& r = records[i];
    if (r.type == 0x0809) sizes_in_sheet = 0;
    if (r.type == 0x0200 && ++sizes_in_sheet > 1) damaged("a sheet gives its size twice");
    for (const auto& m : kMinimumLengths)
      if (r.type == m.record && r.data.size() < m.bytes) damaged("a record is shorter than its fields");
    for (const auto& f : kStringFields)
      if (r.type == f.record) check_string_field(r, f, biff8);
    if (r.type == 0x00BD || r.type == 0x00BE) {
      // MULRK and MULBLANK: a first and a last column around 6- or 2-byte cells.
      const std::size_t cell = r.type == 0x00BD ? 6 : 2;
      const std::size_t first = u16(r.data, 2), last = u16(r.data, r.data.size() - 2);
      if (last < first || 6 + cell * (last - first + 1) > r.data.size()) damaged("a row of cells runs past its record");
    }
    if (r.type == 0x00FC && biff8) check_shared_strings(records, i);
  }
}

}  // namespace

std::string checked_workbook_stream(std::string_view file) {
  WorkbookStream stream = workbook_stream(file);
  check_records(biff_records(stream.bytes));
  return std::move(stream.bytes);
}

std::string compound_file_with(std::string_view stream_name, std::string_view stream) {
  constexpr std::size_t kSector = 512, kPerFat = kSector / 4, kPerDifat = kPerFat - 1, kMiniSector = 64;
  auto sectors_for = [](std::size_t bytes) { return (bytes + kSector - 1) / kSector; };
  // A stream under the cutoff goes into the mini stream, its mini sectors in order.
  const bool small = stream.size() < kMiniStreamCutoff;
  const std::size_t mini_sectors = small ? (stream.size() + kMiniSector - 1) / kMiniSector : 0;
  const std::size_t mini_table = small ? sectors_for(4 * mini_sectors) : 0;
  const std::size_t data_sectors = small ? sectors_for(mini_sectors * kMiniSector) : sectors_for(stream.size());
  std::size_t fat = 1, difat = 0;
  for (;;) {
    difat = fat > kHeaderDifat ? (fat - kHeaderDifat + kPerDifat - 1) / kPerDifat : 0;
    if (fat * kPerFat >= fat + difat + 1 + mini_table + data_sectors) break;
    ++fat;
  }
  const std::size_t directory = fat + difat, first_mini_table = directory + 1, first_data = first_mini_table + mini_table;
  const std::size_t sectors = first_data + data_sectors;
  std::string out((sectors + 1) * kSector, '\0');
  auto sector_at = [&](std::size_t s) { return (s + 1) * kSector; };
  auto id = [](std::size_t v) { return static_cast<std::uint32_t>(v); };

  // Header.
  out.replace(0, kSignature.size(), kSignature);
  put16(out, 0x18, 0x003E);
  put16(out, 0x1A, 3);
  put16(out, 0x1C, 0xFFFE);
  put16(out, 0x1E, 9);
  put16(out, 0x20, 6);
  put32(out, 0x2C, id(fat));
  put32(out, 0x30, id(directory));
  put32(out, 0x38, kMiniStreamCutoff);
  put32(out, 0x3C, small ? id(first_mini_table) : kEndOfChain);
  put32(out, 0x40, id(mini_table));
  put32(out, 0x44, difat ? id(fat) : kEndOfChain);
  put32(out, 0x48, id(difat));
  for (std::size_t i = 0; i < kHeaderDifat; ++i) put32(out, 0x4C + 4 * i, i < fat ? id(i) : kFreeSector);
  // The rest of the allocation table's sectors in the DIFAT sectors, each ending with the next.
  for (std::size_t d = 0; d < difat; ++d) {
    const std::size_t at = sector_at(fat + d);
    for (std::size_t i = 0; i < kPerDifat; ++i) {
      const std::size_t n = kHeaderDifat + d * kPerDifat + i;
      put32(out, at + 4 * i, n < fat ? id(n) : kFreeSector);
    }
    put32(out, at + 4 * kPerDifat, d + 1 < difat ? id(fat + d + 1) : kEndOfChain);
  }
  // The allocation table: the mini table's sectors and the data's each in one chain.
  auto chained = [&](std::size_t s, std::size_t end) { return s + 1 < end ? id(s + 1) : kEndOfChain; };
  for (std::size_t s = 0; s < fat * kPerFat; ++s) {
    std::uint32_t v = kFreeSector;
    if (s < fat) v = kFatSector;
    else if (s < directory) v = kDifatSector;
    else if (s == directory) v = kEndOfChain;
    else if (s < first_data) v = chained(s, first_data);
    else if (s < sectors) v = chained(s, sectors);
    put32(out, sector_at(s / kPerFat) + 4 * (s % kPerFat), v);
  }
  for (std::size_t m = 0; m < mini_table * kPerFat; ++m)
    put32(out, sector_at(first_mini_table) + 4 * m, m < mini_sectors ? chained(m, mini_sectors) : kFreeSector);
  // The directory: the root (holding the mini stream, if any) and the one stream; the two
  // entries after them unused.
  auto entry = [&](std::size_t index, std::string_view name, char type, std::uint32_t child, std::uint32_t start,
                   std::size_t size) {
    const std::size_t at = sector_at(directory) + index * kDirectoryEntry;
    for (std::size_t i = 0; i < name.size(); ++i) put16(out, at + 2 * i, static_cast<unsigned char>(name[i]));
    if (!name.empty()) put16(out, at + 64, static_cast<std::uint16_t>(2 * (name.size() + 1)));
    out[at + 66] = type;
    out[at + 67] = 1;  // black
    put32(out, at + 68, kFreeSector);
    put32(out, at + 72, kFreeSector);
    put32(out, at + 76, child);
    put32(out, at + 116, start);
    put32(out, at + 120, id(size));
  };
  entry(0, "Root Entry", 5, 1, small ? id(first_data) : kEndOfChain, mini_sectors * kMiniSector);
  entry(1, stream_name, 2, kFreeSector, small ? 0 : id(first_data), stream.size());
  entry(2, "", 0, kFreeSector, 0, 0);
  entry(3, "", 0, kFreeSector, 0, 0);
  out.replace(sector_at(first_data), stream.size(), stream);
  return out;
}

std::string checked_xls(std::string_view file) {
  WorkbookStream stream = workbook_stream(file);
  check_records(biff_records(stream.bytes));
  return compound_file_with(stream.name, stream.bytes);
}

}  // namespace tolvane::tabular::workbook
