// The walk over a model's files: the .rvi, the main files it names (or Raven's defaults),
// and what each of them names in turn, in the order Raven reads them.
#include "services/model_reader/walk.hpp"

#include "core/text.hpp"
#include "services/model_reader/line_scan.hpp"
#include "services/model_reader/raven_lines.hpp"
#include "services/model_reader/resolve.hpp"
#include "services/raven_text/raven_text.hpp"

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

namespace tolvane::model_reader {

namespace fs = std::filesystem;

namespace {

// Raven reads a redirected file inside a redirected file, and no deeper.
constexpr unsigned kDeepestRedirect = 2;
// In the .rvi's options it follows a redirect of the .rvi itself only: one in a file the .rvi
// redirects to stops it with "Cannot find file b.rvi", the file there or not (checked with
// Raven 4.12).
constexpr unsigned kDeepestRviRedirect = 1;
// So in the .rvp: a redirect in a file the .rvp redirects to stops it with "Cannot find
// file p2.rvp", the file there or not (checked with Raven 4.12).
constexpr unsigned kDeepestRvpRedirect = 1;

struct MainKind {
  Kind kind;
  std::string_view extension;
  std::string_view directive;  // the .rvi's name for it, spelled as Raven honours it
  bool by_default;             // read as "<stem>.<ext>" when the .rvi names none
};

constexpr std::array<MainKind, 8> kMainKinds = {{
    {Kind::Rvp, "rvp", ":rvp_Filename", true},
    {Kind::Rvh, "rvh", ":rvh_Filename", true},
    {Kind::Rvt, "rvt", ":rvt_Filename", true},
    {Kind::Rvc, "rvc", ":rvc_Filename", true},
    {Kind::Rvl, "rvl", ":rvl_Filename", false},
    {Kind::Rvg, "rvg", ":rvg_Filename", false},
    {Kind::Rve, "rve", ":rve_Filename", false},
    {Kind::Rvm, "rvm", ":rvm_Filename", false},
}};

// The directive of a command line and the words after it, comment left out.
struct Command {
  std::string_view directive;
  std::vector<std::string_view> words;
};

Command command_of(std::string_view line) {
  const std::string_view code = text::trim(raven_text::strip_comment(line));
  Command c;
  std::size_t end = 0;
  while (end < code.size() && code[end] != ',' && text::whitespace_length(code, end) == 0) ++end;
  c.directive = code.substr(0, end);
  // Raven splits at commas as at blanks: ":Parameters,PRECIP,PET" names two columns.
  c.words = raven_words(code.substr(end));
  return c;
}

// The commands whose words name a file, spelled as Raven honours them.
bool names_a_file(std::string_view directive) {
  if (directive == ":RedirectToFile" || directive == ":FileNameNC" || directive == ":EnsimTimeSeries") return true;
  return std::any_of(kMainKinds.begin(), kMainKinds.end(), [&](const MainKind& k) { return k.directive == directive; });
}

// The file name a command line gives: Raven takes the words after the directive, blanks
// between them kept, up to a comment. Commas separate words for Raven: one ending the line
// is not part of the name (checked with Raven 4.12), while quotes are.
std::optional<std::string_view> name_in(std::string_view line, std::string_view directive) {
  if (!names_a_file(directive)) return std::nullopt;
  const std::string_view code = raven_text::strip_comment(line);
  const std::size_t at = code.find(directive);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = code.substr(at + directive.size());
  while (!rest.empty() && rest.front() == ',') rest.remove_prefix(1);
  rest = text::trim(rest);
  while (!rest.empty() && rest.back() == ',') rest = text::trim(rest.substr(0, rest.size() - 1));
  if (rest.empty()) return std::nullopt;
  return rest;
}

// Raven's commands that the program reads or that a model cannot do without, in Raven's
// spelling: another letter case is a command Raven does not know. Raven 4.12 takes both
// ":WriteNetcdfFormat" and ":WriteNetCDFFormat", and ignores ":customoutput",
// ":writeensimformat", ":suppressoutput", ":evaluationmetrics", ":writeforcingfunctions",
// ":writenetcdfformat", ":writedemandfile" and ":environmentalminflow" (checked).
constexpr std::array<std::string_view, 57> kRavenCommands = {
    ":RedirectToFile", ":GlobalParameter", ":Data", ":EndData", ":MultiData", ":EndMultiData",
    ":StartDate", ":EndDate", ":Duration", ":TimeStep", ":RunName", ":OutputDirectory", ":EvaluationPeriod",
    ":MonthlyAveTemperature", ":MonthlyMinTemperature", ":MonthlyMaxTemperature", ":Gauge", ":EndGauge",
    ":ObservationData", ":EndObservationData", ":ObservationWeights", ":EndObservationWeights", ":GriddedForcing",
    ":EndGriddedForcing", ":StationForcing", ":EndStationForcing", ":FileNameNC", ":EnsimTimeSeries", ":SubBasins",
    ":EndSubBasins", ":HRUs", ":EndHRUs", ":Parameters", ":Units", ":ReadFromNetCDF", ":EnvironmentalMinFlow",
    ":WriteDemandFile", ":CustomOutput", ":WriteEnsimFormat", ":SuppressOutput", ":EvaluationMetrics",
    ":WriteForcingFunctions", ":WriteNetcdfFormat", ":WriteNetCDFFormat",
    // Not ":EndIrregularObservations": Raven ends the block after its count of rows, whatever
    // line follows (checked with Raven 4.12).
    ":IrregularObservations", ":MonthlyAveEvaporation",
    // A .rvp's class tables: Raven ignores a miscased opening and stops at its rows. Of the
    // closing lines only these two count as written: after a miscased ":EndSoilClasses" Raven
    // reads on, every later line a soil class, and had not finished after two minutes; after
    // ":endsoilprofiles" it stops. Any command line closes a parameter list, and a miscased
    // ":EndLandUseClasses" or ":EndVegetationClasses" is passed over with a warning (checked
    // with Raven 4.12).
    ":SoilClasses", ":EndSoilClasses", ":SoilProfiles", ":EndSoilProfiles", ":VegetationClasses",
    ":LandUseClasses", ":TerrainClasses", ":SoilParameterList", ":LandUseParameterList",
    ":VegetationParameterList", ":SnowParameterList",
};

std::optional<std::string_view> raven_spelling_of(std::string_view directive) {
  if (std::find(kRavenCommands.begin(), kRavenCommands.end(), directive) != kRavenCommands.end()) return std::nullopt;
  for (std::string_view known : kRavenCommands)
    if (directive != known && text::iequals_ascii(directive, known)) return known;
  return std::nullopt;
}

// Raven matches commands letter for letter: ":redirecttofile" is an "unrecognized command"
// it ignores (checked with Raven 4.12), so the walk ignores it too.
bool is(const Command& c, std::string_view directive) { return c.directive == directive; }
// EnSim table headers are read by another reader, which takes keywords in any case.
bool is_header(const Command& c, std::string_view keyword) { return text::iequals_ascii(c.directive, keyword); }

std::string upper(std::string_view s) { return text::to_upper_ascii(s); }

class Walk {
 public:
  Walk(const fs::path& model_dir, std::string_view rvi_name) : model_{} {
    model_.model_dir = model_dir;
    model_.rvi_name = std::string(rvi_name);
    std::error_code ec;
    real_model_dir_ = fs::canonical(model_dir, ec);
    if (ec) real_model_dir_ = model_dir.lexically_normal();
  }

