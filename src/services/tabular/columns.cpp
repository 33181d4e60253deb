#include "services/tabular/columns.hpp"

#include "core/text.hpp"
#include "services/tabular/number.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <unordered_map>

namespace tolvane::tabular {
namespace {

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Full Unicode lower-casing (KELVIN SIGN becomes "k", "İ" becomes "i" and a combining dot).
std::string lower_unicode(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  std::string out;
  // The root locale: a Turkish default locale would lower "I" to a dotless i.
  u.toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

// Whether no name is empty and no two are equal, so that de-duplication changes nothing:
// decided pairwise for the few columns most tables have, else left to the map.
bool plainly_distinct(const std::vector<std::string>& names) {
  constexpr std::size_t kPairwise = 32;
  if (names.size() > kPairwise) return false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i].empty()) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (names[j] == names[i]) return false;
  }
  return true;
}

// The key of a name whose only capitals left are ASCII ones: written in one pass into a
// string of the name's size, which the key never exceeds (a "_" stands for at least one
// dropped byte).
std::string key_of(std::string_view lowered) {
  std::string out(lowered.size(), '\0');
  std::size_t n = 0;
  bool in_run = false;
  for (char c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (is_ascii_alnum(c)) {
      // A run of other characters becomes one "_", except before the first kept one.
      if (in_run && n > 0) out[n++] = '_';
      out[n++] = c;
      in_run = false;
    } else {
      in_run = true;
    }
  }
  out.resize(n);
  return out;
}

// `text` lower-cased (ASCII letters) into `out`, which the caller keeps across calls so
// that its room is reused.
void lower_ascii_into(std::string_view text, std::string& out) {
  out.assign(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

// Those of the columns (in increasing order) that are no code: a code column holds one and
// the same number other than zero on every row that has a number (a hydrometric download's
// PARAM 1). A column of zeros stays: a dry spell's precipitation. Every row read once,
// whatever its width.
std::vector<std::size_t> without_codes(const Table& table, const std::vector<std::size_t>& columns) {
  std::vector<std::optional<double>> seen(columns.size());
  std::vector<char> varies(columns.size(), 0);
  std::size_t left = columns.size();
  std::vector<std::string_view> cells;
  for (Row row : table.rows()) {
    if (left == 0) break;
    row.first_cells(columns.back() + 1, cells);
    for (std::size_t k = 0; k < columns.size() && columns[k] < cells.size(); ++k) {
      if (varies[k]) continue;
      const std::optional<double> value = parse_number(cells[columns[k]]);
      if (!value) continue;
      if (!seen[k]) {
        seen[k] = value;
      } else if (*seen[k] != *value) {
        varies[k] = 1;
        --left;
      }
    }
  }
  std::vector<std::size_t> out;
  for (std::size_t k = 0; k < columns.size(); ++k)
    if (varies[k] || !seen[k] || *seen[k] == 0) out.push_back(columns[k]);
  return out;
}

}  // namespace

std::vector<std::string> dedupe_columns(std::vector<std::string> names) {
  if (plainly_distinct(names)) return names;
  // Names made here are not entered: a later header equal to one stays as it is.
  std::unordered_map<std::string, std::size_t> seen;
  seen.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string base = names[i].empty() ? "Unnamed: " + std::to_string(i) : std::move(names[i]);
    std::size_t& count = seen[base];
    names[i] = count == 0 ? base : base + "." + std::to_string(count);
    ++count;
  }
  return names;
}

std::string normalize_col(std::string_view name) { return is_ascii(name) ? key_of(name) : key_of(lower_unicode(name)); }

std::vector<std::string> normalize_cols(const std::vector<std::string>& names) {
  std::vector<std::string> keys;
  keys.reserve(names.size());
  for (const auto& name : names) keys.push_back(normalize_col(name));
  return keys;
}

std::optional<std::string> suggest_timestamp_col(const std::vector<std::string>& headers) {
  static constexpr std::array<std::string_view, 7> kWords{"date", "time", "timestamp", "datetime",
                                                          "period", "day", "year"};
  std::string lower;
  for (const auto& header : headers) {
    lower_ascii_into(header, lower);
    for (std::string_view word : kWords)
      if (lower.find(word) != std::string::npos) return header;
  }
  for (const auto& header : headers)
    if (text::iequals_ascii(header, "t") || text::iequals_ascii(header, "ts")) return header;
  return std::nullopt;
}

