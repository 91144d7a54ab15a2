/*
 * Hosts the application's pages. Each configured window is a GTK toplevel holding a WebKit view
 * that loads bundled assets through a custom URI scheme, and each page call is routed to a service
 * or to the program's command handler. Shell::run builds the shell, sets environment defaults,
 * starts GTK, initialises services in order, creates windows from an idle callback once the loop
 * runs, and stops when the last window is destroyed or quit is called. Page calls arrive as JSON
 * text through a script message handler. A Reply may be called from any thread; its answer is
 * posted back to the main thread.
 */
#include "shell/shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <memory>

#include "shell/assets.hpp"
#include "shell/fonts.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/worker.hpp"

namespace pellivar {

namespace {

// Name the page posts its calls to. The "::pellivar" signal detail in create_window spells it out
// literally and must stay equal to it.
constexpr const char* kMessageHandler = "pellivar";
const std::string kSchemePrefix = std::string(ASSET_SCHEME) + "://";

std::string start_url(const WindowConfig& config) {
  // The configured page is "index.html"; the client router shows it at the root path.
  const std::string page = config.url == "index.html" ? "" : config.url;
  // Example: url "settings.html" gives the scheme prefix followed by "localhost/settings.html";
  // "index.html" gives just "localhost/".
  return kSchemePrefix + "localhost/" + page;
}

// A view with no URI yet counts as foreign. Only the scheme prefix is compared, so any host under
// the asset scheme is accepted.
bool is_own_uri(const char* uri) { return uri && std::string_view(uri).starts_with(kSchemePrefix); }

// "&Quit" → "_Quit": the menu notation marks mnemonics with "&", GTK with "_".
std::string mnemonic_label(std::string_view label) {
  // Literal underscores are doubled so GTK shows them instead of taking them as mnemonics, and
  // "&&" gives a literal "&". Example: "Save && _Exit" becomes "Save & __Exit".
  std::string out;
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] == '_') {
      out += "__";
    } else if (label[i] == '&' && i + 1 < label.size() && label[i + 1] == '&') {
      out += '&';
      ++i;
    } else if (label[i] == '&') {
      out += '_';
    } else {
      out += label[i];
    }
  }
  return out;
}

}  // namespace

namespace {
// g_ascii_tolower ignores the locale and leaves non-ASCII bytes as they are.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = g_ascii_tolower(c);
  return out;
}
}  // namespace

// Example: "CmdOrCtrl+Shift+S" gives "<Control><Shift>s", "Ctrl++" gives "<Control>plus" and
// "Ctrl+F5" gives "<Control>F5". Names are compared without case. An unknown modifier or key gives
// nullopt, which build_menu_bar reports as an invalid accelerator.
std::optional<std::string> gtk_accelerator(std::string_view accelerator) {
  static const std::pair<std::string_view, std::string_view> kModifiers[] = {
      {"cmdorctrl", "<Control>"}, {"commandorcontrol", "<Control>"}, {"ctrl", "<Control>"},
      {"control", "<Control>"},   {"shift", "<Shift>"},              {"alt", "<Alt>"},
      {"option", "<Alt>"},        {"super", "<Super>"},              {"cmd", "<Super>"},
      {"command", "<Super>"},     {"meta", "<Meta>"},
  };
  static const std::pair<std::string_view, std::string_view> kKeys[] = {
      {",", "comma"}, {".", "period"}, {"/", "slash"}, {";", "semicolon"}, {"=", "equal"},
      {"-", "minus"}, {"[", "bracketleft"}, {"]", "bracketright"}, {"\\", "backslash"}, {"'", "apostrophe"},
      {"`", "grave"}, {"+", "plus"}, {"plus", "plus"}, {"space", "space"}, {"enter", "Return"},
      {"tab", "Tab"}, {"esc", "Escape"}, {"escape", "Escape"}, {"up", "Up"}, {"down", "Down"},
      {"left", "Left"}, {"right", "Right"}, {"delete", "Delete"}, {"backspace", "BackSpace"},
  };
  std::string out;
  std::string_view rest = accelerator;
  for (;;) {
    // The key itself may be "+", so only split at a "+" that has something after it.
    const auto plus = rest.size() > 1 ? rest.find('+', 0) : std::string_view::npos;
    // A "+" at the end or the start is part of the key, so whatever remains is taken as the key.
    if (plus == std::string_view::npos || plus == rest.size() - 1 || plus == 0) break;
    const std::string part = ascii_lower(rest.substr(0, plus));
    bool known = false;
    for (const auto& [name, gtk] : kModifiers) {
      if (part == name) {
        out += gtk;
        known = true;
        break;
      }
    }
    if (!known) return std::nullopt;
    rest = rest.substr(plus + 1);
  }
  if (rest.empty()) return std::nullopt;
  const std::string key = ascii_lower(rest);
  for (const auto& [name, gtk] : kKeys) {
    if (key == name) return out + std::string(gtk);
  }
  // A single ASCII letter or digit is used in lower case; longer names such as "f12" become "F12".
  if (key.size() == 1 && g_ascii_isalnum(key[0])) return out + key;
  if (key.size() >= 2 && key[0] == 'f' && std::all_of(key.begin() + 1, key.end(), ::isdigit)) {
    return out + "F" + key.substr(1);
  }
  return std::nullopt;
}

