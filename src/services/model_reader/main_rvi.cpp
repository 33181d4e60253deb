// Which .rvi of a model folder Raven is started with, when the project names none.
#include "services/model_reader/model_reader.hpp"

#include "core/text.hpp"

#include <algorithm>

namespace tolvane::model_reader {

namespace fs = std::filesystem;

namespace {

// "a.rvi", "a.rvi and b.rvi", "a.rvi, b.rvi and c.rvi".
std::string listed(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
    out += names[i];
  }
  return out;
}

// A .rvi that another .rvi of the folder reads in place of a :RedirectToFile line holds
// options, not a model: started with it, Raven looks for files of its stem that aren't there.
std::vector<std::string> redirected_into(const fs::path& model_dir, const std::vector<std::string>& rvis) {
  std::vector<std::string> out;
  for (const std::string& from : rvis) {
    const Model model = read(model_dir, from);
    for (const std::string& other : rvis)
      if (other != from && model.reads(model_dir / other) && std::find(out.begin(), out.end(), other) == out.end())
        out.push_back(other);
  }
  return out;
}

// Raven can read every file this .rvi leads to: the real model rather than an old copy
// left beside it.
bool whole(const fs::path& model_dir, const std::string& rvi) { return read(model_dir, rvi).problems().empty(); }

bool is_model_rvi(const std::string& name) { return text::iequals_ascii(name, "model.rvi"); }

}  // namespace

MainRvi choose_main_rvi(const fs::path& model_dir) {
  MainRvi out;
  const std::vector<std::string> rvis = project_store::rvi_names(model_dir);
  const std::vector<std::string> helpers = redirected_into(model_dir, rvis);
  for (const std::string& name : rvis)
    if (std::find(helpers.begin(), helpers.end(), name) == helpers.end()) out.candidates.push_back(name);
  // Every .rvi redirecting into another leaves no way to tell; the old rule still answers.
  if (out.candidates.empty()) out.candidates = rvis;
  if (out.candidates.empty()) return out;

  std::vector<std::string> preferred;
  for (const std::string& name : out.candidates)
    if (whole(model_dir, name)) preferred.push_back(name);
  out.by_its_files = !preferred.empty() && preferred.size() < out.candidates.size();
  if (preferred.empty()) preferred = out.candidates;
  const auto named_model = std::find_if(preferred.begin(), preferred.end(), is_model_rvi);
  out.name = named_model != preferred.end() ? *named_model : preferred.front();
  return out;
}

std::optional<std::string> main_rvi_note(const fs::path& model_dir, const std::optional<std::string>& primary_rvi) {
  const MainRvi choice = choose_main_rvi(model_dir);
  if (choice.candidates.size() < 2) return std::nullopt;
  const std::optional<std::string> taken = rvi_name_of(model_dir, primary_rvi);
  if (!taken) return std::nullopt;
  std::string note = "The model folder holds " + std::to_string(choice.candidates.size()) +
                     " .rvi files Raven could be started with (" + listed(choice.candidates) + "); the model runs " +
                     *taken;
  if (choice.by_its_files && choice.name == taken) note += ", the one whose files are all there";
  return note + ". If that is not the one, choose the primary .rvi for runs on the model's setup page.";
}

}  // namespace tolvane::model_reader
