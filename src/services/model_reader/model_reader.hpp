#pragma once
// The model as Raven reads it: from the .rvi a run starts with, every file Raven opens, found
// by Raven's own rules, each resolved exactly as Raven opens it on Linux. Every road that
// reads or writes a model's files asks here which files those are; none lists the folder.
//
// The rules, checked against Raven 4.12 on copies of real models:
// - The .rvi names the other main files with ":rvp_Filename", ":rvh_Filename",
//   ":rvt_Filename", ":rvc_Filename", ":rvl_Filename", ":rvg_Filename", ":rve_Filename" and
//   ":rvm_Filename", spelled exactly so: ":RVP_Filename" or ":rvp_filename" is an
//   unrecognised command that Raven ignores. Without such a line it reads "<stem>.rvp",
//   "<stem>.rvh", "<stem>.rvt" and "<stem>.rvc", whatever other files lie in the folder;
//   the other four kinds are read only when named.
// - Commands are matched letter for letter: ":redirecttofile" is ignored as an
//   unrecognised command. A name ends before a trailing comma; quotes are part of it.
// - Relative names, in whichever file they stand, start from the .rvi's folder.
// - ":RedirectToFile" reads another file in place of the line, and reading goes on after
//   it; redirects nest two levels deep at most (a third stops Raven with "nested
//   :RedirectToFile commands are not allowed to be nested more than two levels"). In the
//   .rvi's options and in the .rvp only one level: a redirect in a file the .rvi (or the
//   .rvp) redirects to stops Raven with "Cannot find file".
// - A name is opened as written: a backslash is part of the name and letter case must
//   match ("Cannot find file data_obs\x.rvt").
// - A UTF-8 byte-order mark at the start of any file but the .rvi stops Raven with
//   "Unrecognized command".
// - "#" starts a comment only at a word that begins with it: "x.rvt#daily" is one name.
// - A redirected file whose last line is a :RedirectToFile ends the reading of the file
//   that redirected to it: the lines after that redirect are skipped without a word.
#include "core/json.hpp"
#include "services/project_store/project_store.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::model_reader {

// What a file is to Raven.
enum class Kind {
  Rvi,
  Rvp,         // parameters
  Rvh,         // subbasins and HRUs
  Rvt,         // time series: forcing and observations
  Rvc,         // initial conditions
  Rvl,         // lakes and reservoirs
  Rvg,         // gauges
  Rve,         // ensembles
  Rvm,         // management
  Redirected,  // a text file read in place of a :RedirectToFile line
  NetCdf,      // a binary file named by :FileNameNC
  EnsimTable,  // a .tb0 table named by :EnsimTimeSeries
};

// "rvi", "rvp", ..., "redirected", "netcdf", "ensim".
std::string_view kind_name(Kind kind);

// Why Raven cannot read a file it is told to.
enum class Problem {
  None,
  Missing,        // nothing of that name
  CaseMismatch,   // a file whose name differs in letter case only (`disk_name`)
  Backslash,      // a name with "\" that leads to a file once written with "/" (`corrected`)
  ByteOrderMark,  // a UTF-8 byte-order mark before the first command
  TooDeep,        // a redirect nested below the two levels Raven allows
  NotAFile,       // a folder, a pipe or a device
};

// The line that names a file.
struct Naming {
  std::size_t file = 0;  // index of the naming file in Model::files
  std::size_t line = 0;  // 1-based
  std::string directive;  // as written
  std::string name;       // as written
  std::size_t offset = 0;  // where the name starts in the naming file's bytes
};

// A command written in another letter case than Raven's own (":multidata"): Raven does not
// know it, ignores the line, and stops where its data then stand (checked with Raven 4.12).
struct MiscasedCommand {
  std::size_t line = 0;  // 1-based
  std::string written;
  std::string raven;     // Raven's spelling
  std::string argument;  // the first word after it, as written; empty when none
};

// A block of forcing data: ":Data", ":MultiData", or NetCDF forcing (":GriddedForcing",
// ":StationForcing", or a ":Data" block that reads ":ReadFromNetCDF").
struct ForcingBlock {
  enum class Form { Data, MultiData, Gridded, Station, NetCdfData, Ensim };
  Form form = Form::Data;
  std::size_t line = 0;
  std::vector<std::string> variables;  // upper case; forcing names of the block
  std::optional<std::string> gauge;     // the :Gauge block it stands in, if any
  std::optional<std::size_t> data_file;  // the NetCDF or EnSim file it reads (index in files)
};

// An ":ObservationData" or ":ObservationWeights" block.
struct ObservationBlock {
  std::string kind;        // "HYDROGRAPH", "RESERVOIR_STAGE", ...; upper case
  std::string subbasin;    // the id as written
  std::size_t line = 0;
};

