/*
 * Writes the catalog of a project's series straight into one JSON string. The hydrograph table
 * comes first; without columns there, a one-column table of the observed input takes its place.
 * Either then goes through the same writer, which puts out the series, the observed and simulated
 * pairs and the groups in that order. All three refer to a series by its column position in the
 * full table, while the rows sent may come from a thinned copy.
 */
#include "services/analyses/series_catalog.hpp"

#include "core/app_error.hpp"
#include "core/json.hpp"
#include "core/parallel.hpp"
#include "services/project_store/project_store.hpp"
#include "services/results/display_thinning.hpp"
#include "services/results/hydrographs.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tolvane::analyses {

namespace {

using hydrograph_csv::Column;
using hydrograph_csv::Role;
using hydrograph_csv::Table;

// The id is only a position: the second column is "hydro-1", and it changes when columns are added
// before it or reordered.
std::string hydro_id(std::size_t i) { return "hydro-" + std::to_string(i); }

void append_key(std::string& out, std::string_view key) {
  json::append_string(out, key);
  out.push_back(':');
}

// Ends with a comma, so another member has to follow; the last member of each object is written by
// hand without one.
void append_field(std::string& out, std::string_view key, std::string_view text) {
  append_key(out, key);
  json::append_string(out, text);
  out.push_back(',');
}

void append_id_list(std::string& out, const std::vector<std::size_t>& positions) {
  out.push_back('[');
  for (std::size_t k = 0; k < positions.size(); ++k) {
    if (k) out.push_back(',');
    json::append_string(out, hydro_id(positions[k]));
  }
  out.push_back(']');
}

// `thinned_from`: the rows of the whole table when the entry is thinned, else 0.
void append_entry(std::string& out, const Column& c, std::size_t i, std::string_view stamps, std::string_view values,
                  std::size_t thinned_from) {
  out.push_back('{');
  append_field(out, "id", hydro_id(i));
  append_field(out, "source", c.source);
  append_field(out, "label", c.variable);
  append_field(out, "role", hydrograph_csv::role_text(c.role));
  append_field(out, "variable", c.variable);
  append_field(out, "file", c.source);
  append_key(out, "timestamps");
  out += stamps;
  out.push_back(',');
  append_key(out, "values");
  out += values;
  out.push_back(',');
  append_key(out, "unit");
  json::append_string(out, c.unit);
  // "unit" left no comma behind, so the appended fields have to bring their own.
  if (thinned_from > 0) hydrograph_csv::append_thinned_fields(out, thinned_from);
  out.push_back('}');
}

void append_pair(std::string& out, const Table& table, std::size_t i, std::size_t j, std::size_t count) {
  out.push_back('{');
  append_field(out, "id", "pair:" + hydro_id(i) + ":" + hydro_id(j));
  append_field(out, "observed_id", hydro_id(i));
  append_field(out, "simulated_id", hydro_id(j));
  append_field(out, "label", table.columns[i].variable + " vs " + table.columns[j].variable);
  append_key(out, "aligned_count");
  json::append_integer(out, count);
  out.push_back('}');
}

// The model folder's observed input series on its own time stamps, when the output
// folder has no hydrographs; an empty table when it has none with a number.
Table observed_input_table(const project_store::ProjectStore& store, std::string_view project_id) {
  Table table;
  try {
    auto input = hydrograph_csv::read_observed_input_table(store.model_dir(project_id));
    if (!input) return table;
    const auto& values = input->input.column.values;
    // Also true for a column without values, so both cases give the empty table. The reference is
    // not read again once the column is moved from below.
    if (std::all_of(values.begin(), values.end(), [](double v) { return std::isnan(v); })) return table;
    Column c = std::move(input->input.column);
    c.role = Role::Observed;
    c.source = "project_input";
    c.file = input->input.file;
    table.timestamps = std::move(input->timestamps);
    table.columns.push_back(std::move(c));
  } catch (const AppError&) {
    // A project whose model folder cannot be found simply has no series.
  }
  return table;
}

}  // namespace

