#pragma once
// The climate rewrites' shared parts: the pass over one file's text, and the files of a
// model it runs over. Only the files of this folder include it.
#include "services/model_changes/climate/climate.hpp"
#include "core/model_text.hpp"
#include "services/model_reader/model_reader.hpp"

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::model_changes::climate {

// The two layouts of forcing a pass reads: an .rvt's blocks, or an EnSim table whose
// header names and dates its columns.
enum class Layout : unsigned char { Rvt, EnsimTable };

// A line that names a file (":RedirectToFile ../forcing/x.rvt") made to name another.
struct NameEdit {
  std::size_t line = 0;  // 1-based
  std::string name;
};

struct Rewritten {
  // The lines joined with the text's own line ending, one after the last.
  std::string text;
  ClimateCounts counts;
  bool changed = false;  // some value or name was rewritten
};

// The text with the change made; `edits`, ascending by line, name other files on their lines.
Rewritten rewrite_forcing(std::string_view text, const ClimateChange& change, Layout layout,
                          std::span<const NameEdit> edits = {});

// The text files of the model's time series and the EnSim tables its gauges read, each once
// (a file Raven cannot read is kept however often it is named, for its refusal).
std::vector<const model_reader::ModelFile*> forcing_inputs(const model_reader::Model& model);

// The .rvt rewrite: every one of `inside` (files inside the model folder) rewritten in
// place, and the files outside it they redirect to changed in copies inside it.
ClimateCounts rewrite_rvt_files(const model_reader::Model& model, const std::vector<const model_reader::ModelFile*>& inside,
                                const ClimateChange& change);

// The EnSim rewrite: one table inside the model folder, rewritten in place when it changed.
ClimateCounts rewrite_ensim_table(const std::filesystem::path& path, const ClimateChange& change);

// Writes a scratch copy's file in the encoding it was read in, unflushed.
void write_forcing_file(const std::filesystem::path& path, const std::string& text, text::Encoding encoding);

}  // namespace tolvane::model_changes::climate
