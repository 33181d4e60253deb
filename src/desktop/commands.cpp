/*
 * Carries requests from the page to the native window and sends the results back as promise
 * replies. One channel takes JSON messages: each is checked against a table of commands, the
 * chosen coroutine is spawned on the runtime, and its Outcome returns through a PendingReply.
 * Commands that touch GTK hop to the main thread themselves, so such a call starts there, passes
 * through the runtime and ends there. A second channel bypasses table and runtime for window
 * drags. Signal handlers and running tasks hold plain pointers or references to the Commands
 * object, which must therefore outlive them.
 */
#include "desktop/commands.hpp"

#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/runtime.hpp"
#include "desktop/gtk_ptr.hpp"
#include "desktop/main_thread.hpp"
#include "desktop/main_window.hpp"
#include "desktop/page_scripts.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/json/parse.hpp>
#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <variant>

namespace tolvane::desktop {

namespace asio = boost::asio;
using asio::awaitable;

namespace {

// What a command answers: a JSON value, or the text its caller's promise is rejected with.
struct Outcome {
  json::value value = nullptr;
  // When set, even to an empty text, the promise is rejected and `value` is ignored. A default
  // Outcome is thus a success that answers null.
  std::optional<std::string> error;
};

Outcome failure(std::string text) { return Outcome{nullptr, std::move(text)}; }

// A reply the page waits for; answered, and released, on the main thread only.
class PendingReply {
 public:
  // Takes its own references, because the signal handler that was given the reply returns before
  // the command has finished.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(retain(context)) {}
  // Empties the source, so that one object at a time owes the answer and the moved-from one
  // releases nothing.
  PendingReply(PendingReply&& other) noexcept
      : reply_(std::exchange(other.reply_, nullptr)), context_(std::move(other.context_)) {}
  PendingReply& operator=(PendingReply&&) = delete;
  // Covers a reply dropped unanswered, for example when a completion handler is destroyed without
  // being called. That can happen on a runtime thread, so the context is released into the lambda
  // as a raw pointer; left in the member, it would be unreferenced on the destroying thread. After
  // a move or an answer, reply_ is null and nothing is posted.
  ~PendingReply() {
    if (!reply_) return;
    on_main_thread([reply = reply_, context = context_.release()] {
      webkit_script_message_reply_unref(reply);
      if (context) g_object_unref(context);
    });
  }

  // May be called once, on an object that still holds its reply: the last step clears both
  // members, and the destructor then finds nothing to do.
  void answer(const Outcome& outcome) {
    if (outcome.error) {
      webkit_script_message_reply_return_error_message(reply_, outcome.error->c_str());
    } else {
      // The page receives the value as JSON text inside a JavaScript string, not as a live value:
      // true arrives as the string "true" and a null value as "null", so the caller has to parse
      // it.
      auto text = json::write_compact(outcome.value);
      auto value = GObjectPtr<JSCValue>(jsc_value_new_string(context_.get(), text.c_str()));
      webkit_script_message_reply_return_value(reply_, value.get());
    }
    webkit_script_message_reply_unref(std::exchange(reply_, nullptr));
    context_.reset();
  }

 private:
  WebKitScriptMessageReply* reply_;
  GObjectPtr<JSCContext> context_;
};

// --- Window commands: run on the main thread, which owns the window --------------------

template <class Fn>
awaitable<Outcome> with_window(const Commands& commands, Fn fn) {
  // The window is looked up inside the main-thread call, not before it, since it may close while
  // the command is on its way. `fn` then uses the window with no thread switch between the check
  // and the use.
  co_return co_await on_main_thread_call([&commands, fn = std::move(fn)]() -> Outcome {
    MainWindow* window = commands.window();
    if (!window || !window->is_open()) return failure("The window is no longer open.");
    return fn(*window);
  });
}

awaitable<Outcome> window_minimize(const Commands& c, const json::object&) {
  co_return co_await with_window(c, [](MainWindow& w) {
    w.minimize();
    return Outcome{};
  });
}

awaitable<Outcome> window_toggle_maximize(const Commands& c, const json::object&) {
  co_return co_await with_window(c, [](MainWindow& w) {
    w.toggle_maximize();
    return Outcome{};
  });
}

awaitable<Outcome> window_close(const Commands& c, const json::object&) {
  co_return co_await with_window(c, [](MainWindow& w) {
    w.close();
    return Outcome{};
  });
}

awaitable<Outcome> window_is_maximized(const Commands& c, const json::object&) {
  co_return co_await with_window(c, [](MainWindow& w) { return Outcome{w.is_maximized()}; });
}

// The theme is the page's own business; the window draws no title bar to match it to.
awaitable<Outcome> window_set_titlebar_theme(const Commands&, const json::object&) { co_return Outcome{}; }

awaitable<Outcome> app_quit(const Commands& c, const json::object&) {
  // Does not go through with_window, so quitting also works when no window is open.
  co_return co_await on_main_thread_call([&c] {
    c.quit();
    return Outcome{};
  });
}

// --- Native pickers --------------------------------------------------------------------

using PickedPath = std::optional<std::string>;

enum class Picker { Folder, Executable };

// The chosen entry's local path, with bytes that are not UTF-8 replaced; none for an entry
// that is not a local file.
PickedPath chosen_path(GtkFileChooser* chooser) {
  auto file = GObjectPtr<GFile>(gtk_file_chooser_get_file(chooser));
  if (!file) return std::nullopt;
  // Null for a location with no local path, such as a remote one.
  GCharPtr path(g_file_get_path(file.get()));
  if (!path) return std::nullopt;
  return take_string(g_utf8_make_valid(path.get(), -1));
}

void add_filter(GtkFileChooser* chooser, const char* name, std::initializer_list<const char*> patterns) {
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, name);
  for (const char* pattern : patterns) gtk_file_filter_add_pattern(filter, pattern);
  gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
}

void on_picker_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto& done = *static_cast<Completion<PickedPath>*>(data);
  // Every response other than accept, such as cancelling or closing the dialog, counts as no
  // choice.
  done(response == GTK_RESPONSE_ACCEPT ? chosen_path(GTK_FILE_CHOOSER(dialog)) : std::nullopt);
  // GTK does not own a native dialog as it does a toplevel window, so the reference made in
  // open_picker is dropped here. This comes last because the signal connection, which owns `done`,
  // goes away with the dialog.
  g_object_unref(dialog);
}

