// The cell readers of the data import and of Raven's files, one line of the input per
// cell: every reader answers a value or none, and the readers that must agree do.
//  - the date-time reader's fast path and its pattern walk give the same answer, and a
//    written time stamp reads back to the second;
//  - the quick decimal readers of the output scanner read exactly what from_chars reads;
//  - a number written into a Raven file reads back as a number.
#include "core/decimal.hpp"
#include "services/diagnostics/csv_records.hpp"
#include "services/preflight/syntax.hpp"
#include "services/raven_text/raven_text.hpp"
#include "services/tabular/datetime.hpp"
#include "services/tabular/number.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

void dates(std::string_view cell) {
  namespace tabular = tolvane::tabular;
  const auto t = tabular::parse_datetime(cell);
  if (t != tabular::detail::parse_datetime_by_patterns(cell)) std::abort();
  if (!t) return;
  const auto back = tabular::parse_datetime(tabular::format_datetime(*t));
  if (back != std::chrono::floor<std::chrono::seconds>(*t)) std::abort();
  (void)tabular::calendar_date(*t);
}

void numbers(std::string_view cell) {
  if (auto v = tolvane::tabular::parse_number(cell); v && !std::isfinite(*v)) std::abort();
  (void)tolvane::diagnostics::detail::decimal_value(cell);
  (void)tolvane::preflight::leading_number(cell);

  const char* end = cell.data() + cell.size();
  // The output scanner's reader of a whole field, on the cell with other bytes after it as
  // in a file, and its short reader, on the cell alone.
  if (!cell.empty()) {
    std::string line(cell);
    line.append(8, '7');
    double whole = 0;
    if (tolvane::decimal::read_whole(line.data(), 0, cell.size(), line.size(), whole)) {
      double exact = 0;
      auto [q, ec] = std::from_chars(cell.data(), end, exact);
      if (ec != std::errc{} || q != end || exact != whole || std::signbit(exact) != std::signbit(whole)) std::abort();
    }
  }
  double quick = 0;
  if (tolvane::decimal::read_whole_short(cell.data(), end, quick)) {
    double exact = 0;
    auto [q, ec] = std::from_chars(cell.data(), end, exact);
    if (ec != std::errc{} || q != end || exact != quick || std::signbit(exact) != std::signbit(quick)) std::abort();
  }

  // The eight-byte reader, on the cell with other bytes after it as in a file.
  if (cell.size() <= 8) {
    char padded[16];
    std::memset(padded, '7', sizeof padded);
    std::memcpy(padded, cell.data(), cell.size());
    double eight = 0;
    if (tolvane::decimal::read_eight_bytes(padded, cell.size(), eight)) {
      double exact = 0;
      auto [q, ec] = std::from_chars(cell.data(), end, exact);
      if (ec != std::errc{} || q != end || exact != eight || std::signbit(exact) != std::signbit(eight)) std::abort();
    }
  }

  namespace rvp = tolvane::raven_text;
  // A value that is not finite is never written into a Raven file.
  if (auto v = rvp::parse_number(cell); v && std::isfinite(*v)) {
    auto back = rvp::parse_number(rvp::format_value(*v));
    if (!back || std::isnan(*back) || std::isinf(*back)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  while (!text.empty()) {
    const auto nl = text.find('\n');
    const std::string_view cell = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    dates(cell);
    numbers(cell);
  }
  return 0;
}
