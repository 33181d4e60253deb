/*
 * Converts model files between their bytes on disk and UTF-8 text. Reading tries UTF-8 first and
 * falls back to Windows-1252, returning the encoding along with the text so that a later write can
 * use the same one. Writing maps the characters back one by one and refuses the whole text when
 * one of them has no byte in that encoding. A size-limited read reports files over the limit as an
 * error with their size in words.
 */
#include "core/model_text.hpp"

#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

#include <array>
#include <cstdint>
#include <system_error>

namespace tolvane::text {

namespace {

// Windows-1252's 0x80-0x9F; 0 marks the five bytes it leaves unassigned, which read as the
// C1 control of the same value.
constexpr std::array<char16_t, 32> kHighControls{
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Gives a code point for every byte: 0x80 becomes 0x20AC, while the unassigned 0x81 stays 0x81.
std::uint32_t windows1252_code_point(unsigned char byte) {
  if (byte < 0x80 || byte > 0x9F) return byte;
  const char16_t mapped = kHighControls[byte - 0x80];
  return mapped == 0 ? byte : mapped;
}

// The exact inverse of windows1252_code_point, so decoded bytes encode back unchanged. Code point
// 0x81 gives byte 0x81, but code point 0x80 gives none, because that byte stands for 0x20AC.
std::optional<unsigned char> windows1252_byte(std::uint32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<unsigned char>(cp);
  for (std::size_t i = 0; i < kHighControls.size(); ++i) {
    const std::uint32_t mapped = kHighControls[i] == 0 ? 0x80 + i : kHighControls[i];
    if (mapped == cp) return static_cast<unsigned char>(0x80 + i);
  }
  return std::nullopt;
}

// Calls on_char(code point, its UTF-8 bytes) for each character until it answers false; a
// byte that starts no character is one U+FFFD, which no single-byte encoding holds.
template <typename OnChar>
void for_each_char(std::string_view text, OnChar&& on_char) {
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode_at(text, i);
    // A zero length must still advance by one byte, or the loop would never end.
    const std::size_t length = d.length == 0 ? 1 : d.length;
    if (!on_char(static_cast<std::uint32_t>(d.code_point), text.substr(i, length))) return;
    i += length;
  }
}

}  // namespace

std::string_view encoding_name(Encoding encoding) {
  return encoding == Encoding::Utf8 ? "utf-8" : "windows-1252";
}

std::optional<Encoding> encoding_named(std::string_view name) {
  for (std::string_view utf8 : {"utf-8", "utf8"})
    if (iequals_ascii(name, utf8)) return Encoding::Utf8;
  // The Latin-1 names share the Windows-1252 table, which differs from Latin-1 only in 0x80-0x9F.
  for (std::string_view single : {"windows-1252", "cp1252", "latin-1", "latin1", "iso-8859-1"})
    if (iequals_ascii(name, single)) return Encoding::Windows1252;
  return std::nullopt;
}

std::string decode_windows1252(std::string_view bytes) {
  std::string out;
  // Bytes from 0x80 up grow to two or three in UTF-8; the extra eighth is only a guess, and the
  // string grows further if needed.
  out.reserve(bytes.size() + bytes.size() / 8);
  for (char c : bytes) append_utf8(out, windows1252_code_point(static_cast<unsigned char>(c)));
  return out;
}

ModelText decode_model_bytes(std::string bytes) {
  // The order matters: Windows-1252 accepts any bytes, so trying it first would never leave a file
  // as UTF-8. Plain ASCII counts as UTF-8.
  if (is_valid_utf8(bytes)) return {std::move(bytes), Encoding::Utf8};
  return {decode_windows1252(bytes), Encoding::Windows1252};
}

ModelText read_model_file(const std::filesystem::path& path) { return decode_model_bytes(files::read_file(path)); }

// The size to the tenth of a gigabyte, else to the megabyte.
std::string size_in_words(std::uint64_t bytes) {
  // Rounds to the nearest MiB first, then to tenths: 1.5 GiB is 1536 MiB, and (15360 + 512) / 1024
  // gives 15 tenths, "1.5 GB". Half a MiB short of 1024 already reads "1.0 GB".
  const std::uint64_t mib = (bytes + (std::uint64_t{1} << 19)) >> 20;
  if (mib < 1024) return std::to_string(mib) + " MB";
  const std::uint64_t tenths = (mib * 10 + 512) / 1024;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " GB";
}

std::string read_whole_model_bytes(const std::filesystem::path& path) {
  if (auto bytes = files::read_file_within(path, kMaxWholeModelFileBytes)) return std::move(*bytes);
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  const std::string name = path.filename().string();
  const std::string limit = size_in_words(kMaxWholeModelFileBytes);
  // The size is asked for only after the read was refused, so it can be unavailable or, if the
  // file changed meanwhile, within the limit; the message then leaves the number out.
  const std::string what = ec || size <= kMaxWholeModelFileBytes
                               ? name + " is larger than the " + limit + " read whole here."
                               : name + " is " + size_in_words(size) + "; files of at most " + limit + " are read whole here.";
  throw AppError::payload_too_large(
      what + " Edit it in a text editor of its own, or keep its data in a file it names with :RedirectToFile.");
}

ModelText read_whole_model_file(const std::filesystem::path& path) {
  return decode_model_bytes(read_whole_model_bytes(path));
}

std::optional<std::string> encode_model_text(std::string_view text, Encoding encoding) {
  // UTF-8 text is copied as it stands, without a validity check.
  if (encoding == Encoding::Utf8) return std::string(text);
  std::string out;
  out.reserve(text.size());
  bool held = true;
  for_each_char(text, [&](std::uint32_t cp, std::string_view) {
    const auto byte = windows1252_byte(cp);
    // Records the failure and stops the walk in one step; the partial output is then dropped.
    if (!byte) return held = false;
    out.push_back(static_cast<char>(*byte));
    return true;
  });
  if (!held) return std::nullopt;
  return out;
}

// Uses the same test as encode_model_text, so it finds the very character that made the encoding
// fail, as its UTF-8 bytes for a message.
std::optional<std::string> first_unencodable(std::string_view text, Encoding encoding) {
  if (encoding == Encoding::Utf8) return std::nullopt;
  std::optional<std::string> found;
  for_each_char(text, [&](std::uint32_t cp, std::string_view bytes) {
    if (windows1252_byte(cp)) return true;
    found = std::string(bytes);
    return false;
  });
  return found;
}

// The error says that nothing was changed, so call this before touching the file on disk.
std::string model_bytes(std::string_view text, Encoding encoding, std::string_view file_name) {
  if (auto bytes = encode_model_text(text, encoding)) return std::move(*bytes);
  throw AppError::bad_request(std::string(file_name) + " is written in " + std::string(encoding_name(encoding)) +
                              ", which can't hold \u201c" + first_unencodable(text, encoding).value_or("?") +
                              "\u201d; nothing was changed.");
}

}  // namespace tolvane::text
