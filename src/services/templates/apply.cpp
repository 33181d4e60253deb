/*
 * Turns the shared catalogue files into a model folder shaped by one structure template.
 * plan_files builds all the texts in memory: it fills in the date, then edit_rvi sets the
 * algorithms, the label and the period, and edit_rvp inserts the parameters. stage_template backs
 * up the files already there and puts the new texts into a ChangeSet, which its caller must
 * commit. apply_template_to_dir commits the files alone, apply_template_to_project together with
 * the project's record.
 */
#include "services/templates/apply.hpp"

#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/backup_file.hpp"
#include "core/change_set.hpp"
#include "core/ids.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "core/file_env.hpp"
#include "services/data_pipeline/coverage.hpp"
#include "services/data_pipeline/raven_blocks.hpp"
#include "services/project_store/project_store.hpp"
#include "services/raven_text/raven_text.hpp"
#include "services/tabular/datetime.hpp"
#include "services/templates/catalogue.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <system_error>

namespace tolvane::templates {

namespace fs = std::filesystem;

namespace {

// Keys of the catalogue's "files" object, in the order the files are planned, staged and reported.
constexpr std::array<std::string_view, 5> kWrittenKeys = {"rvi", "rvp", "rvh", "rvt", "rvc"};
constexpr std::string_view kDatePlaceholder = "{{CREATION_DATE}}";
constexpr std::string_view kPrecipitationLine = "  :Precipitation   PRECIP_RAVEN      ATMOS_PRECIP    MULTIPLE";
// Width of the algorithm column in a process line. SNOBAL_SIMPLE_MELT fills its 18 characters
// exactly, and kPrecipitationLine pads PRECIP_RAVEN to the same width by hand.
constexpr std::size_t kAlgorithmWidth = 18;

// A file held in memory until all five are ready, so that a broken catalogue is found before the
// folder is touched.
struct PlannedFile {
  std::string name;
  std::string text;
};

// The search goes on behind each inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty: it would be found at every position and the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
  return text;
}

// The first match of `re` in `text` and its capture groups (group 0 the whole match).
template <std::size_t Groups>
std::optional<std::array<std::string_view, Groups>> first_match(std::string_view text, const RE2& re) {
  std::array<re2::StringPiece, Groups> pieces;
  // A pattern that did not compile counts as no match, so the callers leave their text as it was.
  if (!re.ok() || !re.Match(text, 0, text.size(), RE2::UNANCHORED, pieces.data(), static_cast<int>(Groups)))
    return std::nullopt;
  // These views point into `text` and are good only as long as its buffer is neither changed nor
  // freed.
  std::array<std::string_view, Groups> out;
  for (std::size_t i = 0; i < Groups; ++i) out[i] = std::string_view(pieces[i].data(), pieces[i].size());
  return out;
}

// The text with `match` (a view into it) replaced by `replacement`, taken literally.
std::string splice(std::string_view text, std::string_view match, std::string_view replacement) {
  // The offset is a distance between pointers, so an equal string from another buffer will not do
  // for `match`.
  std::size_t start = static_cast<std::size_t>(match.data() - text.data());
  std::string out(text.substr(0, start));
  out += replacement;
  out += text.substr(start + match.size());
  return out;
}

// The first match's group 1 kept, the rest of the match replaced by `value`.
std::string replace_after_group(std::string_view text, const RE2& re, std::string_view value) {
  auto m = first_match<2>(text, re);
  if (!m) return std::string(text);
  // Group 0 goes out and group 1 comes back in front of the value: in ":Duration 365" group 1 is
  // ":Duration ", and the value "10" gives ":Duration 10".
  return splice(text, (*m)[0], std::string((*m)[1]) + std::string(value));
}

std::string process_line(std::string_view head, std::string_view algorithm, std::string_view tail) {
  std::string line(head);
  line += algorithm;
  // INF_HBV has 7 characters and gets 11 spaces. A name longer than the column is kept whole and
  // pushes the rest of its line to the right.
  if (algorithm.size() < kAlgorithmWidth) line.append(kAlgorithmWidth - algorithm.size(), ' ');
  line += tail;
  return line;
}

std::string processes_block(const StructureTemplate& t) {
  std::string block = ":HydrologicProcesses\n";
  block += kPrecipitationLine;
  block += '\n';
  block += process_line("  :SnowBalance     ", t.snow_balance, " SNOW            PONDED_WATER") + '\n';
  block += process_line("  :Infiltration    ", t.infiltration, " PONDED_WATER    MULTIPLE") + '\n';
  block += process_line("  :Percolation     ", t.percolation, " SOIL[0]         SOIL[1]") + '\n';
  block += process_line("  :Baseflow        ", t.baseflow, " SOIL[1]         SURFACE_WATER") + '\n';
  for (std::string_view extra : t.extra_processes) {
    block += extra;
    block += '\n';
  }
  // No line break here: the match that edit_rvi replaces ends at this same word, and the break
  // after it stays in the text.
  block += ":EndHydrologicProcesses";
  return block;
}

std::string edit_rvi(std::string text, const StructureTemplate& t, std::string_view label,
                     const std::optional<std::string>& rvt_text) {
  // A directive the catalogue's text lacks is not added.
  text = replace_directive(text, "SoilModel", t.soil_model);
  text = replace_directive(text, "Evaporation", t.evaporation);
  static const RE2 block_re("(?s):HydrologicProcesses\\b.*?:EndHydrologicProcesses");
  // splice finishes its new string before the assignment, so the view into the old text is still
  // valid while it is read. A text without the block stays without one.
  if (auto m = first_match<1>(text, block_re)) text = splice(text, (*m)[0], processes_block(t));
  text = "# " + std::string(label) + "\n" + text;
  if (rvt_text) text = align_rvi_period_to_gauge(text, *rvt_text);
  return text;
}

// The global parameters and a blank line, then the template's own table with a blank line after
// it. HBV-EC has no table, so its block ends after the first blank line.
std::string parameters_block(const StructureTemplate& t) {
  std::string block = "# Global Parameters\n" + text::join(t.global_parameters, "\n") + "\n\n";
  for (std::string_view line : t.parameter_table) {
    block += line;
    block += '\n';
  }
  if (!t.parameter_table.empty()) block += '\n';
  return block;
}

std::string_view trim_end(std::string_view s) {
  std::string_view trimmed = text::trim(s);
  if (trimmed.empty()) return {};
  // Relies on text::trim returning a view into `s`. For "  ab \n" that view starts at 2 and is 2
  // long, so the first 4 characters are kept, leading spaces included.
  return s.substr(0, static_cast<std::size_t>(trimmed.data() - s.data()) + trimmed.size());
}

// The parameter block goes just before the file's last ":End" line.
std::string edit_rvp(std::string_view text, const StructureTemplate& t) {
  std::string block = parameters_block(t);
  // The line must hold nothing but ":End" and trailing blanks, so ":EndSoilParameterList" does not
  // count as the end of the file.
  static const RE2 end_re("(?m)^:End[ \\t]*\\r?$");
  std::optional<std::size_t> last_end;
  re2::StringPiece match;
  std::size_t from = 0;
  while (from <= text.size() && end_re.Match(text, from, text.size(), RE2::UNANCHORED, &match, 1)) {
    std::size_t start = static_cast<std::size_t>(match.data() - text.data());
    last_end = start;
    // Going on behind each match leaves the last one in `last_end`; the step of at least 1
    // guarantees that the loop moves forward.
    from = start + std::max<std::size_t>(match.size(), 1);
  }
  if (!last_end) return std::string(trim_end(text)) + "\n\n" + block;
  // With "a\n:End\n" the match starts at 2: the text becomes "a\n", the block, then ":End\n".
  return std::string(text.substr(0, *last_end)) + block + std::string(text.substr(*last_end));
}

// A missing key and a value that is not a string both give none, so the caller picks one default
// for both.
std::optional<std::string> string_member(const json::object& o, std::string_view key) {
  const json::value* v = json::find(o, key);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string(v->get_string());
}

// The result refers into `catalogue`, which must outlive it; stage_template keeps the document in
// a local for that reason.
const json::object& files_of(const json::value& catalogue) {
  const json::object* doc = catalogue.if_object();
  const json::value* files = doc ? json::find(*doc, "files") : nullptr;
  if (!files || !files->is_object()) throw AppError::internal("Invalid model_files.json");
  return files->get_object();
}

// The five files as they are to be written, texts complete.
std::vector<PlannedFile> plan_files(const json::object& files, const StructureTemplate& t, std::string_view label) {
  // Read once, so that all five files carry the same date even when midnight passes in between.
  std::string today = timefmt::local_date_today();
  auto dated = [&](std::string text) { return replace_all(std::move(text), kDatePlaceholder, today); };
  // Read ahead of the loop: the .rvi is planned before the .rvt but takes its period from the
  // .rvt's text.
  std::optional<std::string> rvt_text;
  if (const json::value* rvt = json::find(files, "rvt"); rvt && rvt->is_object())
    if (auto content = string_member(rvt->get_object(), "content")) rvt_text = dated(*content);

  std::vector<PlannedFile> out;
  for (std::string_view key : kWrittenKeys) {
    const json::value* entry = json::find(files, key);
    if (!entry) throw AppError::internal("Missing shared file key " + std::string(key));
    // An entry that is not an object is treated as one without members: named "model.dat", with an
    // empty text. Only a missing key is an error.
    const json::object empty;
    const json::object& e = entry->is_object() ? entry->get_object() : empty;
    PlannedFile f{string_member(e, "filename").value_or("model.dat"), dated(string_member(e, "content").value_or(""))};
    if (key == "rvi") f.text = edit_rvi(std::move(f.text), t, label, rvt_text);
    if (key == "rvp") f.text = edit_rvp(f.text, t);
    out.push_back(std::move(f));
  }
  return out;
}

// Copies every file about to be replaced, before any is written.
void back_up_existing(files::Env& env, const fs::path& model_dir, const std::vector<PlannedFile>& planned, const fs::path& backups_dir) {
  // One stamp for the whole set, so the copies made by one application can be told to belong
  // together.
  const std::string stamp = files::backup_stamp();
  for (const auto& f : planned) {
    std::error_code ec;
    fs::path target = model_dir / f.name;
    if (!fs::exists(target, ec)) continue;
    files::write_backup(env, backups_dir, f.name, stamp, target);
  }
}

}  // namespace