std::string series_catalog_of(std::string_view project_id, const Table& table) {
  // The entries of a very large table carry the rows kept for display; the pairs count
  // their aligned points in the whole table.
  const std::optional<Table> thinned = results::thinned_for_display(table);
  // Only the texts of stamps and values come from the shown table. The thinned copy has to keep
  // every column in its place, because values[i] is written under the label, role and id of
  // table.columns[i].
  const Table& shown = thinned ? *thinned : table;
  const std::size_t thinned_from = thinned ? table.timestamps.size() : 0;
  const std::string stamps = hydrograph_csv::timestamps_text(shown.timestamps);
  const std::vector<std::string> values = hydrograph_csv::values_texts(shown);
  std::vector<std::size_t> hydrology, other;
  // Each column lands in exactly one list, in table order: observed, forcing, simulated gives 0
  // and 2 for hydrology and 1 for other.
  for (std::size_t i = 0; i < table.columns.size(); ++i)
    (table.columns[i].role == Role::Forcing ? other : hydrology).push_back(i);

  // One allocation for the whole answer: every entry, and a pair entry per observed and
  // simulated combination with room for its two labels.
  std::size_t size = 256, longest_label = 0;
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    size += values[i].size() + stamps.size() + 256 + 2 * table.columns[i].variable.size();
    longest_label = std::max(longest_label, table.columns[i].variable.size());
  }
  // Counts every hydrology column against every other, itself included, which is never fewer than
  // the real pairs: three columns reserve room for nine, though one observed and two simulated
  // make at most two.
  size += hydrology.size() * hydrology.size() * (192 + 2 * longest_label);
  std::string out;
  out.reserve(size);
  out.push_back('{');
  append_field(out, "project_id", project_id);
  append_key(out, "series");
  out.push_back('[');
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    if (i) out.push_back(',');
    append_entry(out, table.columns[i], i, stamps, values[i], thinned_from);
  }
  out += "],";
  append_key(out, "pairs");
  out.push_back('[');
  bool first = true;
  std::vector<hydrograph_csv::PresentRows> present(table.columns.size());
  // Finds each column's present rows once, ahead of the pair loops, instead of again for every
  // pair. The vector has its full size beforehand and each task writes only its own element, so no
  // lock is needed. Forcing columns stay empty; the pair loops skip them.
  parallel::for_each_index(table.columns.size(), [&](std::size_t c) {
    if (table.columns[c].role != Role::Forcing) present[c] = hydrograph_csv::present_rows(table.columns[c], table.timestamps);
  });
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    if (table.columns[i].role != Role::Observed) continue;
    for (std::size_t j = 0; j < table.columns.size(); ++j) {
      if (table.columns[j].role != Role::Simulated) continue;
      std::size_t count = hydrograph_csv::aligned_count(present[i], present[j]);
      // A pair with no or one common point is left out. The comma therefore hangs on the flag, not
      // on the indexes, as the first combinations may be skipped.
      if (count < 2) continue;
      if (!first) out.push_back(',');
      first = false;
      append_pair(out, table, i, j, count);
    }
  }
  out += "],";
  append_key(out, "groups");
  out += "{\"hydrology\":";
  append_id_list(out, hydrology);
  out += ",\"storage\":[],\"forcing\":[],\"other\":";
  append_id_list(out, other);
  out += "},\"presets\":[]}";
  return out;
}

std::string series_catalog(const project_store::ProjectStore& store, std::string_view project_id) {
  const results::SharedTable table = results::read_hydrograph_table(store, project_id);
  // Decided by columns alone: a table that has columns is used even if they hold no numbers. The
  // fallback holds one observed series at most, so its catalog has no pairs.
  if (table->columns.empty()) return series_catalog_of(project_id, observed_input_table(store, project_id));
  return series_catalog_of(project_id, *table);
}

}  // namespace tolvane::analyses
