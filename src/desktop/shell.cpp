/*
 * Runs a GTK application whose single window holds a WebKit view of the embedded page, and links
 * that page to the program. run_shell creates a GtkShell under shared ownership. GApplication's
 * startup signal then calls the config's startup hook and builds the window, and the first
 * activate calls setup while later ones call second_instance. The injected bridge script posts
 * JSON messages to the "skrivo" handler. on_message sends "invoke" messages to the config's call
 * hook and "open" messages to a detached thread. Each reply and each emitted event is then moved
 * to the loop's thread through post_to_main before it touches WebKit.
 */
#include "desktop/shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include "desktop/window_icons.h"
#include "platform/page_assets.h"

namespace skrivo::desktop {
namespace {

// The page's side of the shell (see shell.h). Posts one JSON text per call;
// the reply is the JSON text [true, value] or [false, "error text"].
constexpr const char* kBridgeScript = R"js((() => {
  if (window.__SKRIVO_IPC__ || !window.webkit || !window.webkit.messageHandlers.skrivo) return;
  const port = window.webkit.messageHandlers.skrivo;
  const listeners = new Map();
  const post = (message) =>
    port.postMessage(JSON.stringify(message)).then((text) => {
      const [ok, value] = JSON.parse(text);
      if (!ok) throw value;
      return value;
    });
  const ipc = {
    invoke(name, args) {
      const bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
      return post({ kind: 'invoke', name: String(name), args: bytes ? null : (args ?? {}), bytes });
    },
    listen(name, handler) {
      const key = String(name);
      if (!listeners.has(key)) listeners.set(key, new Set());
      const entry = (event) => handler(event);
      listeners.get(key).add(entry);
      return Promise.resolve(() => { listeners.get(key).delete(entry); });
    },
    openUrl(url) {
      return post({ kind: 'open', url: String(url) }).then(() => undefined);
    },
  };
  const deliver = (name, payloadText) => {
    const handlers = listeners.get(name);
    if (!handlers || handlers.size === 0) return;
    let payload;
    try { payload = JSON.parse(payloadText); } catch (e) { return; }
    for (const handler of [...handlers]) {
      try { handler({ event: name, payload }); } catch (e) { console.error(e); }
    }
  };
  Object.defineProperty(window, '__SKRIVO_IPC__', { value: Object.freeze(ipc) });
  Object.defineProperty(window, '__SKRIVO_DELIVER__', { value: deliver });
})();)js";

// call_async_javascript_function binds the keys of the argument dictionary built in deliver as
// local names, so `name` and `payload` here are those two strings. The guard drops events that
// arrive before the bridge script has defined its deliver function.
constexpr const char* kDeliverFunction =
    "if (window.__SKRIVO_DELIVER__) window.__SKRIVO_DELIVER__(name, payload);";

// Runs `fn` on the default main context's thread.
void post_to_main(std::function<void()> fn) {
  // With a null context this targets the default main context. When the caller already owns that
  // context, GLib runs the function at once; from any other thread it is queued for the loop.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // One-shot: the source is removed after a single run, and the destroy notify then deletes
        // the heap-held function.
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// A successful reply is already JSON text and is spliced in as is, so "null" gives "[true,null]".
// An error is encoded as a JSON string, with bytes that are not valid UTF-8 replaced rather than
// thrown on, so the text "bad" gives "[false,\"bad\"]".
std::string reply_text(const CallReply& reply) {
  if (reply.ok()) return "[true," + *reply + "]";
  return "[false," + nlohmann::json(reply.error()).dump(-1, ' ', false,
                                                        nlohmann::json::error_handler_t::replace) +
         "]";
}

// enable_shared_from_this lets posted closures hold the shell alive until they run. It only works
// because run_shell creates the shell with make_shared.
class GtkShell final : public DesktopApp, public std::enable_shared_from_this<GtkShell> {
 public:
  explicit GtkShell(ShellConfig config) : config_(std::move(config)) {}

  int run();

  // May be called from any thread. The views are copied into strings because the closure runs
  // later, on the loop's thread.
  void emit_event(std::string_view name, std::string_view payload) override {
    post_to_main([self = shared_from_this(), name = std::string(name),
                  payload = std::string(payload)] { self->deliver(name, payload); });
  }
  // The null check covers calls made after the window was destroyed.
  void show_main_window() override {
    post_to_main([self = shared_from_this()] {
      if (self->window_ == nullptr) return;
      gtk_widget_show(self->window_);
      gtk_window_present(GTK_WINDOW(self->window_));
    });
  }
  // The window stays alive while hidden, so show_main_window can bring it back later.
  void hide_main_window() override {
    post_to_main([self = shared_from_this()] {
      if (self->window_ != nullptr) gtk_widget_hide(self->window_);
    });
  }

 private:
  void create_window(GtkApplication* app);
  void deliver(const std::string& name, const std::string& payload);
  void on_message(JSCValue* value, WebKitScriptMessageReply* reply);

  void paint_background();
  void set_icons();

  static void on_startup(GtkApplication* app, gpointer self);
  static void on_activate(GtkApplication* app, gpointer self);
  static void serve_page(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);

  ShellConfig config_;
  GtkWidget* window_ = nullptr;  // the loop's thread only; null once destroyed
  // Cleared together with window_ by the destroy handler, so deliver stops calling into a dead
  // view.
  WebKitWebView* view_ = nullptr;
  // Distinguishes this process's first activate from hand-overs by later starts.
  bool activated_ = false;
};

int GtkShell::run() {
  // The default flags make GApplication register the id as unique. A second start then forwards
  // its activate to the running process and returns without emitting startup, while NON_UNIQUE
  // lets every start run its own window.
  const GApplicationFlags flags =
      config_.single_instance ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE;
  GtkApplication* app = gtk_application_new(config_.app_id.c_str(), flags);
  // The handlers get a raw pointer. The shell is kept alive by run_shell's shared_ptr, which
  // outlives g_application_run.
  g_signal_connect(app, "startup", G_CALLBACK(on_startup), this);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), this);
  // The arguments of a start are not the shell's business: none are passed on.
  const int status = g_application_run(G_APPLICATION(app), 0, nullptr);
  g_object_unref(app);
  return status;
}

