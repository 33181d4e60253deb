/*
 * Works on gauge forcing text held as lines: it lists the variables, takes out chosen ones, and
 * reads one variable's values with their times. The functions share line_tokens, which drops
 * comments, and block_end, which finds where a :Data or :MultiData block closes. without_variables
 * copies the lines and hands :MultiData blocks to multidata_without, which rewrites rows by column
 * position. gauge_variable finds the block and column, and block_column dates the rows. Removal
 * throws on a layout it can't split, while reading gives nothing.
 */
#include "services/data_pipeline/forcing_columns.hpp"

#include "core/app_error.hpp"
#include "core/text.hpp"
#include "services/data_pipeline/coverage.hpp"
#include "services/raven_text/raven_text.hpp"

#include <cstddef>

namespace tolvane::data_pipeline {

namespace {


std::string_view head(std::string_view line) {
  auto t = line_tokens(line);
  return t.empty() ? std::string_view() : t.front();
}

std::string indentation(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && (line[n] == ' ' || line[n] == '\t')) ++n;
  return std::string(line.substr(0, n));
}

// The index of the block's end line, searched from `from`; lines.size() when there is none.
// Raven knows its commands in their own letter case only: ":endmultidata" ends nothing.
std::size_t block_end(const std::vector<std::string>& lines, std::size_t from, std::string_view end_marker) {
  for (std::size_t j = from; j < lines.size(); ++j)
    if (head(lines[j]) == end_marker) return j;
  return lines.size();
}

[[noreturn]] void cannot_split(std::string_view label, const std::string& why) {
  throw AppError::bad_request(std::string(label) + " cannot be taken apart by column: " + why +
                              ". Fix it, or remove its link from the gauge, and import again.");
}

// One :MultiData block, lines first..last (its header and end lines), without the dropped
// columns; nothing when no column stays.
void multidata_without(const std::vector<std::string>& lines, std::size_t first, std::size_t last,
                       const std::set<std::string>& dropped, std::string_view label, std::vector<std::string>& out) {
  std::vector<std::string_view> parameters;
  for (std::size_t i = first + 1; i < last && parameters.empty(); ++i)
    if (auto t = line_tokens(lines[i]); !t.empty() && t[0] == ":Parameters")
      parameters.assign(t.begin() + 1, t.end());
  std::vector<std::size_t> keep;
  // The names are raised to upper case before the lookup, so dropped must hold them in upper case.
  // With PRECIP TEMP_MAX TEMP_MIN and TEMP_MAX dropped, keep is 0 and 2.
  for (std::size_t k = 0; k < parameters.size(); ++k)
    if (!dropped.contains(text::to_upper_ascii(parameters[k]))) keep.push_back(k);
  // Comes before the empty check: a block without parameters has keep and parameters both empty
  // and is copied whole, not removed.
  if (keep.size() == parameters.size()) {
    out.insert(out.end(), lines.begin() + static_cast<std::ptrdiff_t>(first),
               lines.begin() + static_cast<std::ptrdiff_t>(last) + 1);
    return;
  }
  if (keep.empty()) return;

  const std::size_t width = parameters.size();
  bool dated = false;  // the line of start, interval and count comes first
  out.push_back(lines[first]);
  for (std::size_t i = first + 1; i < last; ++i) {
    const std::string& line = lines[i];
    auto t = line_tokens(line);
    // The kept columns' words, after the `offset` words that lead the line.
    const auto kept_words = [&](std::size_t offset) {
      // A directive line has its own word in front, so offset 1 takes t[1] and t[3] for columns 0
      // and 2, while a row takes t[0] and t[2]. The width checks below keep the index within t.
      return text::join(keep, " ", [&](std::size_t k) { return t[k + offset]; });
    };
    if (t.empty()) {
      out.push_back(line);
    } else if (t[0] == ":Parameters" || t[0] == ":Units") {
      if (t.size() != width + 1)
        cannot_split(label, "its " + std::string(t[0]) + " line names " + std::to_string(t.size() - 1) +
                                " columns where :Parameters names " + std::to_string(width));
      // The line is put together again from its words, so the indentation stays but comments and
      // column spacing go.
      out.push_back(indentation(line) + std::string(t[0]) + " " + kept_words(1));
    } else if (t[0].starts_with(':')) {
      out.push_back(line);
    } else if (!dated) {
      // This line is not one of values, so it must pass before the width is checked; a later line
      // is taken as a row.
      dated = true;
      out.push_back(line);
    } else {
      if (t.size() != width)
        cannot_split(label, "line " + std::to_string(i + 1) + " holds " + std::to_string(t.size()) +
                                " values for the " + std::to_string(width) + " columns of its :MultiData block");
      out.push_back(indentation(line) + kept_words(0));
    }
  }
  out.push_back(lines[last]);
}

}  // namespace

