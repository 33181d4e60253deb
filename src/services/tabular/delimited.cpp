// The delimited-text reader. Written here rather than taken from a library because the
// rules are particular: LF-only line ends with a CR before the LF folded, quoted LFs, no
// field-count check, ragged rows kept, blank records dropped, trimming after reading.
// It scans one decoded text, eight bytes at a time for field ends and with memchr for
// closing quotes; a cell is a span of that text, and only a cell that held a doubled
// quote, a quoted CRLF or text after its closing quote is rewritten into the table
// buffer's tail.
#include "services/tabular/delimited.hpp"

#include "core/app_error.hpp"
#include "core/parallel.hpp"
#include "services/tabular/columns.hpp"
#include "services/tabular/lines.hpp"
#include "services/tabular/whitespace.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolvane::tabular {
namespace {

constexpr char kQuote = '"';
constexpr std::array<char, 4> kCandidates{',', ';', '\t', '|'};

// Splits a line on runs of whitespace, calling on_piece(begin, end) with byte offsets
// into the line.
template <typename OnPiece>
std::size_t split_whitespace(std::string_view line, OnPiece&& on_piece) {
  std::size_t count = 0, pos = 0;
  while (pos < line.size()) {
    while (std::size_t n = detail::whitespace_at(line, pos)) pos += n;
    if (pos >= line.size()) break;
    std::size_t begin = pos;
    while (pos < line.size() && detail::whitespace_at(line, pos) == 0) ++pos;
    on_piece(begin, pos);
    ++count;
  }
  return count;
}

bool is_blank(std::string_view line) { return detail::trim_unicode(line).empty(); }

// How often each delimiter candidate occurs in a line, all four counted in one pass:
// sixteen bytes at a time with SSE2, the rest through a table of each byte's candidate.
using CandidateCounts = std::array<std::size_t, kCandidates.size()>;
void count_candidates(std::string_view line, CandidateCounts& counts) {
  std::size_t pos = 0;
#if defined(__SSE2__)
  __m128i wanted[kCandidates.size()];
  for (std::size_t k = 0; k < kCandidates.size(); ++k) wanted[k] = _mm_set1_epi8(kCandidates[k]);
  for (; pos + 16 <= line.size(); pos += 16) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + pos));
    for (std::size_t k = 0; k < kCandidates.size(); ++k)
      counts[k] += static_cast<std::size_t>(std::popcount(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(w, wanted[k])))));
  }
#endif
  // Slot k + 1 of a byte is candidate k; slot 0 is any other byte.
  static constexpr auto kSlot = [] {
    std::array<std::uint8_t, 256> slots{};
    for (std::size_t k = 0; k < kCandidates.size(); ++k)
      slots[static_cast<unsigned char>(kCandidates[k])] = static_cast<std::uint8_t>(k + 1);
    return slots;
  }();
  std::array<std::size_t, kCandidates.size() + 1> rest{};
  for (; pos < line.size(); ++pos) ++rest[kSlot[static_cast<unsigned char>(line[pos])]];
  for (std::size_t k = 0; k < kCandidates.size(); ++k) counts[k] += rest[k + 1];
}

// The first position from pos on holding byte a or byte b, or the text's size. Sixteen
// bytes at a time with SSE2 (every x86-64 has it), else eight as one word: most fields
// are a few bytes long, too short for a memchr call to pay.
inline std::size_t find_either(std::string_view text, std::size_t pos, char a, char b) {
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b);
  for (; pos + 16 <= text.size(); pos += 16) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + pos));
    if (const int hit = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(w, va), _mm_cmpeq_epi8(w, vb))))
      return pos + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(hit)));
  }
#endif
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
  const std::uint64_t pa = kOnes * static_cast<unsigned char>(a), pb = kOnes * static_cast<unsigned char>(b);
  auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  for (; pos + 8 <= text.size(); pos += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + pos, sizeof w);
    // Only the lowest flagged byte is sure to be a match, and it is the one wanted.
    if (std::uint64_t hit = has_zero(w ^ pa) | has_zero(w ^ pb))
      return pos + static_cast<std::size_t>(std::countr_zero(hit)) / 8;
  }
  while (pos < text.size() && text[pos] != a && text[pos] != b) ++pos;
  return pos;
}

// A CSV record reader over a text held by the table being built. Cells are reported as
// spans: into the text, or past its end into `tail`, which the caller appends to the
// table buffer once the last record is read.
class CsvReader {
 public:
  CsvReader(std::string_view text, std::size_t pos, char delimiter) : text_(text), pos_(pos), delimiter_(delimiter) {}

