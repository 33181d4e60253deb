#pragma once
// The Raven output options the program knows: which are switched on in a project's
// primary .rvi, which the model can support, and the presets that switch bundles of them
// on by rewriting the file's "# Output Options" section.
#include "services/model_reader/model_reader.hpp"
#include "core/json.hpp"

#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::project_store {
class ProjectStore;
}  // namespace tolvane::project_store

namespace tolvane::output_options {

// The four words after ":CustomOutput" in the line a custom option stands for.
struct CustomOutput {
  std::string_view output_period;
  std::string_view output_statistic;
  std::string_view output_variable;
  std::string_view output_region;
};

struct OptionDef {
  std::string_view id;
  std::string_view kind;  // "standard" (always on), "flag" (one switch line) or "custom"
  std::string_view label;
  std::string_view description;
  std::string_view category;  // "hydrology", "storage", "forcing" or "flux"
  std::vector<std::string_view> enables_results;
  std::vector<std::string_view> requires_processes;
  std::vector<std::string_view> requires_storages;
  std::optional<CustomOutput> custom_output;
};

using IdSet = std::set<std::string>;

// The eleven options, in the order every list of them follows.
std::span<const OptionDef> catalogue();

// The ids switched on by an .rvi text: the standard ones always, a flag by its switch
// line, a custom option by a ":CustomOutput" line whose fourth word is its variable; each
// command counts only in Raven's letter case, as Raven reads it.
IdSet enabled_ids(std::string_view rvi_text);

// The ids the program's own lines switch on: as `enabled_ids`, but a custom option counts
// only by its own line, so that a rewrite never adds a line for a user's custom output.
IdSet own_ids(std::string_view rvi_text);

// The ":CustomOutput" line of a custom option, its four words after the directive.
std::string custom_output_line(const CustomOutput& words);

// The custom option whose variable (or whose variable of old) this is; none for others.
const OptionDef* option_asking_for(std::string_view variable);

// Whether some needle names a member of the storage set, ASCII case ignored.
bool storage_match(std::span<const std::string_view> needles, const IdSet& storages);

// Whether a file the model reads holds an :ObservationData block.
bool has_observations(const model_reader::Model& model);

// The document the interface reads: capabilities, options with availability, groups,
// presets, coverage and the enabled ids. Throws only the project store's errors.
json::object payload(const project_store::ProjectStore& store, std::string_view project_id);

// The three presets, in their order.
json::array presets();

// The .rvi text with the program's output lines rewritten for the options of `on`: the
// switches in a "# Output Options" section before the :HydrologicProcesses block (else at
// the end), the custom outputs after :EndHydrologicProcesses, since Raven knows a storage
// variable only once the processes have declared it (without that line they join the
// switches). The user's own custom outputs stay; written with "\n" line endings.
std::string patch_rvi(std::string_view rvi_text, const IdSet& on);

// Switches a preset's options on in the project's primary .rvi and answers the document
// computed afterwards, with "saved_rvi" and "applied_preset" at its end.
json::object apply_preset(const project_store::ProjectStore& store, std::string_view project_id, std::string_view preset_id);

// One warning for each variable that Raven's error log calls an unrecognised custom output
// and that an option of the output panel asked for, naming that option.
std::vector<std::string> unrecognised_output_warnings(std::string_view raven_errors_text);

}  // namespace tolvane::output_options