// One record per toplevel, owned through a unique_ptr in windows_. Its address is the data of the
// window's GTK signals, so it must not move; the destroy handler frees it.
struct Shell::Window {
  Shell* shell = nullptr;
  std::string label;
  GtkWidget* window = nullptr;  // owned by GTK's toplevel list
  // Vertical box: the menu bar is packed at its start, the web view at its end.
  GtkWidget* box = nullptr;
  // Null until a menu is built; each rebuild destroys the previous bar.
  GtkWidget* menu_bar = nullptr;
  WebKitWebView* view = nullptr;
  // One group per window, shared by every submenu, so each rebuilt menu registers its shortcuts
  // here again.
  GObjectPtr<GtkAccelGroup> accel;
};

// ---- Builder ----------------------------------------------------------------------------------------

Builder& Builder::service(ServicePtr service) {
  // Registered services are initialised and given on_exit in this order, after the three built-in
  // ones.
  services_.push_back(std::move(service));
  return *this;
}

Builder& Builder::command_handler(CommandHandler handler) {
  commands_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

// ---- Built-in services ------------------------------------------------------------------------------

namespace {

class AppService final : public Service {
 public:
  explicit AppService(const AppContext& context) : context_(context) {}
  std::string_view name() const override { return "app"; }
  // Unknown operations return false so the shell answers "not found".
  bool handle(std::string_view op, const nlohmann::json&, const CallContext&, Reply reply) override {
    if (op == "name") {
      reply(nlohmann::json(context_.package.name));
    } else if (op == "version") {
      reply(nlohmann::json(context_.config.version));
    } else if (op == "identifier") {
      reply(nlohmann::json(context_.config.identifier));
    } else {
      return false;
    }
    return true;
  }

 private:
  // Refers to the Shell's own context_, which outlives every call.
  const AppContext& context_;
};

class EventService final : public Service {
 public:
  std::string_view name() const override { return "event"; }
  std::expected<void, std::string> init(Shell& shell) override {
    shell_ = &shell;
    return {};
  }
  bool handle(std::string_view op, const nlohmann::json& args, const CallContext&, Reply reply) override {
    const auto text = [&](const char* key) -> std::optional<std::string> {
      auto it = args.find(key);
      if (it == args.end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    // A missing payload is sent to the listeners as JSON null.
    const nlohmann::json payload = args.contains("payload") ? args["payload"] : nlohmann::json();
    if (op == "listen" || op == "unlisten") {
      // Every page receives every event; its bridge keeps the listeners.
      if (!text("event")) return reply(std::unexpected("invalid args `event` for command `" + std::string(op) + "`")), true;
      reply(nlohmann::json());
    } else if (op == "emit") {
      auto event = text("event");
      if (!event) return reply(std::unexpected("invalid args `event` for command `emit`")), true;
      if (auto sent = shell_->emit(*event, payload); !sent) return reply(std::unexpected(sent.error())), true;
      reply(nlohmann::json());
    } else if (op == "emit_to") {
      auto event = text("event");
      auto target = text("target");
      if (!event || !target) return reply(std::unexpected("invalid args for command `emit_to`")), true;
      if (auto sent = shell_->emit_to(*target, *event, payload); !sent) return reply(std::unexpected(sent.error())), true;
      reply(nlohmann::json());
    } else {
      return false;
    }
    return true;
  }

 private:
  // Set by init, which build runs before any window exists.
  Shell* shell_ = nullptr;
};

// The few window operations pages use: closing their window and reading its geometry.
class WindowService final : public Service {
 public:
  std::string_view name() const override { return "window"; }
  std::expected<void, std::string> init(Shell& shell) override {
    shell_ = &shell;
    return {};
  }
  bool handle(std::string_view op, const nlohmann::json& args, const CallContext& caller, Reply reply) override {
    auto label_arg = args.find("label");
    // Without a string label the caller's own window is used.
    const std::string label =
        label_arg != args.end() && label_arg->is_string() ? label_arg->get<std::string>() : caller.window_label;
    GtkWindow* window = shell_->window(label);
    // These operations answer "window not found" for an unknown label. Any other operation falls
    // through to false, which the shell reports as not found.
    if (op == "close" || op == "inner_size" || op == "outer_size" || op == "title" || op == "is_maximized" ||
        op == "is_focused" || op == "scale_factor" || op == "set_focus" || op == "show") {
      if (!window) return reply(std::unexpected("window not found")), true;
    }
    if (op == "close") {
      gtk_window_close(window);
      reply(nlohmann::json());
    } else if (op == "inner_size" || op == "outer_size") {
      int width = 0, height = 0;
      // GTK gives the size in logical pixels; multiplying by the scale gives device pixels, so
      // 800×600 at scale 2 answers 1600×1200.
      gtk_window_get_size(window, &width, &height);
      const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
      reply(nlohmann::json{{"width", width * scale}, {"height", height * scale}});
    } else if (op == "scale_factor") {
      reply(nlohmann::json(gtk_widget_get_scale_factor(GTK_WIDGET(window))));
    } else if (op == "title") {
      reply(nlohmann::json(gtk_window_get_title(window) ? gtk_window_get_title(window) : ""));
    } else if (op == "is_maximized") {
      reply(nlohmann::json(static_cast<bool>(gtk_window_is_maximized(window))));
    } else if (op == "is_focused") {
      reply(nlohmann::json(static_cast<bool>(gtk_window_is_active(window))));
    } else if (op == "show") {
      gtk_widget_show(GTK_WIDGET(window));
      reply(nlohmann::json());
    } else if (op == "set_focus") {
      gtk_window_present(window);
      reply(nlohmann::json());
    } else {
      return false;
    }
    return true;
  }

 private:
  Shell* shell_ = nullptr;
};

}  // namespace

// ---- Shell ------------------------------------------------------------------------------------------

Shell::Shell(Builder builder, AppContext context, std::vector<std::string> args)
    : context_(std::move(context)),
      args_(std::move(args)),
      commands_(std::move(builder.commands_)),
      setup_(std::move(builder.setup_)) {
  // Built-ins come first. handle_call stops at the first service whose name matches, so a later
  // service named "app", "event" or "window" is never called.
  services_.push_back(std::make_unique<AppService>(context_));
  services_.push_back(std::make_unique<EventService>());
  services_.push_back(std::make_unique<WindowService>());
  for (auto& service : builder.services_) services_.push_back(std::move(service));
  // Automation is on when any argument is exactly "--automation".
  for (const auto& arg : args_) automation_ = automation_ || arg == "--automation";
}

Shell::~Shell() = default;

// The function is moved to the heap because GLib carries only a pointer. The destroy notify frees
// it after it runs. Called on the thread that owns the default context, GLib runs it at once,
// before post_to_main returns; otherwise it waits for the main loop.
void Shell::post_to_main(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

int Shell::run(Builder builder, AppContext context, std::vector<std::string> args) {
  // Lives until the process ends: GTK callbacks hold pointers into it.
  auto* shell = new Shell(std::move(builder), std::move(context), std::move(args));
  if (auto built = shell->build(); !built) {
    std::cerr << "error while running pvshell application: " << built.error() << "\n";
    // The shell exits with 101 both on a failed build and on a failed start in on_ready.
    return 101;
  }
  // Windows are created only after gtk_main has started, so their creation runs inside the loop.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      +[](gpointer data) -> gboolean {
        static_cast<Shell*>(data)->on_ready();
        return G_SOURCE_REMOVE;
      },
      shell, nullptr);
  gtk_main();
  // After a failed start no service gets on_exit.
  if (shell->exit_status_ == 0) {
    for (auto& service : shell->services_) service->on_exit(*shell);
  }
  return shell->exit_status_;
}

std::expected<void, std::string> Shell::build() {
  // Overlay scrollbars keep the web process repainting for seconds after every scrollable view
  // appears (measured: about 8 s of CPU for a 10,000-line diff, against none with them off). The
  // web process inherits this; a user who set the variable keeps their choice.
  g_setenv("GTK_OVERLAY_SCROLLING", "0", FALSE);
  // The pages are painted without the compositor (see create_window), so the DMA-BUF renderer is
  // never used; setting it up opens an EGL display, which costs about 0.15 s of every start.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  // The window's class (WM_CLASS) would follow the name the program was started under; fixed
  // names let the desktop pair every window with the desktop entry.
  g_set_prgname(std::string(context_.package.package_name).c_str());
  // Nothing paints through GL (see above), yet GTK probes it at start-up, loading Mesa in the
  // program and in the web process: about 55 ms before the first paint.
  g_setenv("GDK_GL", "disable", FALSE);
  // Which fonts are installed is asked while GTK starts, so the first page has the answer at once.
  font_script_ = std::async(std::launch::async, [] { return font_families_script(installed_font_families()); }).share();
  // No application identifier is given to GTK: every start is its own process and window.
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("failed to initialise GTK: cannot open display");
  // Window class and application name come from the product name, while g_set_prgname above uses
  // the package name.
  gdk_set_program_class(context_.config.product_name.c_str());
  g_set_application_name(context_.config.product_name.c_str());
  // Page calls of services are admitted by the context's permission set.
  if (!admission_) {
    admission_ = [this](std::string_view id, const CallContext& caller) { return admit(context_.permissions, id, caller); };
  }
  // The first service that fails stops the build; services after it are never initialised.
  for (auto& service : services_) {
    if (auto ok = service->init(*this); !ok) {
      return std::unexpected("failed to initialise the " + std::string(service->name()) + " service: " + ok.error());
    }
  }
  return {};
}

// Windows marked create=false are skipped. The first window that cannot be made stops the start:
// no later window is made and the setup hook does not run. The hook runs only after every window
// exists, so it can find them by label.
void Shell::on_ready() {
  for (const auto& config : context_.config.windows) {
    if (!config.create) continue;
    if (auto made = create_window(config); !made) {
      std::cerr << "error while running pvshell application: " << made.error() << "\n";
      exit_status_ = 101;
      gtk_main_quit();
      return;
    }
  }
  if (setup_) {
    if (auto ok = setup_(*this); !ok) {
      std::cerr << "Failed to setup app: error encountered during setup hook: " << ok.error() << "\n";
      exit_status_ = 101;
      gtk_main_quit();
    }
  }
}

void Shell::quit() {
  // Ends the loop directly: no delete-event fires, so services get no window_closing for windows
  // still open.
  gtk_main_quit();
}

// Linear search; with duplicate labels the first window wins. nullptr when no window matches.
GtkWindow* Shell::window(std::string_view label) const {
  for (const auto& w : windows_)
    if (w->label == label) return GTK_WINDOW(w->window);
  return nullptr;
}

WebKitWebView* Shell::web_view(std::string_view label) const {
  for (const auto& w : windows_)
    if (w->label == label) return w->view;
  return nullptr;
}

std::vector<std::string> Shell::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& w : windows_) labels.push_back(w->label);
  return labels;
}

