#pragma once
// Four small list operations used when the output section of an .rvi is rewritten and when
// a model file is validated. The option table belongs to the output options; these work on
// any record with the fields `id`, `kind` ("standard", "flag" or "custom") and an optional
// `custom_output`.
#include "core/json.hpp"

#include <concepts>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::rvp_params {

template <class Option>
concept OutputOption = requires(const Option& o) {
  { std::string_view(o.id) };
  { std::string_view(o.kind) };
  { o.custom_output.has_value() } -> std::convertible_to<bool>;
};

// The command of a line as Raven reads it: its first word (words end at blanks and
// commas) before a comment; empty for a line without one.
std::string_view command_word(std::string_view line);

// The output switches, by the spellings Raven 4.12 takes: ":WriteForcingFunctions", and
// ":WriteNetcdfFormat" or ":WriteNetCDFFormat"; another letter case is a command Raven
// ignores (checked).
enum class OutputSwitch { None, ForcingFunctions, Netcdf };
OutputSwitch output_switch(std::string_view command);

// The lines of an .rvi text without the program's output section: every line whose
// trimmed text begins with "# Output Options" or whose command is an output switch goes,
// and so does a ":CustomOutput" line (Raven's spelling) whose words are all those of one
// of `own_custom_lines` (ASCII case ignored, a trailing "#" comment left out). The rest
// stay as written, the user's own custom outputs and lines Raven ignores among them.
std::vector<std::string> lines_outside_output_section(std::string_view rvi_text,
                                                      std::span<const std::string> own_custom_lines);

// Whether two ":CustomOutput" lines ask for the same output: the same words, ASCII case
// ignored, before any "#" comment.
bool same_custom_output(std::string_view line, std::string_view other);

// The custom options to write, in table order: kind "custom", id in `enabled`, with a
// `custom_output` (the four words of its ":CustomOutput" line).
template <OutputOption Option, class IdSet>
std::vector<const Option*> enabled_custom_outputs(std::span<const Option> table, const IdSet& enabled) {
  std::vector<const Option*> out;
  for (const Option& option : table)
    if (std::string_view(option.kind) == "custom" && option.custom_output.has_value() &&
        enabled.contains(std::string(std::string_view(option.id))))
      out.push_back(&option);
  return out;
}

// The ids of the standard options (always enabled), in table order.
template <OutputOption Option>
std::vector<std::string> standard_option_ids(std::span<const Option> table) {
  std::vector<std::string> out;
  for (const Option& option : table)
    if (std::string_view(option.kind) == "standard") out.emplace_back(std::string_view(option.id));
  return out;
}

// The "message" strings of warning issue objects, in order; other entries add nothing.
std::vector<std::string> warning_texts(const json::array& warnings);

}  // namespace tolvane::rvp_params
