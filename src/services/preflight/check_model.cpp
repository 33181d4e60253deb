#include "services/preflight/check_model.hpp"

#include "core/regular_file.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "services/preflight/forcing_supply.hpp"
#include "services/preflight/locate.hpp"
#include "services/rvp_params/raven_text.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace tolvane::preflight {
namespace fs = std::filesystem;
namespace {

constexpr std::array<std::string_view, 5> kMainExtensions = {"rvi", "rvh", "rvp", "rvt", "rvc"};
// Redirects are followed this many levels below a main file, so circles end.
constexpr unsigned kMaxRedirectDepth = 4;

// One of the five main files: its default name "{stem}.{ext}" until the .rvi names another.
struct MainFile {
  std::string_view extension;
  std::string name;
  std::optional<std::uint64_t> naming_line;
};

struct Pending {
  fs::path path;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  unsigned depth = 0;
  // The gauge whose block redirected here: the data of the file are that gauge's.
  std::optional<std::string> gauge;
  bool primary_rvi = false;
};

struct NetcdfUse {
  std::string file;
  std::uint64_t line = 0;
};

// The file's bytes, or nullopt when it is no regular file (a pipe would block the read) or
// cannot be read. Raven reads bytes, so a file that is not valid UTF-8 (a stray Latin-1
// comment) is still checked: names are looked up as written, and only the texts of issues
// get U+FFFD in place of the invalid bytes.
std::optional<std::string> read_bytes(const fs::path& path) {
  std::optional<files::RegularFile> file = files::try_read_regular_file(path);
  if (!file) return std::nullopt;
  return std::move(file->bytes);
}

bool has_name(const Command& c, std::string_view lower_name) { return text::iequals_ascii(c.name, lower_name); }

// The same file reached under two spellings (a link, "a/../b") is still one file: its
// device and inode say so, as the look that located it saw them.
using FileIdentity = std::pair<std::uint64_t, std::uint64_t>;

std::vector<MainFile> default_main_files(std::string_view stem) {
  std::vector<MainFile> files;
  for (std::string_view ext : kMainExtensions) files.push_back({ext, std::string(stem) + "." + std::string(ext), {}});
  return files;
}

// :RVH_Filename and its kin in the .rvi replace the default names; the last one wins.
void apply_filename_commands(std::string_view rvi_text, std::vector<MainFile>& files) {
  std::uint64_t number = 0;
  for (std::string_view line : text::split_lines(rvi_text)) {
    ++number;
    std::optional<Command> c = command(line);
    if (!c || c->argument.empty()) continue;
    for (MainFile& f : files) {
      if (!has_name(*c, std::string(f.extension) + "_filename")) continue;
      f.name = std::string(c->argument);
      f.naming_line = number;
    }
  }
}

std::string_view missing_main_suggestion(std::string_view extension) {
  if (extension == "rvc") return "Add an initial conditions file. It may be empty apart from its header.";
  return "Add the file, or point the .rvi at it with the matching :xxx_Filename command.";
}

class ModelCheck {
 public:
  ModelCheck(const fs::path& model_dir, std::string_view stem) : model_dir_(model_dir), stem_(stem) {}

  Report run() {
    std::vector<MainFile> files = default_main_files(stem_);
    // Read once: the checks of the .rvi below take these bytes when they reach the same file.
    primary_rvi_ = files::try_read_regular_file(model_dir_ / (stem_ + ".rvi"));
    if (primary_rvi_) apply_filename_commands(primary_rvi_->bytes, files);
    for (const MainFile& f : files) locate_main_file(f);
    while (!work_.empty()) {
      Pending next = std::move(work_.back());
      work_.pop_back();
      examine(next);
    }
    forcing_.report(needs_, report_.errors);
    forcing_.report_doubles(report_.warnings);
    if (netcdf_)
      report_.warnings.push_back(
          issue("warning", "engine", "This model reads NetCDF input, which needs a Raven built with NetCDF support",
                netcdf_->file, netcdf_->line, "If Raven stops with a NetCDF error, use a NetCDF-enabled Raven build."));
    return std::move(report_);
  }

 private:
  void locate_main_file(const MainFile& f) {
    // A name that came from the .rvi is reported where the .rvi gives it.
    std::string file = text::lossy_utf8(f.naming_line ? stem_ + ".rvi" : f.name);
    Located found = locate(model_dir_, model_dir_, f.name, listings_);
    switch (found.kind) {
      case Located::Kind::CaseMismatch:
        case_mismatch(report_.errors, f.name, found.disk_name, file, f.naming_line);
        [[fallthrough]];
      case Located::Kind::Exact:
        work_.push_back({std::move(found.path), found.device, found.inode, 0, std::nullopt, f.extension == "rvi"});
        break;
      case Located::Kind::Missing:
        report_.errors.push_back(issue("error", "files",
                                       "Raven needs " + text::lossy_utf8(f.name) + " but it isn't in the model folder", file,
                                       f.naming_line, missing_main_suggestion(f.extension)));
        break;
    }
  }

