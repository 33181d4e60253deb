#pragma once
// Small questions the scenario code asks of a project's model folder: a model-relative
// path typed by a user, the primary .rvi and main .rvt, when the model simulates and when
// its forcing lies, which forcing variables an .rvt text names, whether an uploaded file
// can stand in for a model file, and which input files the model has. Only the path check
// fails; every other question answers nothing or an empty list for a missing or
// unreadable file.
#include "services/model_reader/model_reader.hpp"
#include "services/model_changes/window.hpp"
#include "services/tabular/datetime.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::model_changes {

// The text with outer white space trimmed and backslashes turned into "/", when it names a
// file inside the model folder: at least one plain name, no leading "/" or ".", no "..".
// Throws BadRequest "“{}” isn't a file inside the model folder." quoting the text as given.
std::string clean_relative(std::string_view text);

// The recorded primary .rvi when it is an existing file; else the one the project store
// infers ("model.rvi" in any case, else the first by byte order), which the runs read.
std::optional<std::filesystem::path> primary_rvi_path(const std::filesystem::path& model_dir,
                                                      const std::optional<std::string>& primary_rvi);

// The primary .rvi's simulation window; nothing when it has none or its end cannot be
// represented.
std::optional<Window> simulation_window(const std::filesystem::path& model_dir,
                                        const std::optional<std::string>& primary_rvi);

// The method of the primary .rvi's :Evaporation line ("PET_FROMMONTHLY"), in upper case;
// nothing when the file or the line is missing.
std::optional<std::string> evaporation_method(const std::filesystem::path& model_dir,
                                              const std::optional<std::string>& primary_rvi);

// From the first record to the instant after the last.
struct ForcingWindow {
  tabular::DateTime start;
  tabular::DateTime end;
};
// The first forcing block Raven reads from the main .rvt and the files it redirects to.
std::optional<ForcingWindow> forcing_window(const std::filesystem::path& model_dir,
                                            const std::optional<std::string>& primary_rvi);

// The variables of the :Data lines and of the :Parameters lines of :MultiData blocks (commands
// in Raven's letter case only), upper-cased, sorted, without repeats. Redirected files are not
// followed.
std::vector<std::string> forcing_variables(std::string_view rvt_text);

// Warnings on an upload meant to replace `target`, a file of the model folder `model_dir`:
// not text for an "rv" file; for an .rvt, forcing variables the present file has and the
// new one lacks, and forcing that doesn't cover the window. Redirects in the upload are
// followed only inside the model folder.
std::vector<std::string> check_replacement(const std::filesystem::path& model_dir,
                                           const std::filesystem::path& target, std::string_view bytes,
                                           const std::optional<Window>& window);

// The files the model reads inside its folder, relative with "/", each once, in the order
// Raven reaches them: the .rvi first.
std::vector<std::string> model_input_files(const model_reader::Model& model);

}  // namespace tolvane::model_changes