std::string replace_directive(std::string_view text, std::string_view directive, std::string_view value) {
  // Only a directive at the very start of a line matches, not an indented one. The expression
  // depends on the argument and so is compiled on each call; Quiet keeps RE2 from logging a
  // pattern it rejects.
  RE2 re("(?m)^(:" + std::string(directive) + "\\s+)\\S+.*$", RE2::Quiet);
  return replace_after_group(text, re, value);
}

std::string align_rvi_period_to_gauge(std::string_view rvi_text, std::string_view rvt_text) {
  std::optional<data_pipeline::BlockHeader> header;
  for (auto line : text::split_lines(rvt_text)) {
    // Comments go first, so a header that is commented out is not taken for the real one.
    header = data_pipeline::read_block_header(text::split_ws(raven_text::strip_comment(line)));
    if (header) break;
  }
  // Without a header, or with a count beyond 32 bits, neither line is touched, so the start and
  // the duration never come from different sources.
  if (!header || header->count > std::numeric_limits<std::uint32_t>::max()) return std::string(rvi_text);

  // Only the date itself is matched, so a time of day behind it stays.
  static const RE2 start_re("(?m)^(:StartDate\\s+)\\d{4}-\\d{2}-\\d{2}");
  static const RE2 duration_re("(?m)^(:Duration\\s+)\\d+");
  const std::string start_date = tabular::date_text(header->start);
  // For the header "2000-01-01 00:00:00 1.0 10" the start date becomes 2000-01-01 and the duration
  // 10. Each line is replaced on its own; a missing one is not added.
  std::string text = replace_after_group(rvi_text, start_re, start_date);
  return replace_after_group(text, duration_re, std::to_string(header->count));
}

