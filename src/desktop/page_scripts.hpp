#pragma once
// The scripts the window runs in its pages before their own scripts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::desktop {

// Tells the page where the API is and which token to send: one line, or "" when there is
// no listener (or its address is unknown), so that the page's API calls fail plainly.
std::string api_init_script(std::optional<std::uint16_t> port, std::string_view token);

// Builds `window.desktopAPI` over the window's script-message channel, and gives elements
// marked `data-drag-region` window dragging and double-click maximise.
std::string_view bridge_script();

// Names of the script-message handlers the bridge posts to.
inline constexpr const char* kCommandChannel = "tolvane";
inline constexpr const char* kWindowChannel = "tolvaneWindow";
// The page-side function the window calls to deliver an event.
inline constexpr std::string_view kEventHook = "window.__tolvaneEmit";

}  // namespace tolvane::desktop
