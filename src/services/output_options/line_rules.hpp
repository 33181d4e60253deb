#pragma once
// How one trimmed .rvi line is read by the output options.
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::output_options {

// A ":CustomOutput" line, spelled as Raven reads it.
bool is_custom_output_line(std::string_view trimmed);
// The ids of the custom options a ":CustomOutput" line stands for: those whose variable
// is its fourth word (ASCII case ignored); none for a line of fewer than four words.
// (A variable an older version wrote for an option still stands for it.)
std::vector<std::string_view> custom_option_ids(std::string_view trimmed);

// The ":CustomOutput" lines the program writes for its options, and those older versions
// wrote for them: the only custom output lines a rewrite may take out.
const std::vector<std::string>& own_custom_lines();
// Whether a trimmed line is one of those, word for word (ASCII case ignored).
bool is_own_custom_line(std::string_view trimmed);

}  // namespace tolvane::output_options
