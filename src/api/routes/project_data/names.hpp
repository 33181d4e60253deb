#pragma once
// The data routes refuse a file or source name that could not name a file as sent, before
// anything is read or written.
#include "core/file_names.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tolvane::api::routes::project_data {

inline void check_name(std::string_view name) { files::refuse_unusable_name(name); }

// A name the request may leave out: checked when given.
inline void check_name_if_given(const std::optional<std::string>& name) {
  if (name) check_name(*name);
}

}  // namespace tolvane::api::routes::project_data