struct ModelFile {
  Kind kind = Kind::Rvt;
  // Where Raven opens it: the name as written, from the model folder when relative; links
  // are not resolved, so that a writer sees the name Raven uses.
  std::filesystem::path path;
  // The file the system opens there, links followed (empty when missing).
  std::filesystem::path real_path;
  // "data_obs/flow.rvt" for a file inside the model folder, else the whole path; valid UTF-8.
  std::string label;
  std::optional<Naming> named_by;  // none for the .rvi and the main files Raven reads by default
  unsigned depth = 0;              // redirect nesting: 0 for the main files
  std::optional<std::string> gauge;  // the :Gauge block whose redirect reached the file
  Problem problem = Problem::None;
  std::string disk_name;  // CaseMismatch: the name on disk
  std::string corrected;  // Backslash: the name written with "/"
  bool link = false;      // the name, or a folder on its way, is a symbolic link
  bool outside = false;   // the file the system opens lies outside the model folder
  std::uint64_t size = 0;
  std::uint64_t device = 0;  // which file it is, for telling one file under two spellings
  std::uint64_t inode = 0;

  std::vector<ForcingBlock> forcing;
  std::vector<ObservationBlock> observations;
  std::vector<ObservationBlock> weights;
  bool temperature_normals = false;  // :MonthlyAveTemperature and its kin
  // The line whose redirect ended Raven's reading of this file: the lines after it are
  // skipped (a redirected file that ends on a redirect of its own does that).
  std::optional<std::size_t> skipped_after;
  // The first command line Raven skips, lines that only close a block (":EndGauge") aside.
  std::optional<std::size_t> first_skipped_command;
  std::vector<MiscasedCommand> miscased;

  bool readable() const { return problem == Problem::None || problem == Problem::ByteOrderMark; }
  // Writing it in place would change a file outside the model folder, or through a link.
  bool shared() const { return link || outside; }
};

struct Model {
  std::filesystem::path model_dir;
  std::string rvi_name;  // the .rvi's file name
  // The .rvi first, then each file in the order Raven reaches it; one entry per naming
  // line, so a file named twice appears twice (with one `real_path`).
  std::vector<ModelFile> files;
  std::optional<std::string> output_directory;  // :OutputDirectory of the .rvi
  std::optional<std::string> run_name;          // :RunName of the .rvi
  bool ensim_output = false;                    // :WriteEnsimFormat yes

  const ModelFile& rvi() const { return files.front(); }
  // The main file of a kind (what the .rvi names or "<stem>.<ext>"); none when Raven reads
  // none of that kind.
  const ModelFile* main(Kind kind) const;
  // Every readable file of the kind, each once (the main file and the files redirected from
  // it count as their main file's kind when `with_redirects`).
  std::vector<const ModelFile*> of_kind(Kind kind, bool with_redirects = true) const;
  // The readable text files holding forcing blocks, observation blocks or weights.
  std::vector<const ModelFile*> forcing_files() const;
  std::vector<const ModelFile*> observation_files() const;
  // The entry Raven reads at this path (same file after links are followed); none when the
  // model does not read it.
  const ModelFile* find(const std::filesystem::path& path) const;
  bool reads(const std::filesystem::path& path) const { return find(path) != nullptr; }
  // The file the :RedirectToFile on `line` (1-based) of `file` leads to; none when that line
  // redirects nowhere.
  const ModelFile* redirected_from(const ModelFile& file, std::size_t line) const;
  // The main kind of a file: its own for a main file, its main file's for a redirected one.
  Kind main_kind_of(const ModelFile& file) const;
  // The files Raven cannot read, in order.
  std::vector<const ModelFile*> problems() const;
};

// Reads the model whose .rvi is `rvi_name` in `model_dir`. Never throws for what is in the
// files: a missing or unreadable file is an entry with its problem. Text files are scanned
// line by line, so a large data file is never held whole. The answer is kept and given again
// while no file it came from has changed.
Model read(const std::filesystem::path& model_dir, std::string_view rvi_name);

// The .rvi a model folder runs: the project's recorded name (its last component only, so
// the .rvi always lies in the folder), else choose_main_rvi's.
std::optional<std::string> rvi_name_of(const std::filesystem::path& model_dir,
                                       const std::optional<std::string>& primary_rvi);
// read() of that .rvi; a folder with none is read as if its .rvi were "model.rvi", the
// name a new model's .rvi gets, so that the files of a model being built are found.
Model read_folder(const std::filesystem::path& model_dir, const std::optional<std::string>& primary_rvi);
// The model of a project: its model folder and its recorded .rvi. Fails as the store does
// for a project that is not there.
Model read_project(const project_store::ProjectStore& store, std::string_view project_id);
// The same, or a model of no files when the project or its model folder is gone: for
// readers that name what they can without it.
Model read_project_or_empty(const project_store::ProjectStore& store, std::string_view project_id);