  // Reads the next record, calling on_cell(span) for each trimmed field; false at the end.
  template <typename OnCell>
  bool next(OnCell&& on_cell) {
    if (pos_ >= text_.size()) return false;
    bool record_ended = false;
    while (!record_ended) {
      bool quoted = pos_ < text_.size() && text_[pos_] == kQuote;
      on_cell(quoted ? quoted_field(record_ended) : plain_field(record_ended));
    }
    return true;
  }

  // The text of a span this reader reported.
  std::string_view cell_text(CellSpan s) const {
    return s.offset < text_.size() ? text_.substr(s.offset, s.length)
                                   : std::string_view(tail_).substr(s.offset - text_.size(), s.length);
  }

  std::string& tail() { return tail_; }
  std::size_t position() const { return pos_; }

 private:
  CellSpan span_of(std::size_t begin, std::size_t end) const {
    detail::Trimmed t = detail::trim_bounds(text_.substr(begin, end - begin));
    return {static_cast<std::uint32_t>(begin + t.begin), static_cast<std::uint32_t>(t.end - t.begin)};
  }

  CellSpan tail_span(std::string_view cell) {
    cell = detail::trim_unicode(cell);
    CellSpan span{static_cast<std::uint32_t>(text_.size() + tail_.size()), static_cast<std::uint32_t>(cell.size())};
    tail_.append(cell);
    return span;
  }

  // Moves past the delimiter, LF or end of text at pos; sets record_ended unless it is
  // the delimiter.
  void step_over_separator(std::size_t pos, bool& record_ended) {
    record_ended = pos >= text_.size() || text_[pos] != delimiter_;
    pos_ = pos < text_.size() ? pos + 1 : pos;
  }

  // The end of unquoted text from pos: the next delimiter or LF (a CR before the LF is
  // trimmed with the cell).
  std::size_t plain_end(std::size_t pos) const { return find_either(text_, pos, delimiter_, '\n'); }

  CellSpan plain_field(bool& record_ended) {
    std::size_t begin = pos_;
    std::size_t end = plain_end(begin);
    step_over_separator(end, record_ended);
    return span_of(begin, end);
  }

  std::size_t find_quote(std::size_t pos) const {
    if (pos >= text_.size()) return text_.size();
    const void* q = std::memchr(text_.data() + pos, kQuote, text_.size() - pos);
    return q ? static_cast<std::size_t>(static_cast<const char*>(q) - text_.data()) : text_.size();
  }

  // A field that opens with a quote. A doubled quote inside stands for one quote; after
  // the closing quote, any text up to the delimiter or line end belongs to the field.
  // An unclosed quote runs to the end of the text.
  CellSpan quoted_field(bool& record_ended) {
    const std::size_t open = pos_;
    // One scan finds the closing quote or a CR before it; most quoted cells are short.
    const std::size_t close = find_either(text_, open + 1, kQuote, '\r');
    if (close < text_.size() && text_[close] == '\r') return rewritten_quoted_field(open, record_ended);
    std::size_t sep = close < text_.size() ? close + 1 : close;
    if (sep + 1 < text_.size() && text_[sep] == '\r' && text_[sep + 1] == '\n') ++sep;
    if (sep >= text_.size() || text_[sep] == delimiter_ || text_[sep] == '\n') {
      step_over_separator(sep, record_ended);
      return span_of(open + 1, close);
    }
    return rewritten_quoted_field(open, record_ended);
  }

  CellSpan rewritten_quoted_field(std::size_t open, bool& record_ended) {
    scratch_.clear();
    std::size_t pos = open + 1;
    std::size_t end = pos;
    for (;;) {
      std::size_t close = find_quote(pos);
      scratch_.append(text_, pos, close - pos);
      if (close >= text_.size()) {
        end = close;
        break;
      }
      if (close + 1 < text_.size() && text_[close + 1] == kQuote) {
        scratch_ += kQuote;
        pos = close + 2;
        continue;
      }
      // Closed: the rest of the field up to the delimiter or line end is literal text.
      end = plain_end(close + 1);
      scratch_.append(text_, close + 1, end - close - 1);
      break;
    }
    fold_crlf(scratch_);
    step_over_separator(end, record_ended);
    return tail_span(scratch_);
  }

  // A CR before an LF belongs to the line end, inside quotes too.
  static void fold_crlf(std::string& s) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < s.size(); ++i)
      if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) s[out++] = s[i];
    s.resize(out);
  }

  std::string_view text_;
  std::size_t pos_;
  char delimiter_;
  std::string tail_;
  std::string scratch_;
};