  Model run() {
    const std::size_t rvi = add(Kind::Rvi, model_.rvi_name, std::nullopt, 0, std::nullopt);
    MainNames named{};
    read_rvi(rvi, named);
    const std::string stem = fs::path(model_.rvi_name).stem().string();
    for (std::size_t k = 0; k < kMainKinds.size(); ++k) {
      const MainKind& main = kMainKinds[k];
      if (named[k]) {
        const std::size_t at = add(main.kind, named[k]->name, named[k], 0, std::nullopt);
        read_text_file(at);
      } else if (main.by_default) {
        const std::size_t at = add(main.kind, stem + "." + std::string(main.extension), std::nullopt, 0, std::nullopt);
        read_text_file(at);
      }
    }
    return std::move(model_);
  }

 private:
  // Returns false to stop reading the file.
  using OnCommand = std::function<bool(const Command&, const Naming&)>;
  using MainNames = std::array<std::optional<Naming>, kMainKinds.size()>;

  // The .rvi's options, and those of the files it redirects to: Raven reads a redirected
  // file's lines as the .rvi's own (checked with Raven 4.12, options moved to extra_options.rvi).
  void read_rvi(std::size_t index, MainNames& named) {
    scan(index, [&](const Command& c, const Naming& at) {
      for (std::size_t k = 0; k < kMainKinds.size(); ++k)
        if (c.directive == kMainKinds[k].directive && !at.name.empty()) named[k] = at;
      if (is(c, ":OutputDirectory") && !c.words.empty()) model_.output_directory = std::string(c.words.front());
      if (is(c, ":RunName") && !c.words.empty()) model_.run_name = std::string(c.words.front());
      if (is(c, ":WriteEnsimFormat"))
        model_.ensim_output = c.words.empty() || !text::iequals_ascii(c.words.front(), "no");
      if (is(c, ":RedirectToFile") && !at.name.empty()) {
        const unsigned depth = model_.files[index].depth + 1;
        const std::size_t child = add(Kind::Redirected, at.name, at, depth, std::nullopt);
        if (depth > kDeepestRviRedirect && model_.files[child].problem == Problem::None)
          model_.files[child].problem = Problem::TooDeep;
        else if (depth <= kDeepestRviRedirect)
          read_rvi(child, named);
      }
      return true;
    });
  }

