/*
 * Keeps user-written names from changing the direction of the words around them, and rewrites ISO
 * days in the reader's date format. isolated() wraps a text in an isolate, shortened() cuts it
 * first and then wraps it, and close_each_line() balances the lines of a text that has been broken
 * up. dates_in_text() passes over whatever lies inside an isolate, so a name has to be wrapped
 * before the dates are converted if its digits are to stay. localise_dates() applies that
 * conversion to a whole document.
 */
#include "services/report_documents/user_text.hpp"

#include "core/utf8.hpp"
#include "services/report_documents/document.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <type_traits>
#include <variant>
#include <vector>

namespace tolvane::report_documents {

namespace {

constexpr char32_t kPdf = 0x202C;  // pops an embedding or override
constexpr char32_t kFsi = 0x2068;
constexpr char32_t kPdi = 0x2069;

bool opens_embedding(char32_t c) { return c == 0x202A || c == 0x202B || c == 0x202D || c == 0x202E; }
bool opens_isolate(char32_t c) { return c >= 0x2066 && c <= 0x2068; }

// Letters written right to left (Hebrew to N'Ko and their presentation forms, and the
// historic scripts of the supplementary planes) and every mark that sets a direction.
bool sets_direction(char32_t c) {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF) ||
         (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF) || c == 0x061C || c == 0x200E ||
         c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Marks and joiners that belong to the character before them: a cut never leaves one first.
bool joins_previous(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
         (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xFE20 && c <= 0xFE2F) ||
         c == 0x200D || (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0100 && c <= 0xE01EF);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The "YYYY-MM-DD" day at `at`, not part of a longer run of digits and dashes.
bool day_at(std::string_view s, std::size_t at) {
  if (at + 10 > s.size()) return false;
  for (std::size_t k : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
    if (!is_digit(s[at + k])) return false;
  if (s[at + 4] != '-' || s[at + 7] != '-') return false;
  if (at > 0 && (is_digit(s[at - 1]) || s[at - 1] == '-')) return false;
  if (at + 10 < s.size() && (is_digit(s[at + 10]) || s[at + 10] == '-')) return false;
  const int month = (s[at + 5] - '0') * 10 + (s[at + 6] - '0');
  const int day = (s[at + 8] - '0') * 10 + (s[at + 9] - '0');
  // Only the ranges are checked, so 2023-02-31 counts as a day and 2023-13-01 does not.
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

std::string day_in(std::string_view iso, std::string_view format) {
  // The fixed offsets hold because day_at has accepted these ten characters before the call.
  const std::string_view y = iso.substr(0, 4), m = iso.substr(5, 2), d = iso.substr(8, 2);
  std::string out;
  if (format == "DD/MM/YYYY") out.append(d).append("/").append(m).append("/").append(y);
  else if (format == "MM/DD/YYYY") out.append(m).append("/").append(d).append("/").append(y);
  else if (format == "YYYY/MM/DD") out.append(y).append("/").append(m).append("/").append(d);
  else out.append(iso);
  return out;
}

}  // namespace

std::string isolated(std::string_view text) {
  const std::u32string chars = text::decode_utf8(text);
  bool directional = false;
  for (char32_t c : chars) directional = directional || sets_direction(c);
  if (!directional) return std::string(text);
  // The isolate set around the text is not entered in `open`, so a closing mark inside the text
  // can never be matched with it.
  std::u32string out(1, kFsi);
  std::vector<char32_t> open;  // the closing mark of each run the text opened, innermost last
  for (char32_t c : chars) {
    if (c == kPdf) {
      // Only the innermost run counts: when that is an isolate, a U+202C cannot reach an embedding
      // outside it and is dropped.
      if (open.empty() || open.back() != kPdf) continue;  // closes nothing of its own
      open.pop_back();
    } else if (c == kPdi) {
      const auto isolate = std::find(open.rbegin(), open.rend(), kPdi);
      if (isolate == open.rend()) continue;  // would close the run set around the text
      // Closing an isolate also ends the embeddings opened within it. After U+2067 and U+202B,
      // `open` holds kPdi, kPdf, and one U+2069 removes both. The base() of a reverse iterator
      // lies one past its element, hence std::prev.
      open.erase(std::prev(isolate.base()), open.end());
    } else if (opens_embedding(c)) {
      open.push_back(kPdf);
    } else if (opens_isolate(c)) {
      open.push_back(kPdi);
    }
    out += c;
  }
  // Reversed, so that the innermost run is closed first and the marks nest.
  out.append(open.rbegin(), open.rend());
  out += kPdi;
  return text::encode_utf8(out);
}

void close_each_line(std::vector<std::string>& lines) {
  std::u32string carried;  // the openers still open, outermost first
  for (auto& line : lines) {
    std::u32string chars = text::decode_utf8(line);
    const bool directional = std::any_of(chars.begin(), chars.end(), sets_direction);
    if (carried.empty() && !directional) continue;
    // The openers left from the line before go in front and pass through the same loop as the
    // line's own, so `open` covers both.
    chars.insert(0, carried);
    std::u32string open;
    for (char32_t c : chars) {
      if (c == kPdf) {
        if (!open.empty() && opens_embedding(open.back())) open.pop_back();
      } else if (c == kPdi) {
        const auto isolate = std::find_if(open.rbegin(), open.rend(), opens_isolate);
        if (isolate != open.rend()) open.erase(std::prev(isolate.base()), open.end());
      } else if (opens_embedding(c) || opens_isolate(c)) {
        open += c;
      }
    }
    // `open` keeps opening marks rather than closing ones, because the next line has to repeat
    // them. A U+2067 left open on one line gets U+2069 at that line's end and stands again at the
    // start of the next.
    for (auto it = open.rbegin(); it != open.rend(); ++it) chars += opens_isolate(*it) ? kPdi : kPdf;
    line = text::encode_utf8(chars);
    carried = std::move(open);
  }
}

std::string shortened(std::string_view text, std::size_t most) {
  std::u32string chars = text::decode_utf8(text);
  // A limit of 0 means no limit. The marks isolated() adds come on top of `most`, which counts
  // only the text and its ellipsis.
  if (chars.size() <= most || most == 0) return isolated(text);
  // One place is kept for the ellipsis: with `most` 64, a text of 65 characters is cut at 63.
  // chars[cut] is the first character dropped, so while it is a joining mark the cut moves back,
  // and the base character goes together with its marks.
  std::size_t cut = most - 1;
  while (cut > 0 && joins_previous(chars[cut])) --cut;
  chars.resize(cut);
  while (!chars.empty() && (chars.back() == U' ' || chars.back() == U'\t')) chars.pop_back();
  chars += U'\u2026';
  return isolated(text::encode_utf8(chars));
}

bool known_date_format(std::string_view format) {
  static constexpr std::array<std::string_view, 4> kFormats{"YYYY-MM-DD", "DD/MM/YYYY", "MM/DD/YYYY", "YYYY/MM/DD"};
  return std::find(kFormats.begin(), kFormats.end(), format) != kFormats.end();
}

std::string dates_in_text(std::string_view text, std::string_view format) {
  if (format == "YYYY-MM-DD" || !known_date_format(format)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  int isolates = 0;  // user text stays as the user wrote it
  for (std::size_t at = 0; at < text.size();) {
    const auto [c, length] = text::decode_at(text, at);
    // A length of 0 copies one byte as it stands, so the scan moves on and loses nothing.
    if (length == 0) {
      out += text[at++];
      continue;
    }
    if (opens_isolate(c)) ++isolates;
    // The depth is brought up to date before the day test. A closing mark without an opener is
    // ignored, which keeps the count from going below zero and hiding the isolates that follow.
    if (c == kPdi && isolates > 0) --isolates;
    if (isolates == 0 && day_at(text, at)) {
      out += day_in(text.substr(at, 10), format);
      at += 10;
      continue;
    }
    out.append(text.substr(at, length));
    at += length;
  }
  return out;
}

void localise_dates(Document& document, std::string_view format) {
  // Tested here as well as in dates_in_text, because charts are handed the format itself.
  if (format == "YYYY-MM-DD" || !known_date_format(format)) return;
  const auto local = [&](std::string& s) { s = dates_in_text(s, format); };
  local(document.title);
  local(document.subtitle);
  local(document.notice);
  local(document.footer);
  for (auto& section : document.sections) {
    local(section.heading);
    for (auto& block : section.blocks) {
      // Of the facts only the values are rewritten, not the labels. Kinds not named here reach the
      // last branch, which needs a `text` member, so a new kind without one fails to compile.
      std::visit(
          [&](auto& b) {
            using T = std::decay_t<decltype(b)>;
            if constexpr (std::is_same_v<T, Chart>) {
              b.use_date_format(std::string(format));
            } else if constexpr (std::is_same_v<T, Block::Facts>) {
              for (auto& [label, value] : b.items) local(value);
            } else if constexpr (std::is_same_v<T, Block::Table>) {
              for (auto& column : b.columns) local(column);
              for (auto& row : b.rows)
                for (auto& cell : row) local(cell);
              local(b.caption);
            } else {
              local(b.text);
            }
          },
          block.content);
    }
  }
}

}  // namespace tolvane::report_documents