bool is_metadata_column(std::string_view n) {
  static constexpr std::array<std::string_view, 11> kExact{"id", "name", "lat", "lon", "long", "doy",
                                                           "year", "month", "day", "hour", "minute"};
  // Words that mark the column alone or as the first "_"-separated part of its name.
  static constexpr std::array<std::string_view, 13> kHeads{"latitude", "longitude", "lat",     "lon",  "elev",
                                                           "elevation", "altitude", "station", "year", "month",
                                                           "day",       "hour",     "time"};
  static constexpr std::array<std::string_view, 2> kTwoPartHeads{"climate_id", "stn_id"};
  auto listed = [](const auto& words, std::string_view s) { return std::find(words.begin(), words.end(), s) != words.end(); };
  if (listed(kExact, n) || listed(kHeads, n.substr(0, n.find('_')))) return true;
  return std::any_of(kTwoPartHeads.begin(), kTwoPartHeads.end(), [&](std::string_view w) {
    return n == w || (n.size() > w.size() && n[w.size()] == '_' && n.starts_with(w));
  });
}

std::vector<std::size_t> value_candidates(const Table& table, const std::optional<std::string>& timestamp_col) {
  if (table.row_count() == 0) return {};
  return value_candidates(table, normalize_cols(table.headers), timestamp_col);
}

std::vector<std::size_t> value_candidates(const Table& table, const std::vector<std::string>& keys,
                                          const std::optional<std::string>& timestamp_col) {
  std::vector<std::size_t> out;
  const std::size_t sample = std::min<std::size_t>(table.row_count(), 50);
  if (sample == 0) return out;
  const std::size_t threshold = std::max<std::size_t>(sample / 2, 1);
  const std::size_t width = std::min(table.headers.size(), keys.size());
  // Which columns may hold the values, and how many of the sampled rows hold a number in
  // each: counted row by row, so that each row is read once whatever its width.
  std::vector<char> eligible(width);
  for (std::size_t j = 0; j < width; ++j)
    eligible[j] = !(timestamp_col && table.headers[j] == *timestamp_col) && !is_metadata_column(keys[j]);
  std::vector<std::size_t> numeric(width, 0);
  std::vector<std::string_view> cells;
  for (std::size_t i = 0; i < sample; ++i) {
    table.row(i).first_cells(width, cells);
    for (std::size_t j = 0; j < cells.size(); ++j)
      if (eligible[j] && numeric[j] < threshold && parse_number(cells[j])) ++numeric[j];
  }
  for (std::size_t j = 0; j < width; ++j)
    if (eligible[j] && numeric[j] >= threshold) out.push_back(j);
  return out;
}

std::optional<std::size_t> first_non_metadata_col(const Table& table, const std::vector<std::string>& keys,
                                                  const std::optional<std::string>& timestamp_col) {
  for (std::size_t j = 0; j < table.headers.size() && j < keys.size(); ++j)
    if (!(timestamp_col && table.headers[j] == *timestamp_col) && !is_metadata_column(keys[j])) return j;
  return std::nullopt;
}

std::optional<std::string> suggest_value_col(const Table& table, const std::optional<std::string>& timestamp_col) {
  return suggest_value_col(table, normalize_cols(table.headers), timestamp_col);
}

std::optional<std::string> suggest_value_col(const Table& table, const std::vector<std::string>& keys,
                                             const std::optional<std::string>& timestamp_col) {
  if (auto candidates = value_candidates(table, keys, timestamp_col); !candidates.empty()) {
    // A code beside the values is never the suggestion, unless nothing else is a candidate.
    if (candidates.size() > 1)
      if (auto values = without_codes(table, candidates); !values.empty()) return table.headers[values.front()];
    return table.headers[candidates.front()];
  }
  if (auto j = first_non_metadata_col(table, keys, timestamp_col)) return table.headers[*j];
  return std::nullopt;
}

}  // namespace tolvane::tabular
