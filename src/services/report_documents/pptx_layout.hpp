#pragma once
// The PowerPoint writer's measures: the slide's boxes, the sizes its text is set in, and the
// room a text or a table row takes once wrapped, measured in the widest font a reader may
// show, so that every box is laid out to fit and nothing has to shrink it.
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::report_documents::detail {

inline constexpr const char* kNsA = "http://schemas.openxmlformats.org/drawingml/2006/main";
inline constexpr const char* kNsR = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr const char* kNsP = "http://schemas.openxmlformats.org/presentationml/2006/main";
// Boxes in hundredths of an inch from the slide's top-left corner.
struct Box {
  int left, top, width, height;
};
inline constexpr Box kTitleBox{60, 240, 880, 100};
inline constexpr Box kSubtitleBox{60, 340, 880, 80};
inline constexpr Box kNoticeBox{60, 440, 880, 0};  // its height: its text's
inline constexpr Box kHeadingBox{55, 40, 890, 80};
inline constexpr Box kBodyBox{55, 130, 890, 560};
inline constexpr Box kChartTitleBox{55, 40, 890, 80};
inline constexpr Box kPictureBox{55, 130, 890, 410};
inline constexpr Box kChartTextBox{55, 550, 890, 90};

// Sizes in hundredths of a point: titles well above the body.
inline constexpr int kTitleSize = 3600;
inline constexpr int kSubtitleSize = 1800;
inline constexpr int kHeadingSize = 2800;
inline constexpr int kBodySize = 1600;
inline constexpr int kChartTitleSize = 2400;
inline constexpr int kChartTextSize = 1200;
inline constexpr int kTableSize = 1200;
// Heights in hundredths of an inch: a body line of 16 pt (with its spacing), a table row of
// 12 pt; a body line holds about this many characters across the box.
inline constexpr int kLineHeight = 30;
inline constexpr int kTableRowHeight = 26;
inline constexpr std::size_t kLineCharacters = 72;
inline constexpr int kGap = 14;

inline constexpr int kCaptionSize = 1200;
inline constexpr int kCaptionHeight = 26;
// A table cell's line of 12 pt, and the cell's margins above and below it.
inline constexpr int kCellLineHeight = 20;
inline constexpr int kCellPadding = 6;
// A cell's margins left and right (0.05 in each, as the table writes them), and room for a
// reader's font a little wider than the one measured, in hundredths of an inch.
inline constexpr float kCellMargins = 10;
inline constexpr float kCellSlack = 4;

// The lines a text takes in the body box once wrapped.
int wrapped_lines(const std::string& text);
// The lines a text takes across a box at a size (hundredths of a point); the box loses a
// tenth of an inch a side to its insets.
int lines_across(std::string_view text, int box_width, int size, bool bold);
// The height of lines at a size: 1.2 times the size each, and the box's insets of 0.05 in
// above and below (hundredths of an inch).
int lines_height(int lines, int size);

// A title slide's text: the size it is set in (hundredths of a point) and the height of its
// box (hundredths of an inch).
struct FittedText {
  int size = 0;
  int height = 0;
};
// The text shrunk step by step until it takes at most two lines across the title box (at
// the smallest size it wraps to as many as it needs); its box at least `least` high.
FittedText fit_title_text(std::string_view text, std::initializer_list<int> sizes, bool bold, int least);
// The largest of the sizes at which the text's lines fit the box, else the smallest: a
// slide's heading never runs into the body under it.
int size_to_fit(std::string_view text, Box box, std::initializer_list<int> sizes, bool bold);
// The height of texts in the body box, each line feed starting a line.
int text_height(const std::vector<std::string>& texts);

// A cell text's width in hundredths of an inch at the table's size; the header row is bold.
float cell_width(std::u32string_view text, bool header);
// Columns as wide as their widest word or number: no reader splits a number. What is left
// goes to the columns whose texts wrap; the widths add up to the width.
std::vector<int> column_widths(const std::vector<std::vector<std::string>>& rows, bool header_row, int width);
// A row's height once its cells wrap in their columns, measured as the widths were: the row
// as tall as its tallest cell.
int row_height(const std::vector<std::string>& row, bool header, const std::vector<int>& widths);

}  // namespace tolvane::report_documents::detail
