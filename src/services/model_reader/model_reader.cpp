/*
 * Serves walked models from a small cache, then answers questions about their file lists: which
 * file is the main one of a kind, which files were reached through redirects, and whether a file
 * may be written. Once an .rvi name is settled, requests by folder and by project go through the
 * same cache. The rest turns what is wrong with a file into sentences for the user, refusals and
 * JSON. Files refer to the file that names them by its index in the model's list, so that list
 * must not be reordered after the walk.
 */
#include "services/model_reader/model_reader.hpp"

#include "core/app_error.hpp"
#include "core/file_version.hpp"
#include "core/version_cache.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "services/model_reader/walk.hpp"
#include "services/project_store/project_store.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>

namespace tolvane::model_reader {

namespace fs = std::filesystem;

namespace {

// ---- kept answers ---------------------------------------------------------------------------

using files::Stamp;
using files::Stamps;

Stamps stamps_of(const Model& model) {
  Stamps stamps;
  stamps.reserve(model.files.size());
  for (const ModelFile& f : model.files) stamps.push_back(files::stamp_of(f.path));
  return stamps;
}

// Whether the stamps, taken after a read that began at `read_from`, stand for what was
// read: a file changed since the read began (or within the clock's tick before it) may
// have been read before the change, and its stamp would keep the old answer for good.
bool stand_for_read(const Stamps& stamps, std::int64_t read_from) {
  // A stamp without a version passes, as it has no time to compare with the start of the read.
  return std::all_of(stamps.begin(), stamps.end(),
                     [&](const Stamp& s) { return !s.version || files::settled_before(*s.version, read_from); });
}

// The answers of the last few models read: every metrics request, trial and check asks
// again, and a model's forcing files can be large. Each answer is checked against the
// stamps of every file it came from (and of every name that led nowhere) before it is given.
class KeptModels {
 public:
  // Answers from the cache when the stamps still match, else walks the folder anew. A model whose
  // stamps can't be relied on is still returned but not kept, so the next request reads it again.
  Model get(const fs::path& model_dir, std::string_view rvi_name) {
    std::string key = model_dir.lexically_normal().native();
    // The NUL can't occur in a path, so it keeps folder and name apart: "/m/a" with "b.rvi" and
    // "/m/ab" with ".rvi" would otherwise share a key.
    key.push_back('\0');
    key += rvi_name;
    if (auto kept = kept_.find_unchanged(key)) return std::move(*kept);
    // Taken before the walk: a clock read afterwards would let a change made during the walk pass
    // as older than the read.
    const std::int64_t read_from = files::now_ns();
    Model model = walk_model(model_dir, rvi_name);
    // Stamped only now, because the walk is what finds out which files belong to the model.
    Stamps stamps = stamps_of(model);
    if (stand_for_read(stamps, read_from)) kept_.keep(std::move(key), std::move(stamps), model);
    return model;
  }

 private:
  files::VersionCache<Model> kept_{16};
};

// Made on first use and shared by all callers in the process.
KeptModels& kept_models() {
  static KeptModels kept;
  return kept;
}

// Lists the kinds that are not main, so a new kind counts as main unless it is added here, and
// main_kind_of() would then stop its climb at it.
bool is_main(Kind kind) { return kind != Kind::Redirected && kind != Kind::NetCdf && kind != Kind::EnsimTable; }

std::string_view problem_name(Problem problem) {
  // Without a default case the compiler can warn when a new problem has no name here.
  switch (problem) {
    case Problem::None: return "";
    case Problem::Missing: return "missing";
    case Problem::CaseMismatch: return "case_mismatch";
    case Problem::Backslash: return "backslash";
    case Problem::ByteOrderMark: return "byte_order_mark";
    case Problem::TooDeep: return "too_deep";
    case Problem::NotAFile: return "not_a_file";
  }
  return "";
}

// " (named by :RedirectToFile on line 31 of model.rvt)", or "" for a file Raven reads by default.
std::string where_named(const Model& model, const ModelFile& file) {
  if (!file.named_by) return "";
  const Naming& n = *file.named_by;
  // Begins with a comma because callers put it straight after the file's name, in the middle of a
  // sentence.
  return ", named by " + text::lossy_utf8(n.directive) + " on line " + std::to_string(n.line) + " of " +
         model.files[n.file].label;
}

}  // namespace

// These names go out in the JSON, as values in to_json() and as the keys of "main" in
// reads_json(), so renaming one changes what its readers get.
std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::Rvi: return "rvi";
    case Kind::Rvp: return "rvp";
    case Kind::Rvh: return "rvh";
    case Kind::Rvt: return "rvt";
    case Kind::Rvc: return "rvc";
    case Kind::Rvl: return "rvl";
    case Kind::Rvg: return "rvg";
    case Kind::Rve: return "rve";
    case Kind::Rvm: return "rvm";
    case Kind::Redirected: return "redirected";
    case Kind::NetCdf: return "netcdf";
    case Kind::EnsimTable: return "ensim";
  }
  return "";
}

