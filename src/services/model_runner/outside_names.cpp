#include "services/model_runner/outside_names.hpp"

#include "core/atomic_write.hpp"
#include "services/project_store/project_store.hpp"
#include "services/rvp_params/named_files.hpp"
#include "services/rvp_params/raven_text.hpp"

#include <map>
#include <system_error>
#include <vector>

namespace tolvane::model_runner {

namespace fs = std::filesystem;

namespace {

bool is_raven_file(const fs::path& p) {
  const std::string ext = p.extension().string();
  return ext.size() >= 3 && rvp_params::istarts_with(ext, ".rv");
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
  return project_store::path_text(rvp_params::where_raven_reads(fs::absolute(model_dir), name));
}

}  // namespace

void name_outside_files_absolutely(const fs::path& model_dir, const fs::path& copy) {
  std::vector<fs::path> raven_files;  // listed first: the rewrites add temporary names
  std::error_code ec;
  fs::recursive_directory_iterator it(copy, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() == fs::file_type::regular && is_raven_file(it->path()))
      raven_files.push_back(it->path());
  }
  for (const auto& file : raven_files) {
    const auto text = files::try_read_file(file);
    // Only a relative name can climb out, and it does so through "..".
    if (!text || text->find("..") == std::string::npos) continue;
    std::vector<Replacement> replacements;
    for (const auto& named : rvp_params::named_files(*text)) {
      if (!rvp_params::climbs_out(model_dir, named.name)) continue;
      // A name that leads nowhere stays as written, so that Raven's error quotes it.
      if (!rvp_params::exists_at(rvp_params::where_raven_reads(model_dir, named.name))) continue;
      replacements.push_back({named.offset, named.name.size(), absolute_text(model_dir, named.name)});
    }
    if (!replacements.empty()) files::atomic_write(file, replaced(*text, replacements), files::Flush::None);
  }
}

std::string in_project_words(const fs::path& model_dir, const fs::path& relative, std::string bytes) {
  if (!is_raven_file(relative)) return bytes;
  const auto original = files::try_read_file(model_dir / relative);
  if (!original) return bytes;
  std::map<std::string, std::string, std::less<>> spelled;  // absolute text -> the project's name
  for (const auto& named : rvp_params::named_files(*original))
    if (rvp_params::climbs_out(model_dir, named.name))
      spelled.emplace(absolute_text(model_dir, named.name), named.name);
  if (spelled.empty()) return bytes;
  std::vector<Replacement> replacements;
  for (const auto& named : rvp_params::named_files(bytes))
    if (auto found = spelled.find(named.name); found != spelled.end())
      replacements.push_back({named.offset, named.name.size(), found->second});
  return replacements.empty() ? bytes : replaced(bytes, replacements);
}

}  // namespace tolvane::model_runner
