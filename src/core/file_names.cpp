#include "core/file_names.hpp"

#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/text.hpp"

#include <cstdio>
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

}  // namespace tolvane::files
