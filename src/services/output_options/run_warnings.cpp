// What a run's error log says about the custom outputs the output options asked for.
#include "services/output_options/output_options.hpp"

#include "core/text.hpp"
#include "services/raven_text/raven_text.hpp"

#include <algorithm>

namespace tolvane::output_options {

namespace {

// Matched literally by find, capitals and blanks included, so any change in either text makes the
// log's lines go unnoticed.
constexpr std::string_view kUnrecognised = "Custom output variable ";
constexpr std::string_view kUnrecognisedEnd = " is unrecognized";

// The variables of Raven's "Custom output variable X is unrecognized" lines, each once.
std::vector<std::string> unrecognised_variables(std::string_view errors_text) {
  std::vector<std::string> out;
  for (std::string_view line : text::split_lines(errors_text)) {
    auto at = line.find(kUnrecognised);
    if (at == std::string_view::npos) continue;
    // In "Custom output variable SNOW is unrecognized", rest becomes "SNOW is unrecognized" and
    // end is 4, which leaves "SNOW".
    std::string_view rest = line.substr(at + kUnrecognised.size());
    auto end = rest.find(kUnrecognisedEnd);
    // A line without the closing words, or with nothing between the two texts, names no variable
    // to report.
    if (end == std::string_view::npos || end == 0) continue;
    std::string variable(text::trim(rest.substr(0, end)));
    // Keeps the order of first appearance, so a variable the log repeats yields one warning, not
    // one per line.
    if (std::find(out.begin(), out.end(), variable) == out.end()) out.push_back(std::move(variable));
  }
  return out;
}

}  // namespace

// Works per variable, not per option: two unrecognised variables that lead to the same option give
// two warnings.
std::vector<std::string> unrecognised_output_warnings(std::string_view errors_text) {
  std::vector<std::string> out;
  for (const auto& variable : unrecognised_variables(errors_text)) {
    const OptionDef* option = option_asking_for(variable);
    // A variable no option asks for gives no warning, since the message has to name an option to
    // apply again or switch off.
    if (!option) continue;
    out.push_back("Raven did not recognise the custom output variable " + variable + ", which the output option \"" +
                  std::string(option->label) +
                  "\" asks for, so it wrote no file for it. Apply the option's preset again to rewrite its line, "
                  "or switch the option off if the model has no such variable.");
  }
  return out;
}

}  // namespace tolvane::output_options
