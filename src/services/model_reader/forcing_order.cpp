/*
 * Walks a model's files down from the main .rvt, merging each file's forcing blocks with its
 * redirects by line, so that a redirected file's blocks land where its redirect stands. A second
 * routine climbs the naming links the other way, from a file up to the main file's line that led
 * to it.
 */
#include "services/model_reader/forcing_order.hpp"

#include <algorithm>
#include <utility>

namespace tolvane::model_reader {

namespace {

// A block or a redirect of one file, by its line.
struct Step {
  std::size_t line = 0;
  const ForcingBlock* block = nullptr;  // else the redirect to `child`
  std::size_t child = 0;
};

void read_in_order(const Model& model, std::size_t index, std::vector<ForcingAt>& out) {
  const ModelFile& file = model.files[index];
  if (!file.readable()) return;
  std::vector<Step> steps;
  for (const ForcingBlock& block : file.forcing) steps.push_back({block.line, &block, 0});
  for (std::size_t i = 0; i < model.files.size(); ++i) {
    const ModelFile& f = model.files[i];
    if (f.kind == Kind::Redirected && f.named_by && f.named_by->file == index) steps.push_back({f.named_by->line, nullptr, i});
  }
  // Blocks were gathered before redirects, so sorting by line is what restores the reading order.
  std::stable_sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.line < b.line; });
  for (const Step& step : steps) {
    if (step.block) out.push_back({index, step.block});
    else read_in_order(model, step.child, out);
  }
}

}  // namespace

std::vector<ForcingAt> forcing_in_raven_order(const Model& model) {
  std::vector<ForcingAt> out;
  if (const ModelFile* rvt = model.main(Kind::Rvt))
    read_in_order(model, static_cast<std::size_t>(rvt - model.files.data()), out);
  return out;
}

const Naming* naming_in_main_file(const Model& model, const ModelFile& file) {
  const bool main = file.kind != Kind::Redirected && file.kind != Kind::NetCdf && file.kind != Kind::EnsimTable;
  const Naming* naming = file.named_by && !main ? &*file.named_by : nullptr;
  while (naming && model.files[naming->file].depth > 0 && model.files[naming->file].named_by)
    naming = &*model.files[naming->file].named_by;
  return naming;
}

}  // namespace tolvane::model_reader
