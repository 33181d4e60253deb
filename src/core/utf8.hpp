#pragma once
// Text from outside (file names, program output, log lines) made fit for JSON and for the
// interface.
#include <string>
#include <string_view>

namespace tolvane::text {

// Text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace tolvane::text