// The lines of a text that name a file, read as the walk reads a model file's lines (Raven's
// letter case, a comment only at a word that begins with "#"); `file` is 0 and `offset` counts
// from the text's start. For bytes the walk has not read: a copy's changed file, one line.
std::vector<Naming> namings_in(std::string_view text);

// The sentence for a file Raven cannot read, naming the line that names it:
// "Cannot find file data_obs\x.rvt, named by :RedirectToFile on line 31 of model.rvt. ...".
std::string problem_sentence(const Model& model, const ModelFile& file);
// Why a name with "#" inside it is not found.
inline constexpr std::string_view kGluedHash =
    "Raven reads \"#\" as part of a name unless a blank stands before it. Put a blank before \"#\" to start a "
    "comment.";
// The sentence for a command Raven does not know in its letter case, naming its line.
std::string miscased_sentence(const ModelFile& file, const MiscasedCommand& command);
// Whether Raven passes over such a line with a warning and runs as if it were not there: a
// parameter table's ":units" line (checked with Raven 4.12: the units are for the reader).
bool runs_on_past(const Model& model, const ModelFile& file, const MiscasedCommand& command);
// The warning for a miscased line Raven passes over and runs on without, naming what the run
// then lacks ("Raven ignores :evaluationmetrics on line 79 of model.rvi, so it will write no
// Diagnostics.csv; write :EvaluationMetrics."); none for a line without which Raven stops.
std::optional<std::string> passed_over_sentence(const Model& model, const ModelFile& file,
                                                const MiscasedCommand& command);
// The sentence for the command lines Raven skips in a file; none when it skips none.
std::optional<std::string> skipped_sentence(const Model& model, const ModelFile& file);
// The first problem of a file a writer would change, or of a line in it Raven cannot read
// as written (a command in another letter case, lines it skips), as a sentence; none when
// every one of `files` can be written.
std::optional<std::string> refusal_for(const Model& model, const std::vector<const ModelFile*>& files);
// The same over every file the model reads: the first thing that stops Raven reading it.
std::optional<std::string> refusal_for(const Model& model);

// The main file of a kind for a road that reads or writes it: NotFound with `missing` when
// Raven reads none or the file is not there, Conflict with the problem's sentence when Raven
// cannot read it (a byte-order mark, a name Linux cannot open).
const ModelFile& usable_main(const Model& model, Kind kind, std::string_view missing);

// How a writer changes a file the model reads without changing a file other models share:
// in place; by putting the changed copy where a link stands in the model folder, the
// linked file left as it was; or not at all, for a file reached outside the model folder
// or through a linked folder (the sentence of shared_file_refusal).
enum class WriteWay { InPlace, ReplaceLink, Refused };
WriteWay write_way(const Model& model, const ModelFile& file);
std::string shared_file_refusal(const Model& model, const ModelFile& file);

// {"kind", "path", "label", "named_by", "link", "problem"} for the answers that list the
// files a model reads.
json::object to_json(const Model& model, const ModelFile& file);
// What the interface shows of the model, so that it keeps no file rule of its own:
// {"rvi", "main": {kind: path or null, for the .rvi and the main kinds}, "files": [to_json
// of each file Raven reaches, with "main_kind", "gauge", "forcing" and "observations" (how
// many blocks it holds) and "message" (problem_sentence, or null)]}.
json::object reads_json(const Model& model);

// ---- the main .rvi ---------------------------------------------------------------------------

// The .rvi a folder runs when the project names none: never one that another .rvi of the
// folder redirects into; of the rest, one whose files Raven can all read over an old copy
// whose files are gone; then "model.rvi", else the first by name.
struct MainRvi {
  std::optional<std::string> name;
  std::vector<std::string> candidates;  // the .rvi files Raven could be started with, by name
  bool by_its_files = false;            // some candidates were passed over for files Raven can't read
};
MainRvi choose_main_rvi(const std::filesystem::path& model_dir);
// With two candidates or more, the sentence that names them and the one the model runs.
std::optional<std::string> main_rvi_note(const std::filesystem::path& model_dir,
                                         const std::optional<std::string>& primary_rvi);

// ---- the editor's files --------------------------------------------------------------------

// The paths from the model folder ("data_obs/flow.rvt") of the files the model reads by a
// name inside it (a link there to a file outside included), where the editor opens them, each
// once, in the order Raven reaches them.
std::vector<std::string> names_in_model_folder(const Model& model);

}  // namespace tolvane::model_reader
