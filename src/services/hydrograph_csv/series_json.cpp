/*
 * Turns a table into series JSON along two routes. One builds json values, with a separate stamps
 * array in each series object. The other writes text in parts, where the stamps are written once
 * and the same part is listed again for each series. Both routes give a series the same fields, so
 * a field added to one belongs in the other too. The text parts are valid JSON only when joined in
 * order, because a series object opens in one part and closes two parts later.
 */
#include "services/hydrograph_csv/hydrograph_csv.hpp"

#include "core/parallel.hpp"

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::hydrograph_csv {

json::object to_series(const Column& column, const Timestamps& timestamps) {
  json::array stamps;
  stamps.reserve(timestamps.size());
  for (std::size_t i = 0; i < timestamps.size(); ++i) stamps.emplace_back(timestamps[i]);
  json::array values;
  values.reserve(column.values.size());
  for (double v : column.values) {
    // NaN marks a missing value and JSON has no number for it, so 1.5, NaN becomes [1.5,null] and
    // the values stay aligned with the stamps.
    if (std::isnan(v)) values.emplace_back(nullptr);
    else values.emplace_back(v);
  }
  json::object o;
  // Seven is the most fields a series can have; without a file the key is left out, not set to
  // null.
  o.reserve(7);
  o["variable"] = column.variable;
  o["unit"] = column.unit;
  o["role"] = role_text(column.role);
  o["source"] = column.source;
  if (column.file) o["file"] = *column.file;
  o["timestamps"] = std::move(stamps);
  o["values"] = std::move(values);
  return o;
}

json::array to_series_list(const Table& table) {
  json::array out;
  out.reserve(table.columns.size());
  for (const auto& c : table.columns) out.emplace_back(to_series(c, table.timestamps));
  return out;
}

std::string timestamps_text(const Timestamps& timestamps) {
  std::string out;
  // A ten-character date takes 13 bytes with its quotes and comma, so 16 leaves some room; longer
  // stamps just make the string grow.
  out.reserve(timestamps.size() * 16 + 2);
  out.push_back('[');
  for (std::size_t i = 0; i < timestamps.size(); ++i) {
    if (i) out.push_back(',');
    json::append_string(out, timestamps[i]);
  }
  out.push_back(']');
  return out;
}

namespace {

// Below this many values in all a table's JSON is written on the calling thread alone:
// waking the pool's threads for a small table costs more than writing it.
constexpr std::size_t kParallelValues = 1 << 16;

// The limit counts values over all columns: 8 columns of 8192 rows make exactly 65536 and already
// use the default threads.
std::size_t writer_threads(const Table& table) {
  std::size_t values = 0;
  for (const auto& c : table.columns) values += c.values.size();
  return values < kParallelValues ? 1 : parallel::default_threads();
}

}  // namespace

std::vector<std::string> values_texts(const Table& table) {
  std::vector<std::string> out(table.columns.size());
  parallel::for_each_index(
      out.size(),
      [&](std::size_t c) {
        // Each index touches only its own string in a vector sized beforehand, so the threads need
        // no lock.
        out[c].reserve(table.columns[c].values.size() * 10 + 2);
        json::append_numbers(out[c], table.columns[c].values);
      },
      writer_threads(table));
  return out;
}

namespace {

// The fields of a series object up to its stamps: {"variable":...,"timestamps":
void append_series_head(std::string& out, const Column& column) {
  // Leaves the object open right after a colon, so a stamps array must follow.
  out += "{\"variable\":";
  json::append_string(out, column.variable);
  out += ",\"unit\":";
  json::append_string(out, column.unit);
  out += ",\"role\":";
  json::append_string(out, role_text(column.role));
  out += ",\"source\":";
  json::append_string(out, column.source);
  if (column.file) {
    out += ",\"file\":";
    json::append_string(out, *column.file);
  }
  out += ",\"timestamps\":";
}

}  // namespace

// Starts with a comma and closes nothing: it must follow a complete field inside an open object.
void append_thinned_fields(std::string& out, std::size_t full_count) {
  out += ",\"thinned\":true,\"full_count\":";
  json::append_integer(out, full_count);
}

// Two columns give five parts: [ and head 0, stamps, values 0 and head 1, stamps, values 1 and ].
// A `thinned_from` of 0 leaves out the thinned fields.
TextParts series_list_parts(const Table& table, std::size_t thinned_from) {
  const std::size_t n = table.columns.size();
  // The opening bracket is written with the first series' head, so without this return an empty
  // table would give a lone closing bracket.
  if (n == 0) return {std::make_shared<const std::string>("[]")};
  auto stamps = std::make_shared<const std::string>(timestamps_text(table.timestamps));
  // Piece c stands between the stamps of series c-1 and those of series c: the values of
  // c-1 and the head of c.
  std::vector<std::string> pieces(n + 1);
  parallel::for_each_index(pieces.size(), [&](std::size_t c) {
    std::string& out = pieces[c];
    if (c > 0) {
      const auto& values = table.columns[c - 1].values;
      out.reserve(values.size() * 10 + 256);
      out += ",\"values\":";
      json::append_numbers(out, values);
      if (thinned_from > 0) append_thinned_fields(out, thinned_from);
      out.push_back('}');
    }
    if (c < n) {
      out.push_back(c == 0 ? '[' : ',');
      append_series_head(out, table.columns[c]);
    } else {
      out.push_back(']');
    }
  }, writer_threads(table));
  TextParts parts;
  parts.reserve(2 * n + 1);
  for (std::size_t c = 0; c <= n; ++c) {
    parts.push_back(std::make_shared<const std::string>(std::move(pieces[c])));
    // Adds another pointer to the one stamps text, not a copy of it.
    if (c < n) parts.push_back(stamps);
  }
  return parts;
}

// The views point into the strings of `v`, which must outlive them unchanged. Null or a non-array
// gives an empty list, and elements that aren't strings are skipped, so positions can shift:
// ["a",3,"b"] gives two views.
std::vector<std::string_view> string_refs(const json::value* v) {
  std::vector<std::string_view> out;
  if (!v || !v->is_array()) return out;
  const auto& a = v->get_array();
  out.reserve(a.size());
  for (const auto& e : a)
    if (e.is_string()) out.emplace_back(e.get_string());
  return out;
}

}  // namespace tolvane::hydrograph_csv
