#pragma once
// How one trimmed .rvi line is read by the output options.
#include <string_view>
#include <vector>

namespace tolvane::output_options {

// A ":CustomOutput" line in any letter case.
bool is_custom_output_line(std::string_view trimmed);
// The ids of the custom options a ":CustomOutput" line stands for: those whose variable
// is its fourth word (ASCII case ignored); none for a line of fewer than four words.
std::vector<std::string_view> custom_option_ids(std::string_view trimmed);

}  // namespace tolvane::output_options