  std::size_t add(Kind kind, const std::string& name, std::optional<Naming> named_by, unsigned depth,
                  std::optional<std::string> gauge) {
    const Resolved r = resolve(model_.model_dir, real_model_dir_, name);
    ModelFile f;
    f.kind = kind;
    f.path = r.path;
    f.real_path = r.real_path;
    f.label = label_of(model_.model_dir, r.path);
    f.named_by = std::move(named_by);
    f.depth = depth;
    f.gauge = std::move(gauge);
    f.problem = r.problem;
    f.disk_name = r.disk_name;
    f.corrected = r.corrected;
    f.link = r.link;
    f.outside = r.outside;
    f.size = r.size;
    f.device = r.device;
    f.inode = r.inode;
    model_.files.push_back(std::move(f));
    return model_.files.size() - 1;
  }

  // Scans one file's command lines, giving each with the name it carries (the words after
  // the directive, blanks kept, as Raven takes a file name).
  ScanResult scan(std::size_t index, const OnCommand& on_command) {
    if (!model_.files[index].readable()) return {};
    const fs::path path = model_.files[index].path;
    const bool table = model_.files[index].kind == Kind::EnsimTable;
    const ScanResult result = scan_command_lines(path, [&](std::size_t number, std::string_view line, std::uint64_t offset) {
      const Command c = command_of(line);
      const auto raven = table ? std::nullopt : raven_spelling_of(c.directive);
      if (raven && !model_.files[index].skipped_after)
        model_.files[index].miscased.push_back({number, std::string(c.directive), std::string(*raven),
                                                c.words.empty() ? std::string() : std::string(c.words.front())});
      Naming at{index, number, std::string(c.directive), {}, 0};
      if (const auto name = name_in(line, c.directive)) {
        at.name = std::string(*name);
        at.offset = static_cast<std::size_t>(offset) + static_cast<std::size_t>(name->data() - line.data());
      }
      return on_command(c, at);
    });
    ModelFile& file = model_.files[index];
    if (!result.opened) {
      file.problem = Problem::NotAFile;
      return result;
    }
    if (result.byte_order_mark && file.kind != Kind::Rvi) file.problem = Problem::ByteOrderMark;
    return result;
  }