  void examine(const Pending& item) {
    if (!handled_.insert({item.device, item.inode}).second) {
      // One data file shared by two gauges is read once: the second gauge's supply is unknown.
      if (item.gauge) forcing_.cannot_tell(item.gauge);
      return;
    }
    std::optional<std::string> text = bytes_of(item);
    if (!text) {
      forcing_.cannot_tell(item.gauge);
      return;
    }
    std::string label = file_label(model_dir_, item.path);
    // The syntax check rides on the one reading of the lines below; its errors still come
    // first, before those of the redirects the file makes. Messages quote valid UTF-8.
    const bool valid = text::is_valid_utf8(*text);
    json::array syntax;
    const std::size_t first_of_file = report_.errors.size();
    fs::path redirect_base = item.path.has_parent_path() ? item.path.parent_path() : model_dir_;

    std::optional<std::string> gauge = item.gauge;
    std::uint64_t number = 0;
    for (std::string_view line : text::split_lines(*text)) {
      ++number;
      std::optional<Command> c = command(line);
      if (valid) {
        if (c) check_command_syntax(label, *c, number, syntax);
      } else if (const std::string shown = text::lossy_utf8(line); std::optional<Command> shown_command = command(shown)) {
        check_command_syntax(label, *shown_command, number, syntax);
      }
      if (!c) continue;
      if (item.primary_rvi) note_method(*c, label, number);
      if (has_name(*c, "gauge")) {
        gauge = forcing_.open_gauge(c->argument);
      } else if (has_name(*c, "endgauge")) {
        gauge = item.gauge;
      } else {
        forcing_.supply(gauge, line, label, number);
      }
      if (has_name(*c, "griddedforcing") || has_name(*c, "readfromnetcdf") || has_name(*c, "griddedforcingnetcdf")) {
        if (!netcdf_) netcdf_ = NetcdfUse{label, number};
      } else if (has_name(*c, "redirecttofile") && !c->argument.empty()) {
        follow_redirect(std::string(c->argument), redirect_base, item.depth, label, number, gauge);
      } else if (has_name(*c, "filenamenc") && !c->argument.empty()) {
        require_netcdf_file(std::string(c->argument), redirect_base, label, number);
      }
    }
    report_.errors.insert(report_.errors.begin() + static_cast<std::ptrdiff_t>(first_of_file), syntax.begin(),
                          syntax.end());
  }

  std::optional<std::string> bytes_of(const Pending& item) {
    if (primary_rvi_ && primary_rvi_->device == item.device && primary_rvi_->inode == item.inode) {
      std::optional<std::string> text = std::move(primary_rvi_->bytes);
      primary_rvi_.reset();
      return text;
    }
    return read_bytes(item.path);
  }

  void note_method(const Command& c, const std::string& label, std::uint64_t line) {
    std::string_view method = c.argument;
    method = method.substr(0, method.find_first_of(" \t"));
    if (auto need = ForcingSupply::need_of(c.name, method, label, line)) needs_.push_back(std::move(*need));
  }

  void follow_redirect(const std::string& target, const fs::path& redirect_base, unsigned depth,
                       const std::string& label, std::uint64_t line, const std::optional<std::string>& gauge) {
    Located found = locate(model_dir_, redirect_base, target, listings_);
    if (found.kind == Located::Kind::Missing) {
      forcing_.cannot_tell(gauge);
      report_.errors.push_back(issue("error", "files",
                                     ":RedirectToFile " + text::lossy_utf8(target) + " \u2014 file not found", label, line,
                                     "Check the path. Relative paths start from the model folder."));
      return;
    }
    if (found.kind == Located::Kind::CaseMismatch) case_mismatch(report_.errors, target, found.disk_name, label, line);
    if (depth < kMaxRedirectDepth)
      work_.push_back({std::move(found.path), found.device, found.inode, depth + 1, gauge, false});
    else
      forcing_.cannot_tell(gauge);
  }

  // The NetCDF file of a :GriddedForcing, :StationForcing or :ReadFromNetCDF block: Raven
  // stops when it is missing. It is binary, so it is located, not read.
  void require_netcdf_file(const std::string& target, const fs::path& base, const std::string& label,
                           std::uint64_t line) {
    Located found = locate(model_dir_, base, target, listings_);
    if (found.kind == Located::Kind::Missing) {
      report_.errors.push_back(issue("error", "files", ":FileNameNC " + text::lossy_utf8(target) + " \u2014 file not found",
                                     label, line, "Check the path. Relative paths start from the model folder."));
      return;
    }
    if (found.kind == Located::Kind::CaseMismatch) case_mismatch(report_.errors, target, found.disk_name, label, line);
  }

  const fs::path& model_dir_;
  std::string stem_;
  Report report_;
  std::vector<Pending> work_;
  std::set<FileIdentity> handled_;
  std::optional<NetcdfUse> netcdf_;
  std::optional<files::RegularFile> primary_rvi_;
  ForcingSupply forcing_;
  std::vector<ForcingNeed> needs_;
  FolderListings listings_;
};

}  // namespace

Report check_model(const fs::path& model_dir, std::string_view stem) { return ModelCheck(model_dir, stem).run(); }

}  // namespace tolvane::preflight
