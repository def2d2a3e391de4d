#include "platform/engine_webkit.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <deque>
#include <exception>
#include <filesystem>
#include <string_view>
#include <utility>

namespace platform {

namespace {

// The script message handler through which the page's native functions reach
// the launcher.
constexpr char kNativeHandler[] = "launcherNative";

bool isScriptIdentifier(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

// Values from the page; nesting deeper than this (or a cycle) ends in null.
constexpr int kMaxDepth = 16;
// The values one native call copies from the page at most; the rest are null.
constexpr int kMaxCopiedValues = 10000;

Value fromScript(JSCValue* value, int depth = 0) {
  if (jsc_value_is_null(value) || jsc_value_is_undefined(value) || depth > kMaxDepth) return Value();
  if (jsc_value_is_boolean(value)) return Value::Int(jsc_value_to_boolean(value) ? 1 : 0);
  if (jsc_value_is_number(value)) {
    double number = jsc_value_to_double(value);
    if (number >= INT32_MIN && number <= INT32_MAX && number == static_cast<std::int32_t>(number)) {
      return Value::Int(static_cast<std::int32_t>(number));
    }
    return Value::Float(number);
  }
  if (jsc_value_is_object(value) && !jsc_value_is_function(value)) {
    Value object = Value::Map();
    gchar** names = jsc_value_object_enumerate_properties(value);
    for (gchar** name = names; name && *name; ++name) {
      JSCValue* member = jsc_value_object_get_property(value, *name);
      object.SetValueToKey(Value::String(*name), fromScript(member, depth + 1));
      g_object_unref(member);
    }
    g_strfreev(names);
    return object;
  }
  gchar* text = jsc_value_to_string(value);
  Value result = Value::String(text ? text : "");
  g_free(text);
  return result;
}

JSCValue* toScript(JSCContext* context, const Value& value) {
  switch (value.GetType()) {
    case Value::Type::Null:
      return jsc_value_new_null(context);
    case Value::Type::Int:
      return jsc_value_new_number(context, value.AsInt());
    case Value::Type::Float:
      return jsc_value_new_number(context, value.AsFloat());
    case Value::Type::String: {
      GBytes* bytes = g_bytes_new(value.AsString().data(), value.AsString().size());
      JSCValue* text = jsc_value_new_string_from_bytes(context, bytes);
      g_bytes_unref(bytes);
      return text;
    }
    case Value::Type::Map: {
      JSCValue* object = jsc_value_new_object(context, nullptr, nullptr);
      for (const auto& member : value.Members()) {
        JSCValue* item = toScript(context, member.value);
        jsc_value_object_set_property(object, member.key.c_str(), item);
        g_object_unref(item);
      }
      return object;
    }
  }
  return jsc_value_new_null(context);
}

class WebKitEngine;

struct WebKitWindow : Window {
  WebKitEngine* engine = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  WindowDelegate delegate;
  ScriptCallHandler handler;
  bool destroyed = false;
  bool loading = false;                       // a page load has been started and has not finished
  std::deque<std::function<void()>> waiting;  // page calls made while the page loads

  // Carries out the page calls that waited for the load.
  void Release() {
    loading = false;
    std::deque<std::function<void()>> calls;
    calls.swap(waiting);
    for (auto& call : calls) call();
  }

  ~WebKitWindow() override {
    if (view) g_object_unref(view);
    if (window) g_object_unref(window);
    if (content) g_object_unref(content);
  }
};

class WebKitEngine : public Engine {
 public:
  bool SetOption(Window* window, Option option, unsigned value) override {
    if (!window && option == Option::ScriptRuntimeFeatures) {
      features_ = value;
      return true;
    }
    if (window && option == Option::DebugMode) {
      auto* w = static_cast<WebKitWindow*>(window);
      webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(w->view), value != 0);
      return true;
    }
    return false;
  }

  Window* CreateWindow(unsigned flags, Rect frame, WindowDelegate delegate, int& lastError) override {
    GtkWidget* gtkWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!gtkWindow) {
      lastError = errno;
      return nullptr;
    }
    auto window = std::make_unique<WebKitWindow>();
    window->engine = this;
    window->delegate = std::move(delegate);
    window->window = GTK_WIDGET(g_object_ref_sink(gtkWindow));
    gtk_window_set_default_size(GTK_WINDOW(gtkWindow), frame.right - frame.left, frame.bottom - frame.top);
    gtk_window_move(GTK_WINDOW(gtkWindow), frame.left, frame.top);
    gtk_window_set_decorated(GTK_WINDOW(gtkWindow), (flags & kWindowTitleBar) != 0);
    gtk_window_set_resizable(GTK_WINDOW(gtkWindow), (flags & kWindowResizeable) != 0);

    window->content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(window->content, kNativeHandler, nullptr);
    g_signal_connect(window->content, (std::string("script-message-with-reply-received::") + kNativeHandler).c_str(),
                     G_CALLBACK(onNativeCall), window.get());

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, (flags & kWindowEnableDebug) != 0);
    webkit_settings_set_allow_file_access_from_file_urls(settings, (features_ & kAllowFileIO) != 0);
    window->view = WEBKIT_WEB_VIEW(g_object_ref_sink(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", window->content, "settings", settings, nullptr)));
    g_object_unref(settings);
    g_signal_connect(window->view, "load-changed", G_CALLBACK(onLoadChanged), window.get());
    g_signal_connect(window->view, "close", G_CALLBACK(onCloseRequest), window.get());
    g_signal_connect(gtkWindow, "destroy", G_CALLBACK(onDestroy), window.get());
    gtk_container_add(GTK_CONTAINER(gtkWindow), GTK_WIDGET(window->view));

    windows_.push_back(std::move(window));
    return windows_.back().get();
  }

  bool LoadFile(Window* window, const std::string& url) override {
    auto* w = static_cast<WebKitWindow*>(window);
    std::string path;
    if (url.rfind("file://", 0) == 0) {
      gchar* fromUri = g_filename_from_uri(url.c_str(), nullptr, nullptr);
      if (!fromUri) return false;
      path = fromUri;
      g_free(fromUri);
    } else if (url.rfind("file:", 0) == 0) {
      path = std::filesystem::absolute(url.substr(5)).lexically_normal().string();
    } else {
      return false;
    }
    // The page must be a file that can be read; the web view would show an
    // error page instead.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat status {};
    bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    ::close(fd);
    if (!regular) return false;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri) return false;
    // The load starts with the message loop, so that the native functions
    // defined until then exist when the page's scripts run.
    w->loading = true;
    struct Load {
      WebKitWindow* window;
      std::string uri;
    };
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
          auto* load = static_cast<Load*>(data);
          if (!load->window->destroyed) webkit_web_view_load_uri(load->window->view, load->uri.c_str());
          return G_SOURCE_REMOVE;
        },
        new Load{w, uri}, [](gpointer data) { delete static_cast<Load*>(data); });
    g_free(uri);
    return true;
  }

  bool AttachEventHandler(Window* window, ScriptCallHandler handler) override {
    static_cast<WebKitWindow*>(window)->handler = std::move(handler);
    return true;
  }

  void DefineFunction(Window* window, const std::string& name) override {
    if (!isScriptIdentifier(name)) return;
    auto* w = static_cast<WebKitWindow*>(window);
    // Only plain data crosses to the launcher; an argument that cannot be
    // copied (a function, an element, a symbol) would make the message fail
    // without a trace, so every argument travels as a copy of its plain data:
    // whatever cannot be copied (a cycle, a property that throws, anything
    // deeper than the launcher reads) becomes null, and a call always arrives.
    std::string source = R"((function () {
  const handler = window.webkit.messageHandlers.)" +
                         std::string(kNativeHandler) + R"(;
  const keysOf = Object.keys;
  function copy(value, depth, ancestors, budget) {
    if (--budget.left < 0) return null;
    const type = typeof value;
    if (type === 'string' || type === 'number' || type === 'boolean') return value;
    if (type !== 'object' || value === null || depth > )" +
                         std::to_string(kMaxDepth) + R"( || ancestors.includes(value)) return null;
    const plain = {};
    ancestors.push(value);
    try {
      for (const key of keysOf(value)) {
        let item = null;
        try { item = copy(value[key], depth + 1, ancestors, budget); } catch (e) {}
        plain[key] = item;
      }
    } catch (e) {}
    ancestors.pop();
    return plain;
  }
  window.)" + name + R"( = function (...args) {
    const budget = {left: )" +
                         std::to_string(kMaxCopiedValues) + R"(};
    return handler.postMessage({name: ')" +
                         name + R"(', args: args.map(arg => copy(arg, 0, [], budget))});
  };
})();)";
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(w->content, script);
    webkit_user_script_unref(script);
  }

  void SetTitle(Window* window, const std::string& title) override {
    gtk_window_set_title(GTK_WINDOW(static_cast<WebKitWindow*>(window)->window), title.c_str());
  }

  void Show(Window* window) override { gtk_widget_show_all(static_cast<WebKitWindow*>(window)->window); }

  void PostQuitMessage(int code) override {
    quitCode_ = code;
    quit_ = true;
    if (loop_) g_main_loop_quit(loop_);
  }

  void Call(Window* window, const std::string& function, const std::vector<Value>& args, CallDone done) override {
    auto* w = static_cast<WebKitWindow*>(window);
    if (!isScriptIdentifier(function)) {
      done(false, "not a function name: " + function);
      return;
    }
    if (w->loading) {
      w->waiting.push_back([this, w, function, args, done] { Call(w, function, args, done); });
      return;
    }
    if (w->destroyed) {
      done(false, "the window has been destroyed");
      return;
    }
    // The values travel as arguments, never as script text: each as its
    // JSON, which keeps the order of an object's members and every
    // character of a text.
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    std::string body = function + "(";
    for (std::size_t i = 0; i < args.size(); ++i) {
      std::string name = "a" + std::to_string(i);
      body += (i > 0 ? ", JSON.parse(" : "JSON.parse(") + name + ")";
      g_variant_builder_add(&builder, "{sv}", name.c_str(), g_variant_new_string(args[i].ToJson().c_str()));
    }
    body += ");";
    auto* pending = new CallDone(std::move(done));
    webkit_web_view_call_async_javascript_function(
        w->view, body.c_str(), -1, g_variant_builder_end(&builder), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<CallDone> done(static_cast<CallDone*>(data));
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (value) g_object_unref(value);
          std::string reason = error ? error->message : "";
          if (error) g_error_free(error);
          runGuarded([&] { (*done)(reason.empty() && value, reason); });
        },
        pending);
  }

 protected:
  bool Load() override {
    current_ = this;
    if (!gtk_init_check(nullptr, nullptr)) return false;
    // An end request is carried out by the loop, between two messages, as
    // the player's close; one held since start-up arrives right here and
    // waits for the loop. After the loop it is no longer carried out: the
    // launcher is on its way out in order already.
    sigset_t released;
    sigemptyset(&released);
    for (int signal : kEndSignals) {
      g_unix_signal_add(signal, onEndRequest, this);
      sigaddset(&released, signal);
    }
    pthread_sigmask(SIG_UNBLOCK, &released, nullptr);
    return true;
  }

  void Schedule(std::function<void()> task) override {
    GSource* source = g_idle_source_new();
    // Above redrawing, so a waiting sender is served promptly.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          runGuarded(*static_cast<std::function<void()>*>(data));
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
  }

  int RunLoop() override {
    if (!quit_) {
      loop_ = g_main_loop_new(nullptr, FALSE);
      g_main_loop_run(loop_);
      g_main_loop_unref(loop_);
      loop_ = nullptr;
    }
    if (fault_) std::rethrow_exception(std::exchange(fault_, nullptr));
    return quitCode_;
  }

 private:
  // A fault thrown by launcher code called from the loop must not unwind
  // through GTK: it ends the loop and comes out of RunMessageLoop.
  template <typename Function>
  static void runGuarded(Function&& function) {
    try {
      function();
    } catch (...) {
      if (!current_->fault_) current_->fault_ = std::current_exception();
      current_->PostQuitMessage(0);
    }
  }

  static gboolean onNativeCall(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer data) {
    auto* w = static_cast<WebKitWindow*>(data);
    JSCValue* nameValue = jsc_value_object_get_property(message, "name");
    gchar* name = jsc_value_to_string(nameValue);
    g_object_unref(nameValue);
    std::string functionName = name ? name : "";
    g_free(name);
    std::vector<Value> args;
    JSCValue* list = jsc_value_object_get_property(message, "args");
    if (jsc_value_is_array(list)) {
      JSCValue* lengthValue = jsc_value_object_get_property(list, "length");
      std::int32_t length = jsc_value_to_int32(lengthValue);
      g_object_unref(lengthValue);
      for (std::int32_t i = 0; i < length; ++i) {
        JSCValue* item = jsc_value_object_get_property_at_index(list, static_cast<guint>(i));
        args.push_back(fromScript(item));
        g_object_unref(item);
      }
    }
    g_object_unref(list);
    runGuarded([&] {
      Value result;
      if (w->handler && w->handler(functionName, args, result)) {
        JSCValue* answer = toScript(jsc_value_get_context(message), result);
        webkit_script_message_reply_return_value(reply, answer);
        g_object_unref(answer);
      } else {
        webkit_script_message_reply_return_error_message(reply, ("no native function " + functionName).c_str());
      }
    });
    return TRUE;
  }

  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<WebKitWindow*>(data);
    if (event == WEBKIT_LOAD_FINISHED) w->Release();
  }

  // The one way a window closes, whoever asks: the player, the page or the
  // system. Its "destroy" tells the window's delegate.
  static void closeWindow(WebKitWindow* w) {
    if (!w->destroyed) gtk_widget_destroy(w->window);
  }

  static void onCloseRequest(WebKitWebView*, gpointer data) { closeWindow(static_cast<WebKitWindow*>(data)); }

  static gboolean onEndRequest(gpointer data) {
    auto* engine = static_cast<WebKitEngine*>(data);
    bool open = false;
    for (auto& window : engine->windows_) {
      open = open || !window->destroyed;
      closeWindow(window.get());
    }
    // Without a window to close, the loop itself ends.
    if (!open) engine->PostQuitMessage(0);
    return G_SOURCE_CONTINUE;
  }

  static void onDestroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<WebKitWindow*>(data);
    w->destroyed = true;
    w->Release();  // each waiting call now fails: the window has gone
    runGuarded([&] {
      if (w->delegate) w->delegate(WindowMessage::Destroy);
    });
  }

  static inline WebKitEngine* current_ = nullptr;
  unsigned features_ = 0;
  std::vector<std::unique_ptr<WebKitWindow>> windows_;
  GMainLoop* loop_ = nullptr;
  bool quit_ = false;
  int quitCode_ = 0;
  std::exception_ptr fault_;
};

}  // namespace

std::shared_ptr<Engine> NewWebKitEngine() { return std::make_shared<WebKitEngine>(); }

}  // namespace platform