  // A text file's blocks, and the files it names, each read where Raven reads it. True when
  // Raven stops reading the file that redirected to this one once this one is read: a
  // redirected file whose last line is a redirect of its own (checked with Raven 4.12, with
  // a final line ending or none; any further line, even a blank one, and reading goes on).
  bool read_text_file(std::size_t index) {
    std::optional<std::string> gauge = model_.files[index].gauge;
    const std::optional<std::string> outer_gauge = gauge;
    std::optional<std::size_t> open_forcing;
    bool in_data = false;
    std::size_t last_redirect = 0;
    const ScanResult scanned = scan(index, [&](const Command& c, const Naming& at) {
      ModelFile& file = model_.files[index];
      // Skipped lines that only close blocks (":EndGauge") change nothing Raven runs.
      if (file.skipped_after) {
        if (c.directive.starts_with(":End")) return true;
        file.first_skipped_command = at.line;
        return false;
      }
      if (is(c, ":Gauge")) {
        gauge = c.words.empty() ? std::string() : std::string(c.words.front());
      } else if (is(c, ":EndGauge")) {
        gauge = outer_gauge;
      } else if (is(c, ":RedirectToFile") && !at.name.empty()) {
        last_redirect = at.line;
        if (redirect(index, at, gauge)) model_.files[index].skipped_after = at.line;
      } else if (is(c, ":Data") || is(c, ":MultiData")) {
        ForcingBlock block{is(c, ":Data") ? ForcingBlock::Form::Data : ForcingBlock::Form::MultiData, at.line, {}, gauge, {}};
        if (is(c, ":Data") && !c.words.empty()) block.variables.push_back(upper(c.words.front()));
        file.forcing.push_back(std::move(block));
        open_forcing = file.forcing.size() - 1;
        in_data = true;
      } else if (is(c, ":GriddedForcing") || is(c, ":StationForcing")) {
        file.forcing.push_back({is(c, ":GriddedForcing") ? ForcingBlock::Form::Gridded : ForcingBlock::Form::Station,
                                at.line, {}, gauge, {}});
        open_forcing = file.forcing.size() - 1;
      } else if (is(c, ":EndData") || is(c, ":EndMultiData") || is(c, ":EndGriddedForcing") ||
                 is(c, ":EndStationForcing")) {
        open_forcing.reset();
        in_data = false;
      } else if (is(c, ":ReadFromNetCDF") && open_forcing && in_data) {
        file.forcing[*open_forcing].form = ForcingBlock::Form::NetCdfData;
      } else if (is(c, ":Parameters") && open_forcing) {
        for (std::string_view word : c.words) file.forcing[*open_forcing].variables.push_back(upper(word));
      } else if (is(c, ":ForcingType") && open_forcing && !c.words.empty()) {
        file.forcing[*open_forcing].variables.push_back(upper(c.words.front()));
      } else if (is(c, ":FileNameNC") && !at.name.empty()) {
        const std::size_t nc = add(Kind::NetCdf, at.name, at, file.depth, gauge);
        if (open_forcing) model_.files[index].forcing[*open_forcing].data_file = nc;
      } else if (is(c, ":EnsimTimeSeries") && !c.words.empty()) {
        ensim_table(index, at, c, gauge);
      } else if ((is(c, ":ObservationData") || is(c, ":ObservationWeights")) && c.words.size() >= 2) {
        ObservationBlock block{upper(c.words[0]), std::string(c.words[1]), at.line};
        (is(c, ":ObservationData") ? file.observations : file.weights).push_back(std::move(block));
      } else if (is(c, ":MonthlyAveTemperature") || is(c, ":MonthlyMinTemperature") ||
                 is(c, ":MonthlyMaxTemperature")) {
        file.temperature_normals = true;
      }
      return true;
    });
    const ModelFile& file = model_.files[index];
    return file.depth == 1 && last_redirect != 0 && last_redirect == scanned.lines && !file.skipped_after;
  }

  // True when reading the redirected file ends the reading of the one naming it.
  bool redirect(std::size_t from, const Naming& at, const std::optional<std::string>& gauge) {
    const unsigned depth = model_.files[from].depth + 1;
    const std::size_t child = add(Kind::Redirected, at.name, at, depth, gauge);
    const unsigned deepest = model_.main_kind_of(model_.files[from]) == Kind::Rvp ? kDeepestRvpRedirect : kDeepestRedirect;
    if (depth > deepest) {
      if (model_.files[child].problem == Problem::None) model_.files[child].problem = Problem::TooDeep;
      return false;
    }
    return read_text_file(child);
  }

  // An EnSim table is forcing of its gauge; its columns are read from its header.
  void ensim_table(std::size_t from, const Naming& at, const Command& c, const std::optional<std::string>& gauge) {
    std::string name = at.name.empty() ? std::string(c.words.front()) : at.name;
    Naming naming = at;
    naming.name = name;
    const std::size_t table = add(Kind::EnsimTable, name, naming, model_.files[from].depth, gauge);
    ForcingBlock block{ForcingBlock::Form::Ensim, at.line, {}, gauge, table};
    scan(table, [&](const Command& column, const Naming&) {
      if (is_header(column, ":ColumnName"))
        for (std::string_view word : column.words) block.variables.push_back(upper(word));
      return !is_header(column, ":EndHeader");
    });
    model_.files[from].forcing.push_back(std::move(block));
  }

  Model model_;
  fs::path real_model_dir_;
};

}  // namespace

Model walk_model(const fs::path& model_dir, std::string_view rvi_name) { return Walk(model_dir, rvi_name).run(); }

std::vector<Naming> namings_in(std::string_view text) {
  std::vector<Naming> out;
  std::size_t number = 0;
  for (std::string_view unread = text; !unread.empty();) {
    const std::string_view line = text::take_line(unread);
    ++number;
    std::string_view code = line;
    if (number == 1 && code.starts_with("\xEF\xBB\xBF")) code.remove_prefix(3);
    if (!text::trim(code).starts_with(':')) continue;
    const Command c = command_of(code);
    if (const auto name = name_in(code, c.directive))
      out.push_back({0, number, std::string(c.directive), std::string(*name),
                     static_cast<std::size_t>(name->data() - text.data())});
  }
  return out;
}

}  // namespace tolvane::model_reader
