#pragma once
// The window's fixed configuration, built once at start-up.
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::desktop {

struct ShellConfig {
  // Also the program name the desktop matches windows and data folders by.
  std::string application_id = "org.tolvane.Tolvane";
  std::string window_label = "main";
  std::string title = "Tolvane";
  int width = 1400;
  int height = 900;
  int min_width = 1000;
  int min_height = 700;
  // The first page, and the origins whose pages the window shows itself (any other
  // address goes to the desktop's default application).
  std::string page_uri;
  std::vector<std::string> page_origins;
  std::string api_script;
  std::string bridge_script;
  // PNG bytes of the window icon (from the embedded interface), empty when it has none.
  std::string_view icon_png;
  // Lets WebKit's WebDriver drive the window; only when started for it.
  bool automation = false;
};

// Raised when the start-up thread itself cannot be created.
struct StartupThreadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Builds the configuration on a short-lived thread with an 8 MiB stack and waits for it.
// Throws StartupThreadError, or std::runtime_error when the configuration is unusable
// (for example when the build embedded no interface page).
ShellConfig build_config_on_startup_thread(std::string api_script, bool automation);

}  // namespace tolvane::desktop
