#pragma once
// The data routes refuse a file or source name that could not name a file as sent, before
// anything is read or written.
#include "core/file_names.hpp"
#include "core/json.hpp"

#include <initializer_list>
#include <string_view>

namespace tolvane::api::project_data {

inline void check_name(std::string_view name) { files::refuse_unusable_name(name); }

// Each of the named text fields of a read body or query that is present.
inline void check_names(const json::object& o, std::initializer_list<std::string_view> keys) {
  for (auto key : keys)
    if (const json::value* v = o.if_contains(key); v && v->is_string()) check_name(v->get_string());
}

}  // namespace tolvane::api::project_data