Model read(const fs::path& model_dir, std::string_view rvi_name) { return kept_models().get(model_dir, rvi_name); }

// A given name wins over the choice made from the folder's contents. Only the last path component
// is kept, so "sub/a.rvi" gives "a.rvi" and the name can't lead out of the model folder; "sub/",
// "." and ".." give nothing.
std::optional<std::string> rvi_name_of(const fs::path& model_dir, const std::optional<std::string>& primary_rvi) {
  std::optional<std::string> name = primary_rvi ? primary_rvi : choose_main_rvi(model_dir).name;
  if (!name) return std::nullopt;
  const fs::path file = fs::path(*name).filename();
  if (file.empty() || file == "." || file == "..") return std::nullopt;
  return file.string();
}

namespace {

// Stands in for a model that can't be read. It holds one .rvi entry marked missing, so code that
// asks for the main .rvi finds one, and refusal_for() answers with a sentence instead of nothing.
Model without_rvi(const fs::path& model_dir) {
  Model model;
  model.model_dir = model_dir;
  ModelFile rvi;
  rvi.kind = Kind::Rvi;
  rvi.path = model_dir / "model.rvi";
  rvi.label = "the model's .rvi";
  rvi.problem = Problem::Missing;
  model.files.push_back(std::move(rvi));
  return model;
}

}  // namespace

Model read_folder(const fs::path& model_dir, const std::optional<std::string>& primary_rvi) {
  // With an empty folder, joined names would be looked up in the process's working directory.
  if (model_dir.empty()) return without_rvi(model_dir);
  if (std::optional<std::string> name = rvi_name_of(model_dir, primary_rvi)) return read(model_dir, *name);
  // A model being built has no .rvi yet: its files are those a "model.rvi" would read.
  return read(model_dir, "model.rvi");
}

namespace {

// A project that was given a model (it names its .rvi) but whose folder holds no Raven file
// at all lost its files: said so, rather than read as an empty model. A blank new project
// names no .rvi; one whose .rvi alone the user removed still lists its other files.
void refuse_lost_model(const project_store::Project& project, const fs::path& model) {
  if (!project.primary_rvi || !project_store::list_raven_files(model).empty()) return;
  throw AppError::conflict("This project's model files are missing from " + project_store::path_text(model));
}

}  // namespace

Model read_project(const project_store::ProjectStore& store, std::string_view project_id) {
  const project_store::Project project = store.load(project_id);
  const fs::path model = store.model_dir(project_id);
  // Has to come before the read, since read_folder() doesn't tell a lost model from one that is
  // still being built.
  refuse_lost_model(project, model);
  return read_folder(model, project.primary_rvi);
}

Model read_project_or_empty(const project_store::ProjectStore& store, std::string_view project_id) {
  try {
    return read_project(store, project_id);
  } catch (const AppError&) {
    return without_rvi({});
  }
}

