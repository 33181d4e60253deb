#pragma once
// The vocabulary of the report routes: report types with their labels and default sections,
// output formats with their file extensions, the drawing options, and the request bodies.
#include "core/body.hpp"
#include "core/body_shape.hpp"
#include "core/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tolvane::report_documents {

class ReportType {
 public:
  enum Value : std::uint8_t { Technical, Calibration, Executive };
  constexpr ReportType(Value v) : value_(v) {}  // NOLINT: used like the enum it wraps
  constexpr operator Value() const { return value_; }

  // Every type, in the order of every listing.
  static const std::vector<ReportType>& all();
  // The exact lower-case key ("technical"), else none.
  static std::optional<ReportType> from_key(std::string_view key);
  std::string_view key() const;
  // "Technical report": the template name and the default title.
  std::string_view label() const;
  // Section ids used when a request names none.
  const std::vector<std::string>& default_sections() const;

 private:
  Value value_;
};

class Format {
 public:
  enum Value : std::uint8_t { Pdf, Docx, Pptx, Markdown };
  constexpr Format(Value v) : value_(v) {}  // NOLINT: used like the enum it wraps
  constexpr operator Value() const { return value_; }

  // "pdf", "docx", "pptx", "markdown" or "md", exactly; else none.
  static std::optional<Format> from_name(std::string_view name);
  // The format of a report file by the text after the last dot of its name ("md", not
  // "markdown"; case-sensitive); none without such an extension.
  static std::optional<Format> from_filename(std::string_view file_name);
  // The file extension, which is also the "format" a generate answer reports.
  std::string_view extension() const;

 private:
  Value value_;
};

struct ReportOptions {
  bool include_charts = true;
  bool include_tables = true;
  std::vector<std::string> chart_colors;  // empty: charts keep their default colours
  std::optional<std::string> gauge;       // the subbasin id of the gauge the charts show; none: the outlet's
};

// The options' shape and reading, for the requests that hold them.
const body::Shape<ReportOptions>& body_shape(std::type_identity<ReportOptions>);

// The body of a preview; a generate body adds the format.
struct PreviewRequest {
  std::string project_id;
  ReportType report_type = ReportType::Technical;
  std::optional<std::vector<std::string>> sections;  // none: the type's defaults; [] asks for none
  std::optional<std::string> title;                  // as sent; assembly trims and defaults it
  ReportOptions options;
  std::optional<json::value> sensitivity;            // kept only when it is an object
};
const body::Shape<PreviewRequest>& body_shape(std::type_identity<PreviewRequest>);

struct ReportRequest {
  std::string project_id;
  Format format = Format::Pdf;
  ReportType report_type = ReportType::Technical;
  std::optional<std::vector<std::string>> sections;
  std::optional<std::string> title;
  ReportOptions options;
  std::optional<json::value> sensitivity;
};
const body::Shape<ReportRequest>& body_shape(std::type_identity<ReportRequest>);

// The query of the report list.
struct ReportListQuery {
  std::optional<std::string> project_id;
};
const body::Shape<ReportListQuery>& body_shape(std::type_identity<ReportListQuery>);

}  // namespace tolvane::report_documents