// Main thread: opens the picker and answers through `done` when the user closes it.
void open_picker(GtkWindow* parent, Picker kind, const Completion<PickedPath>& done) {
  auto action = kind == Picker::Folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* native = gtk_file_chooser_native_new(nullptr, parent, action, nullptr, nullptr);
  if (kind == Picker::Executable) {
    add_filter(GTK_FILE_CHOOSER(native), "Executables", {"*.exe", "*.bat", "*.cmd", "*.sh", "*.bin"});
    // Engines on Linux usually carry no extension at all.
    add_filter(GTK_FILE_CHOOSER(native), "All files", {"*"});
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  // The dialog outlives this call and `done` is only a reference, so the handler gets a heap copy.
  // The destroy notifier deletes that copy when the connection ends, whether or not a response
  // ever came.
  g_signal_connect_data(native, "response", G_CALLBACK(on_picker_response), new Completion<PickedPath>(done),
                        [](gpointer data, GClosure*) { delete static_cast<Completion<PickedPath>*>(data); },
                        GConnectFlags{});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

// Cancelling is a success with a null value, not an error. Unlike the window commands, a picker
// still opens when there is no window, just without a parent.
awaitable<Outcome> pick(const Commands& c, Picker kind) {
  auto path = co_await on_main_thread_async<PickedPath>([&c, kind](const Completion<PickedPath>& done) {
    MainWindow* window = c.window();
    open_picker(window ? window->gtk_window() : nullptr, kind, done);
  });
  co_return path ? Outcome{json::value(*path)} : Outcome{};
}

awaitable<Outcome> select_project_folder(const Commands& c, const json::object&) {
  co_return co_await pick(c, Picker::Folder);
}

awaitable<Outcome> select_executable_file(const Commands& c, const json::object&) {
  co_return co_await pick(c, Picker::Executable);
}

// --- Dispatch --------------------------------------------------------------------------

struct CommandEntry {
  // The exact, case-sensitive text the page sends as "cmd".
  std::string_view name;
  // Takes the arguments by reference, so whoever calls it must keep them alive until the coroutine
  // ends.
  awaitable<Outcome> (*run)(const Commands&, const json::object&);
  // The one argument a command takes from the caller, which must be a text.
  const char* text_argument = nullptr;
};

// A new command needs a coroutine with the `run` signature and a row here. Rows that leave out the
// third field have their arguments passed on unchecked.
constexpr CommandEntry kCommands[] = {
    {"select_project_folder", select_project_folder},
    {"select_executable_file", select_executable_file},
    {"window_minimize", window_minimize},
    {"window_toggle_maximize", window_toggle_maximize},
    {"window_close", window_close},
    {"window_is_maximized", window_is_maximized},
    {"window_set_titlebar_theme", window_set_titlebar_theme, "theme"},
    {"app_quit", app_quit},
};

// The pointer leads into the constant table, so it stays valid while a command runs on another
// thread.
const CommandEntry* find_command(std::string_view name) {
  for (const auto& entry : kCommands)
    if (entry.name == name) return &entry;
  return nullptr;
}

struct Invocation {
  const CommandEntry* entry = nullptr;
  json::object args;
};

// Reads {"cmd": name, "args": {...}}; answers the caller's error text when it cannot.
std::variant<Invocation, std::string> read_invocation(JSCValue* message) {
  if (!jsc_value_is_string(message)) return std::string("A desktop command must be sent as JSON text.");
  std::string text = take_string(jsc_value_to_string(message));
  boost::system::error_code ec;
  json::value parsed = boost::json::parse(text, ec);
  // Each step yields null when the one before failed, so broken JSON, a body that is not an
  // object, and a missing or non-text "cmd" all end in the same error below.
  const json::object* body = ec ? nullptr : parsed.if_object();
  const json::value* cmd = body ? json::find(*body, "cmd") : nullptr;
  const boost::json::string* name = cmd ? cmd->if_string() : nullptr;
  if (!name) return std::string("A desktop command needs a \"cmd\" name.");
  Invocation call;
  call.entry = find_command(*name);
  if (!call.entry) return "Unknown desktop command \"" + std::string(*name) + "\".";
  // "args" may be left out, which leaves an empty object, but an explicit null is refused because
  // it is not an object.
  if (const json::value* args = json::find(*body, "args")) {
    if (!args->is_object()) return "The arguments of command " + std::string(*name) + " must be an object.";
    // Copied, because `parsed` is destroyed on return while the arguments travel on with the task.
    call.args = args->get_object();
  }
  // For example, {"cmd": "window_set_titlebar_theme"} fails here for want of "theme", while
  // {"cmd": "window_close"} passes with no arguments.
  if (const char* key = call.entry->text_argument) {
    const json::value* arg = json::find(call.args, key);
    if (!arg || !arg->is_string())
      return "Command " + std::string(*name) + " needs the text argument \"" + key + "\".";
  }
  return call;
}

}  // namespace

Commands::Commands(Runtime& runtime, std::function<MainWindow*()> window, std::function<void()> quit)
    : runtime_(runtime), window_(std::move(window)), quit_(std::move(quit)) {}

MainWindow* Commands::window() const { return window_(); }

void Commands::quit() const { quit_(); }

void Commands::register_on(WebKitUserContentManager* content) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kCommandChannel, nullptr);
  // The channel name is the signal's detail, so each handler sees the messages of its own channel
  // only.
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + kCommandChannel).c_str(),
                   G_CALLBACK(on_command), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kWindowChannel, nullptr);
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + kWindowChannel).c_str(),
                   G_CALLBACK(on_window_message), this);
}