// Gives the first file of the kind at depth 0, or null. The pointer leads into this model's own
// list, so it is good only while the model lives and the list isn't changed; the same holds for
// the other lookups below.
const ModelFile* Model::main(Kind kind) const {
  for (const ModelFile& f : files)
    if (f.kind == kind && f.depth == 0) return &f;
  return nullptr;
}

// Climbs from file to naming file until it meets a main kind: a table named in a file that
// model.rvt redirects to gives Rvt. A file that nothing names answers with its own kind. The climb
// ends only because naming chains have no cycle.
Kind Model::main_kind_of(const ModelFile& file) const {
  const ModelFile* at = &file;
  while (!is_main(at->kind) && at->named_by) at = &files[at->named_by->file];
  return at->kind;
}

std::vector<const ModelFile*> Model::of_kind(Kind kind, bool with_redirects) const {
  std::vector<const ModelFile*> out;
  for (const ModelFile& f : files) {
    if (!f.readable()) continue;
    // The same file on disk can be listed under several names or through a link, and is given
    // once. Only files already accepted are compared, so one first read under another main kind
    // doesn't hide it here.
    const bool again = std::any_of(out.begin(), out.end(), [&](const ModelFile* o) {
      return o->inode == f.inode && o->device == f.device;
    });
    if (again) continue;
    if (f.kind == kind || (with_redirects && f.kind == Kind::Redirected && main_kind_of(f) == kind)) out.push_back(&f);
  }
  return out;
}

// Unlike of_kind(), this doesn't drop repeats: a file listed twice in the model is given twice.
std::vector<const ModelFile*> Model::forcing_files() const {
  std::vector<const ModelFile*> out;
  for (const ModelFile& f : files)
    if (f.readable() && !f.forcing.empty()) out.push_back(&f);
  return out;
}

std::vector<const ModelFile*> Model::observation_files() const {
  std::vector<const ModelFile*> out;
  // Weights alone are enough, so a file that holds no observations itself can still be listed.
  for (const ModelFile& f : files)
    if (f.readable() && (!f.observations.empty() || !f.weights.empty())) out.push_back(&f);
  return out;
}

// Compares device and inode rather than text, so a relative path or a link finds the same entry as
// the name the model uses. A path that can't be looked up gives null, as does one the model
// doesn't read.
const ModelFile* Model::find(const fs::path& path) const {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return nullptr;
  for (const ModelFile& f : files)
    if (f.readable() && f.inode == static_cast<std::uint64_t>(st.st_ino) && f.device == static_cast<std::uint64_t>(st.st_dev))
      return &f;
  return nullptr;
}

// The naming file is matched by address, so `file` must be an element of this model's list; a copy
// of it finds nothing.
const ModelFile* Model::redirected_from(const ModelFile& file, std::size_t line) const {
  for (const ModelFile& f : files)
    if (f.kind == Kind::Redirected && f.named_by && &files[f.named_by->file] == &file && f.named_by->line == line)
      return &f;
  return nullptr;
}

std::vector<const ModelFile*> Model::problems() const {
  std::vector<const ModelFile*> out;
  for (const ModelFile& f : files)
    if (f.problem != Problem::None) out.push_back(&f);
  return out;
}

