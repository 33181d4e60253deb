#include "services/model_runner/outside_names.hpp"
#include "core/text.hpp"

#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/file_env.hpp"
#include "core/model_text.hpp"
#include "services/project_store/project_store.hpp"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace tolvane::model_runner {

namespace fs = std::filesystem;
using model_reader::Model;
using model_reader::ModelFile;
using model_reader::Naming;

namespace {

bool is_raven_file(const fs::path& p) {
  const std::string ext = p.extension().string();
  return ext.size() >= 3 && text::istarts_with_ascii(ext, ".rv");
}

struct Replacement {
  std::size_t offset = 0;
  std::size_t length = 0;
  std::string text;
};

// The text with each replacement made; they come in text order and do not overlap.
std::string replaced(std::string_view text, const std::vector<Replacement>& replacements) {
  std::string out;
  out.reserve(text.size());
  std::size_t done = 0;
  for (const auto& r : replacements) {
    out.append(text.substr(done, r.offset - done));
    out += r.text;
    done = r.offset + r.length;
  }
  out.append(text.substr(done));
  return out;
}

// The path the system opens: links followed where they stand, so that ".." leaves the
// folder a link leads to, as it does for Raven; the part that doesn't exist, lexically.
fs::path physical(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : resolved;
}

bool lies_under(const fs::path& folder, const fs::path& path) {
  const fs::path relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

bool exists_at(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// The place of a path in the model folder, by its name; none for a path outside it.
std::optional<fs::path> place_in(const fs::path& model_dir, const fs::path& path) {
  fs::path folder = model_dir.lexically_normal();
  if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
  const fs::path normal = path.lexically_normal();
  if (!lies_under(folder, normal)) return std::nullopt;
  return normal.lexically_relative(folder);
}

// A name Raven reads from the model folder that reaches a file outside it: from a copy
// elsewhere the same name misses that file.
bool climbs_out(const ModelFile& file) {
  return file.named_by && file.outside && !file.real_path.empty() && fs::path(file.named_by->name).is_relative();
}

// The copy's file at `place` when it is a file of the copy itself, not one reached through
// a link (a linked folder of the copy is the user's own).
std::optional<fs::path> own_file_of_copy(const fs::path& copy, const fs::path& place) {
  const fs::path file = copy / place;
  std::error_code ec;
  if (fs::symlink_status(file, ec).type() != fs::file_type::regular) return std::nullopt;
  if (!lies_under(physical(copy), physical(file))) return std::nullopt;
  return file;
}

// Where a name that climbs out leads from the copy, beside it in its scratch folder, gets
// a link to the file it names from the model folder. Only places in the scratch folder
// (not in its output or Ostrich folders) are linked; a link that can't be made is left
// out, and Raven then names the file it misses.
void link_beside_copy(files::Env& env, const fs::path& copy, const ModelFile& file) {
  const fs::path scratch = physical(copy.parent_path());
  const fs::path link = physical(copy / file.named_by->name);
  if (!lies_under(scratch, link) || lies_under(physical(copy), link) || exists_at(link)) return;
  const fs::path first = *link.lexically_relative(scratch).begin();
  if (first == "output" || first == "ostrich") return;
  if (!env.try_make_folder(link.parent_path())) return;
  try {
    env.link(file.real_path, link);
  } catch (const AppError&) {
    // left out
  }
}

// The file the copy holds at the place of a file of the model that names others: the
// names it gives that climb out, as their absolute paths.
void name_absolutely(files::Env& env, const fs::path& file, const std::vector<const ModelFile*>& named) {
  const auto text = files::try_read_file(file);
  if (!text) return;
  std::vector<Replacement> replacements;
  for (const ModelFile* f : named) {
    const Naming& n = *f->named_by;
    // The copy was made from the folder just now; a file changed since keeps its names.
    if (n.offset > text->size() || text->compare(n.offset, n.name.size(), n.name) != 0) return;
    replacements.push_back({n.offset, n.name.size(), project_store::path_text(f->real_path)});
  }
  // A file redirected to twice gives its names twice.
  const auto by_offset = [](const Replacement& a, const Replacement& b) { return a.offset < b.offset; };
  const auto same_offset = [](const Replacement& a, const Replacement& b) { return a.offset == b.offset; };
  std::sort(replacements.begin(), replacements.end(), by_offset);
  replacements.erase(std::unique(replacements.begin(), replacements.end(), same_offset), replacements.end());
  env.write(file, replaced(*text, replacements), files::Flush::None);
}

}  // namespace

void name_outside_files_absolutely(files::Env& env, const Model& model, const fs::path& copy) {
  // By the file that names them, in the copy: one rewrite per file.
  std::map<fs::path, std::vector<const ModelFile*>> by_naming_file;
  for (const ModelFile& file : model.files) {
    if (!climbs_out(file)) continue;
    const ModelFile& naming = model.files[file.named_by->file];
    const auto place = place_in(model.model_dir, naming.path);
    const auto in_copy = place ? own_file_of_copy(copy, *place) : std::nullopt;
    std::error_code ec;
    // A file too large to hold keeps its names as written (they are rare in data files),
    // and so does a file outside the folder, which the copy reads where it lies: what
    // their names reach from the copy is linked to instead.
    if (in_copy && fs::file_size(*in_copy, ec) <= text::kMaxWholeModelFileBytes && !ec)
      by_naming_file[*in_copy].push_back(&file);
    else
      link_beside_copy(env, copy, file);
  }
  for (const auto& [file, named] : by_naming_file) name_absolutely(env, file, named);
}

namespace {

// The names the model's file at `relative` gives that climb out of the folder, each spelled
// both ways: {the project's name, its absolute text} when `to_copy`, else the reverse.
std::map<std::string, std::string, std::less<>> climbing_names(const Model& model, const fs::path& relative,
                                                               bool to_copy) {
  std::map<std::string, std::string, std::less<>> spelled;
  const fs::path project_file = (model.model_dir / relative).lexically_normal();
  for (const ModelFile& file : model.files) {
    if (!climbs_out(file) || model.files[file.named_by->file].path.lexically_normal() != project_file) continue;
    const std::string absolute = project_store::path_text(file.real_path);
    if (to_copy) spelled.emplace(file.named_by->name, absolute);
    else spelled.emplace(absolute, file.named_by->name);
  }
  return spelled;
}

// The bytes with each name found in `spelled` replaced by its other spelling.
std::string respelled(std::string bytes, const std::map<std::string, std::string, std::less<>>& spelled) {
  if (spelled.empty()) return bytes;
  std::vector<Replacement> replacements;
  for (const Naming& named : model_reader::namings_in(bytes))
    if (auto found = spelled.find(named.name); found != spelled.end())
      replacements.push_back({named.offset, named.name.size(), found->second});
  return replacements.empty() ? bytes : replaced(bytes, replacements);
}

}  // namespace

std::string in_project_words(const Model& model, const fs::path& relative, std::string bytes) {
  if (!is_raven_file(relative)) return bytes;
  return respelled(std::move(bytes), climbing_names(model, relative, false));
}

std::string in_copy_words(const Model& model, const fs::path& relative, std::string bytes) {
  if (!is_raven_file(relative)) return bytes;
  return respelled(std::move(bytes), climbing_names(model, relative, true));
}

std::optional<CopyChange> change_from_copy(const Model& model, const fs::path& relative, const fs::path& copy_file) {
  const fs::path original = model.model_dir / relative;
  if (files::same_file_bytes(copy_file, original)) return std::nullopt;
  std::error_code copy_ec, original_ec;
  const auto copy_size = fs::file_size(copy_file, copy_ec);
  const auto original_size = fs::file_size(original, original_ec);
  if (copy_ec) return std::nullopt;  // the copy cannot be read: nothing to take from it
  const bool small = copy_size <= text::kMaxWholeModelFileBytes &&
                     (original_ec || original_size <= text::kMaxWholeModelFileBytes);
  if (!small) return CopyChange{};
  auto copy = files::try_read_file(copy_file);
  if (!copy) return std::nullopt;
  const auto project = files::try_read_file(original);
  if (!project) return CopyChange{std::move(*copy)};
  std::string bytes = in_project_words(model, relative, std::move(*copy));
  if (bytes == *project) return std::nullopt;
  return CopyChange{std::move(bytes)};
}

}  // namespace tolvane::model_runner