// GApplication emits startup only in the primary instance, so neither the startup hook nor the
// window runs in a process that hands over.
void GtkShell::on_startup(GtkApplication* app, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  if (self->config_.startup) self->config_.startup(self->shared_from_this());
  self->create_window(app);
}

void GtkShell::on_activate(GtkApplication*, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  // The first activation is this process's own start; every later one is a
  // second start handing over.
  if (!self->activated_) {
    self->activated_ = true;
    if (self->config_.setup) self->config_.setup(self->shared_from_this());
  } else if (self->config_.second_instance) {
    self->config_.second_instance(self->shared_from_this());
  }
}

void GtkShell::create_window(GtkApplication* app) {
  WebKitWebContext* context = webkit_web_context_get_default();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "skrivo");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "skrivo");
  webkit_web_context_register_uri_scheme(context, "skrivo", serve_page, this, nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The bridge is injected only into top frames whose address matches this pattern, so it never
  // appears in any other page.
  const char* const allow[] = {"skrivo://app/*", nullptr};
  WebKitUserScript* script = webkit_user_script_new(
      kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // The "::skrivo" detail must match the handler name registered below. A null world name means
  // the page's default script world, where the bridge runs.
  g_signal_connect(content, "script-message-with-reply-received::skrivo",
                   G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "skrivo",
                                                                         nullptr);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                       "user-content-manager", content, nullptr));
  // The view holds its own reference to the content manager, so the local one is dropped here.
  g_object_unref(content);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);

  window_ = gtk_application_window_new(app);
  gtk_widget_set_name(window_, "main");
  gtk_window_set_title(GTK_WINDOW(window_), "Skrivo");
  gtk_window_set_default_size(GTK_WINDOW(window_), 1200, 800);
  GdkGeometry hints{};
  hints.min_width = 600;
  hints.min_height = 400;
  // Only min_width and min_height are read, because GDK_HINT_MIN_SIZE is the only flag given.
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  set_icons();
  paint_background();
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));  // the window itself stays hidden
  // After destroy, every posted show, hide or deliver finds null pointers and does nothing.
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* self = static_cast<GtkShell*>(data);
                     self->window_ = nullptr;
                     self->view_ = nullptr;
                   }),
                   this);

  // The hook runs before the first load, so tests can attach to the view before the page starts.
  if (config_.on_web_view) config_.on_web_view(view_);
  webkit_web_view_load_uri(view_, kPageUri);
}

void GtkShell::paint_background() {
  // Until the page draws, the view shows this colour and the window behind
  // it too, instead of the theme's light grey.
  const GdkRGBA colour{kPageBackground[0] / 255.0, kPageBackground[1] / 255.0,
                       kPageBackground[2] / 255.0, 1.0};
  // The page's background bytes are scaled to the 0 to 1 range GdkRGBA uses, with the alpha fixed
  // at 1 for an opaque fill.
  webkit_web_view_set_background_color(view_, &colour);
  char css[96];
  // Each %02x writes one byte as two hex digits, so {0x1a, 0x1a, 0x2e} becomes "#1a1a2e".
  std::snprintf(css, sizeof css, "window { background-color: #%02x%02x%02x; }",
                kPageBackground[0], kPageBackground[1], kPageBackground[2]);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_),
                                 GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The style context keeps its own reference to the provider.
  g_object_unref(provider);
}

void GtkShell::set_icons() {
  GList* icons = nullptr;
  for (const WindowIcon& icon : window_icons()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    // An icon whose loader cannot be made, or whose bytes do not decode, is skipped, and the
    // window gets whichever icons did decode.
    if (loader == nullptr) continue;
    const bool written = gdk_pixbuf_loader_write(
        loader, reinterpret_cast<const guchar*>(icon.png.data()), icon.png.size(), nullptr);
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    // The pixbuf belongs to the loader, which is released just below, so the list takes its own
    // reference.
    if (pixbuf != nullptr) icons = g_list_append(icons, g_object_ref(pixbuf));
    g_object_unref(loader);
  }
  gtk_window_set_icon_list(GTK_WINDOW(window_), icons);
  // The window keeps its own references, so the list and its references are released right after.
  g_list_free_full(icons, g_object_unref);
}

