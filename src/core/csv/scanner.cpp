#include "core/csv/scanner.hpp"

namespace tolvane::csv {

Scanner::Scanner(std::string_view text) : text_(text) {
  if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
}

void Scanner::skip_ignored_lines() {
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

std::size_t Scanner::scan_field(std::size_t pos, std::size_t slot, std::string_view& out, bool& record_ended) {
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

bool Scanner::next() {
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

}  // namespace tolvane::csv
