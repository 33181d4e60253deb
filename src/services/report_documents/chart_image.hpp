#pragma once
// Chart pictures written beside a presentation, which places its pictures from files.
#include "services/report_documents/document.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace tolvane::files {
class Env;
}  // namespace tolvane::files

namespace tolvane::report_documents {

inline constexpr int kChartImageWidth = 960;
inline constexpr int kChartImageHeight = 440;

struct ChartImage {
  std::string title;
  std::string text;  // legend, a newline, caption
  std::filesystem::path path;
};

// "<target up to its last dot>.chart<n>.png": the picture of chart n beside the target.
std::filesystem::path chart_image_path(const std::filesystem::path& target, std::size_t n);

// Renders every chart of the document, in reading order, into its file beside `target`.
// Throws the first AppError (Internal from drawing, Io from writing), after removing the
// pictures already written.
std::vector<ChartImage> write_chart_images(files::Env& env, const Document& document,
                                           const std::filesystem::path& target);
// Deletes the image files, whatever is left of them; never fails.
void remove_chart_images(files::Env& env, const std::vector<ChartImage>& images);

}  // namespace tolvane::report_documents
