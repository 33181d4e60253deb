#include "services/model_runner/outside_names.hpp"
#include "core/text.hpp"

#include "core/app_error.hpp"
#include "core/atomic_write.hpp"
#include "core/file_env.hpp"
#include "core/line_stream.hpp"
#include "core/model_text.hpp"
#include "core/regular_file.hpp"
#include "services/project_store/project_store.hpp"
#include "services/raven_text/named_files.hpp"
#include "services/raven_text/raven_text.hpp"

#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace tolvane::model_runner {

namespace fs = std::filesystem;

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

std::string absolute_text(const fs::path& model_dir, std::string_view name) {
  return project_store::path_text(raven_text::where_raven_reads(fs::absolute(model_dir), name));
}

// A Raven text file, which may name files in turn; not a NetCDF file (:FileNameNC).
bool names_text(const raven_text::NamedFile& named) { return !text::iequals_ascii(named.directive, ":FileNameNC"); }

// Files outside the folder are read further down this many levels, so circles end.
constexpr unsigned kDeepestOutside = 4;

// The files outside the model folder may name files in turn, which Raven reads from the
// copy's folder too: a relative name that climbs out of it gets a link, where it leads
// from the copy, to the file it names from the model folder. Only places in the scratch
// folder beside the copy (not in its output or Ostrich folders) are linked; a link that
// can't be made is left out, and Raven then names the file it misses.
void link_names_of_outside_files(files::Env& env, const fs::path& model_dir, const fs::path& copy,
                                 std::vector<std::pair<fs::path, unsigned>> outside) {
  const fs::path scratch = raven_text::where_raven_reads(copy.parent_path(), ".");
  std::set<fs::path> seen;
  for (std::size_t i = 0; i < outside.size(); ++i) {
    const auto [file, depth] = outside[i];
    if (!seen.insert(file).second || depth > kDeepestOutside) continue;
    // A pipe is not waited on.
    const auto read = files::try_read_regular_file(file);
    if (!read) continue;
    for (const auto& named : raven_text::named_files(read->bytes)) {
      const fs::path target = raven_text::where_raven_reads(model_dir, named.name);
      if (!raven_text::exists_at(target)) continue;
      if (raven_text::lies_outside(model_dir, target) && names_text(named)) outside.emplace_back(target, depth + 1);
      if (!raven_text::leads_outside(model_dir, named.name)) continue;
      const fs::path link = raven_text::where_raven_reads(copy, named.name);
      if (raven_text::lies_outside(scratch, link) || !raven_text::lies_outside(copy, link) ||
          raven_text::exists_at(link))
        continue;
      const fs::path first = *link.lexically_relative(scratch).begin();
      if (first == "output" || first == "ostrich") continue;
      if (!env.try_make_folder(link.parent_path())) continue;
      try {
        env.link(target, link);
      } catch (const AppError&) {
        // left out
      }
    }
  }
}

}  // namespace

namespace {

// The command lines of a file too large to hold, where the names of other files stand: its
// data lines are passed over a chunk at a time.
std::optional<std::string> command_lines(const fs::path& file) {
  std::string out;
  const bool read = files::for_each_line(file, [&](std::string_view line) {
    if (text::trim(line).starts_with(':')) out.append(line).push_back('\n');
    return out.size() <= text::kMaxWholeModelFileBytes;
  });
  if (!read && out.empty()) return std::nullopt;
  return out;
}

// The names in `text` that a copy of `model_dir` gives absolutely: the relative names that
// climb out of the folder to a file there. The Raven text files reached outside are added
// to `outside`. A name that leads nowhere stays as written, so that Raven's error quotes it.
std::vector<Replacement> outside_names(const fs::path& model_dir, std::string_view text,
                                       std::vector<std::pair<fs::path, unsigned>>& outside) {
  std::vector<Replacement> replacements;
  for (const auto& named : raven_text::named_files(text)) {
    const fs::path target = raven_text::where_raven_reads(model_dir, named.name);
    if (!raven_text::lies_outside(model_dir, target) || !raven_text::exists_at(target)) continue;
    if (names_text(named)) outside.emplace_back(target, 1);
    if (raven_text::leads_outside(model_dir, named.name))
      replacements.push_back({named.offset, named.name.size(), absolute_text(model_dir, named.name)});
  }
  return replacements;
}

}  // namespace

std::string in_copy_words(const fs::path& model_dir, std::string bytes) {
  std::vector<std::pair<fs::path, unsigned>> outside;
  const std::vector<Replacement> replacements = outside_names(model_dir, bytes, outside);
  return replacements.empty() ? bytes : replaced(bytes, replacements);
}

void name_outside_files_absolutely(files::Env& env, const fs::path& model_dir, const fs::path& copy) {
  std::vector<fs::path> raven_files;  // listed first: the rewrites add temporary names
  std::error_code ec;
  fs::recursive_directory_iterator it(copy, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() == fs::file_type::regular && is_raven_file(it->path()))
      raven_files.push_back(it->path());
  }
  std::vector<std::pair<fs::path, unsigned>> outside;  // the files reached outside, and how deep
  for (const auto& file : raven_files) {
    // A file too large to hold keeps its names as written (they are rare in data files):
    // the files they reach are still linked below.
    std::error_code size_ec;
    const bool large = fs::file_size(file, size_ec) > text::kMaxWholeModelFileBytes;
    const auto text = large ? command_lines(file) : files::try_read_file(file);
    if (!text) continue;
    const std::vector<Replacement> replacements = outside_names(model_dir, *text, outside);
    if (!replacements.empty() && !large) env.write(file, replaced(*text, replacements), files::Flush::None);
  }
  link_names_of_outside_files(env, model_dir, copy, std::move(outside));
}

std::string in_project_words(const fs::path& model_dir, const fs::path& relative, std::string_view original,
                             std::string bytes) {
  if (!is_raven_file(relative)) return bytes;
  std::map<std::string, std::string, std::less<>> spelled;  // absolute text -> the project's name
  for (const auto& named : raven_text::named_files(original))
    if (raven_text::leads_outside(model_dir, named.name))
      spelled.emplace(absolute_text(model_dir, named.name), named.name);
  if (spelled.empty()) return bytes;
  std::vector<Replacement> replacements;
  for (const auto& named : raven_text::named_files(bytes))
    if (auto found = spelled.find(named.name); found != spelled.end())
      replacements.push_back({named.offset, named.name.size(), found->second});
  return replacements.empty() ? bytes : replaced(bytes, replacements);
}

std::optional<CopyChange> change_from_copy(const fs::path& model_dir, const fs::path& relative, const fs::path& copy_file) {
  const fs::path original = model_dir / relative;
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
  std::string bytes = in_project_words(model_dir, relative, *project, std::move(*copy));
  if (bytes == *project) return std::nullopt;
  return CopyChange{std::move(bytes)};
}

}  // namespace tolvane::model_runner