// ---- Windows ----------------------------------------------------------------------------------------

namespace {

// One context serves every window of the process. It is made on the first call, so the automation
// flag of that first call is the one that counts.
WebKitWebContext* shared_web_context(const AppContext& context, bool automation) {
  static WebKitWebContext* web_context = nullptr;
  if (web_context) return web_context;
  // Local storage lives in the per-user data folder named by the identifier.
  const std::string data = std::string(g_get_user_data_dir()) + "/" + context.config.identifier;
  const std::string cache = std::string(g_get_user_cache_dir()) + "/" + context.config.identifier;
  GObjectPtr<WebKitWebsiteDataManager> manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(
      webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(),
                                      nullptr));
  web_context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager.get(), nullptr));
  // The document-viewer model keeps WebKit's caches small, which fits pages served from memory.
  webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  const std::string scheme(ASSET_SCHEME);
  // The asset scheme is treated like https: pages on it form a secure context and may make CORS
  // requests.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  if (automation) webkit_web_context_set_automation_allowed(web_context, TRUE);
  return web_context;
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  const auto* assets = static_cast<const AssetProvider*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A request without a path is served as the root.
  auto asset = resolve_asset(*assets, path ? path : "/");
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const std::string type = content_type_for(asset->key, asset->bytes);
  // The asset bytes move to the heap and are freed by GBytes' free function once no reference is
  // left, so the stream reads them without a copy after this function returns.
  auto* bytes = new Bytes(std::move(asset->bytes));
  GBytes* body = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                            +[](gpointer p) { delete static_cast<Bytes*>(p); }, bytes);
  GObjectPtr<GInputStream> stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(body));
  GObjectPtr<WebKitURISchemeResponse> response = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(body))));
  // The memory stream holds its own reference to body, so this one can go.
  g_bytes_unref(body);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

