#include "services/rvp_params/output_lists.hpp"

#include "services/rvp_params/raven_text.hpp"

namespace tolvane::rvp_params {

std::vector<std::string> lines_outside_output_section(std::string_view rvi_text) {
  static constexpr std::string_view kSectionLines[] = {"# Output Options", ":WriteForcingFunctions",
                                                       ":WriteNetcdfFormat", ":CustomOutput"};
  std::vector<std::string> kept;
  for (std::string_view line : split_lines(rvi_text)) {
    std::string_view trimmed = trim(line);
    bool in_section = false;
    for (std::string_view prefix : kSectionLines) in_section = in_section || trimmed.starts_with(prefix);
    if (!in_section) kept.emplace_back(line);
  }
  return kept;
}

std::vector<std::string> warning_texts(const json::array& warnings) {
  std::vector<std::string> out;
  for (const json::value& issue : warnings) {
    const auto* object = issue.if_object();
    if (!object) continue;
    if (auto message = json::get_string(*object, "message")) out.push_back(std::move(*message));
  }
  return out;
}

}  // namespace tolvane::rvp_params