// Room for the rows that the remaining text holds, judged by the length of the next
// lines, each as wide as the header: a near guess for most files.
void reserve_for_lines(Table& table, std::size_t pos) {
  std::string_view text = table.buffer();
  constexpr std::size_t kSampleLines = 64;
  std::size_t end = pos, lines = 0;
  while (lines < kSampleLines && end < text.size()) {
    end = detail::line_end(text, end) + 1;
    ++lines;
  }
  if (lines == 0) return;
  // Every row and every cell takes at least one byte (its LF or delimiter): the guess
  // never reserves more than the text could hold.
  const std::size_t left = text.size() - pos;
  const std::size_t rows = std::min(left / std::max<std::size_t>((end - pos) / lines, 1) + lines, left + 1);
  table.reserve(rows, std::min(rows * std::max<std::size_t>(table.headers.size(), 1), left + 1));
}

Table parse_whitespace_separated(Table table, std::size_t start) {
  std::string_view text = table.buffer();
  detail::LineCursor lines(text, start);
  std::string_view line;
  bool header_read = false;
  while (lines.next(line)) {
    const std::size_t base = static_cast<std::size_t>(line.data() - text.data());
    if (!header_read) {
      split_whitespace(line, [&](std::size_t b, std::size_t e) { table.headers.emplace_back(line.substr(b, e - b)); });
      header_read = !table.headers.empty();
      if (header_read) reserve_for_lines(table, lines.position());
      continue;
    }
    split_whitespace(line, [&](std::size_t b, std::size_t e) {
      table.push_span({static_cast<std::uint32_t>(base + b), static_cast<std::uint32_t>(e - b)});
    });
    table.end_row();
  }
  return table;
}

// The rows of one block of a large file, read apart.
struct Block {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::vector<CellSpan> cells;
  std::vector<std::uint32_t> row_ends;
  std::string tail;
  bool whole = false;  // the block's last record ended exactly at its end
};

void read_block(std::string_view text, char delimiter, std::size_t cells_per_kib, Block& block) {
  CsvReader reader(text, block.begin, delimiter);
  block.cells.reserve((block.end - block.begin) * cells_per_kib / 1024 + 64);
  std::size_t row_start = 0;
  while (reader.position() < block.end && reader.next([&](CellSpan s) { block.cells.push_back(s); })) {
    const bool blank = std::all_of(block.cells.begin() + static_cast<std::ptrdiff_t>(row_start), block.cells.end(),
                                   [](const CellSpan& c) { return c.length == 0; });
    if (blank) {
      block.cells.resize(row_start);
      continue;
    }
    row_start = block.cells.size();
    block.row_ends.push_back(static_cast<std::uint32_t>(row_start));
  }
  block.whole = reader.position() == block.end;
  block.tail = std::move(reader.tail());
}

// The cells a KiB of the rows from pos on holds, judged by the next lines, each as wide as
// the header, with a quarter more for rows that are shorter: a block's room is then near
// what it needs. A room far larger would leave most of its memory untouched, yet each huge
// page of it is cleared as soon as any part of it is written. Every cell takes a byte (its
// delimiter or line end), so a header far wider than its rows asks no more than that.
std::size_t cells_per_kib_guess(std::string_view text, std::size_t pos, std::size_t columns) {
  constexpr std::size_t kSampleLines = 64;
  std::size_t end = pos, lines = 0;
  while (lines < kSampleLines && end < text.size()) {
    end = detail::line_end(text, end) + 1;
    ++lines;
  }
  const std::size_t bytes = std::max<std::size_t>(std::min(end, text.size()) - pos, 1);
  return std::clamp<std::size_t>(lines * std::max<std::size_t>(columns, 1) * 1280 / bytes, 1, 1024);
}

// Large files are read in blocks on the cores, cut at line ends. A cut inside a quoted
// cell shows as a block whose last record runs past its end; then the file is read in
// one piece instead. False when the file is too small to gain, or was cut badly.
constexpr std::size_t kBlockBytes = 256u << 10;

