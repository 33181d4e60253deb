#include "services/model_changes/period/period.hpp"

#include "core/app_error.hpp"
#include "core/text.hpp"
#include "services/model_changes/model_files.hpp"
#include "services/model_changes/model_queries.hpp"
#include "services/model_reader/model_reader.hpp"
#include "services/model_reader/window.hpp"
#include "services/raven_text/raven_text.hpp"
#include "services/tabular/datetime.hpp"

namespace tolvane::model_changes::period {

namespace fs = std::filesystem;
using std::chrono::days;
using std::chrono::local_days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

namespace {

const json::value* member(const json::value& parameters, std::string_view key) {
  return parameters.is_object() ? json::find(parameters.get_object(), key) : nullptr;
}

// Whether midnight of `day` lies before `t`, without building a date-time for the day,
// which the date-time type may not hold.
bool midnight_before(year_month_day day, tabular::DateTime t) {
  const local_days t_day = std::chrono::floor<days>(t);
  const local_days d{sys_days{day}.time_since_epoch()};
  return d < t_day || (d == t_day && t > t_day);
}

year_month_day date_of(tabular::DateTime t) {
  return year_month_day{sys_days{std::chrono::floor<days>(t).time_since_epoch()}};
}

}  // namespace

void check_forcing(const fs::path& model_dir, const std::optional<std::string>& primary_rvi, year_month_day start,
                   year_month_day end) {
  const auto forcing = forcing_window(model_dir, primary_rvi);
  if (!forcing) return;
  const sys_days after = sys_days{end} + days{1};
  const sys_days forcing_end{date_of(forcing->end)};
  if (!midnight_before(start, forcing->start) && !(forcing_end < after)) return;
  throw AppError::bad_request("The forcing covers " + tabular::date_text(date_of(forcing->start)) + " to " +
                              tabular::date_text(year_month_day{forcing_end - days{1}}) + ", so the period " + tabular::date_text(start) +
                              " to " + tabular::date_text(end) +
                              " can't run. Pick dates inside it, or replace the forcing file.");
}

namespace {

std::string leading_space(std::string_view line) {
  std::size_t at = 0;
  while (std::size_t n = text::whitespace_length(line, at)) at += n;
  return std::string(line.substr(0, at));
}

// The directive of a line: its first token before any comment, upper-cased. Raven
// separates tokens by commas as well as blanks, so ":EndDate, 2001-01-01" is an end date.
// The command of a line as written: Raven knows a command only in its own letter case.
std::string directive_of(std::string_view line) {
  const std::string_view code = raven_text::strip_comment(line);
  const auto spans = raven_text::token_spans(code);
  if (spans.empty()) return {};
  return std::string(code.substr(spans.front().start, spans.front().end - spans.front().start));
}

// A line of the .rvi files Raven cannot read as written (a command in another letter case,
// a name Raven can't open) would leave the new period unread or read otherwise: refused,
// naming the line, before anything is written.
void refuse_unreadable_rvi(const fs::path& model_dir, const std::optional<std::string>& primary_rvi) {
  const model_reader::Model model = model_reader::read_folder(model_dir, primary_rvi);
  std::vector<const model_reader::ModelFile*> rvi_files;
  for (const model_reader::ModelFile& file : model.files)
    if (model.main_kind_of(file) == model_reader::Kind::Rvi) rvi_files.push_back(&file);
  if (auto refusal = model_reader::refusal_for(model, rvi_files)) throw AppError::bad_request(*refusal);
}

// The writer rewrites the primary .rvi's own lines: a :StartDate, :EndDate or :Duration that
// Raven reads last from a file the .rvi redirects to would run another window than the one
// applied. Refused before anything is written, naming the line.
void refuse_window_set_elsewhere(const fs::path& model_dir, const std::optional<std::string>& primary_rvi) {
  const model_reader::Model model = model_reader::read_folder(model_dir, primary_rvi);
  const auto window = model_reader::simulation_window(model);
  if (!window) return;
  using EndBy = model_reader::SimulationWindow::EndBy;
  auto refuse = [&](const model_reader::LinePlace& place, std::string_view command) {
    throw AppError::bad_request(std::string(command) + " on line " + std::to_string(place.line) + " of " +
                                model.files[place.file].label + ", a file the .rvi redirects to, sets the window Raven "
                                "runs, so a period written into " + model.rvi().label +
                                " would not be run. Change the dates there, or move the line into " +
                                model.rvi().label + ".");
  };
  if (window->start_line.file != 0) refuse(window->start_line, ":StartDate");
  if (window->end_line && window->end_line->file != 0)
    refuse(*window->end_line, window->end_by == EndBy::EndDate ? ":EndDate" : ":Duration");
}

}  // namespace

std::optional<year_month_day> date(const json::value* value, std::string_view label) {
  if (!value || !value->is_string()) return std::nullopt;
  const std::string_view text = text::trim(value->get_string());
  if (text.empty()) return std::nullopt;
  if (auto day = tabular::parse_date(text)) return day;
  throw AppError::bad_request("The " + std::string(label) + " date \u201c" + std::string(text) +
                              "\u201d isn't a date (YYYY-MM-DD).");
}

std::optional<Period> period_from(const json::value& parameters) {
  const auto start = date(member(parameters, "period_start"), "start");
  const auto end = date(member(parameters, "period_end"), "end");
  if (!start && !end) return std::nullopt;
  if (!start || !end) throw AppError::bad_request("Give the period both a start and an end date.");
  if (std::chrono::sys_days{*end} < std::chrono::sys_days{*start})
    throw AppError::bad_request("The period ends before it starts.");
  return Period{*start, *end};
}

std::string apply_period(files::Env& env, const fs::path& model_dir, const std::optional<std::string>& primary_rvi,
                         year_month_day start, year_month_day end) {
  const auto rvi = primary_rvi_path(model_dir, primary_rvi);
  if (!rvi) throw AppError::not_found("No .rvi file found");
  check_forcing(model_dir, primary_rvi, start, end);
  refuse_unreadable_rvi(model_dir, primary_rvi);
  refuse_window_set_elsewhere(model_dir, primary_rvi);

  TextLines file = read_lines(*rvi);
  const year_month_day after{sys_days{end} + days{1}};
  const long long length = (sys_days{end} - sys_days{start}).count() + 1;

  std::optional<std::size_t> last_start;
  bool end_or_duration = false;
  for (std::size_t i = 0; i < file.lines.size(); ++i) {
    std::string& line = file.lines[i];
    const std::string directive = directive_of(line);
    if (directive == ":StartDate") {
      line = leading_space(line) + ":StartDate " + tabular::date_text(start) + " 00:00:00";
      last_start = i;
    } else if (directive == ":EndDate") {
      line = leading_space(line) + ":EndDate " + tabular::date_text(after) + " 00:00:00";
      end_or_duration = true;
    } else if (directive == ":Duration") {
      line = leading_space(line) + ":Duration " + std::to_string(length);
      end_or_duration = true;
    }
  }
  if (!last_start) {
    const std::string name = rvi->filename().string();
    throw AppError::bad_request((text::is_valid_utf8(name) ? name : std::string("The .rvi")) +
                                " has no :StartDate to change.");
  }
  if (!end_or_duration)
    file.insert(*last_start + 1, ":Duration " + std::to_string(length));
  write_lines(env, *rvi, file);
  return "period " + tabular::date_text(start) + " to " + tabular::date_text(end);
}

}  // namespace tolvane::model_changes::period
