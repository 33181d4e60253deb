#include "startup.hpp"
#include "core/environment.hpp"

#include "app_state.hpp"
#include "api/routes/route_table.hpp"
#include "core/app_error.hpp"
#include "core/ids.hpp"
#include "core/logging.hpp"
#include "core/runtime.hpp"
#include "core/runtime_stop.hpp"
#include "core/source_paths.hpp"
#include "core/store_lock.hpp"
#include "embedded/embedded.hpp"
#include "services/calibration/calibration_hub.hpp"
#include "services/calibration/sensitivity/registry.hpp"
#include "services/execution/execution_hub.hpp"
#include "services/project_store/project_store.hpp"
#include "services/scenarios/scenario_hub.hpp"
#include "services/settings/settings_store.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <unistd.h>

namespace tolvane::startup {

namespace fs = std::filesystem;

constexpr std::chrono::seconds kExitWait{5};

const std::string& api_token() {
  static const std::string token = [] {
    auto t = environment::get("TOLVANE_API_TOKEN");
    return t && !t->empty() ? *t : ids::random_token();
  }();
  return token;
}

std::shared_ptr<const files::StoreLock> take_store_lock(std::string& why) {
  const fs::path store = project_store::ProjectStore::default_root();
  try {
    return files::StoreLock::take(store);
  } catch (const files::StoreInUse& e) {
    why = e.what();
  } catch (const AppError& e) {
    why = "Tolvane cannot lock its store (" + store.string() + "): " + e.text();
  }
  return nullptr;
}

namespace {
std::optional<api::Asset> as_asset(std::optional<embedded::File> f) {
  if (!f) return std::nullopt;
  return api::Asset{f->content_type, f->bytes};
}
}  // namespace

api::ServerOptions server_options(bool serve_interface) {
  api::ServerOptions o;
  o.token = api_token();
  o.serve_interface = serve_interface;
  o.interface_file = [](std::string_view p) { return as_asset(embedded::interface_file(p)); };
  o.legal_document = [](std::string_view n) { return as_asset(embedded::legal_document(n)); };
  return o;
}

fs::path resource_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    fs::path installed = exe.parent_path().parent_path() / "share" / "tolvane";
    if (fs::is_directory(installed, ec)) return installed;
  }
  return fs::path(source_paths::resources());
}

std::optional<int> bind_api_listener() {
  try {
    return api::bind_desktop_listener();
  } catch (const std::exception& e) {
    logging::get("tolvane::startup")->error("Could not start the Tolvane API: {}", e.what());
    return std::nullopt;
  }
}

void start_api_server(Runtime& runtime, int listen_fd, const AppState& state, bool serve_interface) {
  auto options = server_options(serve_interface);
  auto settings = state.settings;
  options.warm_up = [settings] { settings::detect_raven_version(*settings); };
  api::start_server(runtime, listen_fd, state, api::routes::router(), std::move(options));
}

void cancel_live_work(const AppState& state) {
  state.execution->cancel_all();
  state.execution->end_lingering();
  state.calibration->cancel_all();
  // An analysis's Raven runs in its own process group: nothing else would stop it.
  calibration::sensitivity::cancel_all_analyses();
  state.scenarios->cancel_all();
  // Cancelled runs stop their Raven and store their final record; that takes moments,
  // but a stuck file system must not keep the program from ending.
  if (!state.execution->wait_idle(std::chrono::steady_clock::now() + kExitWait))
    logging::get("tolvane::startup")->warn("Exiting with project runs still ending");
  // A record the disk refused earlier gets a last try before it is lost with the process.
  state.execution->store_unsaved();
}

void stop_runtime(Runtime& runtime) {
  runtime_stop::begin();
  if (runtime.stop_within(kExitWait)) return;
  // A request still holds a thread (a step without a stop point, or a read of a file that
  // never ends): the program ends without it rather than wait for good.
  auto log = logging::get("tolvane::startup");
  log->warn("Exiting with requests still being worked on after {} s", kExitWait.count());
  log->flush();
  std::fflush(nullptr);
  std::_Exit(0);
}

int serve_main() {
  logging::install_from_env();
  auto log = logging::get("tolvane::startup");
  // Block the stop signals before any thread starts, so that only sigwait sees them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  // Before the listener: a second program on the store must not answer for it even briefly.
  std::string why;
  auto lock = take_store_lock(why);
  if (!lock) {
    std::cerr << why << "\n";
    return 1;
  }
  auto fd = bind_api_listener();
  if (!fd) {
    std::cerr << "Tolvane could not start its local service (see the log above).\n";
    return 101;
  }
  auto port = api::local_port(*fd).value_or(0);
  AppState state = AppState::create(resource_dir(), *lock);
  Runtime& rt = Runtime::global();
  rt.start();
  start_api_server(rt, *fd, state, true);
  // One write of the whole line: the log shares standard output, and a line written piece by
  // piece could take a log line from the server's threads into its middle.
  const std::string address =
      "Tolvane is serving its interface at http://127.0.0.1:" + std::to_string(port) + "/?token=" + api_token() + "\n";
  std::fwrite(address.data(), 1, address.size(), stdout);
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stop, &sig);
  log->info("Stopping on signal {}", sig);
  // The runs end first, so that one in its last steps still records its results; the
  // requests' long steps then end at their next stop point.
  cancel_live_work(state);
  stop_runtime(rt);
  return 0;
}

}  // namespace tolvane::startup
