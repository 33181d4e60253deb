#include "services/scenarios/job_output.hpp"

#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/ids.hpp"
#include "core/file_env.hpp"
#include "services/model_runner/outside_names.hpp"

#include <system_error>

namespace tolvane::scenarios {

namespace fs = std::filesystem;

namespace {


// The scratch files are thrown away after the job: a plain file is moved where it can be
// (the same file system), which spares copying a run's megabytes of output; anything else,
// a link among them, is copied as the file it names.
void move_or_copy(files::Env& env, const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (fs::is_regular_file(fs::symlink_status(from, ec))) {
    if (env.try_rename(from, to)) return;
  }
  env.copy(from, to, files::Flush::None);
}

void fill(files::Env& env, const fs::path& into, const fs::path& run_output, const fs::path& scratch_model_dir,
          const std::vector<fs::path>& changed_inputs) {
  std::error_code ec;
  fs::directory_iterator it(run_output, ec);
  if (ec) throw AppError::io(ec, run_output, "read the folder");
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) throw AppError::io(ec, run_output, "read the folder");
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;  // sub-folders and unreadable entries stay behind
    move_or_copy(env, it->path(), into / it->path().filename());
  }
  for (const auto& relative : changed_inputs) {
    const fs::path target = into / "inputs" / relative;
    env.make_folder(target.parent_path());
    move_or_copy(env, scratch_model_dir / relative, target);
  }
}

// What a run stopped part way through a replacement left beside the folder: copies that
// never got swapped in, and a previous output that was not deleted yet once a newer one
// stands in its place.
void remove_leftovers(files::Env& env, const fs::path& output_dir) {
  const std::string name = output_dir.filename().string();
  const std::string fresh = "." + name + ".new-", previous = "." + name + ".old-";
  std::error_code ec;
  const bool has_output = fs::is_directory(output_dir, ec);
  std::vector<fs::path> stale;
  for (fs::directory_iterator it(output_dir.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (entry.starts_with(fresh) || (has_output && entry.starts_with(previous))) stale.push_back(it->path());
  }
  for (const auto& p : stale) env.try_remove(p);
}

}  // namespace

std::vector<fs::path> changed_model_files(const model_reader::Model& model, const fs::path& scratch_model_dir) {
  std::vector<fs::path> changed;
  std::error_code ec;
  fs::recursive_directory_iterator it(scratch_model_dir, fs::directory_options::skip_permission_denied, ec);
  for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    const fs::path relative = it->path().lexically_relative(scratch_model_dir);
    if (relative.empty()) continue;
    if (model_runner::change_from_copy(model, relative, it->path())) changed.push_back(relative);
  }
  return changed;
}

void replace_output(files::Env& env, const fs::path& output_dir, const fs::path& run_output, const fs::path& scratch_model_dir,
                    const std::vector<fs::path>& changed_inputs) {
  remove_leftovers(env, output_dir);
  const fs::path parent = output_dir.parent_path();
  const std::string tag = ids::new_uuid().substr(0, 8);
  const fs::path fresh = parent / ("." + output_dir.filename().string() + ".new-" + tag);
  const fs::path previous = parent / ("." + output_dir.filename().string() + ".old-" + tag);
  std::error_code ec;
  env.make_folder(fresh);
  try {
    fill(env, fresh, run_output, scratch_model_dir, changed_inputs);
    const bool had_output = fs::exists(fs::symlink_status(output_dir, ec));
    if (had_output) env.rename(output_dir, previous);
    try {
      env.rename(fresh, output_dir);
    } catch (...) {
      if (had_output) env.try_rename(previous, output_dir);
      throw;
    }
  } catch (...) {
    env.try_remove(fresh);
    throw;
  }
  // Last: until here the previous output was whole under one name or the other.
  env.try_remove(previous);
}

}  // namespace tolvane::scenarios
