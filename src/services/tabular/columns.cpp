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

}  // namespace

std::vector<std::string> dedupe_columns(std::vector<std::string> names) {
  std::unordered_map<std::string, std::size_t> seen;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string base = names[i].empty() ? "Unnamed: " + std::to_string(i) : std::move(names[i]);
    std::size_t& count = seen[base];
    names[i] = count == 0 ? base : base + "." + std::to_string(count);
    ++count;
  }
  return names;
}

std::string normalize_col(std::string_view name) {
  std::string lowered = is_ascii(name) ? text::to_lower_ascii(name) : lower_unicode(name);
  std::string out;
  out.reserve(lowered.size());
  bool in_run = false;
  for (char c : lowered) {
    if (is_ascii_alnum(c)) {
      // A run of other characters becomes one "_", except before the first kept one.
      if (in_run && !out.empty()) out += '_';
      out += c;
      in_run = false;
    } else {
      in_run = true;
    }
  }
  return out;
}

std::optional<std::string> suggest_timestamp_col(const std::vector<std::string>& headers) {
  static constexpr std::array<std::string_view, 7> kWords{"date", "time", "timestamp", "datetime",
                                                          "period", "day", "year"};
  for (const auto& header : headers) {
    std::string lower = text::to_lower_ascii(header);
    for (std::string_view word : kWords)
      if (lower.find(word) != std::string::npos) return header;
  }
  for (const auto& header : headers) {
    std::string lower = text::to_lower_ascii(header);
    if (lower == "t" || lower == "ts") return header;
  }
  return std::nullopt;
}

bool is_metadata_column(std::string_view n) {
  static constexpr std::array<std::string_view, 11> kExact{"id", "name", "lat", "lon", "long", "doy",
                                                           "year", "month", "day", "hour", "minute"};
  static constexpr std::array<std::string_view, 15> kWords{
      "latitude", "longitude", "lat", "lon", "elev", "elevation", "altitude", "station", "climate_id",
      "stn_id",   "year",      "month", "day", "hour", "time"};
  if (std::find(kExact.begin(), kExact.end(), n) != kExact.end()) return true;
  return std::any_of(kWords.begin(), kWords.end(), [&](std::string_view w) {
    return n == w || (n.starts_with(w) && n.size() > w.size() && n[w.size()] == '_');
  });
}

std::vector<std::size_t> value_candidates(const Table& table, const std::optional<std::string>& timestamp_col) {
  std::vector<std::size_t> out;
  const std::size_t sample = std::min<std::size_t>(table.row_count(), 50);
  if (sample == 0) return out;
  const std::size_t threshold = std::max<std::size_t>(sample / 2, 1);
  for (std::size_t j = 0; j < table.headers.size(); ++j) {
    if (timestamp_col && table.headers[j] == *timestamp_col) continue;
    if (is_metadata_column(normalize_col(table.headers[j]))) continue;
    std::size_t numeric = 0;
    for (std::size_t i = 0; i < sample && numeric < threshold; ++i) {
      auto cell = table.row(i).get(j);
      if (cell && parse_number(*cell)) ++numeric;
    }
    if (numeric >= threshold) out.push_back(j);
  }
  return out;
}

std::optional<std::string> suggest_value_col(const Table& table, const std::optional<std::string>& timestamp_col) {
  if (auto candidates = value_candidates(table, timestamp_col); !candidates.empty())
    return table.headers[candidates.front()];
  for (const auto& header : table.headers)
    if (!(timestamp_col && header == *timestamp_col) && !is_metadata_column(normalize_col(header))) return header;
  return std::nullopt;
}

}  // namespace tolvane::tabular
