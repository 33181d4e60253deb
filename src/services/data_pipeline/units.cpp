/*
 * Recognises the unit a column is given in and converts its values to the one Raven reads for the
 * series' variable. take_units_row lifts a units row out of the table first, so that it is not
 * read as data, and its result is handed to apply_units with the finished dataset. For each series
 * apply_units looks for a unit in the header, then the units row, then ERA5's short names, and
 * finds it in one table of spellings and linear factors. A unit that is given but not known for
 * the variable stops the import; a missing one is taken as Raven's own.
 */
#include "services/data_pipeline/units.hpp"

#include "core/app_error.hpp"
#include "core/text.hpp"
#include "services/data_pipeline/rules.hpp"
#include "services/tabular/number.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <vector>

namespace tolvane::data_pipeline {
namespace {

// Narrows a lookup to units that fit the variable, since one spelling can belong to two
// quantities: "cm" is a depth for rain and a level for a stage.
enum class Quantity { Temperature, Depth, Flow, Level };

struct Unit {
  std::string_view spelling;  // as canonical_unit writes it
  Quantity quantity;
  std::string_view label;     // as sentences name it
  double scale;               // Raven's value = value * scale + shift
  double shift;
};

// With the shift of −32 times this scale, 50 °F becomes 27.78 − 17.78 = 10 °C. The operands are
// doubles because 5 / 9 in integers would be 0.
constexpr double kFahrenheitScale = 5.0 / 9.0;
// The cube of 0.3048 m; 100 ft³/s become 2.8316846592 m³/s.
constexpr double kCubicFoot = 0.028316846592;  // m³

// Spellings must be in the form canonical_unit produces, or they can never match; only the
// "_level" ending is handled apart, by unit_named. The size must equal the number of rows: a spare
// element would have an empty spelling, which an empty cell would match.
constexpr std::array<Unit, 41> kUnits{{
    {"c", Quantity::Temperature, "°C", 1, 0},
    {"degc", Quantity::Temperature, "°C", 1, 0},
    {"degreesc", Quantity::Temperature, "°C", 1, 0},
    {"celsius", Quantity::Temperature, "°C", 1, 0},
    {"f", Quantity::Temperature, "°F", kFahrenheitScale, -32 * kFahrenheitScale},
    {"degf", Quantity::Temperature, "°F", kFahrenheitScale, -32 * kFahrenheitScale},
    {"degreesf", Quantity::Temperature, "°F", kFahrenheitScale, -32 * kFahrenheitScale},
    {"fahrenheit", Quantity::Temperature, "°F", kFahrenheitScale, -32 * kFahrenheitScale},
    {"k", Quantity::Temperature, "K", 1, -273.15},
    {"degk", Quantity::Temperature, "K", 1, -273.15},
    {"kelvin", Quantity::Temperature, "K", 1, -273.15},
    {"mm", Quantity::Depth, "mm", 1, 0},
    {"mm/d", Quantity::Depth, "mm", 1, 0},
    {"mm/day", Quantity::Depth, "mm", 1, 0},
    {"millimetres", Quantity::Depth, "mm", 1, 0},
    {"millimeters", Quantity::Depth, "mm", 1, 0},
    {"in", Quantity::Depth, "in", 25.4, 0},
    {"in/d", Quantity::Depth, "in", 25.4, 0},
    {"in/day", Quantity::Depth, "in", 25.4, 0},
    {"inch", Quantity::Depth, "in", 25.4, 0},
    {"inches", Quantity::Depth, "in", 25.4, 0},
    {"cm", Quantity::Depth, "cm", 10, 0},
    {"cm/d", Quantity::Depth, "cm", 10, 0},
    {"cm/day", Quantity::Depth, "cm", 10, 0},
    {"m3/s", Quantity::Flow, "m³/s", 1, 0},
    {"m^3/s", Quantity::Flow, "m³/s", 1, 0},
    {"cms", Quantity::Flow, "m³/s", 1, 0},
    {"cumecs", Quantity::Flow, "m³/s", 1, 0},
    {"cfs", Quantity::Flow, "ft³/s", kCubicFoot, 0},
    {"ft3/s", Quantity::Flow, "ft³/s", kCubicFoot, 0},
    {"ft^3/s", Quantity::Flow, "ft³/s", kCubicFoot, 0},
    {"cusecs", Quantity::Flow, "ft³/s", kCubicFoot, 0},
    {"l/s", Quantity::Flow, "L/s", 0.001, 0},
    {"lps", Quantity::Flow, "L/s", 0.001, 0},
    {"m", Quantity::Level, "m", 1, 0},
    {"metres", Quantity::Level, "m", 1, 0},
    {"meters", Quantity::Level, "m", 1, 0},
    {"ft", Quantity::Level, "ft", 0.3048, 0},
    {"feet", Quantity::Level, "ft", 0.3048, 0},
    {"cm_level", Quantity::Level, "cm", 0.01, 0},
    {"mm_level", Quantity::Level, "mm", 0.001, 0},
}};

// The search goes on after the inserted text, so a replacement is not itself replaced. `from` must
// not be empty, as it would then match without end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// The unit text lower-cased, without blanks, underscores or degree signs, with "³" as "3":
// "°F", "Â°F", "deg F" and "F" come out alike.
std::string canonical_unit(std::string_view text) {
  // Bytes are replaced before lower-casing, which handles ASCII letters only. "Â°F" is C3 82 C2 B0
  // 46: the first pair goes, then the degree sign, and "f" is left. Dots go too, so "deg. F" ends
  // as "degf".
  std::string s(text::trim(text));
  // The mojibake of UTF-8 read as Latin-1 (once or twice) before the sign itself.
  for (std::string_view junk : {"\xC3\x83\xC2\x82", "\xC3\x82", "\xC2\xB0", "\xC2\xBA", "\xCB\x9A"})
    replace_all(s, junk, "");
  replace_all(s, "\xE2\x84\x83", "c");  // ℃
  replace_all(s, "\xE2\x84\x89", "f");  // ℉
  replace_all(s, "\xE2\x84\xAA", "k");  // KELVIN SIGN
  replace_all(s, "\xC2\xB3", "3");
  s = text::to_lower_ascii(s);
  std::erase_if(s, [](char c) { return c == ' ' || c == '_' || c == '.'; });
  return s;
}

// Without a quantity the first matching row wins, and "cm" or "mm" then means a depth. Null when
// nothing matches. The pointer leads into the constant table, so it stays valid.
const Unit* unit_named(std::string_view text, std::optional<Quantity> quantity = std::nullopt) {
  const std::string key = canonical_unit(text);
  for (const Unit& u : kUnits) {
    if (quantity && u.quantity != *quantity) continue;
    // A level given in cm or mm is a level, not a depth of rain.
    const std::string_view spelling = u.spelling;
    // "cm_level" is compared as "cm", its last six characters cut off. The ending only keeps the
    // row apart from the depth of the same spelling, and counts only when a level is asked for.
    const bool level_alias = spelling.ends_with("_level");
    if ((level_alias ? spelling.substr(0, spelling.size() - 6) : spelling) != key) continue;
    if (level_alias && quantity != Quantity::Level) continue;
    return &u;
  }
  return nullptr;
}

// Temperatures go by prefix, the others by the whole name. Nothing for any other variable, whose
// series apply_units then leaves untouched.
std::optional<Quantity> quantity_of(std::string_view variable) {
  if (variable.starts_with("TEMP")) return Quantity::Temperature;
  for (std::string_view v : {"PRECIP", "RAINFALL", "SNOWFALL", "PET"})
    if (variable == v) return Quantity::Depth;
  if (variable == "HYDROGRAPH") return Quantity::Flow;
  if (variable == "STAGE") return Quantity::Level;
  return std::nullopt;
}

// These texts must equal the labels in kUnits letter for letter: note_of and apply_units compare
// the two to decide whether a conversion is reported.
std::string_view raven_label(Quantity q) {
  switch (q) {
    case Quantity::Temperature: return "°C";
    case Quantity::Depth: return "mm";
    case Quantity::Flow: return "m³/s";
    case Quantity::Level: return "m";
  }
  return "";
}

std::string_view known_for(Quantity q) {
  switch (q) {
    case Quantity::Temperature: return "°C, °F or K";
    case Quantity::Depth: return "mm, cm or in";
    case Quantity::Flow: return "m³/s, ft³/s (cfs) or L/s";
    case Quantity::Level: return "m, cm, mm or ft";
  }
  return "";
}

// What a series' column says of its unit, and where.
struct GivenUnit {
  // Decides both how unit_of looks the unit up and how note_of words its source.
  enum class Where { Header, UnitsRow, Era5ShortName };
  std::string text;
  Where where = Where::Header;
};

// ERA5's time-series downloads name their columns by its short names and give no unit:
// total precipitation in metres of water, the temperatures in kelvin.
constexpr Unit kEra5Metres{"m_of_water", Quantity::Depth, "m", 1000, 0};

// Whole, case-sensitive names only. Precipitation needs its own entry because kUnits knows "m" as
// a level: 0.0025 m of water become 2.5 mm.
const Unit* era5_unit(std::string_view column) {
  if (column == "tp") return &kEra5Metres;
  for (std::string_view kelvin : {"t2m", "mx2t", "mn2t", "d2m"})
    if (column == kelvin) return unit_named("K");
  return nullptr;
}

// The order is the precedence: a header's own unit beats the units row, and ERA5's assumed units
// apply only when the file states none and the source is a reanalysis grid. A blank cell in the
// units row counts as no statement.
std::optional<GivenUnit> given_unit(const std::string& column, const std::map<std::string, std::string>& units_row,
                                    bool reanalysis) {
  if (auto u = header_unit(column)) return GivenUnit{*u, GivenUnit::Where::Header};
  if (auto it = units_row.find(column); it != units_row.end() && !text::trim(it->second).empty())
    return GivenUnit{std::string(text::trim(it->second)), GivenUnit::Where::UnitsRow};
  if (const Unit* era5 = reanalysis ? era5_unit(column) : nullptr)
    return GivenUnit{std::string(era5->label), GivenUnit::Where::Era5ShortName};
  return std::nullopt;
}

// The unit a given one names for the quantity: ERA5's own for its short names.
const Unit* unit_of(const std::string& column, const GivenUnit& given, Quantity quantity) {
  if (given.where != GivenUnit::Where::Era5ShortName) return unit_named(given.text, quantity);
  // Not null here, because given_unit sets Era5ShortName only after era5_unit found this same
  // column. Looking up the text "m" instead would find no depth, and precipitation would be
  // refused.
  const Unit* unit = era5_unit(column);
  return unit->quantity == quantity ? unit : nullptr;
}

[[noreturn]] void refuse_unit(const std::string& column, const GivenUnit& given, std::string_view variable, Quantity q) {
  throw AppError::bad_request("Column " + json_quoted(column) + " gives its values in " + json_quoted(given.text) +
                              ", a unit Tolvane does not know for " + std::string(variable) + " (it reads " +
                              std::string(known_for(q)) + "). Nothing was imported.");
}

// `unit` may be null only when `given` is. A header already shows its unit and is quoted as it
// stands: "Max Temp (°F) converted from °F to °C".
std::string note_of(const std::string& column, const GivenUnit* given, const Unit* unit, Quantity q) {
  const std::string to(raven_label(q));
  if (!given) return column + ": no unit given: read as " + to;
  const std::string shown = given->where == GivenUnit::Where::Header     ? column
                           : given->where == GivenUnit::Where::UnitsRow ? column + " (" + given->text + " in the units row)"
                                                                        : column + " (ERA5, " + given->text + ")";
  if (unit->label == to) return shown + " read in " + to;
  return shown + " converted from " + std::string(unit->label) + " to " + to;
}

}  // namespace

// Gives back whatever the closing brackets hold, unit or not; judging it is left to the callers.
std::optional<std::string> header_unit(std::string_view header) {
  const std::string_view h = text::trim(header);
  if (h.empty() || (h.back() != ')' && h.back() != ']')) return std::nullopt;
  const char open = h.back() == ')' ? '(' : '[';
  const std::size_t at = h.rfind(open);
  if (at == std::string_view::npos) return std::nullopt;
  // The 2 leaves out both brackets: "Temp (F)" has 8 characters with "(" at 5, so 8 − 5 − 2 = 1
  // character is taken.
  std::string inner(text::trim(h.substr(at + 1, h.size() - at - 2)));
  if (inner.empty()) return std::nullopt;
  return inner;
}

bool is_known_unit(std::string_view text) { return unit_named(text) != nullptr; }

// Changes the table only when a units row is found; otherwise the map is empty and the row stays
// as data. One numeric cell is enough to keep it.
std::map<std::string, std::string> take_units_row(tabular::Table& table) {
  if (table.row_count() == 0) return {};
  std::vector<std::string_view> cells;
  table.row(0).first_cells(table.headers.size(), cells);
  bool some_unit = false;
  for (std::string_view cell : cells) {
    if (tabular::parse_number(cell)) return {};
    some_unit = some_unit || is_known_unit(cell);
  }
  if (!some_unit) return {};
  std::map<std::string, std::string> out;
  // The cells are views, so they are copied to strings before the row is dropped. Where two
  // columns share a header, the later cell replaces the earlier.
  for (std::size_t j = 0; j < cells.size(); ++j) out[table.headers[j]] = std::string(cells[j]);
  table.drop_first_row();
  return out;
}

// Run it once per dataset: values are changed in place, and a second run would convert them again.
// A refused unit throws from within the loop, after earlier series may have been converted, so the
// dataset must not be used after that.
void apply_units(Dataset& dataset, const std::map<std::string, std::string>& units_row) {
  json::array records;
  std::set<std::string> said;
  for (Series& s : dataset.series) {
    const auto quantity = quantity_of(s.variable);
    if (!quantity || !s.source_column) continue;
    const std::string& column = *s.source_column;
    const std::optional<GivenUnit> given = given_unit(column, units_row, dataset.source_kind == kReanalysisGrid);
    const Unit* unit = given ? unit_of(column, *given, *quantity) : nullptr;
    // A snow depth in cm is no water equivalent: refused like any unit not known for it.
    if (given && (!unit || (s.variable == "SNOWFALL" && unit->label == "cm"))) refuse_unit(column, *given, s.variable, *quantity);
    // Both parts are tested because kelvin has a scale of 1 and differs only by its shift. Points
    // without a value stay without one.
    if (unit && (unit->scale != 1 || unit->shift != 0))
      for (Point& p : s.points)
        if (p.value) *p.value = *p.value * unit->scale + unit->shift;
    const std::string note = note_of(column, given ? &*given : nullptr, unit, *quantity);
    // Several series can come from one column. Each is converted above, but the column is recorded
    // and warned about once.
    if (!said.insert(column).second) continue;
    json::object record;
    record["column"] = column;
    // `unit` is set whenever `given` is, since the refusal above does not return.
    record["from"] = given ? json::value(std::string(unit->label)) : json::value(nullptr);
    record["to"] = std::string(raven_label(*quantity));
    record["note"] = note;
    records.push_back(std::move(record));
    // Compared by label, so "mm/day" read as mm adds no warning while °F read as °C does.
    if (unit && unit->label != raven_label(*quantity)) dataset.warnings.push_back(note + ".");
  }
  if (!records.empty()) dataset.provenance["source_units"] = std::move(records);
}

}  // namespace tolvane::data_pipeline
