#pragma once
// The message of the AppError a call throws, for tables of refusal cases.
#include "core/app_error.hpp"

#include <string>

namespace tolvane::testing {

// The text of the AppError `f` throws, or "" when it throws none.
template <typename F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const AppError& e) {
    return e.text();
  }
  return "";
}

}  // namespace tolvane::testing