bool read_in_blocks(Table& table, char delimiter, std::size_t body) {
  const std::string_view text = table.buffer();
  // Many more blocks than cores: a core that is taken away in the middle of a block on a
  // busy machine then holds up the read by one small block only.
  const std::size_t blocks = (text.size() - body) / kBlockBytes;
  if (blocks < 2) return false;
  std::vector<Block> parts(blocks);
  std::size_t at = body;
  for (std::size_t b = 0; b < blocks; ++b) {
    parts[b].begin = at;
    if (b + 1 == blocks) {
      at = text.size();
    } else {
      const std::size_t cut = std::max(at, body + (text.size() - body) / blocks * (b + 1));
      at = std::min(detail::line_end(text, cut) + 1, text.size());
    }
    parts[b].end = at;
  }
  const std::size_t cells_per_kib = cells_per_kib_guess(text, body, table.headers.size());
  parallel::for_each_index(blocks, [&](std::size_t b) { read_block(text, delimiter, cells_per_kib, parts[b]); });
  if (!std::all_of(parts.begin(), parts.end(), [](const Block& p) { return p.whole; })) return false;

  std::size_t cells = 0, rows = 0;
  for (const Block& p : parts) cells += p.cells.size(), rows += p.row_ends.size();
  table.reserve_to_fill(rows, cells);
  const std::size_t text_end = text.size();
  std::size_t shift = 0;
  for (const Block& p : parts) {
    table.append_rows(p.cells, p.row_ends, text_end, static_cast<std::uint32_t>(shift));
    shift += p.tail.size();
  }
  for (const Block& p : parts)
    if (!p.tail.empty()) table.append_text(p.tail);
  return true;
}

// One more than the delimiters on the line from pos: room for the header names without
// growing (a delimiter in quotes only makes the room larger).
std::size_t fields_on_line(std::string_view text, std::size_t pos, char delimiter) {
  std::size_t fields = 1;
  for (pos = find_either(text, pos, delimiter, '\n'); pos < text.size() && text[pos] == delimiter;
       pos = find_either(text, pos + 1, delimiter, '\n'))
    ++fields;
  return fields;
}

Table parse_csv(Table table, char delimiter, std::size_t start) {
  CsvReader reader(table.buffer(), start, delimiter);
  std::vector<std::string> headers;
  headers.reserve(fields_on_line(table.buffer(), start, delimiter));
  if (!reader.next([&](CellSpan s) { headers.emplace_back(reader.cell_text(s)); })) return table;
  table.headers = dedupe_columns(std::move(headers));
  if (read_in_blocks(table, delimiter, reader.position())) return table;
  reserve_for_lines(table, reader.position());
  // The header names are copies: their rewritten text is no longer needed.
  reader.tail().clear();
  // Rewritten cells hold trimmed text, so a dropped blank row left nothing in the tail.
  while (reader.next([&](CellSpan s) { table.push_span(s); })) table.end_row();
  if (!reader.tail().empty()) table.append_text(reader.tail());
  return table;
}

}  // namespace

SniffedDelimiter sniff_delimiter(std::string_view text, std::size_t start_line) {
  constexpr std::size_t kSampleLines = 20;
  std::array<CandidateCounts, kSampleLines> counts{};
  std::string_view first_line;
  std::size_t sampled = 0;
  detail::LineCursor lines(text, detail::line_offset(text, start_line));
  std::string_view line;
  while (sampled < kSampleLines && lines.next(line)) {
    if (is_blank(line)) continue;
    if (sampled == 0) first_line = line;
    count_candidates(line, counts[sampled++]);
  }
  const SniffedDelimiter fallback{',', "Could not detect a delimiter; using comma"};
  if (sampled == 0) return fallback;

  std::optional<char> best;
  std::size_t best_agreement = 0, best_count = 0;
  for (std::size_t k = 0; k < kCandidates.size(); ++k) {
    const std::size_t first = counts[0][k];
    if (first == 0) continue;
    std::size_t agreement = 0;
    for (std::size_t i = 0; i < sampled; ++i) agreement += counts[i][k] == first;
    if (!best || agreement > best_agreement || (agreement == best_agreement && first > best_count)) {
      best = kCandidates[k];
      best_agreement = agreement;
      best_count = first;
    }
  }
  if (best) return {*best, std::nullopt};
  if (split_whitespace(first_line, [](std::size_t, std::size_t) {}) >= 2) return {' ', std::nullopt};
  return fallback;
}

Table parse_delimited(std::string text, char delimiter, std::size_t start_line, std::size_t begin) {
  // Rewritten cells at most double the buffer, whose offsets are 32-bit.
  if (text.size() > std::numeric_limits<std::uint32_t>::max() / 2)
    throw AppError::bad_request("The table is too large to read.");
  begin = std::min(begin, text.size());
  const std::size_t start = begin + detail::line_offset(std::string_view(text).substr(begin), start_line);
  Table table(std::move(text));
  if (delimiter == ' ') return parse_whitespace_separated(std::move(table), start);
  return parse_csv(std::move(table), delimiter, start);
}

}  // namespace tolvane::tabular
