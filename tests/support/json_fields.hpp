#pragma once
// Reading answers in tests: a member as text, the member names of an object in their order.
#include "core/json.hpp"

#include <boost/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace tolvane::testing {

// The string member `key` of `v`; throws (and so fails the test) when it is missing or not text.
inline std::string str(const boost::json::value& v, std::string_view key) { return std::string(v.at(key).as_string()); }

// A value as text: a string as it stands, anything else as compact JSON.
inline std::string str(const boost::json::value& v) { return v.is_string() ? std::string(v.as_string()) : json::write_compact(v); }

// The string member `key` of `v`, or "" while it is missing or not text (a record read mid-change).
inline std::string str_or_empty(const boost::json::value& v, std::string_view key) {
  const auto* s = v.is_object() ? v.as_object().if_contains(key) : nullptr;
  return s && s->is_string() ? std::string(s->as_string()) : std::string();
}

// The member names of an object, in the order they stand.
inline std::vector<std::string> keys_of(const boost::json::object& o) {
  std::vector<std::string> out;
  for (const auto& kv : o) out.emplace_back(kv.key());
  return out;
}

inline std::vector<std::string> keys_of(const boost::json::value& v) { return keys_of(v.as_object()); }

}  // namespace tolvane::testing
