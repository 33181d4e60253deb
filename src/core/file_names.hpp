#pragma once
// The one check of a file or source name that came from outside and will name a file:
// every byte must survive the trip to the file system and back into a JSON answer.
#include <cstddef>
#include <string_view>

namespace tolvane::files {

// NAME_MAX of Linux file systems.
inline constexpr std::size_t kLongestFileName = 255;

// Throws AppError (BadRequest) when the name is longer than kLongestFileName bytes, with a
// sentence that gives its length.
void refuse_too_long_name(std::string_view name);

// Throws AppError (BadRequest) when the name holds a NUL (the system would cut the path
// there) or any other control character, is not UTF-8 text, or is too long.
void refuse_unusable_name(std::string_view name);

// Throws AppError (BadRequest) when Windows could not open a file of that name: one of the
// names it keeps for devices ("CON", "nul.rvt", "COM1"), a character it refuses
// (< > : " / \ | ? * or a control character), or a dot or blank at its end. Model folders
// are shared with people on Windows.
void refuse_unportable_name(std::string_view name);

}  // namespace tolvane::files