std::string problem_sentence(const Model& model, const ModelFile& file) {
  // A named file is called what the naming line calls it, so the user can search for it there; a
  // file read by default has only its label. The bytes may not be valid UTF-8, hence the
  // conversion.
  const std::string name = file.named_by ? text::lossy_utf8(file.named_by->name) : file.label;
  const std::string named = where_named(model, file);
  switch (file.problem) {
    case Problem::None: return "";
    case Problem::Missing:
      // A "#" in the name gets its own explanation instead of the general advice about relative
      // names.
      if (name.find('#') != std::string::npos) return "Cannot find file " + name + named + ": " + std::string(kGluedHash);
      return "Cannot find file " + name + named + ". Check the name: relative names start from the model folder.";
    case Problem::CaseMismatch:
      return "Cannot find file " + name + named + ": the file on disk is named " + text::lossy_utf8(file.disk_name) +
             ", and Raven on Linux needs the letter case to match. Rename the file or write " +
             text::lossy_utf8(file.disk_name) + ".";
    case Problem::Backslash:
      return "Cannot find file " + name + named + ": Raven on Linux reads \"\\\" as part of the name. Write " +
             text::lossy_utf8(file.corrected) + ".";
    case Problem::ByteOrderMark:
      return file.label + " starts with a UTF-8 byte-order mark, which Raven rejects (\"Unrecognized command\"). "
             "Save it without the mark.";
    case Problem::TooDeep:
      // The main kind decides the advice, because options redirected from the .rvi may nest less
      // deeply than files under the other main files.
      if (model.main_kind_of(file) == Kind::Rvi)
        return "Raven cannot read " + name + named + ": it follows a :RedirectToFile of the .rvi's options only in " +
               "the .rvi itself, and stops with \"Cannot find file " + name + "\". Name the file from the .rvi.";
      return "Raven cannot read " + name + named + ": redirects nest two levels deep at most. Name the file from " +
             "a file nearer the main file.";
    case Problem::NotAFile:
      return name + named + " is not a regular file Raven can read.";
  }
  return "";
}

std::string miscased_sentence(const ModelFile& file, const MiscasedCommand& command) {
  return "Raven does not know " + text::lossy_utf8(command.written) + " on line " + std::to_string(command.line) +
         " of " + file.label + ": it reads commands only in their own letter case, so it ignores the line. Write " +
         command.raven + ".";
}

std::optional<std::string> skipped_sentence(const Model& model, const ModelFile& file) {
  if (!file.skipped_after || !file.first_skipped_command) return std::nullopt;
  // `file` must come from model.files itself, as redirected_from() compares addresses.
  const ModelFile* to = model.redirected_from(file, *file.skipped_after);
  const std::string redirected = to ? to->label : std::string();
  return "Raven skips line " + std::to_string(*file.first_skipped_command) + " and every line after it in " +
         file.label + ": " + redirected + ", which line " + std::to_string(*file.skipped_after) +
         " redirects to, ends on a :RedirectToFile of its own, and that ends Raven's reading of " + file.label +
         ". Add a line after the last :RedirectToFile of " + redirected + ", or move the lines before line " +
         std::to_string(*file.skipped_after) + ".";
}

namespace {

// The lines Raven 4.12 warns of ("IGNORING unrecognized command"), passes over and runs on
// without when written in another letter case, with what the run then lacks (checked on
// copies of Salmon_HBV: each run completed). Of the rest, a miscased :StartDate, a block or
// a redirect stops Raven, or leaves it without data it stops for.
struct PassedOver {
  // Compared exactly, letter case included, with the spelling held in MiscasedCommand::raven.
  std::string_view raven;
  std::optional<Kind> kind;  // the main kind of the files it stands in; none for any
  std::string_view loss;     // "{}" is the first word after the command
};
// Each loss continues the sentence that passed_over_sentence() begins, so it starts in lower case
// and has no full stop. The array's size is written out: an added entry needs a higher number, or
// the code doesn't compile.
constexpr std::array<PassedOver, 17> kPassedOver{{
    {":EvaluationMetrics", Kind::Rvi, "so it will write no Diagnostics.csv"},
    {":EvaluationPeriod", Kind::Rvi, "so Diagnostics.csv will hold no scores for the period {}"},
    {":WriteForcingFunctions", Kind::Rvi, "so it will write no ForcingFunctions.csv"},
    {":CustomOutput", Kind::Rvi, "so it will not write that custom output"},
    {":WriteEnsimFormat", Kind::Rvi, "so it will write its output as .csv files"},
    {":WriteNetcdfFormat", Kind::Rvi, "so it will write its output as .csv files"},
    {":WriteNetCDFFormat", Kind::Rvi, "so it will write its output as .csv files"},
    {":SuppressOutput", Kind::Rvi, "so it will write all its output files"},
    {":WriteDemandFile", Kind::Rvi, "so it will write no demand file"},
    {":RunName", Kind::Rvi, "so its output files will have no run-name prefix"},
    {":OutputDirectory", Kind::Rvi, "which changes nothing here: each run names its output folder"},
    {":Duration", Kind::Rvi, "so the run ends at :EndDate, or after Raven's default of 365 days without one"},
    {":EndDate", Kind::Rvi, "so the run ends after :Duration, or after Raven's default of 365 days without one"},
    {":TimeStep", Kind::Rvi, "so it steps by one day, its default"},
    {":EnvironmentalMinFlow", std::nullopt, "so that subbasin gets no environmental minimum flow"},
    {":GlobalParameter", Kind::Rvp,
     "so the line does not set {}: Raven uses another line's value, or makes up its own"},
    {":Units", Kind::Rvp, "which changes nothing: the units are for the reader"},
}};

// The kind is that of the main file above, so a command in a file redirected from the .rvi matches
// the Rvi entries. The same command under another main file gives null, and no loss is claimed for
// it.
const PassedOver* passed_over(const Model& model, const ModelFile& file, const MiscasedCommand& command) {
  for (const PassedOver& p : kPassedOver)
    if (p.raven == command.raven && (!p.kind || *p.kind == model.main_kind_of(file))) return &p;
  return nullptr;
}

}  // namespace