void GtkShell::serve_page(WebKitURISchemeRequest* request, gpointer) {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const platform::PageAsset* asset = nullptr;
  const std::string prefix = std::string(kPageOrigin) + "/";
  if (uri.compare(0, prefix.size(), prefix) == 0) {
    asset = platform::find_page_asset(webkit_uri_scheme_request_get_path(request));
  }
  Result<std::string_view> content = asset ? platform::page_asset_content(*asset)
                                           : Result<std::string_view>(Error{"not found"});
  if (!content) {
    // The asset lookup's own error text, or "not found", becomes the message of the GError that
    // WebKit receives.
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, content.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The kept bytes live as long as the process: no copy.
  GBytes* bytes = g_bytes_new_static(content->data(), content->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  // content_type is copied into a std::string because a string_view need not end in a NUL byte,
  // and the setter reads a C string.
  const std::string type(asset->content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request is finished and the response keeps what it needs, so all three local references
  // are released.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer) {
  // Returning FALSE leaves response decisions to WebKit's default handling.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // the default
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string prefix = std::string(kPageOrigin) + "/";
    if (uri != nullptr && std::strncmp(uri, prefix.c_str(), prefix.size()) == 0) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
  }
  // Anything else would leave the embedded page, or open a window of its own.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean GtkShell::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                     WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<GtkShell*>(self)->on_message(value, reply);
  // TRUE tells WebKit that the reply will be sent, and on_message sends it later, possibly from
  // another thread via post_to_main.
  return TRUE;
}

void GtkShell::on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  // The reply is sent later, possibly after a command ran on another thread;
  // its context and the reply object stay referenced until then.
  JSCContext* context = jsc_value_get_context(value);
  g_object_ref(context);
  webkit_script_message_reply_ref(reply);
  // The responder may be called from a pool thread. The reply text is built on the caller's
  // thread, and only the WebKit calls and the releases of both references run on the loop. Since
  // the closure releases the references, it must run exactly once per message.
  CallResponder respond = [context, reply](CallReply result) {
    post_to_main([context, reply, text = reply_text(result)] {
      JSCValue* answer = jsc_value_new_string(context, text.c_str());
      webkit_script_message_reply_return_value(reply, answer);
      g_object_unref(answer);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  };

  nlohmann::json message;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    // Parsing without exceptions turns invalid JSON into a discarded value, which is not an
    // object. Such input, like a non-string message, ends with "malformed message".
    message = nlohmann::json::parse(text, nullptr, false);
    g_free(text);
  }
  const std::string kind =
      message.is_object() && message.value("kind", nlohmann::json()).is_string()
          ? message["kind"].get<std::string>()
          : "";
  if (kind == "invoke" && message.value("name", nlohmann::json()).is_string()) {
    PageCall call;
    call.name = message["name"].get<std::string>();
    // When the page sent bytes, args stays empty, matching the bridge's null. A missing "args" key
    // gives JSON null, although the bridge itself sends {} by default.
    if (!message.value("bytes", false)) call.args = message.value("args", nlohmann::json());
    call.respond = std::move(respond);
    // Runs on the loop's thread. Without a call hook, every command is answered as not found.
    if (config_.call) {
      config_.call(std::move(call), shared_from_this());
    } else {
      call.respond(Error{"Command " + call.name + " not found"});
    }
    return;
  }
  if (kind == "open" && message.value("url", nlohmann::json()).is_string()) {
    // The opener may wait for a program: not on the loop's thread.
    std::thread([open = config_.open_url, url = message["url"].get<std::string>(),
                 respond = std::move(respond)] {
      Result<void> opened = open ? open(url) : Result<void>(Error{"no URL opener"});
      respond(opened ? CallReply(std::string("null")) : CallReply(Error{opened.error()}));
    }).detach();
    return;
  }
  // Any other kind, or a known kind that lacks its string field, is rejected here.
  respond(Error{"malformed message"});
}

void GtkShell::deliver(const std::string& name, const std::string& payload) {
  // Runs only on the loop's thread. Events that arrive after the view was destroyed are dropped.
  if (view_ == nullptr) return;
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(name.c_str()));
  // The payload stays a JSON string. The bridge parses it and silently drops an event whose
  // payload is not valid JSON.
  g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload.c_str()));
  webkit_web_view_call_async_javascript_function(view_, kDeliverFunction, -1,
                                                 g_variant_builder_end(&args), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
}

}  // namespace

Result<void> open_display() {
  // Unlike gtk_init, the check writes nothing of its own.
  if (!gtk_init_check(nullptr, nullptr)) return Error{"no display could be opened"};
  return {};
}

int run_shell(ShellConfig config) {
  // The shell must be made under a shared_ptr, because its signal handlers and posted closures
  // call shared_from_this. It lives until the loop returns.
  auto shell = std::make_shared<GtkShell>(std::move(config));
  return shell->run();
}

}  // namespace skrivo::desktop
