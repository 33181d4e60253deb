/*
 * Builds the JSON summary of a normalised dataset, with counts and time ranges in place of the
 * points. Dataset::to_json fills the top-level fields and calls series_json for each series,
 * passing the shared provenance so that unit_note can look up the note for that series' column.
 * Absent values are written as null, so the keys are the same for every dataset. Nothing is
 * modified, and warnings and repeated steps are left out.
 */
#include "services/data_pipeline/dataset.hpp"

#include "services/tabular/datetime.hpp"

#include <algorithm>
#include <chrono>

namespace tolvane::data_pipeline {
namespace {

json::value optional_number(const std::optional<double>& v) { return v ? json::number(*v) : json::value(nullptr); }

json::value optional_text(const std::optional<std::string>& s) { return s ? json::value(*s) : json::value(nullptr); }

// Whole seconds only: the summary shows no fraction and no zone letter.
json::value iso_seconds(tabular::DateTime t) { return json::value(tabular::datetime_text(t, 'T')); }

json::object station_json(const Station& s) {
  json::object o;
  o.reserve(5);
  o["name"] = s.name;
  o["station_id"] = optional_text(s.station_id);
  o["latitude"] = optional_number(s.latitude);
  o["longitude"] = optional_number(s.longitude);
  o["elevation"] = optional_number(s.elevation);
  return o;
}

// What the import does with the unit of the series' column (units.hpp), or nothing.
json::value unit_note(const json::object& provenance, const Series& s) {
  // Gives null without a units array, a source column or a matching entry; the first match wins.
  // Each entry visited must be an object with a text "column", and the matching one needs a
  // "note", since at() and as_string() throw otherwise.
  const json::value* units = provenance.if_contains("source_units");
  if (!units || !units->is_array() || !s.source_column) return nullptr;
  for (const json::value& u : units->as_array())
    if (u.at("column").as_string() == *s.source_column) return u.at("note");
  return nullptr;
}

json::object series_json(const Series& s, const json::object& provenance) {
  json::object o;
  o.reserve(8);
  o["variable"] = s.variable;
  o["role"] = s.role;
  o["unit"] = s.unit;
  o["record_count"] = s.points.size();
  o["source_column"] = optional_text(s.source_column);
  // Takes the ends of the list as the time range without searching, which holds only while points
  // ascend in time. The empty check guards front() and back().
  o["start"] = s.points.empty() ? json::value(nullptr) : iso_seconds(s.points.front().time);
  o["end"] = s.points.empty() ? json::value(nullptr) : iso_seconds(s.points.back().time);
  o["unit_note"] = unit_note(provenance, s);
  return o;
}

}  // namespace

json::value Dataset::to_json() const {
  json::object o;
  o.reserve(7);
  o["source_kind"] = source_kind;
  o["source_filename"] = source_filename;
  o["timestep"] = timestep;
  o["station"] = station ? json::value(station_json(*station)) : json::value(nullptr);
  o["provenance"] = provenance;
  // One forcing series is enough to make the whole dataset forcing; a dataset with no series
  // counts as observation.
  bool forcing = std::any_of(series.begin(), series.end(), [](const Series& s) { return s.role == "forcing"; });
  o["primary_role"] = forcing ? "forcing" : "observation";
  json::array list;
  list.reserve(series.size());
  for (const Series& s : series) list.push_back(series_json(s, provenance));
  o["series"] = std::move(list);
  return o;
}

}  // namespace tolvane::data_pipeline
