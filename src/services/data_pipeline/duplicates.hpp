#pragma once
// One value a time step: a file at the model's step (or coarser) that gives one step in
// several rows is not averaged or summed. Rows that agree are kept once; rows that disagree
// are listed with their values, and the user keeps the first, the last, or refuses.
#include "services/data_pipeline/dataset.hpp"

#include <string>
#include <string_view>

namespace tolvane::data_pipeline {

// Whether the text is a choice: "first", "last" or "refuse".
bool is_duplicate_choice(std::string_view text);

// Keeps one point a time step in each series by `choice` and records what was found in
// `dataset.repeated`, with a warning for the steps whose rows disagree.
void resolve_repeated_steps(Dataset& dataset, const std::string& choice);

// Throws AppError (BadRequest) listing the disagreeing steps when the choice is "refuse".
void check_repeated_steps(const Dataset& dataset);

// {"count", "equal", "differing", "listed", "choice"} for the Quality step.
json::object repeated_steps_json(const RepeatedSteps& repeated);

}  // namespace tolvane::data_pipeline
