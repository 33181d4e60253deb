/*
 * Turns the bytes of a data file into a parsed table, as a workbook or as delimited text. Both
 * read_upload overloads check the byte size, choose the reader by signature or extension, and run
 * it inside within_limits, which turns size exceptions into messages naming the file. Text is
 * decoded, then read_text finds the header line, steps over a title if there is one, settles the
 * delimiter and hands the text to parse_delimited. That order matters, since the delimiter is
 * detected from the header line on. The overload taking a buffer avoids a copy when the bytes can
 * stay as they are.
 */
#include "services/tabular/upload.hpp"

#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/memory/huge_pages.hpp"
#include "core/text.hpp"
#include "services/tabular/delimited.hpp"
#include "services/tabular/lines.hpp"
#include "services/tabular/number.hpp"
#include "services/tabular/whitespace.hpp"
#include "services/tabular/workbook/error.hpp"
#include "services/tabular/workbook/read_excel.hpp"

#include <algorithm>
#include <array>

namespace tolvane::tabular {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

[[noreturn]] void upload_too_large() {
  throw AppError::bad_request("File exceeds maximum size of " + std::to_string(kMaxUploadBytes / (1024 * 1024)) +
                              " MB");
}

// Zip (xlsx, xlsm, xlsb, ods) and OLE2 (xls) files, whatever their name: a delimited
// text never starts with either signature.
bool looks_like_workbook(std::string_view bytes) {
  static constexpr std::string_view kZip = "PK\x03\x04";
  static constexpr std::string_view kOle2 = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
  return bytes.starts_with(kZip) || bytes.starts_with(kOle2);
}

// A file with one of these endings goes to the workbook reader even without a known signature, so
// a damaged workbook is not read as text. The name is lowered first, so .XLSX matches too.
bool has_workbook_extension(std::string_view file_name) {
  static constexpr std::array<std::string_view, 4> kExtensions{".xlsx", ".xlsm", ".xls", ".ods"};
  std::string lower = text::to_lower_ascii(file_name);
  return std::any_of(kExtensions.begin(), kExtensions.end(), [&](std::string_view e) { return lower.ends_with(e); });
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::size_t high = static_cast<std::size_t>(
      std::count_if(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }));
  std::string out;
  // Bytes from 0x80 up take two bytes in UTF-8, so counting them first gives the exact size and
  // the writes through `to` stay within it. For example, 0xE9 becomes 0xC3 0xA9.
  memory::reserve_to_fill(out, bytes.size() + high);
  out.resize(bytes.size() + high);
  char* to = out.data();
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      *to++ = ch;
    } else {
      *to++ = static_cast<char>(0xC0 | (c >> 6));
      *to++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Whether the bytes (without a byte-order mark) are kept as they are.
bool kept_as_utf8(std::string_view bytes, const std::optional<std::string>& encoding) {
  std::optional<std::string> asked;
  if (encoding) asked = text::to_lower_ascii(*encoding);
  // Another encoding name rules UTF-8 out even when the bytes are valid UTF-8, and decode then
  // reads them as Latin-1. Asking for UTF-8 does not force it: invalid bytes still fall back to
  // Latin-1.
  const bool try_utf8 = !asked || *asked == "utf-8" || *asked == "utf8";
  return try_utf8 && text::is_valid_utf8(bytes);
}

std::string table_too_large(std::string_view file_name, const TableTooLarge& size) {
  const std::string name(file_name);
  // Width is tested first because check_width reports 0 rows, which would make no sense in the
  // sentence about rows below.
  if (size.columns > kMaxColumns)
    return name + " has " + std::to_string(size.columns) + " columns; at most " + std::to_string(kMaxColumns) +
           " can be read. Keep the date column and the columns you import, and upload that file.";
  return name + " spans " + std::to_string(size.rows) + " rows of " + std::to_string(size.columns) +
         " columns; at most " + std::to_string(kMaxTableCells) +
         " cells can be read. Split it into files of fewer rows, or keep only the columns you import.";
}

// What `read` gives, refused with a sentence naming the file when the table is past the
// limits of its size.
template <typename Read>
ParsedFile within_limits(std::string_view file_name, Read&& read) {
  try {
    ParsedFile parsed = read();
    // Checks the finished table whichever reader made it; the limit exceptions a reader throws
    // earlier end in the same handlers.
    check_size(parsed.table);
    return parsed;
  } catch (const TableTooLarge& size) {
    throw AppError::payload_too_large(table_too_large(file_name, size));
  } catch (const workbook::SharedStringsTooLarge&) {
    throw AppError::payload_too_large(
        std::string(file_name) + " holds more shared text than can be read: at most " +
        std::to_string(workbook::kMaxSharedStrings) + " strings of " +
        std::to_string(workbook::kMaxSharedStringBytes >> 20) +
        " MiB in all. Save the sheet as a CSV file, or keep only the columns you import, and upload that.");
  }
}

// A decoded text from byte `begin` of `text` on, read as delimited rows.
ParsedFile read_text(std::string text, std::size_t begin, std::string encoding, std::vector<std::string> warnings,
                     const ReadOptions& options, RowStorage storage);

}  // namespace

