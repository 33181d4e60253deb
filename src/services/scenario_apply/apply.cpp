/*
 * Changes a model folder step by step from a scenario's normalized parameters and gathers the
 * notes of the steps into one answer. Each step works on the files the ones before it left:
 * replacements come first, so the period's forcing check and the climate, land-use and parameter
 * edits see the replaced files. Steps that weren't asked for add no note, and a scenario that ends
 * without notes is refused. Climate limits are checked before the first write, but other refusals
 * can come after earlier steps have written.
 */
#include "services/model_reader/model_reader.hpp"
#include "services/scenario_apply/apply.hpp"

#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/file_env.hpp"
#include "core/text.hpp"
#include "services/rvp_params/raven_text.hpp"
#include "services/scenario_apply/parameters.hpp"
#include "services/scenario_extras/model_queries.hpp"
#include "services/scenario_extras/period.hpp"
#include "services/scenario_extras/water_use.hpp"
#include "services/scenario_mods/climate.hpp"
#include "services/scenario_mods/land_use.hpp"
#include "services/scenario_mods/model_files.hpp"
#include "services/tabular/datetime.hpp"
#include "services/scenario_mods/parameter_values.hpp"

#include <system_error>

namespace tolvane::scenario_apply {

namespace fs = std::filesystem;
using std::chrono::days;
using std::chrono::local_days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

namespace {

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Gives an empty object when the key is absent or holds something else, so callers can test
// empty() without a null check. The empty one is static because a reference to it is returned.
const json::object& object_at(const json::object& o, std::string_view key) {
  static const json::object kEmpty;
  const json::value* v = json::find(o, key);
  return v && v->is_object() ? v->get_object() : kEmpty;
}

// "1 line", "2 lines": a count with its noun, plural unless the count is one.
std::string counted(std::size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

std::string lines_text(std::size_t n) { return counted(n, "line", "lines"); }

// ": FOREST_1 → OPEN_1 (2 HRUs); FOREST_2 → OPEN_2 (1 HRU)", which class each old one became.
std::string class_changes_text(const std::vector<scenario_mods::ClassChange>& changes) {
  if (changes.empty()) return {};
  return ": " + text::join(changes, "; ", [](const scenario_mods::ClassChange& c) {
           return c.from + " \u2192 " + c.to + " (" + counted(c.hrus, "HRU", "HRUs") + ")";
         });
}

// ---- the period --------------------------------------------------------------------

// Whether midnight of `day` lies before `t`, without building a date-time for the day,
// which the date-time type may not hold.
bool midnight_before(year_month_day day, tabular::DateTime t) {
  // Equal days need the second test: a forcing that starts at 06:00 on 2001-01-01 begins after
  // that day's midnight, so a run starting that day would lack its first hours.
  const local_days t_day = std::chrono::floor<days>(t);
  const local_days d{sys_days{day}.time_since_epoch()};
  return d < t_day || (d == t_day && t > t_day);
}

// Rounds down to the day, so 2005-12-31 18:00 gives 2005-12-31; floor does so for times before
// 1970 too, where truncation would round up.
year_month_day date_of(tabular::DateTime t) {
  return year_month_day{sys_days{std::chrono::floor<days>(t).time_since_epoch()}};
}

void check_forcing(const fs::path& model_dir, const std::optional<std::string>& primary_rvi, year_month_day start,
                   year_month_day end) {
  const auto forcing = scenario_extras::forcing_window(model_dir, primary_rvi);
  if (!forcing) return;
  // The run goes on to the midnight after the end day, so the forcing must reach it. For an end of
  // 2005-12-31 a forcing that ends at 2006-01-01 00:00 is enough; one that ends at 2005-12-31
  // 18:00 is not.
  const sys_days after = sys_days{end} + days{1};
  const sys_days forcing_end{date_of(forcing->end)};
  if (!midnight_before(start, forcing->start) && !(forcing_end < after)) return;
  // The last day named is the one before the forcing's end date, since that is the latest end day
  // the check above accepts.
  throw AppError::bad_request("The forcing covers " + tabular::date_text(date_of(forcing->start)) + " to " +
                              tabular::date_text(year_month_day{forcing_end - days{1}}) + ", so the period " + tabular::date_text(start) +
                              " to " + tabular::date_text(end) +
                              " can't run. Pick dates inside it, or replace the forcing file.");
}

std::string leading_space(std::string_view line) {
  std::size_t at = 0;
  while (std::size_t n = text::whitespace_length(line, at)) at += n;
  return std::string(line.substr(0, at));
}

// The directive of a line: its first token before any comment, upper-cased. Raven
// separates tokens by commas as well as blanks, so ":EndDate, 2001-01-01" is an end date.
std::string directive_of(std::string_view line) {
  // The comment is cut off first, so a commented-out ":EndDate" isn't taken for a directive; a
  // line with no tokens left gives an empty text, which matches none.
  const std::string_view code = rvp_params::strip_comment(line);
  const auto spans = rvp_params::token_spans(code);
  if (spans.empty()) return {};
  return text::to_upper_ascii(code.substr(spans.front().start, spans.front().end - spans.front().start));
}

}  // namespace

std::vector<Replacement> replacements(const json::object& normal) {
  std::vector<Replacement> out;
  const json::value* list = json::find(normal, keys::kReplaceFiles);
  if (!list || !list->is_array()) return out;
  for (const auto& entry : list->get_array()) {
    if (!entry.is_object()) continue;
    const auto target = json::get_string(entry.get_object(), "target");
    const auto file = json::get_string(entry.get_object(), "file");
    if (target && file) out.push_back({*target, *file});
  }
  return out;
}

std::size_t apply_replacements(const fs::path& model_dir, const std::optional<fs::path>& files_dir,
                               const std::vector<Replacement>& list) {
  if (list.empty()) return 0;
  if (!files_dir) throw AppError::bad_request("This scenario's replacement files aren't available.");
  for (const auto& entry : list) {
    const std::string rel = scenario_extras::clean_relative(entry.target);
    const fs::path destination = model_dir / rel;
    // The target must already exist: a replacement swaps a file of the model and doesn't add one.
    if (!is_file(destination)) throw AppError::bad_request("The model has no file " + rel + " to replace.");
    const fs::path source = *files_dir / scenario_extras::clean_relative(entry.file);
    if (!is_file(source)) throw AppError::bad_request("The replacement for " + rel + " is missing. Upload it again.");
    // Copies are made one at a time in list order, so of two entries for the same target the later
    // one's content stays.
    files::env().copy(source, destination, files::Flush::None);
  }
  return list.size();
}

std::string apply_period(const fs::path& model_dir, const std::optional<std::string>& primary_rvi,
                         year_month_day start, year_month_day end) {
  const auto rvi = scenario_extras::primary_rvi_path(model_dir, primary_rvi);
  if (!rvi) throw AppError::not_found("No .rvi file found");
  check_forcing(model_dir, primary_rvi, start, end);

  scenario_mods::TextLines file = scenario_mods::read_lines(*rvi);
  // The end date written is a moment, not the last day. For 2001-01-01 through 2001-01-10, after
  // is 2001-01-11 and length is 9 + 1 = 10, so :EndDate and :Duration stop the run at the same
  // midnight.
  const year_month_day after{sys_days{end} + days{1}};
  const long long length = (sys_days{end} - sys_days{start}).count() + 1;

  std::optional<std::size_t> last_start;
  bool end_or_duration = false;
  // Every matching line is rewritten, not just the first, so repeated directives end up agreeing.
  // Apart from its indent the whole line is replaced, a trailing comment included.
  for (std::size_t i = 0; i < file.lines.size(); ++i) {
    std::string& line = file.lines[i];
    const std::string directive = directive_of(line);
    if (directive == ":STARTDATE") {
      line = leading_space(line) + ":StartDate " + tabular::date_text(start) + " 00:00:00";
      last_start = i;
    } else if (directive == ":ENDDATE") {
      line = leading_space(line) + ":EndDate " + tabular::date_text(after) + " 00:00:00";
      end_or_duration = true;
    } else if (directive == ":DURATION") {
      line = leading_space(line) + ":Duration " + std::to_string(length);
      end_or_duration = true;
    }
  }
  // The edits so far are only in memory, so this refusal leaves the .rvi as it was.
  if (!last_start) {
    const std::string name = rvi->filename().string();
    throw AppError::bad_request((text::is_valid_utf8(name) ? name : std::string("The .rvi")) +
                                " has no :StartDate to change.");
  }
  // With neither an :EndDate nor a :Duration line the new length has nowhere to go, so a :Duration
  // line is put right after the last :StartDate. The index still holds, because the loop rewrites
  // lines in place and adds none.
  if (!end_or_duration)
    file.lines.insert(file.lines.begin() + static_cast<std::ptrdiff_t>(*last_start + 1),
                      ":Duration " + std::to_string(length));
  scenario_mods::write_lines(*rvi, file);
  return "period " + tabular::date_text(start) + " to " + tabular::date_text(end);
}

std::string apply_modifications_with(const fs::path& model_dir, const std::optional<std::string>& primary_rvi,
                                     std::string_view scenario_type, const json::value& parameters,
                                     const std::optional<fs::path>& files_dir) {
  const json::value normal_value = normalize(scenario_type, parameters);
  const json::object& normal = normal_value.get_object();
  // A record stored before the limits, or combined beyond them, is refused before any file changes.
  scenario_mods::check_climate_limits(normal_value);
  std::vector<std::string> notes;

  if (const std::size_t n = apply_replacements(model_dir, files_dir, replacements(normal)); n > 0)
    notes.push_back(counted(n, "file replaced", "files replaced"));

  if (const auto period = scenario_extras::period_from(normal_value))
    notes.push_back(apply_period(model_dir, primary_rvi, period->start, period->end));

  // A change that alters nothing is skipped without a note, so a scenario made of only that is
  // refused at the end.
  if (const scenario_mods::ClimateChange climate = scenario_mods::climate_change_from(normal_value); !climate.is_identity()) {
    const scenario_mods::ClimateCounts counts =
        scenario_mods::apply_climate(model_reader::read_folder(model_dir, primary_rvi), climate);
    // A climate change that reached no value is an error, not a quiet success. When the counts
    // name a missing file, that message is given instead of the general one.
    if (counts.adjusted == 0) {
      if (counts.missing_file) throw AppError::bad_request(*counts.missing_file);
      throw AppError::bad_request(
          "No temperature or precipitation forcing was found in the .rvt files the model reads (its :Data and "
          ":MultiData blocks and EnSim tables).");
    }
    notes.push_back(counted(counts.adjusted, "forcing value adjusted", "forcing values adjusted"));
    if (counts.undated > 0)
      notes.push_back(std::to_string(counts.undated) +
                      " of them had no readable date, so they took the yearly average change");
    if (counts.normals_shifted > 0)
      notes.push_back("monthly temperature normals shifted too (" + lines_text(counts.normals_shifted) + ")");
    if (counts.normals_unchanged > 0)
      notes.push_back("monthly temperature normals left unchanged (" + lines_text(counts.normals_unchanged) +
                      "); with PET_FROMMONTHLY this raises evaporation");
  }

  const json::object& land_changes = object_at(normal, keys::kLandUseChanges);
  const json::object& land_percent = object_at(normal, keys::kLandUsePercentChanges);
  if (!land_changes.empty() || !land_percent.empty()) {
    // The folder is read again here because the replacement, period and climate steps may have
    // changed its files.
    const scenario_mods::LandUseCounts counts = scenario_mods::apply_land_use(model_reader::read_folder(model_dir, primary_rvi), land_changes, land_percent);
    if (counts.hrus == 0)
      throw AppError::bad_request(
          "The land-use change didn't affect any HRU (no matching land-use classes in the .rvh).");
    notes.push_back(counted(counts.hrus, "HRU reassigned", "HRUs reassigned") +
                    (counts.vegetation > 0 ? " (" + std::to_string(counts.vegetation) + " with a new vegetation class)"
                                           : std::string()) +
                    class_changes_text(counts.changes));
  }

  const json::object& values = object_at(normal, keys::kParameterValues);
  const json::object& changes = object_at(normal, keys::kParameterChanges);
  std::size_t changed = 0;
  // Values are applied before changes, so a parameter named in both gets its change last. Only the
  // changes heed the stored mode, and a missing mode means "absolute".
  if (!values.empty()) changed += scenario_mods::apply_parameters(model_dir, primary_rvi, values, "absolute");
  if (!changes.empty()) {
    const auto mode = json::get_string(normal, keys::kParameterMode);
    changed += scenario_mods::apply_parameters(model_dir, primary_rvi, changes, mode ? *mode : "absolute");
  }
  // The note is added even when no value changed; without it a scenario whose parameters already
  // match would be refused as having no modifications.
  if (!values.empty() || !changes.empty())
    notes.push_back(changed == 0 ? std::string("parameters already at these values")
                                 : counted(changed, "parameter value changed", "parameter values changed"));

  const scenario_extras::WaterUse use = scenario_extras::water_use_from(normal_value);
  // Called whether or not water use was asked for; an empty note means there is nothing to report.
  if (std::string note = scenario_extras::apply_water_use(model_dir, primary_rvi, use.withdrawals, use.minimum_flows);
      !note.empty())
    notes.push_back(std::move(note));

  if (notes.empty()) throw AppError::bad_request("This scenario has no modifications to apply.");
  return text::join(notes, ", ");
}

}  // namespace tolvane::scenario_apply
