#pragma once
// Text helpers shared by the stand-in's readers and writers.
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stand_in {

std::string_view trim(std::string_view text);

// The words of one model-file line: split at blanks, tabs and commas, everything from the
// first "#" on dropped (Raven's own comment rule).
std::vector<std::string> words(std::string_view line);

std::string upper(std::string_view text);
bool iequals(std::string_view a, std::string_view b);

// A whole word read as a number; nothing for anything else.
std::optional<double> number(std::string_view word);

// A double the way Raven's C++ streams write it (six significant digits).
std::string format(double value);
// A double as printf's %.<precision>g (general) or %.<precision>f (fixed) writes it.
std::string format(double value, std::chars_format form, int precision);

}  // namespace stand_in
