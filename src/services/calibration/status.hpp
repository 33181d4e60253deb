#pragma once
// The status JSON by which the status, stop and start routes, the session list and the
// calibration WebSocket show one calibration.
#include "core/json.hpp"
#include "services/calibration/session_store.hpp"

namespace tolvane::calibration {

// The 28 keys in their fixed order. Pure; the history is not part of it.
json::object status_json(const CalibrationSession& session);

// What the WebSocket sends for a calibration it cannot find or read.
json::object not_found_status();

}  // namespace tolvane::calibration
