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

constexpr std::array<std::string_view, 4> kExtensions{"pdf", "docx", "pptx", "md"};

std::vector<std::string> type_keys() {
  std::vector<std::string> out;
  for (const auto& row : type_rows()) out.emplace_back(row.key);
  return out;
}

std::optional<std::vector<std::string>> texts_if(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (!v) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : v->as_array()) out.emplace_back(item.as_string());
  return out;
}

std::optional<std::string> text_if(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v ? std::optional<std::string>(std::string(v->as_string())) : std::nullopt;
}

ReportOptions options_of(const json::object& o) {
  const auto* v = o.if_contains("options");
  return v ? ReportOptions::from_json(*v) : ReportOptions{};
}

std::optional<json::value> sensitivity_of(const json::object& o) {
  const auto* v = o.if_contains("sensitivity");
  return v && v->is_object() ? std::optional<json::value>(*v) : std::nullopt;
}

// The fields a preview and a generate body share, after `project_id` (and `format`).
std::vector<body::Field> shared_fields() {
  return {
      body::defaulted("report_type", body::one_of(type_keys()), json::value("technical")),
      body::defaulted("sections", body::optional(body::array_of(body::string()))),
      body::defaulted("title", body::optional(body::string())),
      body::defaulted("options", body::optional(ReportOptions::shape())),
      body::defaulted("sensitivity", body::optional(body::any())),
      body::defaulted("gauge", body::optional(body::string())),
  };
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
  if (name == "markdown" || name == "md") return Format(Markdown);
  return std::nullopt;
}

std::optional<Format> Format::from_filename(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  // ".md" alone is a hidden file's whole name, not an extension.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const auto ext = file_name.substr(dot + 1);
  for (std::size_t k = 0; k < kExtensions.size(); ++k)
    if (ext == kExtensions[k]) return Format(static_cast<Value>(k));
  return std::nullopt;
}

std::string_view Format::extension() const { return kExtensions[value_]; }

namespace {

// The gauge is read from the request beside the options, not from them.
const body::Shape<ReportOptions>& report_options_shape() {
  using namespace body;
  static const Shape<ReportOptions> shape("ReportOptions", {
                                                               nullable_or("include_charts", &ReportOptions::include_charts),
                                                               nullable_or("include_tables", &ReportOptions::include_tables),
                                                               nullable_or("chart_colors", &ReportOptions::chart_colors),
                                                           });
  return shape;
}

const body::Shape<ReportListQuery>& report_list_query_shape() {
  static const body::Shape<ReportListQuery> shape("ReportListQuery",
                                                  {body::member_or("project_id", &ReportListQuery::project_id)});
  return shape;
}

}  // namespace

const body::Type& ReportOptions::shape() { return report_options_shape().type(); }
ReportOptions ReportOptions::from_json(const json::value& read) { return report_options_shape().read(read); }

const body::Type& PreviewRequest::shape() {
  static const body::Type t = [] {
    std::vector<body::Field> fields{body::required("project_id", body::string())};
    for (auto& f : shared_fields()) fields.push_back(std::move(f));
    return body::record("PreviewRequest", std::move(fields));
  }();
  return t;
}

namespace {

// The fields a preview and a report request share, from a body the shared fields' shape read.
template <class Request>
Request shared_request(const json::object& o) {
  Request r;
  r.project_id = std::string(o.at("project_id").as_string());
  r.report_type = *ReportType::from_key(o.at("report_type").as_string());
  r.sections = texts_if(o, "sections");
  r.title = text_if(o, "title");
  r.options = options_of(o);
  r.options.gauge = text_if(o, "gauge");
  r.sensitivity = sensitivity_of(o);
  return r;
}

}  // namespace

PreviewRequest PreviewRequest::from_json(const json::value& read) {
  return shared_request<PreviewRequest>(read.as_object());
}

const body::Type& ReportRequest::shape() {
  static const body::Type t = [] {
    std::vector<body::Field> fields{body::required("project_id", body::string()),
                                    body::required("format", body::one_of({"pdf", "docx", "pptx", "markdown", "md"}))};
    for (auto& f : shared_fields()) fields.push_back(std::move(f));
    return body::record("ReportRequest", std::move(fields));
  }();
  return t;
}

ReportRequest ReportRequest::from_json(const json::value& read) {
  const auto& o = read.as_object();
  auto r = shared_request<ReportRequest>(o);
  r.format = *Format::from_name(o.at("format").as_string());
  return r;
}

const body::Type& ReportListQuery::shape() { return report_list_query_shape().type(); }
ReportListQuery ReportListQuery::from_json(const json::value& read) { return report_list_query_shape().read(read); }

}  // namespace tolvane::report_documents