std::expected<void, std::string> Shell::create_window(const WindowConfig& config) {
  // The scheme handler, the automation hook and the default icon are set up once per process, on
  // the shared context.
  static bool scheme_registered = false;
  WebKitWebContext* web_context = shared_web_context(context_, automation_);
  if (!scheme_registered) {
    scheme_registered = true;
    const std::string scheme(ASSET_SCHEME);
    webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), serve_asset,
                                           const_cast<AssetProvider*>(&context_.assets), nullptr);
    if (automation_) {
      g_signal_connect(web_context, "automation-started",
                       G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                         auto* shell = static_cast<Shell*>(data);
                         WebKitApplicationInfo* info = webkit_application_info_new();
                         webkit_application_info_set_name(info, shell->context_.config.product_name.c_str());
                         webkit_application_info_set_version(info, shell->context_.package.version.major,
                                                             shell->context_.package.version.minor,
                                                             shell->context_.package.version.patch);
                         webkit_automation_session_set_application_info(session, info);
                         webkit_application_info_unref(info);
                         g_signal_connect(session, "create-web-view",
                                          G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                                            // An automation client always gets the window labelled
                                            // "main", or nullptr when there is none.
                                            return static_cast<Shell*>(data)->web_view("main");
                                          }),
                                          shell);
                       }),
                       this);
    }
    // Pixels are 8-bit RGBA with alpha, each row width × 4 bytes. No destroy function is given, so
    // the pixbuf borrows context_'s pixel data.
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(context_.default_window_icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               context_.default_window_icon.width,
                                               context_.default_window_icon.height,
                                               context_.default_window_icon.width * 4, nullptr, nullptr);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }

  auto owned = std::make_unique<Window>();
  Window& w = *owned;
  w.shell = this;
  w.label = config.label;
  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(w.window);
  gtk_window_set_title(win, config.title.c_str());
  gtk_window_set_default_size(win, static_cast<int>(config.width), static_cast<int>(config.height));
  // Minimum-size hints are set only when one of the two minimums is positive; the other then stays
  // 0.
  if (config.min_width > 0 || config.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(config.min_width);
    hints.min_height = static_cast<int>(config.min_height);
    gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(win, config.resizable);
  gtk_window_set_decorated(win, config.decorations);
  gtk_window_set_deletable(win, config.closable);
  if (config.centered) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  if (config.has_background) {
    GObjectPtr<GtkCssProvider> css = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
    char rule[96];
    // Alpha goes from 0–255 to 0–1 for CSS, so 128 becomes 0.502.
    g_snprintf(rule, sizeof rule, "window { background-color: rgba(%d,%d,%d,%.3f); }", config.background.r,
               config.background.g, config.background.b, config.background.a / 255.0);
    gtk_css_provider_load_from_data(css.get(), rule, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(w.window), GTK_STYLE_PROVIDER(css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  // Adopts the new group's reference, so it is released with the Window record.
  w.accel = GObjectPtr<GtkAccelGroup>::adopt(gtk_accel_group_new());
  gtk_window_add_accel_group(win, w.accel.get());

  w.box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(w.window), w.box);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The with-reply variant lets the page await an answer; nullptr means the page's default script
  // world.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr);
  // get() on the shared future waits for the font job the first time, then returns the same text
  // for every later window.
  if (font_script_.valid()) {
    WebKitUserScript* fonts =
        webkit_user_script_new(font_script_.get().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, fonts);
    webkit_user_script_unref(fonts);
  }
  w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                        content, "is-controlled-by-automation", automation_, nullptr));
  // The view now holds the content manager; signals connected to it below stay alive with the
  // view.
  g_object_unref(content);
  if (config.has_background) {
    // The view gets the same colour as the window, so nothing else shows before the first paint.
    GdkRGBA bg{config.background.r / 255.0, config.background.g / 255.0, config.background.b / 255.0,
               config.background.a / 255.0};
    webkit_web_view_set_background_color(w.view, &bg);
  }
  WebKitSettings* settings = webkit_web_view_get_settings(w.view);
  webkit_settings_set_enable_javascript(settings, TRUE);
  // Page scripts may not open windows without a user action, and the developer tools stay off.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // The pages are text and flat panels: painting them in the web process is quick, while the
  // compositor (through a software GL where there is no GPU, as under Xvfb or in a VM) costs about
  // 0.4 s of start-up and some 150 MB.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  // Each call creates one Pending, referenced until the single answer is delivered on the main
  // thread. Success resolves the page's promise with the answer as JSON text, which the page still
  // has to parse; failure rejects it with the error text.
  g_signal_connect(content, "script-message-with-reply-received::pellivar",
                   G_CALLBACK((+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data) -> gboolean {
                     auto* w = static_cast<Window*>(data);
                     // The pending reply and its script context are touched and released only on the
                     // main thread; copies of the Reply on worker threads hold just a plain pointer.
                     struct Pending {
                       WebKitScriptMessageReply* reply;
                       GObjectPtr<JSCContext> js;
                     };
                     auto* pending = new Pending{webkit_script_message_reply_ref(reply),
                                                 GObjectPtr<JSCContext>::ref(jsc_value_get_context(value))};
                     auto answered = std::make_shared<std::atomic<bool>>(false);
                     Reply answer = [pending, answered](CallResult result) {
                       // Later answers to the same call are dropped.
                       if (answered->exchange(true)) return;  // one answer per call
                       // A large answer takes a while to write out: done on the answering thread.
                       std::expected<std::string, std::string> text =
                           result ? std::expected<std::string, std::string>(result->dump())
                                  : std::unexpected(std::move(result.error()));
                       Shell::post_to_main([pending, text = std::move(text)]() {
                         if (text) {
                           // From counted bytes: about twice as fast as from a C string on a large answer.
                           GBytes* bytes = g_bytes_new(text->data(), text->size());
                           JSCValue* out = jsc_value_new_string_from_bytes(pending->js.get(), bytes);
                           g_bytes_unref(bytes);
                           webkit_script_message_reply_return_value(pending->reply, out);
                           g_object_unref(out);
                         } else {
                           webkit_script_message_reply_return_error_message(pending->reply, text.error().c_str());
                         }
                         webkit_script_message_reply_unref(pending->reply);
                         delete pending;
                       });
                     };
                     // Only our own pages may call the host.
                     if (!is_own_uri(webkit_web_view_get_uri(w->view)) || !jsc_value_is_string(value)) {
                       answer(std::unexpected("calls are accepted only from the application's own pages"));
                       // Returning TRUE tells WebKit the reply is taken care of; answer has
                       // already sent it.
                       return TRUE;
                     }
                     char* text = jsc_value_to_string(value);
                     std::string message = text ? text : "";
                     g_free(text);
                     w->shell->handle_call(*w, message, std::move(answer));
                     return TRUE;
                   })),
                   &w);

  g_signal_connect(w.view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer) -> gboolean {
                     // Other decisions, such as responses, take WebKit's default.
                     if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                         type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                       return FALSE;
                     }
                     WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
                         WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                     const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     // The page never leaves its own scheme; links to the web go through the URL opener.
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !is_own_uri(uri)) {
                       webkit_policy_decision_ignore(decision);
                       return TRUE;
                     }
                     return FALSE;
                   }),
                   nullptr);

  // window.close() in the page, or an automation client closing the window.
  g_signal_connect(w.view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     gtk_window_close(GTK_WINDOW(static_cast<Window*>(data)->window));
                   }),
                   &w);

  // Expand and fill give the view all the space the menu bar leaves free.
  gtk_box_pack_end(GTK_BOX(w.box), GTK_WIDGET(w.view), TRUE, TRUE, 0);

  // gtk_window_close also emits delete-event, so the window service's close and the page's
  // window.close() notify services too. FALSE lets the close go on.
  g_signal_connect(w.window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* w = static_cast<Window*>(data);
                     for (auto& service : w->shell->services_) service->window_closing(*w->shell, w->label);
                     return FALSE;
                   }),
                   &w);
  g_signal_connect(w.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* w = static_cast<Window*>(data);
                     Shell* shell = w->shell;
                     // Erasing frees the Window record; w must not be used after this line.
                     std::erase_if(shell->windows_, [w](const auto& p) { return p.get() == w; });
                     if (shell->windows_.empty()) gtk_main_quit();
                   }),
                   &w);

  // Listed before the menu and the service hooks run, so window(label) finds it there.
  windows_.push_back(std::move(owned));
  // A menu set earlier through set_menu is built for each new window too.
  if (!menu_.empty()) {
    if (auto ok = build_menu_bar(w); !ok) return ok;
  }
  // Services hear of the window before its page loads and before it is shown.
  for (auto& service : services_) service->window_created(*this, w.label);

  webkit_web_view_load_uri(w.view, start_url(config).c_str());
  // A hidden window can be shown later through the window service's "show".
  if (config.visible) gtk_widget_show_all(w.window);
  if (config.focus) gtk_widget_grab_focus(GTK_WIDGET(w.view));
  return {};
}

