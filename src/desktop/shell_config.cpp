/*
 * Builds the window's configuration on a thread of its own and joins it, so the caller sees a
 * plain synchronous call. The result and any failure come back through locals of the caller, which
 * the join makes readable without a lock. An exception is carried across and thrown again on the
 * calling thread.
 */
#include "desktop/shell_config.hpp"

#include "api/guard.hpp"
#include "desktop/page_scripts.hpp"
#include "embedded/embedded.hpp"

#include <pthread.h>

#include <exception>
#include <functional>
#include <optional>

namespace tolvane::desktop {

namespace {

constexpr std::size_t kStartupStack = 8u * 1024 * 1024;

ShellConfig build_config(std::string api_script, bool automation) {
  ShellConfig config;
  const std::string own_origin(api::kShellOrigins[0]);
  config.page_origins.push_back(own_origin);
#ifdef TOLVANE_DEV_URL
  config.page_uri = TOLVANE_DEV_URL;
  config.page_origins.push_back(config.page_uri.substr(0, config.page_uri.find('/', config.page_uri.find("//") + 2)));
#else
  if (!embedded::interface_file("/index.html")) throw std::runtime_error("the embedded interface has no index.html");
  config.page_uri = own_origin + "/index.html";
#endif
  config.api_script = std::move(api_script);
  config.bridge_script = std::string(bridge_script());
  for (auto name : {"/apple-touch-icon.png", "/favicon.png"}) {
    if (auto icon = embedded::interface_file(name)) {
      config.icon_png = icon->bytes;
      break;
    }
  }
  config.automation = automation;
  return config;
}

// Runs `work` on a new thread with an 8 MiB stack and joins it.
void run_on_startup_thread(std::function<void()> work) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) throw StartupThreadError("unable to create thread with 8MiB stack");
  bool sized = pthread_attr_setstacksize(&attr, kStartupStack) == 0;
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
  };
  // The thread receives only the address of `work`, which stays alive because this function joins
  // before it returns.
  bool started = sized && pthread_create(&thread, &attr, body, &work) == 0;
  pthread_attr_destroy(&attr);
  if (!started) throw StartupThreadError("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
}

}  // namespace

ShellConfig build_config_on_startup_thread(std::string api_script, bool automation) {
  std::optional<ShellConfig> config;
  std::exception_ptr failure;
  run_on_startup_thread([&] {
    // An exception leaving a thread's body would end the program, so it is stored here instead.
    try {
      config = build_config(std::move(api_script), automation);
    } catch (...) {
      failure = std::current_exception();
    }
  });
  if (failure) std::rethrow_exception(failure);
  return std::move(*config);
}

}  // namespace tolvane::desktop