// The tokens are views into the caller's line, so the line must outlive them.
std::vector<std::string_view> line_tokens(std::string_view line) {
  line = raven_text::strip_comment(line);
  std::vector<std::string_view> out;
  for (const auto& span : raven_text::token_spans(line)) out.push_back(line.substr(span.start, span.end - span.start));
  return out;
}

std::vector<std::string> without_variables(const std::vector<std::string>& lines, const std::set<std::string>& dropped,
                                           std::string_view label) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view word = head(lines[i]);
    const bool multi = word == ":MultiData";
    if (multi || word == ":Data") {
      const std::size_t end = block_end(lines, i + 1, multi ? ":EndMultiData" : ":EndData");
      // Without an end line there is no telling where the values stop, so the whole call fails and
      // the partly filled output is lost with it.
      if (end == lines.size())
        cannot_split(label, "its " + std::string(multi ? ":MultiData" : ":Data") + " block on line " +
                                std::to_string(i + 1) + " has no end line");
      if (multi) {
        multidata_without(lines, i, end, dropped, label, out);
      } else {
        auto t = line_tokens(lines[i]);
        if (t.size() < 2 || !dropped.contains(text::to_upper_ascii(t[1])))
          out.insert(out.end(), lines.begin() + static_cast<std::ptrdiff_t>(i),
                     lines.begin() + static_cast<std::ptrdiff_t>(end) + 1);
      }
      i = end;
    } else if (word == ":RedirectToFile") {  // Raven knows the command in its letter case only
      // The linked file's variables can't be seen from these lines, so none could be dropped with
      // certainty.
      cannot_split(label, "it links a further file on line " + std::to_string(i + 1));
    } else {
      out.push_back(lines[i]);
    }
  }
  return out;
}

bool holds_commands(const std::vector<std::string>& lines) {
  for (const auto& line : lines)
    if (head(line).starts_with(':')) return true;
  return false;
}

// Names come out in file order and in their own letter case, repeats included.
std::vector<std::string> data_variables(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    auto t = line_tokens(line);
    if (t.empty()) continue;
    if (t[0] == ":Parameters") {
      for (std::size_t i = 1; i < t.size(); ++i) out.emplace_back(t[i]);
    } else if (t[0] == ":Data" && t.size() >= 2) {
      out.emplace_back(t[1]);
    }
  }
  return out;
}

namespace {

// A value equal to this number is read as missing; the comparison is exact, so -1.2346 stays a
// value.
constexpr double kRavenBlank = -1.2345;

// The values of column `column` of the block's rows after its dated header line.
std::optional<std::vector<tabular::Point>> block_column(const std::vector<std::string>& lines, std::size_t first,
                                                        std::size_t last, std::size_t column) {
  std::optional<BlockHeader> header;
  std::vector<tabular::Point> out;
  for (std::size_t i = first + 1; i < last; ++i) {
    const auto t = line_tokens(lines[i]);
    if (t.empty() || t[0].starts_with(':')) continue;
    if (!header) {
      header = read_block_header(t);
      if (!header) return std::nullopt;
      continue;
    }
    // The number of rows so far is the step, so missing values must be pushed too or later rows
    // would move. At a 1 day interval from 2000-01-01, the third row has 2 before it and falls on
    // 2000-01-03.
    const auto at = add_days(header->start, static_cast<double>(out.size()) * header->interval_days);
    if (!at) return std::nullopt;
    std::optional<double> value;
    if (column < t.size())
      if (auto v = raven_text::parse_number(t[column]); v && *v != kRavenBlank) value = *v;
    out.push_back({*at, value});
  }
  if (!header) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::vector<tabular::Point>> gauge_variable(const std::vector<std::string>& lines,
                                                         std::string_view variable) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto t = line_tokens(lines[i]);
    if (t.empty()) continue;
    const bool multi = t[0] == ":MultiData";
    if (!multi && t[0] != ":Data") continue;
    const std::size_t last = block_end(lines, i + 1, multi ? ":EndMultiData" : ":EndData");
    if (last == lines.size()) return std::nullopt;
    if (!multi) {
      if (t.size() >= 2 && text::iequals_ascii(t[1], variable)) return block_column(lines, i, last, 0);
    } else {
      for (std::size_t j = i + 1; j < last; ++j) {
        const auto p = line_tokens(lines[j]);
        if (p.empty() || p[0] != ":Parameters") continue;
        // k counts the directive as 0, so the second name is k = 2 and column 1. The first match
        // in the file wins.
        for (std::size_t k = 1; k < p.size(); ++k)
          if (text::iequals_ascii(p[k], variable)) return block_column(lines, i, last, k - 1);
        break;
      }
    }
    i = last;
  }
  return std::nullopt;
}

}  // namespace tolvane::data_pipeline
