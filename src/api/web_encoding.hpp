#pragma once
// Decoding of text sent by browsers: the encoding labels a web page may name (a form
// field's charset, for instance) and the decoding of bytes in the encoding they name, with
// byte-order-mark sniffing and U+FFFD for bytes that do not decode.
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::api {

// The encoding a label names ("latin1" names "windows-1252"), matched without regard to
// ASCII case and surrounding ASCII whitespace; nothing for a label that names none.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// The bytes as UTF-8 text: a UTF-8, UTF-16LE or UTF-16BE byte-order mark chooses the
// encoding and is dropped; else the label's encoding, UTF-8 when it names none.
std::string decode_web_text(std::string_view bytes, std::optional<std::string_view> label);

}  // namespace tolvane::api
