#include "services/execution/read_files.hpp"

#include "core/app_error.hpp"
#include "core/version_cache.hpp"
#include "services/model_reader/model_reader.hpp"
#include "services/project_store/project_store.hpp"

#include <chrono>
#include <map>
#include <set>
#include <utility>

namespace tolvane::execution {

namespace fs = std::filesystem;
using files::FileVersion;

namespace {

// The fingerprints of settled versions read before: the run-state check asks after every
// run and every save, and a forcing file can be large.
files::VersionCache<std::string>& fingerprints() {
  static files::VersionCache<std::string> cache(512);
  return cache;
}

// The fingerprint of the file's bytes now; none when it cannot be read. `version` is taken
// before the read: only a settled one the read left as it was stands for the bytes read.
std::optional<std::string> fingerprint(const fs::path& file, const std::optional<FileVersion>& version, bool settled) {
  if (!version) return std::nullopt;
  if (settled)
    if (auto kept = fingerprints().find(file.native(), {{file, version}})) return kept;
  project_store::Digest digest;
  try {
    digest.add_file(file);
  } catch (const AppError&) {
    return std::nullopt;
  }
  std::string out = digest.hex();
  if (settled && files::version_of(file) == version) fingerprints().keep(file.native(), {{file, version}}, out);
  return out;
}

// Raven's own output in a model folder that serves as the output folder is no model file.
bool is_output(const model_reader::Model& model, const model_reader::ModelFile& file, const fs::path& output_dir) {
  return model.model_dir == output_dir && file.path.extension() == ".rvc" &&
         file.label.find("solution") != std::string::npos;
}

// The model's files Raven reads, each label once.
std::vector<const model_reader::ModelFile*> files_read(const model_reader::Model& model, const fs::path& output_dir) {
  std::vector<const model_reader::ModelFile*> out;
  std::set<std::string> seen;
  for (const model_reader::ModelFile& file : model.files)
    if (!is_output(model, file, output_dir) && seen.insert(file.label).second) out.push_back(&file);
  return out;
}

ReadFile read_file_now(const model_reader::ModelFile& file) {
  ReadFile out{file.label, {}, false, std::nullopt};
  const auto version = file.readable() ? files::version_of(file.path) : std::nullopt;
  if (!version) return out;
  out.version = *version;
  out.settled = files::settled_before(*version, files::now_ns());
  out.fingerprint = fingerprint(file.path, version, out.settled);
  return out;
}

// Whether the file holds the bytes `kept` stands for: without reading it while it keeps a
// settled version, else by its fingerprint.
bool same_file(const ReadFile& kept, const model_reader::ModelFile& now) {
  if (!now.readable()) return !kept.fingerprint;
  if (!kept.fingerprint) return false;
  const auto version = files::version_of(now.path);
  if (!version) return false;
  if (kept.settled && *version == kept.version) return true;
  return fingerprint(now.path, version, files::settled_before(*version, files::now_ns())) == kept.fingerprint;
}

}  // namespace

std::optional<timefmt::TimePoint> saved_time(const fs::path& file) {
  std::error_code ec;
  const auto t = fs::last_write_time(file, ec);
  if (ec) return std::nullopt;
  return std::chrono::time_point_cast<timefmt::TimePoint::duration>(std::chrono::file_clock::to_sys(t));
}

std::vector<ReadFile> read_files_now(const model_reader::Model& model, const fs::path& output_dir) {
  std::vector<ReadFile> out;
  for (const model_reader::ModelFile* file : files_read(model, output_dir)) out.push_back(read_file_now(*file));
  return out;
}

std::vector<ChangedFile> changed_since(const std::vector<ReadFile>& kept, const model_reader::Model& model,
                                       const fs::path& output_dir) {
  std::map<std::string, const ReadFile*> by_name;
  for (const ReadFile& file : kept) by_name.emplace(file.name, &file);
  std::vector<ChangedFile> out;
  for (const model_reader::ModelFile* file : files_read(model, output_dir)) {
    const auto it = by_name.find(file->label);
    // A file the run did not read that Raven cannot open now changes nothing on its own.
    if (it == by_name.end() ? !file->readable() : same_file(*it->second, *file)) continue;
    out.push_back({file->label, file->readable() ? saved_time(file->path) : std::nullopt});
  }
  return out;
}

std::vector<ChangedFile> saved_after(const model_reader::Model& model, const fs::path& output_dir,
                                     timefmt::TimePoint moment) {
  std::vector<ChangedFile> out;
  std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
  for (const model_reader::ModelFile* file : files_read(model, output_dir)) {
    if (!file->readable() || !seen.insert({file->device, file->inode}).second) continue;
    const auto t = saved_time(file->path);
    if (t && *t > moment) out.push_back({file->label, t});
  }
  return out;
}

}  // namespace tolvane::execution
