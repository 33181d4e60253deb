/*
 * Takes the program's own output lines out of an .rvi text and pulls messages from warning
 * objects. The filter reads each line's command with command_word, passes it to output_switch, and
 * compares custom outputs with same_custom_output.
 */
#include "services/rvp_params/output_lists.hpp"

#include "core/text.hpp"
#include "services/raven_text/raven_text.hpp"

namespace tolvane::rvp_params {

// Word order counts, while spacing doesn't. The size check comes first so that the loop can index
// both lists.
bool same_custom_output(std::string_view line, std::string_view other) {
  auto words = text::split_ws(raven_text::strip_comment(line));
  auto other_words = text::split_ws(raven_text::strip_comment(other));
  if (words.size() != other_words.size()) return false;
  for (std::size_t i = 0; i < words.size(); ++i)
    if (!text::iequals_ascii(words[i], other_words[i])) return false;
  return true;
}

// The result is a view into `line` and keeps its letter case, which the exact comparisons in
// output_switch and the :CustomOutput test rely on.
std::string_view command_word(std::string_view line) {
  const std::string_view code = raven_text::strip_comment(line);
  const auto spans = raven_text::token_spans(code);
  if (spans.empty()) return {};
  return code.substr(spans.front().start, spans.front().end - spans.front().start);
}

OutputSwitch output_switch(std::string_view command) {
  if (command == ":WriteForcingFunctions") return OutputSwitch::ForcingFunctions;
  if (command == ":WriteNetcdfFormat" || command == ":WriteNetCDFFormat") return OutputSwitch::Netcdf;
  return OutputSwitch::None;
}

std::vector<std::string> lines_outside_output_section(std::string_view rvi_text,
                                                      std::span<const std::string> own_custom_lines) {
  auto is_own_custom_output = [&](std::string_view trimmed) {
    if (command_word(trimmed) != ":CustomOutput") return false;
    for (const auto& own : own_custom_lines)
      if (same_custom_output(trimmed, own)) return true;
    return false;
  };
  std::vector<std::string> kept;
  for (std::string_view line : text::split_lines(rvi_text)) {
    std::string_view trimmed = text::trim(line);
    // The heading is itself a comment, so it is matched on the trimmed text; command_word would
    // return nothing for it.
    const bool in_section = trimmed.starts_with("# Output Options") ||
                            output_switch(command_word(trimmed)) != OutputSwitch::None ||
                            is_own_custom_output(trimmed);
    // The untrimmed line is kept, so indentation and trailing comments survive.
    if (!in_section) kept.emplace_back(line);
  }
  return kept;
}

std::vector<std::string> warning_texts(const json::array& warnings) {
  std::vector<std::string> out;
  for (const json::value& issue : warnings) {
    const auto* object = issue.if_object();
    // Entries that aren't objects, or have no "message" string, are passed over, so positions in
    // the result need not match those in `warnings`.
    if (!object) continue;
    if (auto message = json::get_string(*object, "message")) out.push_back(std::move(*message));
  }
  return out;
}

}  // namespace tolvane::rvp_params
