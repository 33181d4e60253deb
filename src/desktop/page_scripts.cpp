/*
 * Supplies two pieces of JavaScript: a line of globals holding the API origin and token, and a
 * fixed bridge that builds the page's desktop object. A page call goes out as JSON text on the
 * command handler, and the JSON text that answers it is parsed before the promise resolves. Events
 * come the other way, through a hook that hands the payload to the listeners registered under that
 * event name. Mouse listeners in the capture phase turn a press and a small movement into a drag
 * message, and a double-click into an ordinary command.
 */
#include "desktop/page_scripts.hpp"

#include "core/json.hpp"

namespace tolvane::desktop {

namespace {

// The JSON writer adds the quotes and escapes, so a text such as a"b becomes "a\"b" and cannot end
// the literal early in the script it is joined into.
std::string js_string(std::string_view text) { return json::write_compact(json::value(text)); }

// Commands answer JSON text (parsed here) or reject with the command's error text. The
// handler names are kCommandChannel and kWindowChannel.
// Dragging starts only once the pointer moves with the button held, so that clicks and
// double-clicks on the drag region stay ordinary page events.
constexpr std::string_view kBridge = R"js((() => {
  if (window.desktopAPI) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers || !handlers.tolvane) return;
  const invoke = (cmd, args = {}) =>
    handlers.tolvane.postMessage(JSON.stringify({ cmd, args })).then((text) => JSON.parse(text));

  const listeners = new Map();
  Object.defineProperty(window, "__tolvaneEmit", {
    value: (event, payload) => {
      for (const callback of [...(listeners.get(event) || [])]) {
        try { callback(payload); } catch (error) { console.error(error); }
      }
    },
  });
  const listen = (event, callback) => {
    if (!listeners.has(event)) listeners.set(event, new Set());
    const entry = (payload) => callback(payload);
    listeners.get(event).add(entry);
    return () => { listeners.get(event).delete(entry); };
  };

  const platformText = String(navigator.platform || "").toLowerCase();
  const platform = platformText.includes("win") ? "win32" : platformText.includes("mac") ? "darwin" : "linux";

  window.desktopAPI = Object.freeze({
    platform,
    selectProjectFolder: () => invoke("select_project_folder"),
    selectExecutableFile: () => invoke("select_executable_file"),
    setTitleBarTheme: (theme) => invoke("window_set_titlebar_theme", { theme }),
    quitApp: () => invoke("app_quit"),
    minimizeWindow: () => invoke("window_minimize"),
    toggleMaximizeWindow: () => invoke("window_toggle_maximize"),
    closeWindow: () => invoke("window_close"),
    isWindowMaximized: () => invoke("window_is_maximized"),
    onWindowMaximizedChanged: (callback) => listen("window-maximized-changed", (value) => callback(Boolean(value))),
  });

  const interactive = "button, a, input, textarea, select, label, [role=button], [role=switch], [contenteditable]";
  const dragRegion = (event) => {
    const target = event.target instanceof Element ? event.target : null;
    if (!target || target.closest(interactive)) return null;
    return target.closest("[data-drag-region]");
  };
  let pressed = null;
  document.addEventListener("mousedown", (event) => {
    pressed = event.button === 0 && event.detail < 2 && dragRegion(event) ? { x: event.screenX, y: event.screenY } : null;
  }, true);
  document.addEventListener("mousemove", (event) => {
    if (!pressed) return;
    if ((event.buttons & 1) === 0) { pressed = null; return; }
    if (Math.abs(event.screenX - pressed.x) + Math.abs(event.screenY - pressed.y) < 3) return;
    pressed = null;
    if (handlers.tolvaneWindow) handlers.tolvaneWindow.postMessage("drag");
  }, true);
  document.addEventListener("mouseup", () => { pressed = null; }, true);
  document.addEventListener("dblclick", (event) => {
    if (event.button !== 0 || !dragRegion(event)) return;
    invoke("window_toggle_maximize").catch(() => {});
  });
})();
)js";

}  // namespace

std::string api_init_script(std::optional<std::uint16_t> port, std::string_view token) {
  // Only a missing port gives the empty script; an empty token still gives both assignments, the
  // second one to "".
  if (!port) return {};
  std::string origin = "http://127.0.0.1:" + std::to_string(*port);
  return "window.__RAVEN_API_ORIGIN__ = " + js_string(origin) + "; window.__TOLVANE_API_TOKEN__ = " +
         js_string(token) + ";";
}

// The view refers to a constant with static storage, so it stays valid for the whole run. A second
// run in the same page does nothing, because the script returns when window.desktopAPI exists; it
// also returns when the command handler is absent, and then the page gets no desktopAPI at all.
std::string_view bridge_script() { return kBridge; }

}  // namespace tolvane::desktop
