#pragma once
// The byte-level rules of UTF-8, in one place: how long a character's sequence is, what it
// decodes to, where a text may be cut without halving a character, and text from outside
// (file names, program output, log lines) made fit for JSON and for the interface.
// Well-formed means as Unicode defines it: no overlong form, no surrogate, nothing past
// U+10FFFF.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvane::text {

// Whether the byte continues a character's sequence (10xxxxxx) instead of starting one.
constexpr bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The length of the well-formed sequence that starts at s[at], or 0 when none does.
std::size_t sequence_length(std::string_view s, std::size_t at);

// One character of the text; `length` 0 for a byte that starts no well-formed sequence
// (its `code_point` is then U+FFFD).
struct Decoded {
  char32_t code_point;
  std::size_t length;
};
Decoded decode_at(std::string_view s, std::size_t at);

bool is_valid_utf8(std::string_view s);
// Appends the UTF-8 form of one code point.
void append_utf8(std::string& out, std::uint32_t cp);

// The scalar values of the text; each byte of a malformed sequence reads as U+FFFD.
std::u32string decode_utf8(std::string_view text);
std::string encode_utf8(std::u32string_view chars);

// Text with every invalid UTF-8 sequence replaced by U+FFFD (one for the longest broken
// prefix of a sequence).
std::string lossy_utf8(std::string_view bytes);

// Never cutting a character: the cut at `at` moved back to the start of the character it
// falls in (at most the text's size).
std::size_t boundary_at_or_before(std::string_view s, std::size_t at);
// The cut at `at` moved forward past the continuation bytes of the character it falls in
// (three at most, so that a run of stray continuation bytes is still cut).
std::size_t boundary_at_or_after(std::string_view s, std::size_t at);
// The first n characters, never cutting one in half.
std::string_view first_chars(std::string_view text, std::size_t n);

}  // namespace tolvane::text
