#include "services/model_runner/output_folders.hpp"

#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/text.hpp"
#include "core/file_env.hpp"
#include "services/model_runner/outside_names.hpp"

#include <array>
#include <string_view>
#include <vector>

namespace tolvane::model_runner {

namespace fs = std::filesystem;

namespace {

void throw_if(const std::error_code& ec, const fs::path& folder) {
  if (ec) throw AppError::io(ec, folder, "read the folder");
}

// Deleted with everything in it; a missing path is no error.
void remove_tree(files::Env& env, const fs::path& path) { env.remove(path); }

}  // namespace

bool skipped_folder(const fs::path& name) {
  static constexpr std::array<std::string_view, 6> kSkipped{".git", ".runs", "output", "backups", ".backups",
                                                            "node_modules"};
  auto lower = text::to_lower_ascii(name.string());
  for (auto s : kSkipped)
    if (lower == s) return true;
  return false;
}

namespace {

// A link to a file, in the copy: a model's own text file (a main .rvt or .rvp shared with
// other models) is copied, so that a writer of the copy never reaches the shared file; a
// data file it reads (NetCDF, EnSim) is linked to where it lies, as Raven reads it only. A
// link to nothing or to a folder is passed over.
void copy_linked_file(files::Env& env, const fs::path& link, const fs::path& target) {
  std::error_code ec;
  if (!fs::is_regular_file(link, ec)) return;
  env.make_folder(target.parent_path());
  const std::string ext = text::to_lower_ascii(link.extension().native());
  if (ext.size() == 4 && ext.starts_with(".rv")) {
    env.copy(link, target, files::Flush::None);
    return;
  }
  const fs::path real = fs::canonical(link, ec);
  if (!ec) env.link(real, target);
}

}  // namespace

std::pair<fs::path, fs::path> prepare_scratch(files::Env& env, const model_reader::Model& model, const fs::path& scratch) {
  const fs::path& model_dir = model.model_dir;
  const fs::path copy = scratch / "model";
  const fs::path out = scratch / "output";
  remove_tree(env, scratch);
  std::error_code ec;
  env.make_folder(copy);
  env.make_folder(out);

  fs::recursive_directory_iterator it(model_dir, fs::directory_options::skip_permission_denied, ec), end;
  throw_if(ec, model_dir);
  for (; it != end; it.increment(ec)) {
    if (ec) {  // an entry the walk cannot read is passed over
      ec.clear();
      continue;
    }
    std::error_code type_ec;
    const auto status = it->symlink_status(type_ec);
    if (type_ec) continue;
    const bool is_dir = fs::is_directory(status);
    if (is_dir && skipped_folder(it->path().filename())) {
      it.disable_recursion_pending();
      continue;
    }
    const fs::path target = copy / it->path().lexically_relative(model_dir);
    if (is_dir) {
      env.make_folder(target);
      // The walk's children are at depth 1; nothing below depth 4 is copied.
      if (it.depth() + 1 >= kScratchDepth) it.disable_recursion_pending();
    } else if (fs::is_regular_file(status)) {
      env.make_folder(target.parent_path());
      env.copy(it->path(), target, files::Flush::None);
    } else if (fs::is_symlink(status)) {
      copy_linked_file(env, it->path(), target);
    }
  }
  name_outside_files_absolutely(env, model, copy);
  return {copy, out};
}

}  // namespace tolvane::model_runner