// ---- Calls from pages -------------------------------------------------------------------------------

void Shell::handle_call(Window& window, const std::string& message, Reply reply) {
  // Copying and writing out a value recurse as deep as it nests; no call of the page comes near this.
  constexpr int kMaxDepth = 512;
  // The callback sees every element with its depth. Returning false discards the element, and
  // too_deep stays set once passed, so a message nested 513 levels deep is refused. The false
  // argument makes malformed text give a discarded value instead of an exception.
  bool too_deep = false;
  auto request = nlohmann::json::parse(
      message,
      [&too_deep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        too_deep = too_deep || depth > kMaxDepth;
        return !too_deep;
      },
      false);
  if (too_deep) {
    reply(std::unexpected("invalid call: nested too deeply"));
    return;
  }
  if (request.is_discarded() || !request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
    reply(std::unexpected("invalid call: expected {cmd, args}"));
    return;
  }
  const std::string cmd = request["cmd"].get<std::string>();
  // Arguments of any JSON type are passed on as given; missing ones become an empty object.
  const nlohmann::json args = request.contains("args") ? request["args"] : nlohmann::json::object();
  // Both labels are the window's label, and the origin counts as local because only the
  // application's own pages reach this point.
  const CallContext caller{window.label, window.label, true};

  const auto colon = cmd.find(':');
  // A name with no colon is one of the program's own commands.
  if (colon == std::string::npos) {
    // The program's own commands are not subject to the permission set. They may take a while (git
    // runs as a child process), so they run on a thread of their own, one at a time in call order.
    if (!commands_) {
      reply(std::unexpected("Command " + cmd + " not found"));
      return;
    }
    // The worker is made on the first command. One worker runs every command, so commands never
    // overlap and each Reply is called on the worker's thread.
    if (!command_worker_) command_worker_ = std::make_unique<Worker>("pvshell-cmd");
    command_worker_->post([this, cmd, args, caller, reply]() {
      if (auto answer = commands_(cmd, args, caller)) reply(std::move(*answer));
      else reply(std::unexpected("Command " + cmd + " not found"));
    });
    return;
  }
  // Only the first colon splits: "fs:read_text_file" gives "fs" and "read_text_file", and "a:b:c"
  // gives "a" and "b:c".
  const std::string_view service_name = std::string_view(cmd).substr(0, colon);
  const std::string_view operation = std::string_view(cmd).substr(colon + 1);
  for (auto& service : services_) {
    if (service->name() != service_name) continue;
    // Admission is checked only when a service with that name exists, and it is asked with the
    // full "service:operation" string.
    if (admission_) {
      if (auto admitted = admission_(cmd, caller); !admitted) {
        reply(std::unexpected(admitted.error()));
        return;
      }
    }
    // A true result means the service owns the answer. False, or no matching service, gives "not
    // found".
    if (service->handle(operation, args, caller, reply)) return;
    break;
  }
  reply(std::unexpected("Command " + cmd + " not found"));
}

