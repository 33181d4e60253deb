#pragma once
// The program's environment, read and changed under one lock. The C library's getenv and
// setenv do not guard against each other: a read on a worker thread while another thread
// sets a variable can walk a freed array. Everything here goes through this module.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::environment {

// The variable's value; nullopt when unset. An empty value is returned as it is.
std::optional<std::string> get(const std::string& name);

// Every "NAME=value" entry, in the order the C library keeps them.
std::vector<std::string> entries();

// Sets the variable (nullopt removes it).
void set(const std::string& name, const std::optional<std::string>& value);

}  // namespace tolvane::environment
