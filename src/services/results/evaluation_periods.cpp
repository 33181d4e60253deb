#include "services/results/evaluation_periods.hpp"

#include "core/app_error.hpp"
#include "core/model_text.hpp"
#include "core/text.hpp"
#include "services/hydrograph_csv/hydrograph_csv.hpp"
#include "services/model_reader/raven_lines.hpp"
#include "services/project_store/project_store.hpp"
#include "services/raven_text/raven_text.hpp"
#include "services/tabular/datetime.hpp"

namespace tolvane::results {

namespace {

using namespace std::chrono;

// Raven separates the tokens of a declaration by blanks, tabs or commas.
std::vector<std::string_view> tokens(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  auto is_separator = [](char c) { return c == ' ' || c == '\t' || c == ',' || c == '\v' || c == '\f'; };
  while (i < line.size()) {
    while (i < line.size() && is_separator(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !is_separator(line[i])) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// The command of a line, as Raven reads it: comment cut off, case kept.
std::string_view command_of(std::string_view line) {
  auto t = tokens(raven_text::strip_comment(line));
  return t.empty() ? std::string_view{} : t[0];
}

// Raven matches commands in their exact letter case and ignores others as unrecognised.
std::optional<EvaluationPeriod> read_declaration(std::string_view line) {
  line = raven_text::strip_comment(line);
  auto t = tokens(line);
  if (t.size() < 4 || t[0] != ":EvaluationPeriod") return std::nullopt;
  auto start = tabular::parse_date(t[2]);
  auto end = tabular::parse_date(t[3]);
  if (!start || !end || sys_days{*end} < sys_days{*start}) return std::nullopt;
  return EvaluationPeriod{text::to_upper_ascii(t[1]), *start, *end};
}

}  // namespace

bool EvaluationPeriod::contains(tabular::DateTime t) const {
  return t > tabular::DateTime{local_days{start}} && t <= tabular::DateTime{local_days{end}};
}

json::object to_json(const EvaluationPeriod& period) {
  return json::object{{"name", period.name}, {"start", tabular::date_text(period.start)}, {"end", tabular::date_text(period.end)}};
}

std::vector<EvaluationPeriod> parse_evaluation_periods(std::string_view rvi_text) {
  const std::vector<std::string_view> lines = text::split_lines(rvi_text);
  // Raven keeps its periods in the model that :SoilModel creates and ignores those declared
  // before it. A file without :SoilModel does not run at all; its declarations are all listed.
  std::size_t first = 0;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (command_of(lines[i]) == ":SoilModel") {
      first = i + 1;
      break;
    }
  std::vector<EvaluationPeriod> out;
  for (std::size_t i = first; i < lines.size(); ++i)
    if (auto period = read_declaration(lines[i])) out.push_back(std::move(*period));
  return out;
}

std::vector<EvaluationPeriod> load_evaluation_periods(const project_store::ProjectStore& store, std::string_view project_id) {
  std::string stem;
  try {
    stem = store.primary_rvi_stem(project_id);
  } catch (const AppError&) {
    // A project without an .rvi has no periods; one that does not load is an error.
    store.load(project_id);
    return {};
  }
  // Raven reads the files the .rvi redirects to as its own lines; an .rvi it can't open is
  // read for its error.
  const model_reader::Model model = model_reader::read(store.model_dir(project_id), stem + ".rvi");
  if (!model.rvi().readable()) return parse_evaluation_periods(text::read_model_file(model.rvi().path).text);
  return parse_evaluation_periods(model_reader::rvi_lines(model));
}

json::object evaluation_periods(const project_store::ProjectStore& store, std::string_view project_id) {
  json::array periods;
  for (const auto& p : load_evaluation_periods(store, project_id)) periods.push_back(to_json(p));
  return json::object{{"project_id", project_id}, {"periods", std::move(periods)}};
}

}  // namespace tolvane::results