DecodedText decode(std::string_view bytes, const std::optional<std::string>& encoding) {
  // The mark goes before the encoding is looked at, whatever was asked for; left in, it would
  // become part of the first line.
  if (bytes.starts_with(kBom)) bytes.remove_prefix(kBom.size());
  if (kept_as_utf8(bytes, encoding)) {
    DecodedText out{{}, "utf-8", {}};
    memory::reserve_to_fill(out.text, bytes.size());
    out.text.assign(bytes);
    return out;
  }
  DecodedText out{latin1_to_utf8(bytes), "latin-1", {}};
  // A caller who named an encoding gets no warning, even if UTF-8 was asked for and could not be
  // used.
  if (!encoding) out.warnings.emplace_back("File is not UTF-8; decoded as Latin-1");
  return out;
}

std::size_t start_line(std::string_view text, std::size_t skiprows) {
  detail::LineCursor lines(text);
  std::string_view line;
  std::size_t index = 0;
  for (; index < skiprows; ++index)
    if (!lines.next(line)) return index;
  // Counts on from the skipped lines. With skiprows 1, a text of one line to skip, a # line, a
  // blank line and then the header gives 3. If no header follows, the result is the number of
  // lines in the text.
  while (lines.next(line)) {
    std::string_view trimmed = detail::trim_unicode(line);
    if (!trimmed.empty() && trimmed.front() != '#') break;
    ++index;
  }
  return index;
}

std::optional<char> named_delimiter(const std::optional<std::string>& delimiter) {
  if (!delimiter) return std::nullopt;
  // Trimming comes first, so a lone space counts as blank and leads to detection; whitespace
  // splitting is asked for by the word space.
  std::string name = text::to_lower_ascii(detail::trim_unicode(*delimiter));
  if (name.empty()) return std::nullopt;
  if (name == "comma") return ',';
  if (name == "semicolon") return ';';
  if (name == "tab" || name == "\\t") return '\t';
  if (name == "pipe") return '|';
  if (name == "space") return ' ';
  // Other text stands for its first byte, so "::" gives a colon.
  return name.front();
}

