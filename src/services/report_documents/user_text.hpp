#pragma once
// Text a user gave (a project's, scenario's, gauge's, station's or file's name) as a report
// sets it among its own words, and the report's dates in the user's date format.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::report_documents {

struct Document;

// The text as a bidirectional run of its own (U+2068 … U+2069), every embedding, override
// or isolate it opens closed at its end and every stray closing mark dropped, so that
// nothing it holds can reorder the words around it. A text without right-to-left letters
// or direction marks cannot reorder anything and stays as it stands.
std::string isolated(std::string_view text);

// The lines of one wrapped text each made a bidirectional whole: a line opens again the
// embeddings, overrides and isolates the lines before it left open, and closes those it
// leaves open, so that a name broken over two lines reorders none of the words beside it
// on either (each line is laid out on its own).
void close_each_line(std::vector<std::string>& lines);

// How much of a name the report's title, subtitle and facts show: enough to tell it, and a
// line or two at most, so that a long name never pushes the page's own text away.
inline constexpr std::size_t kShownNameCharacters = 64;

// The text cut to at most `most` characters with "…" at the cut (never within a character
// or before a combining mark), then isolated.
std::string shortened(std::string_view text, std::size_t most);

// Whether a date format is one the settings offer: "YYYY-MM-DD", "DD/MM/YYYY",
// "MM/DD/YYYY", "YYYY/MM/DD".
// A name the report prints among its own words (a gauge's, station's, scenario's, batch's,
// parameter's, period's or file's): shortened to kShownNameCharacters, so that a table's row
// or a slide's frame does not grow with the name's length.
inline std::string shown_name(std::string_view name) { return shortened(name, kShownNameCharacters); }

bool known_date_format(std::string_view format);

// Each "YYYY-MM-DD" day of a text written in the date format, as the screen shows it;
// isolated runs (user text) stay as they stand. The text as it stands for "YYYY-MM-DD" or an
// unknown format.
std::string dates_in_text(std::string_view text, std::string_view format);

// Every text of the document (title, subtitle, notice, footer, blocks, tables, chart titles
// and captions) with its days in the date format. Chart labels stay days: they are data.
void localise_dates(Document& document, std::string_view format);

}  // namespace tolvane::report_documents