namespace {

// The template's files staged in `change`, every file it replaces first copied into the
// backups; their names.
std::vector<std::string> stage_template(files::ChangeSet& change, std::string_view template_id,
                                        const fs::path& model_dir, std::optional<std::string_view> model_type,
                                        const fs::path& backups_dir) {
  // The lookup, the parsing and the planning come before the folder is made, so an unknown id or a
  // broken catalogue leaves the disk as it was.
  const StructureTemplate* t = find_structure(template_id);
  if (!t) throw AppError::not_found("Unknown template: " + std::string(template_id));
  json::value catalogue = shared_model_files();
  std::vector<PlannedFile> planned = plan_files(files_of(catalogue), *t, model_type.value_or(template_id));

  change.env().make_folder(model_dir);
  // The backups are written directly, not as part of `change`, so they must come before the
  // caller's commit replaces the originals.
  back_up_existing(change.env(), model_dir, planned, backups_dir);
  std::vector<std::string> written;
  for (const auto& f : planned) {
    change.replace_with(model_dir / f.name, f.text);
    written.push_back(f.name);
  }
  return written;
}

// All the files or none, also across a kill.
files::ChangeSet template_change(files::Env& env, const fs::path& changes_dir, std::string_view template_id) {
  // A fresh id for each change keeps two records in the same folder from sharing a name.
  return files::ChangeSet(env, changes_dir / (ids::new_uuid() + ".json"),
                          "writing the model files of the template " + std::string(template_id),
                          files::ChangeSet::Links::Follow);
}

// The .rvi the template wrote: the model its files make, whatever else lies in the folder.
std::optional<std::string> primary_after(const std::vector<std::string>& written) {
  // The names come from the catalogue, so the file is recognised by its ending, in any letter
  // case, and not by its place in the list.
  for (const auto& name : written)
    if (text::to_lower_ascii(name).ends_with(".rvi")) return name;
  return std::nullopt;
}

}  // namespace