// ---- Events -----------------------------------------------------------------------------------------

void Shell::dispatch_event(Window& window, std::string_view event, const nlohmann::json& payload) {
  // The event name is JSON-encoded so quotes in it stay inside the string. emit("saved", {"n":1})
  // runs window.__pellivarDeliver("saved", {"n":1}) in each page that defines the function.
  const std::string script = "window.__pellivarDeliver && window.__pellivarDeliver(" +
                             nlohmann::json(std::string(event)).dump() + ", " + payload.dump() + ");";
  // Fire and forget: no callback, and a page's script error is not reported.
  webkit_web_view_evaluate_javascript(window.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    // Only ASCII letters and digits, "-", "/", ":" and "_" are allowed, which also keeps names
    // plain inside the delivery script.
    if (!g_ascii_isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  }
  return true;
}

std::expected<void, std::string> Shell::emit(std::string_view event, const nlohmann::json& payload) {
  if (!is_valid_event_name(event)) return std::unexpected("invalid event name `" + std::string(event) + "`");
  for (auto& w : windows_) dispatch_event(*w, event, payload);
  return {};
}

std::expected<void, std::string> Shell::emit_to(std::string_view window_label, std::string_view event,
                                                const nlohmann::json& payload) {
  if (!is_valid_event_name(event)) return std::unexpected("invalid event name `" + std::string(event) + "`");
  // Sends to every window with that label; if none has it, the event is dropped and emit_to still
  // succeeds.
  for (auto& w : windows_)
    if (w->label == window_label) dispatch_event(*w, event, payload);
  return {};
}

// ---- Menu -------------------------------------------------------------------------------------------

std::expected<void, std::string> Shell::set_menu(std::vector<Submenu> menu) {
  // Kept for windows made later and rebuilt now for each open window; the first failure stops the
  // loop and is returned.
  menu_ = std::move(menu);
  for (auto& w : windows_) {
    if (auto ok = build_menu_bar(*w); !ok) return ok;
  }
  return {};
}

// Replaces any earlier handler; menu items do nothing until one is set.
void Shell::on_menu_event(MenuHandler handler) { menu_handler_ = std::move(handler); }

std::expected<void, std::string> Shell::build_menu_bar(Window& w) {
  if (w.menu_bar) gtk_widget_destroy(w.menu_bar);
  w.menu_bar = gtk_menu_bar_new();
  // The window's own background is the page's boot colour; the menu bar keeps the theme's.
  static GtkCssProvider* menu_bar_css = [] {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "menubar { background-color: @theme_bg_color; }", -1, nullptr);
    return css;
  }();
  gtk_style_context_add_provider(gtk_widget_get_style_context(w.menu_bar), GTK_STYLE_PROVIDER(menu_bar_css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  for (const auto& submenu : menu_) {
    GtkWidget* top = gtk_menu_item_new_with_mnemonic(mnemonic_label(submenu.label).c_str());
    GtkWidget* items = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(items), w.accel.get());
    for (const auto& item : submenu.items) {
      GtkWidget* entry = nullptr;
      switch (item.kind) {
        case MenuItem::Kind::Separator:
          entry = gtk_separator_menu_item_new();
          break;
        case MenuItem::Kind::Quit:
          // A Quit item without a label shows "_Quit", with Q as its mnemonic.
          entry = gtk_menu_item_new_with_mnemonic(mnemonic_label(item.label.empty() ? "&Quit" : item.label).c_str());
          g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                             static_cast<Shell*>(data)->quit();
                           }),
                           this);
          break;
        case MenuItem::Kind::Normal: {
          entry = gtk_menu_item_new_with_mnemonic(mnemonic_label(item.label).c_str());
          auto* id = g_strdup(item.id.c_str());
          // The id lives on the widget and is freed with it, so the shared handler below can tell
          // the items apart.
          g_object_set_data_full(G_OBJECT(entry), "pellivar-menu-id", id, g_free);
          g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* entry, gpointer data) {
                             auto* shell = static_cast<Shell*>(data);
                             const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(entry), "pellivar-menu-id"));
                             if (shell->menu_handler_ && id) shell->menu_handler_(*shell, id);
                           }),
                           this);
          break;
        }
      }
      if (!item.accelerator.empty()) {
        guint key = 0;
        GdkModifierType mods{};
        // The converted text goes to GTK's own parser. Both an unknown name and text GTK cannot
        // parse leave key at 0.
        if (auto gtk = gtk_accelerator(item.accelerator)) gtk_accelerator_parse(gtk->c_str(), &key, &mods);
        if (key == 0) {
          gtk_widget_destroy(entry);
          gtk_widget_destroy(items);
          gtk_widget_destroy(top);
          return std::unexpected("invalid accelerator `" + item.accelerator + "`");
        }
        // GTK_ACCEL_VISIBLE shows the shortcut beside the label in the menu.
        gtk_widget_add_accelerator(entry, "activate", w.accel.get(), key, mods, GTK_ACCEL_VISIBLE);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(items), entry);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), items);
    gtk_menu_shell_append(GTK_MENU_SHELL(w.menu_bar), top);
  }
  // Packed at the start of the box, above the view.
  gtk_box_pack_start(GTK_BOX(w.box), w.menu_bar, FALSE, FALSE, 0);
  // The window may already be showing, so the new bar is shown on its own.
  gtk_widget_show_all(w.menu_bar);
  return {};
}

}  // namespace pellivar
