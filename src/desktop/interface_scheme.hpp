#pragma once
// The window's own URL scheme: serves the embedded interface from memory, so that its
// pages have the origin "tolvane://localhost" that the API guard accepts.
#include <webkit2/webkit2.h>

namespace tolvane::desktop {

inline constexpr const char* kInterfaceScheme = "tolvane";

// Registers the scheme on the context; the scheme's pages count as secure and may load
// their own modules.
void register_interface_scheme(WebKitWebContext* context);

}  // namespace tolvane::desktop
