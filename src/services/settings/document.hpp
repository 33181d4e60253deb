#pragma once
// The settings document as a free JSON value: its defaults, the recursive merge of
// patches and imports, and the removal of preference keys of earlier versions.
#include "core/json.hpp"

namespace tolvane::settings {

// A new settings document: the two executable paths (null) and the default preferences.
json::object default_settings();
// The default preferences; also the answer of the defaults route.
json::object default_preferences();

// Objects are merged member by member (new keys appended at the end); any other value,
// arrays and null included, replaces the old one.
void deep_merge(json::value& target, const json::value& patch);

// Removes every retired preference key; true when at least one was there.
bool remove_retired_preferences(json::value& document);

}  // namespace tolvane::settings
