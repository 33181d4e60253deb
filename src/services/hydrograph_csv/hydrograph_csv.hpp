#pragma once
// The reader of hydrograph-style CSV files (rows are time steps, columns are series):
// Raven's hydrograph output, observation files kept beside a model, the watershed
// storage file. Every results answer, run score, calibration trial and scenario
// comparison goes through here, so the text is parsed in one pass into typed columns;
// the JSON series list is built from those on demand.
#include "core/json.hpp"
#include "core/text_parts.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::hydrograph_csv {

enum class Role { Observed, Simulated, Forcing };

// "observed", "simulated" or "forcing".
std::string_view role_text(Role role);
// The role of a column from its header (role rule: observed markers, then forcing words).
Role header_role(std::string_view header);
// A cell as a value: NaN for an empty cell, minus signs only, text that is not a whole
// decimal number, a non-finite number and Raven's blank value (-1.2345).
double cell_value(std::string_view cell);
// The value of a cell that writes an infinite or not-a-number value: a NaN, as a cell
// without a value is, with its own bits, so that the diagnosis counts such cells in the
// table read once. Every reader takes it for a missing value.
inline constexpr double kNonFinite = std::bit_cast<double>(std::uint64_t{0x7FF8'0000'0000'0F1E});
inline bool is_non_finite_mark(double v) {
  return std::bit_cast<std::uint64_t>(v) == std::bit_cast<std::uint64_t>(kNonFinite);
}
// Whether a trimmed cell writes an infinite or not-a-number value, in any written form:
// inf, nan(ind), 1.#INF, 1e999 ...
bool writes_non_finite(std::string_view trimmed);
// The unit in the header's last bracket pair, normalised ("m3/s" -> "m³/s", "mm/day" ->
// "mm/d"); none when the header has none.
std::optional<std::string> bracket_unit(std::string_view header);

// The time stamps of a file, kept in one buffer: one entry per data row.
class Timestamps {
 public:
  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  std::string_view operator[](std::size_t i) const {
    std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(text_).substr(begin, ends_[i] - begin);
  }
  // Inline: it runs once a row.
  void push_back(std::string_view stamp) {
    text_.append(stamp);
    ends_.push_back(text_.size());
  }
  void reserve(std::size_t rows, std::size_t bytes);
  // Appends every stamp of another list, in order.
  void append(const Timestamps& more);

 private:
  std::string text_;
  std::vector<std::size_t> ends_;
};

// One value column. A NaN value stands for a cell without a value (null in JSON).
struct Column {
  std::string variable;
  std::string unit;
  Role role = Role::Simulated;
  std::string source;
  // Set on an observed series taken from an observation file of the model folder.
  std::optional<std::string> file;
  std::vector<double> values;
};

// A parsed file: the shared time axis and the value columns, left to right.
struct Table {
  Timestamps timestamps;
  std::vector<Column> columns;
  // False only from read_output_table, for a file that does not start with column names.
  bool header_line = true;
  // Set by the EnSim reader when the first row is the state at the start time, not a step.
  bool opens_with_initial_state = false;

  // The first column with the role, or null.
  const Column* first(Role role) const;
  bool has(Role role) const { return first(role) != nullptr; }
  // Whether the first row is Raven's initial state, not a step: the flag, or every rate
  // ("/d" in its name) empty on the first row, as Raven's CSV writes that row ("---"), and
  // a later row.
  bool starts_with_initial_state() const;
  // The first row that ends a step of the run (1 after the initial state, else 0): every
  // count of the run's days starts here.
  std::size_t first_step_row() const { return starts_with_initial_state() ? 1 : 0; }
};

// The source label of a file: its name, or "Hydrographs.csv" when it has no readable one.
std::string source_label(const std::filesystem::path& path);

// The whole file as text; Io error when it cannot be read or is not valid UTF-8.
std::string read_utf8_text(const std::filesystem::path& path);

// The whole of a file Raven wrote as text, by the model-file rule (UTF-8, else
// Windows-1252): Raven copies the model's names into its output byte for byte. Io error
// when it cannot be read.
std::string read_output_text(const std::filesystem::path& path);

// Reads a CSV file of the user's a stretch at a time and parses it, every column's source
// the file's name; Io error when it cannot be read or is not UTF-8.
Table read_table(const std::filesystem::path& path);
// The same for a file Raven wrote, its bytes read as read_output_text reads them, that
// starts as a hydrograph-style CSV does: its first line that is not blank is a line of
// printable text that ends within the first 64 KiB. Those are read and judged first; a
// file that fails gives a table without columns whose header_line is false, the rest
// unread, so that a file of zeros or binary bytes is told apart without reading it whole.
// One open and one pass over the file.
Table read_output_table(const std::filesystem::path& path);

// The JSON series list: one HydrographSeries object per column, each with its own copy
// of the timestamps ("variable", "unit", "role", "source", ["file",] "timestamps", "values").
json::array to_series_list(const Table& table);
json::object to_series(const Column& column, const Timestamps& timestamps);

// The same list written straight to JSON text in pieces, byte for byte what write_compact
// gives for to_series_list once joined: large outputs are answered without building a value
// tree first. The stamps' piece is shared by every series (as the hydrographs answer is
// sent); the pieces between the stamps are written in parallel. A `thinned_from`
// above 0 says the table holds only some of a file's rows: every series then ends with
// "thinned": true and "full_count", that number of rows it was thinned from.
TextParts series_list_parts(const Table& table, std::size_t thinned_from = 0);
// The fields that close a thinned series: ,"thinned":true,"full_count":N
void append_thinned_fields(std::string& out, std::size_t full_count);
// The pieces of that text, for answers that reuse them: the stamps as one JSON array,
// and every column's values as one JSON array each (written in parallel).
std::string timestamps_text(const Timestamps& timestamps);
std::vector<std::string> values_texts(const Table& table);

// The string elements of an array value, in order; empty for a null pointer or a non-array.
std::vector<std::string_view> string_refs(const json::value* v);

// ---- Observations kept in the model folder -------------------------------------------

// The chosen column of the model folder's observation file (the first CSV, by byte order
// of the name, that contains "observed" or begins with "obs") and the file's name.
struct ObservedInput {
  Column column;
  std::string file;
};
// Reads and picks the column: the first observed one, else the first that is not forcing;
// with the file's own time stamps.
struct ObservedInputTable {
  Timestamps timestamps;
  ObservedInput input;
};
std::optional<ObservedInputTable> read_observed_input_table(const std::filesystem::path& model_dir);

// The observed entry: a series object with "file" added, role "observed", source
// "project_input"; the two arrays are placed unchanged.
json::object observed_entry(const json::object& chosen, std::string_view file, json::value timestamps,
                            json::value values);
// The observation aligned to the given time stamps (looked up by equal text, null where
// the file has none); none when no time stamp is found.
std::optional<json::object> observed_series_from_inputs(const std::filesystem::path& model_dir,
                                                        const std::vector<std::string_view>& timestamps);
// The typed form of the same: a column of values aligned with `timestamps`.
std::optional<Column> observed_column_from_inputs(const std::filesystem::path& model_dir, const Timestamps& timestamps);

// ---- Pairing by position ----------------------------------------------------------------

// The positions where both series hold a number, up to the shortest of the simulated
// time stamps and the two value lists. The time stamps are views into the simulated
// series and live as long as it does.
struct AlignedPairs {
  std::vector<std::size_t> rows;  // the position of each pair
  std::vector<std::string_view> timestamps;
  std::vector<double> observed;
  std::vector<double> simulated;
};
AlignedPairs aligned_pairs(const json::value& observed, const json::value& simulated);
// The same over typed columns of one table (both aligned with `timestamps`).
AlignedPairs aligned_pairs(const Column& observed, const Column& simulated, const Timestamps& timestamps);
// The same values without their time stamps, for scoring, with their rows unless
// `with_rows` is false (scores without a window or weights need none).
AlignedPairs aligned_values(const Column& observed, const Column& simulated, const Timestamps& timestamps,
                            bool with_rows = true);
// The number of positions the alignment above keeps, without building it.
std::size_t aligned_count(const Column& observed, const Column& simulated, const Timestamps& timestamps);
// The same count from each column's rows that hold a number (bit i of word i / 64, up to
// the shorter of the column and the time stamps): made once a column, the count of one
// pairing reads a sixty-fourth of the memory, for outputs with many pairings.
using PresentRows = std::vector<std::uint64_t>;
PresentRows present_rows(const Column& column, const Timestamps& timestamps);
std::size_t aligned_count(const PresentRows& observed, const PresentRows& simulated);

}  // namespace tolvane::hydrograph_csv
