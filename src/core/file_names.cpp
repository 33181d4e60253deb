#include "core/file_names.hpp"

#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/text.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <fmt/format.h>

namespace tolvane::files {

void refuse_too_long_name(std::string_view name) {
  if (name.size() > kLongestFileName)
    throw AppError::bad_request("The file name is " + std::to_string(name.size()) +
                                " bytes long; file names can be at most " + std::to_string(kLongestFileName) +
                                " bytes. Choose a shorter name.");
}

void refuse_unusable_name(std::string_view name) {
  refuse_nul(name);
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) {
      throw AppError::bad_request("File names cannot contain control characters (byte " + fmt::format("0x{:02X}", c) +
                                  " at position " + std::to_string(i + 1) +
                                  " of the name). Rename the file and try again.");
    }
  }
  if (!text::is_valid_utf8(name))
    throw AppError::bad_request("The file name is not UTF-8 text. Rename the file and try again.");
  refuse_too_long_name(name);
}

namespace {

// CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9, in any letter case.
bool is_device_name(std::string_view stem) {
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL"})
    if (text::iequals_ascii(stem, device)) return true;
  if (stem.size() != 4 || stem[3] < '1' || stem[3] > '9') return false;
  return text::iequals_ascii(stem.substr(0, 3), "COM") || text::iequals_ascii(stem.substr(0, 3), "LPT");
}

// Why Windows could not open the name, as the end of a sentence; nothing when it could.
std::optional<std::string> unportable_because(std::string_view name) {
  // Windows takes "NUL.rvt" and "NUL .rvt" for the device too: what stands before the first
  // dot, blanks at its end left out.
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  if (is_device_name(stem)) return std::string(stem) + " is a name Windows keeps for a device";
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos)
      return byte < 0x20 ? std::string("it holds a control character")
                         : "it holds the character \u201c" + std::string(1, c) + "\u201d";
  }
  if (name.ends_with('.')) return std::string("it ends in a dot");
  if (name.ends_with(' ')) return std::string("it ends in a blank");
  return std::nullopt;
}

}  // namespace

void refuse_unportable_name(std::string_view name) {
  if (auto because = unportable_because(name))
    throw AppError::bad_request("Windows cannot open a file named \u201c" + std::string(name) + "\u201d: " +
                                *because + ". Choose another name, so that the model folder can be shared.");
}

}  // namespace tolvane::files
