// The query-string reader, over records with every kind of field a route's query holds:
// the first byte picks the record, the rest is the query. Any query gives a value or the
// reader's own error, never an exception, and the value written back as a query reads as
// the same value.
#include "core/body.hpp"
#include "core/json.hpp"
#include "fuzz_support.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

namespace body = tolvane::body;
namespace bj = boost::json;

const std::vector<body::Type>& query_types() {
  using namespace body;
  static const std::vector<Type> types = {
      record("MetricsQuery", {defaulted("period", optional(string()))}),
      record("TestPathQuery", {required("path", string())}),
      record("RunHistoryQuery", {defaulted("limit", optional(usize()))}),
      record("RemoveQuery", {defaulted("delete_files", boolean(), bj::value(false))}),
      record("SeriesQuery", {required("file_name", string()), defaulted("start", optional(string())),
                             defaulted("max_points", optional(u32()), bj::value(2000)),
                             defaulted("column", optional(string()), std::nullopt, {"columns"})}),
      record("Numbers", {defaulted("a", optional(i64())), defaulted("b", optional(u64())),
                         defaulted("c", optional(u16())), defaulted("d", optional(f64())),
                         defaulted("e", optional(boolean())), defaulted("f", one_of({"daily", "monthly"}))}),
  };
  return types;
}

std::string form_encode(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// JSON has no infinity or NaN, which a query may give for a float: those are written as a
// query holds them.
std::string number_text(const bj::value& v) {
  if (v.is_double() && !std::isfinite(v.get_double()))
    return std::isnan(v.get_double()) ? "NaN" : v.get_double() < 0 ? "-inf" : "inf";
  return tolvane::json::write_compact(v);
}

bool same_value(const bj::value& a, const bj::value& b) {
  if (a.is_double() && b.is_double() && std::isnan(a.get_double())) return std::isnan(b.get_double());
  return a == b;
}

bool same_fields(const bj::object& a, const bj::object& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [key, v] : a)
    if (!b.contains(key) || !same_value(v, b.at(key))) return false;
  return true;
}

std::string query_of(const bj::object& o) {
  std::string q;
  for (const auto& [key, v] : o) {
    if (v.is_null()) continue;
    std::string text = v.is_string() ? std::string(v.get_string()) : number_text(v);
    q += (q.empty() ? "" : "&") + form_encode(key) + "=" + form_encode(text);
  }
  return q;
}

bj::object without_nulls(bj::object o) {
  for (auto it = o.begin(); it != o.end();) it = it->value().is_null() ? o.erase(it) : it + 1;
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto& type = query_types()[data[0] % query_types().size()];
  auto result = body::read_query(tolvane::fuzz::text_of(data + 1, size - 1), type);
  const auto* value = std::get_if<bj::value>(&result);
  if (!value) return 0;
  auto first = without_nulls(value->as_object());
  auto again = body::read_query(query_of(first), type);
  const auto* second = std::get_if<bj::value>(&again);
  if (!second || !same_fields(without_nulls(second->as_object()), first)) std::abort();
  return 0;
}
