/*
 * Turns the strings of report requests into typed values and back, using two constant tables for
 * the keys, labels, sections and extensions. ReportType and Format hold nothing but an enum value
 * and use it as an index into those tables. The body_shape overloads describe how each request
 * body is read; every shape is a static built on first use and shared afterwards. The preview and
 * report shapes start with members of their own and then take the common ones from one template,
 * so the two bodies stay alike.
 */
#include "services/report_documents/report_types.hpp"

#include "core/body_shape.hpp"

#include <array>

namespace tolvane::report_documents {

namespace {

struct TypeRow {
  std::string_view key;
  std::string_view label;
  std::vector<std::string> sections;
};

// The rows stand in the order of ReportType::Value, because key(), label() and default_sections()
// index them by that value: Executive is 2 and finds the third row. A new type needs its row at
// the matching place.
const std::array<TypeRow, 3>& type_rows() {
  static const std::array<TypeRow, 3> rows{{
      {"technical",
       "Technical report",
       {"overview", "data", "performance", "water_balance", "calibration", "sensitivity", "scenarios", "warnings"}},
      {"calibration", "Calibration report", {"overview", "performance", "calibration", "sensitivity", "warnings"}},
      {"executive", "Executive summary", {"overview", "performance", "water_balance"}},
  }};
  return rows;
}

// Indexed by Format::Value (Pdf 0 to Markdown 3). from_filename also turns a position here back
// into a value, so the order must follow the enum.
constexpr std::array<std::string_view, 4> kExtensions{"pdf", "docx", "pptx", "md"};

std::vector<std::string> type_keys() {
  std::vector<std::string> out;
  for (const auto& row : type_rows()) out.emplace_back(row.key);
  return out;
}

}  // namespace

const std::vector<ReportType>& ReportType::all() {
  static const std::vector<ReportType> types{Technical, Calibration, Executive};
  return types;
}

std::optional<ReportType> ReportType::from_key(std::string_view key) {
  for (ReportType t : all())
    if (t.key() == key) return t;
  return std::nullopt;
}

std::string_view ReportType::key() const { return type_rows()[value_].key; }
std::string_view ReportType::label() const { return type_rows()[value_].label; }
const std::vector<std::string>& ReportType::default_sections() const { return type_rows()[value_].sections; }

std::optional<Format> Format::from_name(std::string_view name) {
  if (name == "pdf") return Format(Pdf);
  if (name == "docx") return Format(Docx);
  if (name == "pptx") return Format(Pptx);
  // Both spellings give the same value, whose extension() is "md", so a request for "markdown" is
  // answered with "md".
  if (name == "markdown" || name == "md") return Format(Markdown);
  return std::nullopt;
}

std::optional<Format> Format::from_filename(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  // ".md" alone is a hidden file's whole name, not an extension.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  // For "a.b.md" this is "md"; for a name that ends in a dot it is empty and matches no extension.
  const auto ext = file_name.substr(dot + 1);
  for (std::size_t k = 0; k < kExtensions.size(); ++k)
    if (ext == kExtensions[k]) return Format(static_cast<Value>(k));
  return std::nullopt;
}

std::string_view Format::extension() const { return kExtensions[value_]; }

// The gauge is read from the request beside the options, not from them.
const body::Shape<ReportOptions>& body_shape(std::type_identity<ReportOptions>) {
  using namespace body;
  static const Shape<ReportOptions> shape("ReportOptions", {
                                                               nullable_or("include_charts", &ReportOptions::include_charts),
                                                               nullable_or("include_tables", &ReportOptions::include_tables),
                                                               nullable_or("chart_colors", &ReportOptions::chart_colors),
                                                           });
  return shape;
}

const body::Shape<ReportListQuery>& body_shape(std::type_identity<ReportListQuery>) {
  static const body::Shape<ReportListQuery> shape("ReportListQuery",
                                                  {body::member_or("project_id", &ReportListQuery::project_id)});
  return shape;
}

namespace {

// A sensitivity that is no object is dropped.
template <class Request>
body::Member<Request> object_sensitivity() {
  // A string, number or null leaves r.sensitivity unset, and assembly then looks for the stored
  // analysis instead.
  return {body::defaulted("sensitivity", body::optional(body::any())), [](Request& r, const json::value& v) {
            if (v.is_object()) r.sensitivity = v;
          }};
}

// The members a preview and a report request share, after `project_id` (and `format`); the
// gauge goes into the options.
template <class Request>
void add_shared_members(std::vector<body::Member<Request>>& members) {
  using namespace body;
  // The allowed keys and from_key both draw on type_rows(), so each listed key converts to a type.
  // The default "technical" has to remain one of them.
  members.push_back(named("report_type", &Request::report_type, type_keys(), &ReportType::from_key, json::value("technical")));
  members.push_back(member_or("sections", &Request::sections));
  members.push_back(member_or("title", &Request::title));
  members.push_back(nullable_or("options", &Request::options));
  members.push_back(object_sensitivity<Request>());
  members.push_back(within(&Request::options, member_or("gauge", &ReportOptions::gauge)));
}

}  // namespace

const body::Shape<PreviewRequest>& body_shape(std::type_identity<PreviewRequest>) {
  // The lambda is called once, while the static is initialised, and C++ lets only one thread do
  // that.
  static const body::Shape<PreviewRequest> shape("PreviewRequest", [] {
    std::vector<body::Member<PreviewRequest>> members{body::member("project_id", &PreviewRequest::project_id)};
    add_shared_members(members);
    return members;
  }());
  return shape;
}

const body::Shape<ReportRequest>& body_shape(std::type_identity<ReportRequest>) {
  static const body::Shape<ReportRequest> shape("ReportRequest", [] {
    // The names listed for "format" are the ones Format::from_name accepts, so the two have to
    // change together.
    std::vector<body::Member<ReportRequest>> members{
        body::member("project_id", &ReportRequest::project_id),
        body::named("format", &ReportRequest::format, {"pdf", "docx", "pptx", "markdown", "md"}, &Format::from_name)};
    add_shared_members(members);
    return members;
  }());
  return shape;
}

}  // namespace tolvane::report_documents
