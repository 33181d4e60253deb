#pragma once
// The one encoding rule for the Raven files of a model: read as UTF-8, else as
// Windows-1252 (which holds Latin-1's printable range, the way many Windows editors and
// older models write them); written back in the encoding read. The five bytes
// Windows-1252 leaves unassigned read as the C1 control of the same value, so that every
// byte of a file reads and writes back unchanged.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::text {

enum class Encoding { Utf8, Windows1252 };

// "utf-8" or "windows-1252", the names the answers use.
std::string_view encoding_name(Encoding encoding);
// The encoding a name gives ("utf-8", "utf8", "windows-1252", "cp1252", "latin-1" in any
// ASCII case); nothing for any other name.
std::optional<Encoding> encoding_named(std::string_view name);

// A model file's text in UTF-8 and the encoding its bytes were in.
struct ModelText {
  std::string text;
  Encoding encoding = Encoding::Utf8;
};

ModelText decode_model_bytes(std::string bytes);
// The file read and decoded; throws AppError Io when it cannot be read.
ModelText read_model_file(const std::filesystem::path& path);

// The bytes of UTF-8 text in the encoding; nothing when the text holds a character the
// encoding cannot hold.
std::optional<std::string> encode_model_text(std::string_view text, Encoding encoding);
// The same, throwing AppError BadRequest with a sentence naming the file when a character
// cannot be held: for writers that change only numbers and names, where it cannot happen
// unless a changed name brings one.
std::string model_bytes(std::string_view text, Encoding encoding, std::string_view file_name);
// The first character of the text the encoding cannot hold, as UTF-8; nothing when it
// holds them all.
std::optional<std::string> first_unencodable(std::string_view text, Encoding encoding);

}  // namespace tolvane::text
