#include "core/csv/scanner.hpp"

namespace tolvane::csv {

Scanner::Scanner(std::string_view text, Dialect dialect) : text_(text), dialect_(dialect), delimiter_(dialect.delimiter) {
  if (dialect_.skips_blank_and_comment_lines && text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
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

std::size_t Scanner::quoted_field(std::size_t pos, std::size_t slot, std::string_view& out) {
  const std::size_t n = text_.size();
  // Most quoted fields are a plain text closed by a quote right before the delimiter: a
  // view of the text between the quotes.
  const std::size_t close = dialect_.folds_quoted_crlf ? find_either(text_, pos + 1, '"', '\r')
                                                       : find_either(text_, pos + 1, '"', '"');
  if (close < n && text_[close] == '"' && (close + 1 == n || text_[close + 1] != '"')) {
    const std::size_t end = delimiter_from(close + 1);
    if (end == close + 1) {
      out = text_.substr(pos + 1, close - pos - 1);
      return end;
    }
  }
  return rewritten_quoted_field(pos, slot, out);
}

std::size_t Scanner::rewritten_quoted_field(std::size_t pos, std::size_t slot, std::string_view& out) {
  // Up to the closing quote, a doubled quote standing for one; anything after the closing
  // quote up to the delimiter is kept as written.
  const std::size_t n = text_.size();
  if (unescaped_.size() <= slot) unescaped_.resize(slot + 1);
  std::string& buf = unescaped_[slot];
  buf.clear();
  ++pos;
  while (pos < n) {
    const char c = text_[pos];
    if (c == '"') {
      if (pos + 1 < n && text_[pos + 1] == '"') {
        buf.push_back('"');
        pos += 2;
        continue;
      }
      ++pos;
      break;
    }
    if (!(c == '\r' && dialect_.folds_quoted_crlf && pos + 1 < n && text_[pos + 1] == '\n')) buf.push_back(c);
    ++pos;
  }
  const std::size_t end = delimiter_from(pos);
  buf.append(text_, pos, end - pos);
  out = buf;
  return end;
}

bool Scanner::next() {
  if (dialect_.skips_blank_and_comment_lines) skip_ignored_lines();
  if (pos_ >= text_.size()) return false;
  fields_.clear();
  bool ended = false;
  while (!ended) {
    std::string_view field;
    std::size_t end = 0;
    if (pos_ < text_.size() && text_[pos_] == '"') {
      end = quoted_field(pos_, fields_.size(), field);
    } else {
      end = delimiter_from(pos_);
      field = text_.substr(pos_, end - pos_);
    }
    pos_ = after_delimiter(end, ended);
    fields_.push_back(field);
  }
  return true;
}

}  // namespace tolvane::csv
