#include "services/model_reader/model_reader.hpp"
#include "services/model_reader/raven_lines.hpp"
#include "core/file_env.hpp"
#include "services/model_changes/parameters/parameter_values.hpp"

#include "core/app_error.hpp"
#include "core/text.hpp"
#include "services/raven_text/raven_text.hpp"
#include "services/rvp_params/rvp_document.hpp"

#include <vector>

namespace tolvane::model_changes::parameters {

bool is_absolute_mode(std::string_view mode) { return text::iequals_ascii(mode, "absolute"); }

std::size_t apply_parameters(files::Env& env, const std::filesystem::path& model_dir, const std::optional<std::string>& primary_rvi,
                             const json::object& parameters, std::string_view mode) {
  if (parameters.empty()) return 0;
  const model_reader::Model model = model_reader::read_folder(model_dir, primary_rvi);
  const model_reader::ModelFile& main_rvp = model_reader::usable_main(model, model_reader::Kind::Rvp, "No .rvp file found");
  // A parameter file Raven cannot read as named (a backslash, another letter case) would
  // leave the change unread: refused, naming the line.
  std::vector<const model_reader::ModelFile*> parameter_files;
  for (const model_reader::ModelFile& file : model.files)
    if (file.kind != model_reader::Kind::Rvi && model.main_kind_of(file) == model_reader::Kind::Rvp)
      parameter_files.push_back(&file);
  if (auto refusal = model_reader::refusal_for(model, parameter_files)) throw AppError::bad_request(*refusal);
  rvp_params::RvpDocument rvp = model_reader::read_parameters(model, main_rvp);
  const bool absolute = is_absolute_mode(mode);

  std::size_t rewritten = 0;
  std::vector<std::string_view> missing;
  for (const auto& member : parameters) {
    // Only JSON numbers; a text such as "1.2" is passed over, not reported.
    if (!member.value().is_number()) continue;
    const double value = *json::as_number(member.value());
    const rvp_params::EditCount count = absolute ? rvp.set(member.key(), value) : rvp.scale(member.key(), value);
    if (count.selected == 0) missing.push_back(member.key());
    rewritten += count.rewritten;
  }
  if (!missing.empty()) {
    throw AppError::bad_request("Parameter(s) not found in the model: " + text::join(missing, ", "));
  }
  // An unchanged file is left alone: rewriting it would add a missing final line break, and
  // applying to a project would then report and back up a file that did not change.
  // The model folder is a scratch copy: nothing of it is kept through a power cut.
  if (rewritten > 0) rvp.save(env, files::Flush::None);
  return rewritten;
}

}  // namespace tolvane::model_changes::parameters
