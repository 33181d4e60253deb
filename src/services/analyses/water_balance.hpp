#pragma once
// The water balance of a run from Raven's watershed storage file: every column with its
// summary figures, and the closure terms of the basin's balance.
#include "core/json.hpp"
#include "services/hydrograph_csv/hydrograph_csv.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace tolvane {
class ProjectStore;
}

namespace tolvane::analyses {

// "WatershedStorage.csv" when it is a regular file, else the first regular file by byte
// order of the name whose name ends in "watershedstorage.csv" (ASCII case ignored).
std::optional<std::filesystem::path> water_balance_file(const std::filesystem::path& output_dir);

// {"timestamps", "components", "closure"} of one watershed storage file as the hydrograph
// reader gives it. The storage terms sum the stores row by row, over the rows where every
// store has a value.
json::object water_balance_of(const hydrograph_csv::Table& table);

// The same for a project, or {"timestamps": [], "components": {}, "closure": null,
// "message"} when its output has no watershed storage file. Errors of the project store
// and of reading the file.
json::object water_balance(const ProjectStore& store, std::string_view project_id);

}  // namespace tolvane::analyses