namespace {

// The line at `index`, without its line end.
std::string_view line_at(std::string_view file, std::size_t index) {
  detail::LineCursor lines(file, detail::line_offset(file, index));
  std::string_view line;
  return lines.next(line) ? line : std::string_view{};
}

// A download that opens with a title (" Daily Discharge (m³/s) - NITH RIVER AT NEW
// HAMBURG (02GA034)") before its header: the first line holds none of the delimiter that
// the lines after it agree on. Read as the header, the title's words would be the columns.
// The line the header is on, and the warning that says so, when there is such a title.
std::optional<std::size_t> after_title(std::string_view file, std::size_t start, const ReadOptions& options,
                                       std::vector<std::string>& warnings) {
  // A caller who skips lines has already said where the header is, so no title is looked for.
  if (options.skiprows != 0) return std::nullopt;
  const std::string_view title = line_at(file, start);
  const std::size_t header = start_line(file, start + 1);
  const std::optional<char> named = named_delimiter(options.delimiter);
  const SniffedDelimiter after = named ? SniffedDelimiter{*named, std::nullopt} : sniff_delimiter(file, header);
  // No title is assumed when the later lines split at whitespace, which a title's own words would
  // contain, when detection came with a warning, or when the first line holds the delimiter and so
  // may be the header itself.
  if (after.delimiter == ' ' || after.warning || title.find(after.delimiter) != std::string_view::npos)
    return std::nullopt;
  // A header of names: one column of decimal commas ("1,5") has no title above it.
  const std::vector<std::string_view> names = text::split(line_at(file, header), after.delimiter);
  if (names.size() < 2 || std::any_of(names.begin(), names.end(), [](std::string_view n) {
        n = text::trim(n);
        // Quotes come off before the test, so a quoted number still counts as a number and "" as
        // an empty name. The size check keeps a lone quote from being cut as a pair.
        if (n.size() >= 2 && n.front() == '"' && n.back() == '"') n = n.substr(1, n.size() - 2);
        return n.empty() || parse_number(n).has_value();
      }))
    return std::nullopt;
  warnings.push_back("The first line, \"" + std::string(text::trim(title)) +
                     "\", is a title: the header is read from the line after it.");
  return header;
}

ParsedFile read_text(std::string text, std::size_t begin, std::string encoding, std::vector<std::string> warnings,
                     const ReadOptions& options, RowStorage storage) {
  // A view into `text`, so everything that reads it has to come before `text` is moved into
  // parse_delimited. Line numbers such as `start` count from `begin`, not from the start of the
  // buffer.
  const std::string_view file = std::string_view(text).substr(begin);
  std::size_t start = start_line(file, options.skiprows);
  if (auto header = after_title(file, start, options, warnings)) start = *header;
  std::optional<char> delimiter = named_delimiter(options.delimiter);
  if (!delimiter) {
    SniffedDelimiter sniffed = sniff_delimiter(file, start);
    delimiter = sniffed.delimiter;
    if (sniffed.warning) warnings.push_back(std::move(*sniffed.warning));
  }
  ParsedFile parsed;
  parsed.table = parse_delimited(std::move(text), *delimiter, start, begin, storage);
  if (parsed.table.headers.empty()) throw AppError::bad_request("The file has no header row.");
  parsed.detected_encoding = std::move(encoding);
  parsed.warnings = std::move(warnings);
  parsed.detected_delimiter = std::string(1, *delimiter);
  return parsed;
}

ParsedFile read_decoded(std::string_view bytes, const ReadOptions& options, RowStorage storage) {
  DecodedText decoded = decode(bytes, options.encoding);
  return read_text(std::move(decoded.text), 0, std::move(decoded.encoding), std::move(decoded.warnings), options,
                   storage);
}

}  // namespace

ParsedFile read_upload(std::string_view bytes, std::string_view file_name, const ReadOptions& options,
                       RowStorage storage) {
  if (bytes.size() > kMaxUploadBytes) upload_too_large();
  return within_limits(file_name, [&] {
    if (looks_like_workbook(bytes) || has_workbook_extension(file_name)) return workbook::read_excel(bytes, options);
    return read_decoded(bytes, options, storage);
  });
}

ParsedFile read_upload(std::string&& buffer, std::size_t begin, std::size_t size, std::string_view file_name,
                       const ReadOptions& options, RowStorage storage) {
  std::string_view bytes = std::string_view(buffer).substr(begin, size);
  if (bytes.size() > kMaxUploadBytes) upload_too_large();
  return within_limits(file_name, [&] {
    if (looks_like_workbook(bytes) || has_workbook_extension(file_name)) return workbook::read_excel(bytes, options);
    // A byte-order mark or Latin-1 text means the table's text differs from these bytes, so decode
    // makes a new string and the buffer is not taken. Otherwise the buffer is cut at the file's
    // end: with begin 120 and 1000 bytes it keeps 1120, and the 120 in front stay, passed over
    // through `begin`.
    if (bytes.starts_with(kBom) || !kept_as_utf8(bytes, options.encoding)) return read_decoded(bytes, options, storage);
    // Text kept as it is: the buffer becomes the table's, without what follows the file.
    buffer.resize(begin + bytes.size());
    return read_text(std::move(buffer), begin, "utf-8", {}, options, storage);
  });
}

Table read_path(const std::filesystem::path& path) {
  // A file known to be too large is refused before it is read into memory.
  std::error_code ec;
  // If the size cannot be found, reading goes ahead and read_file meets the problem itself.
  // read_upload checks the size again on the bytes actually read.
  if (auto size = std::filesystem::file_size(path, ec); !ec && size > kMaxUploadBytes) upload_too_large();
  std::string bytes = files::read_file(path);
  std::string name = path.filename().string();
  if (name.empty() || !text::is_valid_utf8(name)) name = "data.csv";
  const std::size_t size = bytes.size();
  return read_upload(std::move(bytes), 0, size, name, ReadOptions{}).table;
}

}  // namespace tolvane::tabular
