/*
 * Splits CSV text into records of string views, and holds the full white-space trim and a UTF-8
 * check with a quick path for ASCII. Each next() steps over ignored lines, then calls scan_field
 * from pos_ until a field ends the record. The fields are views into the scanned text or into
 * unescaped_, so that text must outlive them.
 */
#include "services/hydrograph_csv/csv_scan.hpp"

#include "core/text.hpp"

#include <array>
#include <cstdint>
#include <cstring>

namespace tolvane::hydrograph_csv::detail {
namespace {

bool ascii_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The length of a Unicode white-space character encoded at the start of s, else 0.
std::size_t unicode_space_at(std::string_view s) {
  static constexpr std::array<std::string_view, 17> kSpaces{
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
      "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE3\x80\x80"};
  for (auto sp : kSpaces)
    if (s.starts_with(sp)) return sp.size();
  if (s.starts_with("\xE2\x80\xAF") || s.starts_with("\xE2\x81\x9F")) return 3;
  return 0;
}

// The match must fill the whole suffix: the bytes C2 A0 80 start with a two-byte space, but 2 is
// not 3, so nothing is cut.
std::size_t unicode_space_before(std::string_view s) {
  for (std::size_t len : {std::size_t{2}, std::size_t{3}})
    if (s.size() >= len && unicode_space_at(s.substr(s.size() - len)) == len) return len;
  return 0;
}

}  // namespace

std::string_view trim_space_slow(std::string_view s) {
  while (!s.empty()) {
    auto c = static_cast<unsigned char>(s.front());
    // Only a byte of 0x80 or more can start a character of the table, so plain text ends the loop
    // without searching it.
    if (ascii_space(c)) s.remove_prefix(1);
    else if (c >= 0x80 && unicode_space_at(s)) s.remove_prefix(unicode_space_at(s));
    else break;
  }
  while (!s.empty()) {
    auto c = static_cast<unsigned char>(s.back());
    if (ascii_space(c)) s.remove_suffix(1);
    else if (c >= 0x80 && unicode_space_before(s)) s.remove_suffix(unicode_space_before(s));
    else break;
  }
  return s;
}

CsvScanner::CsvScanner(std::string_view text) : text_(text) {
  if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
}

// Called only between records, so a '#' later in a record is data. A line holding just spaces is
// not skipped.
void CsvScanner::skip_ignored_lines() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c == '\n' || c == '\r') {
      ++pos_;
    } else if (c == '#') {
      while (pos_ < text_.size() && text_[pos_] != '\n' && text_[pos_] != '\r') ++pos_;
    } else {
      return;
    }
  }
}

// A quote opens a quoted field only as its very first byte: "a""b"c gives a"bc. Without a closing
// quote the field runs to the end of the text, commas and line breaks included. A quoted field's
// view lasts until its slot is filled again.
std::size_t CsvScanner::scan_field(std::size_t pos, std::size_t slot, std::string_view& out, bool& record_ended) {
  const std::size_t n = text_.size();
  if (pos < n && text_[pos] == '"') {
    // Quoted: up to the closing quote, a doubled quote standing for one; anything after
    // the closing quote up to the delimiter is kept as written.
    if (unescaped_.size() <= slot) unescaped_.resize(slot + 1);
    std::string& buf = unescaped_[slot];
    buf.clear();
    ++pos;
    while (pos < n) {
      char c = text_[pos];
      if (c == '"') {
        if (pos + 1 < n && text_[pos + 1] == '"') {
          buf.push_back('"');
          pos += 2;
          continue;
        }
        ++pos;
        break;
      }
      buf.push_back(c);
      ++pos;
    }
    while (pos < n && text_[pos] != ',' && text_[pos] != '\n' && text_[pos] != '\r') buf.push_back(text_[pos++]);
    out = buf;
  } else {
    const std::size_t start = pos;
    pos = delimiter_from(pos);
    out = text_.substr(start, pos - start);
  }
  return after_delimiter(pos, record_ended);
}

// At the end of the text it returns false and leaves the last record's fields in place.
bool CsvScanner::next() {
  skip_ignored_lines();
  if (pos_ >= text_.size()) return false;
  fields_.clear();
  bool ended = false;
  while (!ended) {
    std::string_view field;
    pos_ = scan_field(pos_, fields_.size(), field, ended);
    fields_.push_back(field);
  }
  return true;
}

bool is_utf8(std::string_view s) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  std::size_t i = 0;
  // Four words a step: one test for 32 bytes.
  for (; i + 32 <= s.size(); i += 32) {
    std::uint64_t words[4];
    std::memcpy(words, s.data() + i, 32);
    // Breaking leaves i before the block, so the byte loop finds the exact place: with the first
    // high byte at 35 of 40, i goes 32, then 35, and the last 5 bytes get the full check.
    if ((words[0] | words[1] | words[2] | words[3]) & kHighBits) break;
  }
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    if (word & kHighBits) break;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i == s.size() || text::is_valid_utf8(s.substr(i));
}

}  // namespace tolvane::hydrograph_csv::detail
