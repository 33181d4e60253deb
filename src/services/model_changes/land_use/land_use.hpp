#pragma once
// Land use of a scenario: HRUs of the model's .rvh files moved to another land-use class,
// and with it, where the model offers one, to a fitting vegetation class. Either by
// explicit class-to-class changes or by percentages of three trends (urbanization,
// deforestation, agriculture), counted in HRU rows, not area. Only the class tokens of a
// row are rewritten; every other byte of the file stays.
#include "core/json.hpp"
#include "services/model_reader/model_reader.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::model_changes::land_use {

// The broad land-cover bucket of a class name by its keywords: "urban", "forest",
// "agriculture", "grass", "water" or "other"; the first matching row of keywords wins.
std::string_view land_use_bucket(std::string_view class_name);
// The same for a vegetation class, which may also be "bare" (NONE, BARE, NO_VEG, ...).
std::string_view vegetation_bucket(std::string_view class_name);

// The first token of each row of every start_keyword … end_keyword block of the folder's
// .rvp files (files in path order, unreadable ones passed over), ":" rows left out.
std::vector<std::string> defined_classes(const model_reader::Model& model, std::string_view start_keyword,
                                         std::string_view end_keyword);

struct LandUsePlan {
  // (HRU index, new class), ascending by index.
  std::vector<std::pair<std::size_t, std::string>> assignments;
  // (step label, target label) of each step that found no target class, in step order.
  std::vector<std::pair<std::string, std::string>> unmet;
};

// Which HRUs the percentages of `percent_changes` move, given each HRU's class and the
// classes the model defines. In a model whose classes come in bands (FOREST_1 … OPEN_3,
// or FOREST_LOW and OPEN_LOW), an HRU keeps its band: FOREST_2 becomes OPEN_2 where the
// model has it. Otherwise, where the model's HRUs use two or more classes of the target's
// cover at known elevations (`elevations`, one per HRU, may be empty), the HRU takes the
// one used nearest its own elevation; else the first class of that cover in byte order.
LandUsePlan plan_land_use_reassignments(const std::vector<std::string>& classes, const json::object& percent_changes,
                                        const std::vector<std::string>& defined,
                                        const std::vector<std::optional<double>>& elevations = {});

// Which class an old class became, and in how many HRU rows.
struct ClassChange {
  std::string from;
  std::string to;
  std::size_t hrus = 0;
  bool operator==(const ClassChange&) const = default;
};

struct LandUseCounts {
  std::size_t hrus = 0;        // HRU rows whose land-use class was rewritten
  std::size_t vegetation = 0;  // of them, rows whose vegetation class was rewritten too
  // Each old class and the class it became, in the order first met.
  std::vector<ClassChange> changes;
  // The two counts alike; which classes changed is not compared.
  bool operator==(const LandUseCounts& o) const { return hrus == o.hrus && vegetation == o.vegetation; }

  void add_change(const std::string& from, const std::string& to);
};

// Carries out both kinds of change on every .rvh file of the folder, each planned on its
// own HRU rows and written back once when a row changed. Throws BadRequest for a new class
// that can't be written into an HRU row, one the model doesn't define, or a trend the
// model has no target class for; Io when a file can't be read or written (files written
// before stay written).
LandUseCounts apply_land_use(const model_reader::Model& model, const json::object& changes,
                             const json::object& percent_changes);

// Throws BadRequest, with the sentence apply_land_use would fail with, when a trend of
// `percent_changes` has no target class in the folder's model: a scenario that would only
// fail in its run is refused when it is saved.
void check_land_use_applies(const model_reader::Model& model, const json::object& percent_changes);

// Which class each land-use class in the folder's HRUs would become under each trend, for
// the scenario builder to show before saving: {"urbanization", "deforestation",
// "agriculture", "de-urbanization", "reforestation", "agriculture reduction"}, each a list
// of {"from", "to", "hrus"} (the HRU rows of that class), empty where the trend moves
// nothing, null where the model has no class to move them to.
json::object land_use_preview(const model_reader::Model& model);

}  // namespace tolvane::model_changes::land_use
