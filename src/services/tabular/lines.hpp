#pragma once
// The line model of delimited text: lines end at LF, a CR right before the LF or ending
// the text belongs to the line end (core's one rule), and a final LF opens no empty last
// line.
#include "core/text.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace tolvane::tabular::detail {

// The position of the next LF at or after pos, or the text's size.
inline std::size_t line_end(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return text.size();
  const void* lf = std::memchr(text.data() + pos, '\n', text.size() - pos);
  return lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - text.data()) : text.size();
}

// Walks the lines of a text from a byte position on.
class LineCursor {
 public:
  explicit LineCursor(std::string_view text, std::size_t pos = 0) : text_(text), pos_(pos) {}

  // The next line without its line end; false when the text is used up.
  bool next(std::string_view& line) {
    if (pos_ >= text_.size()) return false;
    std::size_t end = line_end(text_, pos_);
    line = text::without_ending_cr(text_.substr(pos_, end - pos_));
    pos_ = end < text_.size() ? end + 1 : end;
    return true;
  }
  std::size_t position() const { return pos_; }

 private:
  std::string_view text_;
  std::size_t pos_;
};

// The byte position where line `index` starts (the text's size when it has fewer lines).
inline std::size_t line_offset(std::string_view text, std::size_t index) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < index && pos < text.size(); ++i) pos = line_end(text, pos) + 1;
  return std::min(pos, text.size());
}

}  // namespace tolvane::tabular::detail