std::optional<std::string> passed_over_sentence(const Model& model, const ModelFile& file,
                                                const MiscasedCommand& command) {
  const PassedOver* p = passed_over(model, file, command);
  if (!p) return std::nullopt;
  std::string loss(p->loss);
  // Only the first "{}" is filled. For an :EvaluationPeriod line whose first argument is "calib",
  // the loss ends in "for the period CALIB".
  if (const auto at = loss.find("{}"); at != std::string::npos)
    loss.replace(at, 2, text::lossy_utf8(text::to_upper_ascii(command.argument)));
  return "Raven ignores " + text::lossy_utf8(command.written) + " on line " + std::to_string(command.line) + " of " +
         file.label + " (it reads commands only in their own letter case), " + loss + "; write " + command.raven + ".";
}

// Narrower than kPassedOver on purpose of the refusal: Raven also runs on past a miscased
// :Duration, but then runs for another length, so refusal_for() still refuses it. Under an .rvp, a
// miscased :Units changes no result.
bool runs_on_past(const Model& model, const ModelFile& file, const MiscasedCommand& command) {
  return command.raven == ":Units" && model.main_kind_of(file) == Kind::Rvp;
}

// Gives the first reason found, in the order of the list. Within a file its own problem comes
// first, then miscased commands, then skipped lines; nothing means no file gave a reason. The
// pointers must not be null.
std::optional<std::string> refusal_for(const Model& model, const std::vector<const ModelFile*>& files) {
  for (const ModelFile* f : files) {
    if (f->problem != Problem::None) return problem_sentence(model, *f);
    for (const MiscasedCommand& command : f->miscased)
      if (!runs_on_past(model, *f, command)) return miscased_sentence(*f, command);
    if (auto skipped = skipped_sentence(model, *f)) return skipped;
  }
  return std::nullopt;
}

std::optional<std::string> refusal_for(const Model& model) {
  std::vector<const ModelFile*> files;
  for (const ModelFile& f : model.files) files.push_back(&f);
  return refusal_for(model, files);
}

// Tells two failures apart: no such file is "not found", in the caller's words, while a file that
// is there but unusable is a conflict, explained by its problem. The reference leads into `model`,
// so don't pass a temporary and keep the result.
const ModelFile& usable_main(const Model& model, Kind kind, std::string_view missing) {
  const ModelFile* file = model.main(kind);
  if (!file || file->problem == Problem::Missing) throw AppError::not_found(std::string(missing));
  if (file->problem != Problem::None) throw AppError::conflict(problem_sentence(model, *file));
  return *file;
}

