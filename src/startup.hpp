#pragma once
// Start-up pieces shared by the desktop window and browser mode.
#include "api/server.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tolvane::files {
class StoreLock;
}  // namespace tolvane::files

namespace tolvane::startup {

// The lock of the store this program works in, taken before anything is touched there; null,
// with the sentence why in `why` ("Tolvane is already running on this store (…)"), when it
// is not to be had.
std::shared_ptr<const files::StoreLock> take_store_lock(std::string& why);

// The per-launch API token: TOLVANE_API_TOKEN when set, else a new random one.
const std::string& api_token();
// The server's options: the token, the embedded files and the probe warm-up.
api::ServerOptions server_options(bool serve_interface);
// The installed resource folder (share/tolvane beside the program), else the one in the
// source tree the program was built from.
std::filesystem::path resource_dir();
// Binds the API listener (preferred port, else a free one). When neither can be bound,
// logs "Could not start the Tolvane API: ..." and answers nullopt.
std::optional<int> bind_api_listener();
// Starts the API server task on the runtime with the listener (which it then owns) and
// warms the Raven version probe; nothing waits for the task.
void start_api_server(Runtime& runtime, int listen_fd, const AppState& state, bool serve_interface);
// Cancels live runs, calibrations and batches through the three hubs, then waits (a few
// seconds at most) until every project run task has ended.
void cancel_live_work(const AppState& state);
// Marks the program as stopping and stops the runtime, waiting a few seconds at most for
// the requests still being worked on; past that the process ends at once.
void stop_runtime(Runtime& runtime);
// Browser mode: serves the API and the interface until SIGINT or SIGTERM.
int serve_main();

}  // namespace tolvane::startup
