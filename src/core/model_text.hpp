#pragma once
// The one encoding rule for the Raven files of a model: read as UTF-8, else as
// Windows-1252 (which holds Latin-1's printable range, the way many Windows editors and
// older models write them); written back in the encoding read. The five bytes
// Windows-1252 leaves unassigned read as the C1 control of the same value, so that every
// byte of a file reads and writes back unchanged.
#include <cstdint>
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
// Bytes read as Windows-1252, for a part of a file the rule found not to be UTF-8.
std::string decode_windows1252(std::string_view bytes);
// The file read and decoded; throws AppError Io when it cannot be read.
ModelText read_model_file(const std::filesystem::path& path);

// The largest model file a road that holds it whole reads: the editor's file answer and
// the output options' .rvi. Forcing files run to gigabytes, and the roads that need only
// some of their lines scan them instead.
//
// The memory a request may take, and so what three at once take: the editor's answer holds
// the bytes, their text (at most 3 bytes a byte for Windows-1252) and the JSON written of it
// (at most 6 bytes a character, for control characters), about 16 MiB x 10 = 160 MiB at
// worst and 3 x 16 MiB for plain text; an upload (tabular::kMaxUploadBytes, 20 MiB) holds
// its body, its table's cells and the answer, under 200 MiB; a scan of a file holds a 1 MiB
// chunk. Three requests at once stay under 600 MiB.
inline constexpr std::uint64_t kMaxWholeModelFileBytes = std::uint64_t{16} << 20;

// The file's bytes when it holds at most kMaxWholeModelFileBytes; else throws AppError
// PayloadTooLarge with a sentence that names the file, its size and the limit, before
// reading any of it where its size is known. A pipe is not waited for.
std::string read_whole_model_bytes(const std::filesystem::path& path);
// The same, decoded.
ModelText read_whole_model_file(const std::filesystem::path& path);
// "16 MB", "2.0 GB": a file's size as these sentences give it.
std::string size_in_words(std::uint64_t bytes);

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
