#pragma once
// The pieces of a PDF file that the page builder writes through: numbers and strings as
// content-stream operands, the document information's text strings, text in the standard
// fonts' WinAnsi encoding, and the objects with their cross-reference table.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::report_documents::detail {

// Operands as the shortest text that reads back as the same 32-bit float, never with an
// exponent (which content streams do not take).
void append_number(std::string& out, float v);
// A literal string of bytes, its delimiters and line breaks escaped.
void append_literal(std::string& out, std::string_view bytes);
// A text string for the document information: literal when plain printable ASCII, else
// UTF-16BE with its byte-order mark, in hexadecimal.
std::string text_string(std::string_view utf8);
// "operands name" and a line feed.
void op(std::string& out, std::initializer_list<float> operands, std::string_view name);
// Marks that only decorate the letter before them, and characters that show nothing: the
// controls and the marks that set a direction, which no font of the file draws.
bool is_invisible(char32_t c);
// The C0 and C1 controls: never drawn, not even as a missing glyph.
bool is_control(char32_t c);

// The file's objects in writing order, with the byte offset of each.
class ObjectWriter {
 public:
  ObjectWriter();
  void object(std::int32_t number, std::string_view body);
  // A stream with `extra` entries in its dictionary beside its length.
  void stream(std::int32_t number, std::string_view data, std::string_view extra = {});
  // The cross-reference table (numbers never written are free, in one chain) and trailer.
  std::string finish() &&;

 private:
  std::string out_;
  std::vector<std::pair<std::int32_t, std::size_t>> offsets_;
};

}  // namespace tolvane::report_documents::detail
