#include "services/model_changes/water_use/water_use.hpp"

#include "core/app_error.hpp"
#include "core/file_env.hpp"
#include "core/model_text.hpp"
#include "core/text.hpp"
#include "services/raven_text/raven_text.hpp"
#include "services/rvp_params/rvp_document.hpp"
#include "services/model_changes/model_queries.hpp"
#include "services/model_changes/model_files.hpp"
#include "services/model_reader/model_reader.hpp"
#include "services/model_reader/raven_lines.hpp"
#include "services/tabular/datetime.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <set>
#include <system_error>

namespace tolvane::model_changes::water_use {

namespace fs = std::filesystem;

namespace {

// The demand file's name: "scenario_water_use.rvt" first, then "scenario_water_use_2.rvt", …
std::string generated_name(unsigned k) {
  return k < 2 ? std::string("scenario_water_use.rvt") : "scenario_water_use_" + std::to_string(k) + ".rvt";
}

// A JSON number as the text it stands for: 12 gives "12", also when it arrives as 12.0.
std::string number_text(const json::value& v) {
  if (v.is_int64()) return std::to_string(v.get_int64());
  if (v.is_uint64()) return std::to_string(v.get_uint64());
  const double d = v.get_double();
  if (std::isfinite(d) && d == std::trunc(d) && std::abs(d) < 9.0e15) return std::to_string(static_cast<long long>(d));
  return json::write_compact(v);
}

bool is_whole_number(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string subbasin_of(const json::value& entry) {
  const json::value* v = entry.is_object() ? json::find(entry.get_object(), "subbasin") : nullptr;
  std::string id;
  if (v && v->is_string()) id = std::string(text::trim(v->get_string()));
  else if (v && v->is_number()) id = number_text(*v);
  if (id.empty()) throw AppError::bad_request("Choose a subbasin for every withdrawal and minimum flow.");
  // Raven reads the id as a whole number ("abc" becomes subbasin 0), and the id is written
  // into a Raven file as it stands.
  if (!is_whole_number(id))
    throw AppError::bad_request("Subbasin \u201c" + id +
                                "\u201d isn't a subbasin number. Raven names subbasins by whole numbers.");
  return id;
}

std::array<double, 12> flows_of(const json::value& entry, const std::string& subbasin) {
  const json::object& o = entry.get_object();
  std::array<double, 12> flows;
  flows.fill(std::numeric_limits<double>::quiet_NaN());
  if (const json::value* monthly = json::find(o, "monthly"); monthly && monthly->is_array() &&
                                                              monthly->get_array().size() == 12) {
    for (std::size_t m = 0; m < 12; ++m) {
      auto n = json::as_number(monthly->get_array()[m]);
      if (!n) throw AppError::bad_request("Flows must be numbers (m\u00b3/s).");
      flows[m] = *n;
    }
  } else if (const json::value* value = json::find(o, "value")) {
    if (auto n = json::as_number(*value)) flows.fill(*n);
  }
  for (double f : flows)
    if (!std::isfinite(f) || f < 0)
      throw AppError::bad_request("Flows at subbasin " + subbasin + " must be numbers of 0 m\u00b3/s or more.");
  return flows;
}

// The text with `lines` appended, each ended with `ending`, after a line ending of its own
// when the text doesn't end with one.
std::string appended(std::string text, const std::vector<std::string>& lines, std::string_view ending) {
  if (text.empty() || !text.ends_with('\n')) text += ending;
  for (const auto& line : lines) {
    text += line;
    text += ending;
  }
  return text;
}

// The subbasins that already have a minimum flow where Raven reads one: in the main .rvt
// or a file it redirects to, lines Raven skips left out, the command in Raven's letter case.
std::set<std::string> subbasins_with_minimum_flow(const model_reader::Model& model) {
  std::set<std::string> found;
  model_reader::for_each_raven_line(model, model_reader::Kind::Rvt, [&](const model_reader::RavenLine& line) {
    const auto words = model_reader::raven_words(line.code);
    if (words.size() >= 2 && words[0] == ":EnvironmentalMinFlow") found.emplace(words[1]);
    return true;
  });
  return found;
}

// A name the model reads, or one a file in the folder already has: a file Raven does not
// read is still the user's, and a new file must not take its place.
bool name_taken(const model_reader::Model& model, const fs::path& path) {
  const fs::path wanted = path.lexically_normal();
  for (const model_reader::ModelFile& f : model.files)
    if (f.path.lexically_normal() == wanted) return true;
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

// "scenario_water_use.rvt", or "scenario_water_use_2.rvt", "_3", … when that name is taken:
// an earlier water use stays, and Raven reads every file once.
std::string free_generated_name(const model_reader::Model& model) {
  unsigned k = 1;
  while (name_taken(model, model.model_dir / generated_name(k))) ++k;
  return generated_name(k);
}

// The sentence for a main .rvt whose last lines Raven skips: a redirect added at its end
// would be skipped too, and the run would go without the water use.
std::optional<std::string> skipped_end_refusal(const model_reader::Model& model, const model_reader::ModelFile& rvt) {
  if (!rvt.skipped_after) return std::nullopt;
  const model_reader::ModelFile* to = model.redirected_from(rvt, *rvt.skipped_after);
  const std::string redirected = to ? to->label : std::string();
  return "Raven would not read a water use added to " + rvt.label + ": " + redirected + ", which line " +
         std::to_string(*rvt.skipped_after) + " redirects to, ends on a :RedirectToFile of its own, and that ends " +
         "Raven's reading of " + rvt.label + ". Add a line after the last :RedirectToFile of " + redirected +
         ", then apply the scenario again.";
}

// Refuses, before anything is written, a model whose water use Raven would not read as
// meant: a line Raven cannot read as written in the .rvi, .rvt or .rvh files the change
// reads or writes (named in the sentence), a main .rvt other models share, or a main .rvt
// whose end Raven skips.
void refuse_unreadable(const model_reader::Model& model, const model_reader::ModelFile& rvt) {
  using model_reader::Kind;
  std::vector<const model_reader::ModelFile*> read_or_written;
  for (const model_reader::ModelFile& f : model.files) {
    const Kind kind = model.main_kind_of(f);
    const bool text = f.kind != Kind::NetCdf && f.kind != Kind::EnsimTable;
    // A main file Raven looks for by default and does not find is the pre-run checks' to name.
    const bool read_or_named = f.readable() || f.named_by;
    if (text && read_or_named && (kind == Kind::Rvi || kind == Kind::Rvt || kind == Kind::Rvh))
      read_or_written.push_back(&f);
  }
  if (auto refusal = model_reader::refusal_for(model, read_or_written)) throw AppError::bad_request(*refusal);
  if (model_reader::write_way(model, rvt) == model_reader::WriteWay::Refused)
    throw AppError::bad_request(model_reader::shared_file_refusal(model, rvt));
  if (auto refusal = skipped_end_refusal(model, rvt)) throw AppError::bad_request(*refusal);
}

std::string plural(std::size_t n, std::string_view what) {
  return std::to_string(n) + " " + std::string(what) + (n == 1 ? "" : "s");
}

void append_block(std::string& out, std::string_view keyword, const OutletFlow& flow, std::chrono::sys_days first,
                  std::size_t n, const std::string& header_date) {
  std::array<std::string, 12> values;
  for (std::size_t m = 0; m < 12; ++m) values[m] = raven_text::format_value(flow.monthly[m]);
  out += ':';
  out += keyword;
  out += ' ';
  out += flow.subbasin;
  out += '\n';
  out += header_date + " 00:00:00 1.0 " + std::to_string(n) + '\n';
  for (std::size_t i = 0; i < n; ++i) {
    const std::chrono::year_month_day day{first + std::chrono::days{static_cast<long>(i)}};
    out += values[static_cast<unsigned>(day.month()) - 1];
    out += '\n';
  }
  out += ":End";
  out += keyword;
  out += '\n';
}

// A :SubBasins row as Raven reads it (by position, its sixth field GAUGED), with its file.
struct SubbasinRow {
  std::size_t file = 0;  // index in Model::files
  std::size_t line = 0;  // 1-based
  std::string id;
  bool has_gauged = false;  // the row is long enough to have a GAUGED field
  bool is_gauged = false;
  bool left_alone = false;  // its file lies outside the model folder, or through a linked folder: never written
  std::string label;        // its file's
};

struct SubbasinTables {
  std::vector<SubbasinRow> rows;  // in the order Raven numbers them
  // A :GaugedSubBasinGroup names the gauged subbasins instead of the rows' flags.
  std::optional<std::string> gauged_group;
  // The ids each :SubBasinGroup block lists by name.
  std::map<std::string, std::set<std::string>> groups;
};

// Where a listed group names the gauges, its members are the gauged rows; a group filled
// otherwise (:PopulateSubBasinGroup and its kin) leaves the model's gauges unknown here.
bool gauges_known(SubbasinTables& tables) {
  if (!tables.gauged_group) return true;
  const auto group = tables.groups.find(*tables.gauged_group);
  if (group == tables.groups.end()) return false;
  for (auto& row : tables.rows) row.is_gauged = group->second.contains(row.id);
  return true;
}

// The groups of the .rvh lines Raven reads; their commands count in Raven's letter case
// only (":subbasingroup" stops Raven 4.12 with "Unrecognized command").
void read_groups(const model_reader::Model& model, SubbasinTables& tables) {
  std::set<std::string>* in_group = nullptr;
  model_reader::for_each_raven_line(model, model_reader::Kind::Rvh, [&](const model_reader::RavenLine& line) {
    const auto words = model_reader::raven_words(line.code);
    if (words.empty()) return true;
    if (words[0] == ":SubBasinGroup" && words.size() > 1) in_group = &tables.groups[std::string(words[1])];
    else if (words[0] == ":EndSubBasinGroup") in_group = nullptr;
    else if (words[0] == ":GaugedSubBasinGroup" && words.size() > 1) tables.gauged_group = std::string(words[1]);
    else if (in_group && !words[0].starts_with(':'))
      for (std::string_view word : words) in_group->emplace(word);
    return true;
  });
}

SubbasinTables subbasin_tables(const model_reader::Model& model) {
  SubbasinTables tables;
  for (const model_reader::SubbasinRow& read : model_reader::subbasin_rows(model)) {
    const model_reader::ModelFile& file = model.files[read.file];
    const bool left_alone = model_reader::write_way(model, file) == model_reader::WriteWay::Refused;
    tables.rows.push_back({read.file, read.line, read.id, read.has_gauged, read.gauged, left_alone, file.label});
  }
  read_groups(model, tables);
  if (!gauges_known(tables)) tables.rows.clear();  // nothing to tell: every subbasin counts as reported
  return tables;
}

enum class Reporting : unsigned char { Reported, CanTurnOn, Cannot };

// Whether Raven writes the demand of a subbasin, or could be made to: it writes demand
// columns only for gauged subbasins. Turning one on adds its hydrograph column, which must
// not come before the model's first gauge, whose flow the runs are compared by.
std::pair<Reporting, std::string> reporting_of(const SubbasinTables& tables, std::string_view id) {
  const auto row = std::find_if(tables.rows.begin(), tables.rows.end(), [&](const auto& r) { return r.id == id; });
  if (row == tables.rows.end()) return {Reporting::Reported, ""};  // a model without a table Raven can't check
  if (row->is_gauged) return {Reporting::Reported, ""};
  const std::string why = "Raven writes the water demand only of gauged subbasins, and subbasin " + std::string(id) +
                          " is ungauged";
  if (tables.gauged_group) return {Reporting::Cannot, why + " in the model's :GaugedSubBasinGroup " + *tables.gauged_group};
  if (!row->has_gauged) return {Reporting::Cannot, why + " (its :SubBasins row has no GAUGED field)"};
  if (row->left_alone)
    return {Reporting::Cannot, why + " in " + row->label +
                                   ", which lies outside the model folder and is left as it is"};
  if (std::none_of(tables.rows.begin(), row, [](const auto& r) { return r.is_gauged; }))
    return {Reporting::Cannot, why + "; reporting it would put its flow before the model's first gauge in the run's "
                                     "hydrographs, which the runs are compared by"};
  return {Reporting::CanTurnOn, ""};
}

// Marks the withdrawals' subbasins gauged where Raven can report them that way (in the
// scratch copy only); answers the ids turned on.
std::vector<std::string> report_withdrawal_subbasins(files::Env& env, const model_reader::Model& model,
                                                     const std::vector<OutletFlow>& withdrawals) {
  const SubbasinTables tables = subbasin_tables(model);
  std::vector<std::string> turned_on;
  std::map<std::size_t, std::vector<const SubbasinRow*>> per_file;
  for (const auto& flow : withdrawals) {
    if (std::find(turned_on.begin(), turned_on.end(), flow.subbasin) != turned_on.end()) continue;
    if (reporting_of(tables, flow.subbasin).first != Reporting::CanTurnOn) continue;
    const auto row = std::find_if(tables.rows.begin(), tables.rows.end(), [&](const auto& r) { return r.id == flow.subbasin; });
    per_file[row->file].push_back(&*row);
    turned_on.push_back(flow.subbasin);
  }
  std::vector<raven_text::Span> spans;
  for (const auto& [index, rows] : per_file) {
    const fs::path& path = model.files[index].path;
    model_changes::TextLines file = model_changes::read_lines(path);
    for (const SubbasinRow* row : rows) {
      std::string& line = file.lines.at(row->line - 1);
      // The sixth word, as Raven splits the row: at blanks and commas, before a comment.
      raven_text::token_spans(raven_text::strip_comment(line), spans);
      if (spans.size() > 5) line.replace(spans[5].start, spans[5].end - spans[5].start, "1");
    }
    model_changes::write_lines(env, path, file);
  }
  return turned_on;
}

}  // namespace

std::vector<OutletFlow> outlet_flows(const json::value& parameters, std::string_view key) {
  std::vector<OutletFlow> out;
  const json::value* list = parameters.is_object() ? json::find(parameters.get_object(), key) : nullptr;
  if (!list || !list->is_array()) return out;
  for (const auto& entry : list->get_array()) {
    OutletFlow flow;
    flow.subbasin = subbasin_of(entry);
    flow.monthly = flows_of(entry, flow.subbasin);
    out.push_back(std::move(flow));
  }
  return out;
}

WaterUse water_use_from(const json::value& parameters) {
  WaterUse use;
  use.withdrawals = outlet_flows(parameters, "withdrawals");
  use.minimum_flows = outlet_flows(parameters, "minimum_flows");
  return use;
}

std::vector<Subbasin> subbasins(const model_reader::Model& model) {
  std::vector<Subbasin> out;
  for (const model_reader::SubbasinRow& row : model_reader::subbasin_rows(model)) out.push_back({row.id, row.name});
  return out;
}

std::vector<std::string> unsummarised_withdrawals(const model_reader::Model& model,
                                                  const std::vector<OutletFlow>& withdrawals) {
  const SubbasinTables tables = subbasin_tables(model);
  std::vector<std::string> out;
  std::vector<std::string> seen;
  for (const auto& flow : withdrawals) {
    if (std::find(seen.begin(), seen.end(), flow.subbasin) != seen.end()) continue;
    seen.push_back(flow.subbasin);
    auto [reporting, why] = reporting_of(tables, flow.subbasin);
    if (reporting == Reporting::Cannot)
      out.push_back("The delivery of the withdrawal at subbasin " + flow.subbasin + " can't be summarised: " + why + ".");
  }
  return out;
}

std::vector<std::optional<std::string>> unsummarised_reasons(const model_reader::Model& model,
                                                             const std::vector<std::string>& subbasins) {
  const SubbasinTables tables = subbasin_tables(model);
  std::vector<std::optional<std::string>> out;
  for (const auto& id : subbasins) {
    auto [reporting, why] = reporting_of(tables, id);
    if (reporting == Reporting::Cannot) out.emplace_back("A withdrawal here can't have its delivery summarised: " + why + ".");
    else out.emplace_back(std::nullopt);
  }
  return out;
}

std::string water_use_rvt(const std::vector<OutletFlow>& withdrawals, const std::vector<OutletFlow>& minimum_flows,
                          const model_changes::Window& window) {
  const double days = std::ceil(window.duration_days);
  const std::size_t n = static_cast<std::size_t>(days >= 1 ? days : 1) + 1;
  const auto first_local = std::chrono::floor<std::chrono::days>(window.start);
  const std::chrono::sys_days first{first_local.time_since_epoch()};
  const std::string date = tabular::date_text(std::chrono::year_month_day{first});
  std::string out = "# Written by Tolvane for a water-use scenario: withdrawals and minimum flows (m3/s).\n";
  for (const auto& flow : withdrawals) append_block(out, "IrrigationDemand", flow, first, n, date);
  for (const auto& flow : minimum_flows) append_block(out, "EnvironmentalMinFlow", flow, first, n, date);
  return out;
}

std::string apply_water_use(files::Env& env, const fs::path& model_dir, const std::optional<std::string>& primary_rvi,
                            const std::vector<OutletFlow>& withdrawals, const std::vector<OutletFlow>& minimum_flows) {
  if (withdrawals.empty() && minimum_flows.empty()) return "";

  const model_reader::Model model = model_reader::read_folder(model_dir, primary_rvi);
  const auto known = subbasins(model);
  if (!known.empty()) {
    std::vector<std::string> ids;
    for (const auto& s : known) ids.push_back(s.id);
    auto check = [&](const OutletFlow& flow) {
      if (std::find(ids.begin(), ids.end(), flow.subbasin) == ids.end())
        throw AppError::bad_request("The model has no subbasin " + flow.subbasin + ". Its subbasins are " +
                                    text::join(ids, ", ") + ".");
    };
    std::for_each(withdrawals.begin(), withdrawals.end(), check);
    std::for_each(minimum_flows.begin(), minimum_flows.end(), check);
  }
  std::set<std::string> with_minimum;
  for (const auto& flow : minimum_flows)
    if (!with_minimum.insert(flow.subbasin).second)
      throw AppError::bad_request("Subbasin " + flow.subbasin + " has two minimum flows; keep one.");

  const auto window = simulation_window(model_dir, primary_rvi);
  if (!window) throw AppError::bad_request("The .rvi has no simulation period to write the water use over.");
  const model_reader::ModelFile* main_rvt = model.main(model_reader::Kind::Rvt);
  if (!main_rvt || !main_rvt->readable())
    throw AppError::bad_request("The model has no .rvt named like its .rvi to add the water use to.");
  refuse_unreadable(model, *main_rvt);
  const fs::path* rvt = &main_rvt->path;

  const text::ModelText rvt_read = text::read_model_file(*rvt);
  const std::string& rvt_text = rvt_read.text;
  // Raven takes one minimum flow per subbasin and refuses the whole model with a second.
  const auto with_minimum_already = subbasins_with_minimum_flow(model);
  for (const auto& flow : minimum_flows)
    if (with_minimum_already.contains(flow.subbasin))
      throw AppError::bad_request("Subbasin " + flow.subbasin + " already has a minimum flow in the model; keep one.");
  const std::string name = free_generated_name(model);
  // Relative names start from the model folder, wherever the .rvt naming them lies.
  const fs::path& folder = model_dir;
  // A scratch copy's files: unflushed.
  env.write(folder / name, water_use_rvt(withdrawals, minimum_flows, *window), files::Flush::None);
  const std::string rvt_changed =
      appended(rvt_text, {"# Water-use scenario", ":RedirectToFile " + name}, text::line_ending_of(rvt_text));
  env.write(*rvt, text::model_bytes(rvt_changed, rvt_read.encoding, rvt->filename().string()),
                      files::Flush::None);

  if (const auto rvi = primary_rvi_path(model_dir, primary_rvi)) {
    const text::ModelText rvi_read = text::read_model_file(*rvi);
    const std::string& rvi_text = rvi_read.text;
    // Asked as Raven reads the .rvi: in its letter case, in a file it redirects to too.
    const std::string read_lines = model_reader::rvi_lines(model_reader::read(model_dir, rvi->filename().string()));
    const bool asks_already = std::ranges::any_of(text::split_lines(read_lines), [](std::string_view line) {
      const auto words = model_reader::raven_words(line);
      return !words.empty() && words.front() == ":WriteDemandFile";
    });
    if (!asks_already)
      env.write(*rvi,
                          text::model_bytes(appended(rvi_text, {":WriteDemandFile"}, text::line_ending_of(rvi_text)),
                                            rvi_read.encoding, rvi->filename().string()),
                          files::Flush::None);
  }

  const auto turned_on = report_withdrawal_subbasins(env, model, withdrawals);

  std::vector<std::string> parts;
  if (!withdrawals.empty()) parts.push_back(plural(withdrawals.size(), "withdrawal"));
  if (!minimum_flows.empty()) parts.push_back(plural(minimum_flows.size(), "minimum flow"));
  std::string note = (parts.size() == 2 ? parts[0] + " and " + parts[1] : parts[0]) + " added";
  if (!turned_on.empty())
    note += " (" + std::string(turned_on.size() == 1 ? "subbasin " : "subbasins ") + text::join(turned_on, ", ") +
            " set to report " + (turned_on.size() == 1 ? "its" : "their") + " flow, so that the delivery is summarised)";
  return note;
}

}  // namespace tolvane::model_changes::water_use