// Decides how a change may reach the file without altering one that other models read. A file that
// isn't shared is written in place; a shared one only by replacing a link to it that lies in the
// model folder, which leaves the target as it was.
WriteWay write_way(const Model& model, const ModelFile& file) {
  if (!file.shared()) return WriteWay::InPlace;
  std::error_code ec;
  // Looks at the link itself, not its target. A shared file reached without a link of its own has
  // nothing that could be replaced.
  if (!fs::is_symlink(fs::symlink_status(file.path, ec))) return WriteWay::Refused;
  // The link itself must lie in the model folder, not in a folder linked from elsewhere.
  const fs::path folder = fs::canonical(file.path.parent_path(), ec);
  const fs::path model_folder = fs::canonical(model.model_dir, ec);
  // This reports only the second lookup, as each call resets the code. A failed first lookup
  // leaves `folder` empty, which has no relative path to an absolute one and is refused below.
  if (ec) return WriteWay::Refused;
  const fs::path relative = folder.lexically_relative(model_folder);
  // With the model in /m, a link in /m/sub gives "sub" and one in /m gives ".", both accepted;
  // /other gives "../other" and is refused. Whole components are compared, so a folder named
  // "..data" passes.
  if (relative.empty() || *relative.begin() == "..") return WriteWay::Refused;
  return WriteWay::ReplaceLink;
}

std::string shared_file_refusal(const Model& model, const ModelFile& file) {
  const std::string named = file.named_by ? " (named by " + text::lossy_utf8(file.named_by->directive) + " in " +
                                                model.files[file.named_by->file].label + ")"
                                          : std::string();
  return file.label + named + " lies outside the model folder, where other models may read it, so it is not " +
         "changed here. Copy it into the model folder and name the copy, then try again.";
}

// A file without a naming or a problem gets null there rather than no key, so readers find the
// same keys for each file.
json::object to_json(const Model& model, const ModelFile& file) {
  json::object o;
  o["kind"] = kind_name(file.kind);
  o["path"] = file.label;
  if (file.named_by) {
    const Naming& n = *file.named_by;
    o["named_by"] = json::object{{"file", model.files[n.file].label}, {"line", n.line}, {"directive", text::lossy_utf8(n.directive)}};
  } else {
    o["named_by"] = nullptr;
  }
  o["link"] = file.link;
  o["outside"] = file.outside;
  if (file.problem == Problem::None) o["problem"] = nullptr;
  else o["problem"] = problem_name(file.problem);
  return o;
}

namespace {

json::value label_or_null(const ModelFile* file) { return file ? json::value(file->label) : json::value(nullptr); }

// Adds to to_json() what the full listing needs. Forcing and observations are given as counts, not
// contents.
json::object read_file_json(const Model& model, const ModelFile& file) {
  json::object o = to_json(model, file);
  o["main_kind"] = kind_name(model.main_kind_of(file));
  o["gauge"] = file.gauge ? json::value(text::lossy_utf8(*file.gauge)) : json::value(nullptr);
  o["forcing"] = file.forcing.size();
  o["observations"] = file.observations.size();
  o["message"] = file.problem == Problem::None ? json::value(nullptr) : json::value(problem_sentence(model, file));
  return o;
}

}  // namespace

json::object reads_json(const Model& model) {
  json::object main;
  main["rvi"] = model.rvi().label;
  // The .rvi is set apart above because rvi() gives a file directly, while these may be absent and
  // then read null. A new main kind must be added to this list to appear under "main".
  for (Kind kind : {Kind::Rvp, Kind::Rvh, Kind::Rvt, Kind::Rvc, Kind::Rvl, Kind::Rvg, Kind::Rve, Kind::Rvm})
    main[kind_name(kind)] = label_or_null(model.main(kind));
  json::array files;
  for (const ModelFile& f : model.files) files.push_back(read_file_json(model, f));
  return {{"rvi", model.rvi().label}, {"main", std::move(main)}, {"files", std::move(files)}};
}

}  // namespace tolvane::model_reader
