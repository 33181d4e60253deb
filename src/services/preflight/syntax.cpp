/*
 * Reads Raven command lines one at a time and turns unusable values of four commands into issue
 * objects. check_syntax numbers the lines and passes each to command, which cuts it into a name
 * and an argument; check_command_syntax then asks problem_of for a message and wraps it with
 * issue. Nothing is kept between calls, and every piece handled on the way is a view into the
 * caller's text, so only messages and issues copy characters.
 */
#include "services/preflight/syntax.hpp"

#include "core/text.hpp"
#include "core/decimal.hpp"
#include "services/raven_text/raven_text.hpp"

#include <charconv>
#include <cmath>
#include <vector>

namespace tolvane::preflight {
namespace {


bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Both bounds are inclusive. With min_len 1 an empty piece is refused by its size; the loop alone
// would let it through.
bool all_digits(std::string_view s, std::size_t min_len, std::size_t max_len) {
  if (s.size() < min_len || s.size() > max_len) return false;
  for (char c : s)
    if (!is_digit(c)) return false;
  return true;
}

// The piece before its first point: "00.000" gives "00".
std::string_view whole_part(std::string_view piece) { return piece.substr(0, piece.find('.')); }

// The first of split_whitespace's words, found without listing the others.
std::string_view first_word(std::string_view s) {
  std::size_t begin = 0;
  while (std::size_t n = text::whitespace_length(s, begin)) begin += n;
  std::size_t end = begin;
  while (end < s.size() && text::whitespace_length(s, end) == 0) ++end;
  return s.substr(begin, end - begin);
}

std::string_view trim_quotes_and_commas(std::string_view s) {
  while (!s.empty() && (s.front() == '"' || s.front() == '\'' || s.front() == ',')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '"' || s.back() == '\'' || s.back() == ',')) s.remove_suffix(1);
  return s;
}

// No number at all counts as not positive, and so does zero.
bool is_positive(std::optional<double> n) { return n && *n > 0; }

// A colon in the first word decides the form. "24:00:00" must split into exactly three pieces of
// digits, of any length; "0.5" has no colon and must be a number above zero.
bool is_time_step(std::string_view argument) {
  std::string_view token = first_word(argument);
  if (token.find(':') != std::string_view::npos) {
    auto pieces = text::split(token, ':');
    if (pieces.size() != 3) return false;
    for (auto piece : pieces)
      if (!all_digits(whole_part(piece), 1, std::string_view::npos)) return false;
    return true;
  }
  return is_positive(leading_number(token));
}

// Checks the shape of the words. "2001-1-5" passes because month and day may have one digit;
// "01-10-2001" fails because the first part must have four.
bool is_date(std::string_view argument) {
  auto words = text::split_ws(argument);
  if (words.empty()) return false;
  auto parts = text::split(words[0], '-');
  if (parts.size() != 3 || !all_digits(parts[0], 4, 4) || !all_digits(parts[1], 1, 2) || !all_digits(parts[2], 1, 2))
    return false;
  if (words.size() < 2) return true;
  // The number of pieces is left open, so "00:00" passes as well as "00:00:00.000", whose last
  // piece is compared as "00".
  for (auto piece : text::split(words[1], ':'))
    if (!all_digits(whole_part(piece), 1, 2)) return false;
  return true;
}

std::string in_quotes(std::string_view s) { return "\"" + std::string(s) + "\""; }

// The message for a command whose value is wrong, or none when it is fine or not checked.
std::optional<std::string> problem_of(const Command& c) {
  auto is = [&c](std::string_view lower_name) { return text::iequals_ascii(c.name, lower_name); };
  // A bare ":Duration" has an empty argument, which yields no number, so it is reported too, with
  // empty quotes in the message.
  if (is("duration") && !is_positive(leading_number(c.argument)))
    return ":Duration " + in_quotes(c.argument) + " is not a positive number of days";
  if (is("timestep") && !is_time_step(c.argument))
    return ":TimeStep " + in_quotes(c.argument) + " is not a time step (days, e.g. 1.0, or hh:mm:ss)";
  if ((is("startdate") || is("enddate")) && !is_date(c.argument))
    return ":" + std::string(c.name) + " " + in_quotes(c.argument) + " is not a date (expected YYYY-MM-DD, optionally with hh:mm:ss)";
  return std::nullopt;
}

}  // namespace

json::object issue(std::string_view severity, std::string_view category, std::string_view message,
                   std::string_view file, std::optional<std::uint64_t> line,
                   std::optional<std::string_view> suggestion) {
  json::object o;
  o["severity"] = severity;
  o["category"] = category;
  o["message"] = message;
  o["file"] = file;
  o["line"] = line ? json::value(*line) : json::value(nullptr);
  o["suggestion"] = suggestion ? json::value(*suggestion) : json::value(nullptr);
  return o;
}

std::optional<Command> command(std::string_view line) {
  std::string_view s = text::trim(raven_text::strip_comment(line));
  if (s.empty() || s.front() != ':') return std::nullopt;
  s.remove_prefix(1);
  std::size_t end = 0;
  // Set by the loop's own test: the byte length of the white space that ended the name, so that a
  // character of several bytes is skipped whole.
  std::size_t ws = 0;
  while (end < s.size() && (ws = text::whitespace_length(s, end)) == 0) ++end;
  Command c;
  c.name = s.substr(0, end);
  // The inner trim brings quotes to the ends, and the outer one removes white space they enclosed:
  // "\" 365 \"" ends as "365".
  if (end < s.size()) c.argument = text::trim(trim_quotes_and_commas(text::trim(s.substr(end + ws))));
  return c;
}

std::optional<double> leading_number(std::string_view text) {
  std::string_view token = first_word(text);
  if (token.empty()) return std::nullopt;
  char first = token.front();
  // Turns away words such as "nan" or "days" before any digits are collected.
  if (!is_digit(first) && first != '.' && first != '+' && first != '-') return std::nullopt;
  bool negative = first == '-';
  std::size_t start = (first == '+' || first == '-') ? 1 : 0;
  std::size_t end = start;
  std::size_t points = 0;
  while (end < token.size() && (is_digit(token[end]) || token[end] == '.')) points += token[end++] == '.';
  std::string_view digits = token.substr(start, end - start);
  // A lone sign leaves no digits. Two points refuse the whole word: "1.2.3" gives nothing, not
  // 1.2.
  if (digits.empty() || digits == "." || points > 1) return std::nullopt;
  const auto value = decimal::parse(digits, {.finite_only = true});
  if (!value) return std::nullopt;
  return negative ? -*value : *value;
}

void check_command_syntax(std::string_view file, const Command& c, std::uint64_t line, json::array& errors) {
  if (auto message = problem_of(c)) errors.push_back(issue("error", "syntax", *message, file, line, std::nullopt));
}

void check_syntax(std::string_view file, std::string_view text, json::array& errors) {
  std::uint64_t number = 0;
  for (std::string_view line : text::split_lines(text)) {
    // Counted before the line is tested, so blank lines and comments keep later numbers right.
    ++number;
    if (auto c = command(line)) check_command_syntax(file, *c, number, errors);
  }
}

}  // namespace tolvane::preflight
