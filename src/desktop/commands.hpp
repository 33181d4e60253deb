#pragma once
// The desktop commands the page invokes over the window's script-message channel: the
// window controls, the title-bar theme, quitting and the native pickers. Each arrives as
// JSON text {"cmd": name, "args": {...}} and is answered with JSON text or an error text.
#include <webkit2/webkit2.h>

#include <functional>

namespace tolvane {
class Runtime;
}

namespace tolvane::desktop {

class MainWindow;

class Commands {
 public:
  // `window` answers the main window (null before it exists); `quit` ends the event loop.
  // Both are only called on the main thread.
  Commands(Runtime& runtime, std::function<MainWindow*()> window, std::function<void()> quit);
  Commands(const Commands&) = delete;
  Commands& operator=(const Commands&) = delete;

  // Registers the command channel and the window channel (dragging) on the content manager.
  void register_on(WebKitUserContentManager* content);

  // Main thread only.
  MainWindow* window() const;
  void quit() const;

 private:
  static gboolean on_command(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_window_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                    gpointer self);

  Runtime& runtime_;
  std::function<MainWindow*()> window_;
  std::function<void()> quit_;
};

}  // namespace tolvane::desktop