// Main thread: each command runs as a task on the runtime; the reply goes back to the page
// from the main thread when the task ends.
gboolean Commands::on_command(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                              gpointer self) {
  auto* me = static_cast<Commands*>(self);
  PendingReply pending(reply, jsc_value_get_context(message));
  auto call = read_invocation(message);
  if (auto* error = std::get_if<std::string>(&call)) {
    pending.answer(failure(*error));
    return TRUE;
  }
  auto& invocation = std::get<Invocation>(call);
  // The invocation is a by-value parameter, so it lives in the coroutine's frame and `inv.args`
  // stays valid until the command ends, long after on_command has returned. A lambda capture would
  // not give that, as captures belong to the lambda object and not to the frame.
  auto task = [](const Commands& commands, Invocation inv) -> awaitable<Outcome> {
    co_return co_await inv.entry->run(commands, inv.args);
  };
  asio::co_spawn(me->runtime_.io(), task(*me, std::move(invocation)),
                 [pending = std::move(pending)](std::exception_ptr failed, Outcome outcome) mutable {
                   // When the task threw, `outcome` is merely default-made and would read as a
                   // success, so it is replaced. The page gets a general text; the exception's own
                   // message goes to the log.
                   if (failed) {
                     outcome = failure("The desktop command failed.");
                     try {
                       std::rethrow_exception(failed);
                     } catch (const std::exception& e) {
                       logging::get("tolvane::desktop")->error("Desktop command failed: {}", e.what());
                     } catch (...) {
                       logging::get("tolvane::desktop")->error("Desktop command failed on an unknown error");
                     }
                   }
                   // The task completes on the runtime, but WebKit objects may be used on the main
                   // thread only, so the reply moves there together with its outcome.
                   on_main_thread([pending = std::move(pending), outcome = std::move(outcome)]() mutable {
                     pending.answer(outcome);
                   });
                 });
  // TRUE tells WebKit that the message is handled; the reply itself may follow later.
  return TRUE;
}

// Main thread: "drag" from the page's drag region hands the move to the window manager.
gboolean Commands::on_window_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                     gpointer self) {
  auto* me = static_cast<Commands*>(self);
  if (jsc_value_is_string(message) && take_string(jsc_value_to_string(message)) == "drag") {
    // Runs directly in the handler, with no trip through the runtime, so the move starts while the
    // page's message is still being handled.
    if (MainWindow* window = me->window()) window->start_drag();
  }
  // Any message is answered, even one that is not "drag", so the page's promise does not stay
  // pending. This is a real JavaScript null, unlike the text "null" a command sends.
  webkit_script_message_reply_return_value(reply, GObjectPtr<JSCValue>(jsc_value_new_null(jsc_value_get_context(message))).get());
  return TRUE;
}

}  // namespace tolvane::desktop
