/*
 * Decides which simulated column each observed column of a hydrograph table is scored against, and
 * keeps the user's own choices as a JSON map in the project's state folder. pair_columns takes the
 * table and that map and tries the stored choice, then equal station keys, then the only possible
 * pair. Stored choices are tied to pair ids, which number the observed columns in table order.
 * update_pair_override reads the whole map, changes one entry, writes it back and only then asks
 * for new metrics, because scoring reads the choices from disk again.
 */
#include "services/results/pairing.hpp"

#include "core/app_error.hpp"
#include "core/body.hpp"
#include "core/text.hpp"
#include "services/data_pipeline/write_data_file.hpp"
#include "services/project_store/project_store.hpp"
#include "services/results/hydrographs.hpp"
#include "services/results/metrics.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>

namespace tolvane::results {

namespace fs = std::filesystem;
using hydrograph_csv::Column;
using hydrograph_csv::Role;

namespace {

// Compares whole pieces only: "SIM" is dropped from a name, while "Simcoe" stays because it is
// longer than the marker.
bool is_marker_word(std::string_view piece) {
  for (std::string_view w : {"sim", "obs", "observed", "simulated"})
    if (text::iequals_ascii(piece, w)) return true;
  return false;
}

// The alphanumeric runs of a text (letters and digits in the Unicode sense).
std::vector<std::string_view> alphanumeric_pieces(std::string_view s) {
  // The pieces are views into `s`, so the text behind it must outlive the returned list.
  std::vector<std::string_view> out;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto length = static_cast<std::int32_t>(s.size());
  std::int32_t i = 0, start = -1;
  while (i < length) {
    std::int32_t at = i;
    UChar32 c = 0;
    // U8_NEXT moves `i` past one code point and gives a negative `c` for malformed bytes, which
    // therefore end a piece like a space does. `at` keeps the position before the move, so the
    // separator stays out of the piece.
    U8_NEXT(bytes, i, length, c);
    bool alnum = c >= 0 && u_isalnum(c);
    if (alnum && start < 0) start = at;
    if (!alnum && start >= 0) {
      out.push_back(s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
      start = -1;
    }
  }
  // A run that reaches the end of the text has met no separator to close it, so it is added here.
  if (start >= 0) out.push_back(s.substr(static_cast<std::size_t>(start)));
  return out;
}

std::string kind_name(const json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return "null";
    case boost::json::kind::bool_: return "boolean";
    case boost::json::kind::int64:
    case boost::json::kind::uint64: return "integer";
    case boost::json::kind::double_: return "floating point";
    case boost::json::kind::array: return "sequence";
    case boost::json::kind::object: return "map";
    case boost::json::kind::string: break;
  }
  return "string";
}

// An object of texts, or the reason it is not one.
PairOverrides overrides_from(const json::object& o) {
  // The first value that is not a string throws and names its key, so a map is taken whole or not
  // at all.
  PairOverrides map;
  for (const auto& kv : o) {
    if (!kv.value().is_string())
      throw AppError::json(std::string(kv.key()) + ": invalid type: " + kind_name(kv.value()) + ", expected a string");
    map.insert_or_assign(std::string(kv.key()), std::string(kv.value().get_string()));
  }
  return map;
}

// The record's "performance_pair_overrides", read leniently: anything amiss is no map.
PairOverrides fallback_overrides(const fs::path& state_dir) {
  // One entry of the wrong type empties the whole map here, since overrides_from throws on it and
  // the catch drops the entries already read.
  try {
    json::value record = json::parse(hydrograph_csv::read_utf8_text(state_dir / "metadata.json"));
    const auto* o = record.if_object();
    const json::value* map = o ? json::find(*o, "performance_pair_overrides") : nullptr;
    if (!map || !map->is_object()) return {};
    return overrides_from(map->get_object());
  } catch (const AppError&) {
    return {};
  }
}

bool is_missing(const fs::path& path) {
  // Only ENOENT counts as missing. Another stat failure, such as a denied folder, goes on to the
  // read instead of passing for a project without overrides.
  struct stat st{};
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

std::string station_column_key(std::string_view name) {
  // Without a '[' find gives npos and substr keeps the whole name. "Gauge_12 obs [m3/s]" is cut to
  // "Gauge_12 obs ", split into Gauge, 12 and obs, and joined as "gauge12". A name made only of
  // marker words gives an empty key, which pair_columns does not match.
  std::string_view head = name.substr(0, name.find('['));
  std::string key;
  for (auto piece : alphanumeric_pieces(head))
    if (!is_marker_word(piece)) key.append(piece);
  return text::to_lower_ascii(key);
}

std::string pair_id(std::size_t k) { return "obs-sim-" + std::to_string(k); }

PairOverrides pair_overrides(const project_store::ProjectStore& store, std::string_view project_id) {
  fs::path dir = store.state_dir(project_id);
  fs::path file = dir / kPairOverridesFile;
  // The record is consulted only while the overrides file does not exist. A file holding an empty
  // object still wins, so clearing the last override does not bring the record's old entries back.
  if (is_missing(file)) return fallback_overrides(dir);
  auto read = body::read_json(hydrograph_csv::read_utf8_text(file), body::any_object());
  if (const auto* err = std::get_if<body::Error>(&read)) throw AppError::json(err->display());
  return overrides_from(std::get<json::value>(read).get_object());
}

PairOverrides pair_overrides_or_none(const project_store::ProjectStore& store, std::string_view project_id) {
  try {
    return pair_overrides(store, project_id);
  } catch (const AppError&) {
    return {};
  }
}

std::string overrides_text(const PairOverrides& overrides) {
  json::object o;
  for (const auto& [id, column] : overrides) o[id] = column;
  return json::write_pretty(o);
}

std::vector<std::string> simulated_options(const hydrograph_csv::Table& table) {
  std::vector<std::string> out;
  for (const auto& c : table.columns)
    if (c.role == Role::Simulated) out.push_back(c.variable);
  return out;
}

std::vector<Pairing> pair_columns(const hydrograph_csv::Table& table, const PairOverrides& overrides) {
  // These pointers, and those in the returned pairings, point into table.columns, so the table
  // must outlive the result and stay unchanged.
  std::vector<const Column*> simulated;
  std::vector<std::string> simulated_keys;
  std::size_t observed_count = 0;
  for (const auto& c : table.columns) {
    if (c.role == Role::Simulated) {
      simulated.push_back(&c);
      simulated_keys.push_back(station_column_key(c.variable));
    }
    if (c.role == Role::Observed) ++observed_count;
  }
  const bool single_pair = observed_count == 1 && simulated.size() == 1;

  std::vector<Pairing> out;
  for (const auto& c : table.columns) {
    if (c.role != Role::Observed) continue;
    Pairing p;
    // out.size() is read before the push, so the first observed column gets "obs-sim-0". Unpaired
    // columns are pushed too and use up a number, which keeps the ids independent of how the
    // pairing turns out.
    p.pair_id = pair_id(out.size());
    p.observed = &c;
    const Column* chosen = nullptr;
    if (auto it = overrides.find(p.pair_id); it != overrides.end()) {
      for (const auto* s : simulated)
        if (s->variable == it->second) {
          chosen = s;
          break;
        }
    }
    // Set before the automatic steps, so a stored name that the table no longer has counts as no
    // override and the column is paired automatically.
    p.from_override = chosen != nullptr;
    if (!chosen) {
      std::string key = station_column_key(c.variable);
      // An empty key would equal any other empty key, so it skips the search. The first simulated
      // column with the same key wins, and several observed columns may share it.
      for (std::size_t i = 0; !key.empty() && i < simulated.size(); ++i)
        if (simulated_keys[i] == key) {
          chosen = simulated[i];
          break;
        }
    }
    if (!chosen && single_pair) chosen = simulated.front();
    p.simulated = chosen;
    out.push_back(std::move(p));
  }
  return out;
}

json::object update_pair_override(const project_store::ProjectStore& store, std::string_view project_id, std::string_view pair_id,
                                  std::optional<std::string_view> simulated_column,
                                  std::optional<std::string_view> period) {
  std::string id(text::trim(pair_id));
  if (id.empty()) throw AppError::bad_request("pair_id is required");
  // The whole map is rewritten below, so a change made by someone else after this read would be
  // lost; the caller's write lock covers that span.
  PairOverrides overrides = pair_overrides(store, project_id);
  std::string column(simulated_column ? text::trim(*simulated_column) : std::string_view{});
  // A missing or blank column means clear. A name is checked against the current table first, so
  // an unknown one is refused before anything is written.
  if (!column.empty()) {
    auto options = simulated_options(*read_hydrograph_table(store, project_id));
    if (std::find(options.begin(), options.end(), column) == options.end())
      throw AppError::bad_request("Unknown simulated column: " + column);
    overrides[id] = column;
  } else {
    overrides.erase(id);
  }
  {
    // The inner block ends the gate's life right after the write, before the metrics are computed.
    auto gate = store.hold_existing_project(project_id);
    data_pipeline::write_data_file(store.env(), store.state_dir(project_id) / kPairOverridesFile, overrides_text(overrides));
  }
  return metrics_for_period(store, project_id, period);
}

}  // namespace tolvane::results