std::vector<std::string> apply_template_to_dir(files::Env& env, std::string_view template_id, const fs::path& model_dir,
                                               std::optional<std::string_view> model_type,
                                               const fs::path& backups_dir, const fs::path& changes_dir) {
  files::ChangeSet change = template_change(env, changes_dir, template_id);
  std::vector<std::string> written = stage_template(change, template_id, model_dir, model_type, backups_dir);
  // An exception while staging leaves before this line, so nothing is committed then.
  change.commit();
  return written;
}

project_store::Project create_project_with_template(const project_store::ProjectStore& store,
                                                    const project_store::ProjectCreate& request,
                                                    std::string_view template_id) {
  // The files are committed inside the callback as a change of their own, because the project has
  // no record yet that could change with them.
  return store.create(request, [&](const project_store::ProjectStore::NewProjectFolders& folders) {
    apply_template_to_dir(store.env(), template_id, folders.model_dir, request.model_type, folders.backups_dir,
                          folders.changes_dir);
  });
}

json::object apply_template_to_project(const project_store::ProjectStore& store, std::string_view project_id,
                                       std::string_view template_id) {
  // Taken before the project is loaded and kept until the function returns, so that loading,
  // backups, staging and commit all happen under the same hold.
  auto gate = store.hold_for_model_write(project_id, "writing a template over the model");
  project_store::Project project = store.load(project_id);
  fs::path model_dir = store.model_dir(project_id);
  files::ChangeSet change = template_change(store.env(), store.changes_dir(project_id), template_id);
  std::vector<std::string> written =
      stage_template(change, template_id, model_dir, project.model_type, store.backups_dir(project_id));
  // The record names the .rvi the files make the main one, in the same change: a kill
  // never leaves the new files run by the old name.
  const auto primary = primary_after(written);
  // This commit takes the place of change.commit(). When no .rvi was written, primary_rvi keeps
  // its value.
  store.commit_with_record(project_id, change, [&](project_store::Project& p) {
    if (primary) p.primary_rvi = *primary;
  });

  json::array names;
  for (const auto& n : written) names.emplace_back(n);
  json::object answer;
  answer["written"] = std::move(names);
  answer["template_id"] = template_id;
  return answer;
}

}  // namespace tolvane::templates
