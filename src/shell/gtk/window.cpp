// Creating a configured window: the GTK window, its web view on our scheme, and the handlers that
// keep the page at home and tell the services when the window goes.
#include "shell/gtk/window.hpp"

#include <algorithm>

#include "shell/gtk/asset_scheme.hpp"
#include "shell/gtk/theme.hpp"

namespace pellivar {

namespace {

// Registered as the script message handler's name; the signal connected in create_window carries
// the same name as its detail, so the two must agree or no page call reaches on_script_message.
constexpr const char* kMessageHandler = "pellivar";

void apply_window_config(GtkWindow* win, const WindowConfig& config) {
  gtk_window_set_title(win, config.title.c_str());
  gtk_window_set_default_size(win, static_cast<int>(config.width), static_cast<int>(config.height));
  // Size hints are set only when at least one minimum is positive; with both at zero GTK keeps its
  // own minimum size.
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
}

// Scripts run but cannot open windows themselves, and the developer tools are off; composited
// painting asks for hardware acceleration always, and every other painting mode turns it off.
void apply_view_settings(WebKitWebView* view, Painting painting) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // Chosen per display in Shell::build() (painting.hpp).
  webkit_settings_set_hardware_acceleration_policy(settings, painting == Painting::composited
                                                                 ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                 : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace

// Connected with no user data, so it touches no window state. Decision types other than navigation
// and new-window return FALSE and get WebKit's default handling; returning TRUE tells WebKit this
// handler has already decided.
gboolean Shell::Window::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                         gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // The page never leaves its own scheme; links to the web go through the URL opener.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !is_own_uri(uri)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // A navigation that stays on our own scheme goes ahead with WebKit's default decision.
  return FALSE;
}

// window.close() in the page, or an automation client closing the window.
void Shell::Window::on_view_close(WebKitWebView*, gpointer data) {
  // Asks GTK to close instead of destroying, so delete-event still fires and services hear
  // window_closing just as they do for the title bar's close button.
  gtk_window_close(GTK_WINDOW(static_cast<Window*>(data)->window));
}

gboolean Shell::Window::on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  // Services hear this while the window and its view still exist, so they can still read its
  // geometry; returning FALSE lets GTK go on to destroy the window.
  for (auto& service : w->shell->services_) service->window_closing(*w->shell, w->label);
  return FALSE;
}

void Shell::Window::watch_call(std::uint64_t number, const std::shared_ptr<CallWatch>& watch) {
  // Entries whose watch has expired are pruned before adding, so the list does not grow with every
  // finished call.
  std::erase_if(open_calls, [](const auto& call) { return call.second.expired(); });
  open_calls.emplace_back(number, watch);
}

// Abandons each still-live watch recorded under this number, then drops every entry with that
// number, live or expired; an unknown number changes nothing.
void Shell::Window::withdraw_call(std::uint64_t number) {
  for (const auto& [n, watch] : open_calls) {
    if (n != number) continue;
    if (auto open = watch.lock()) open->abandon();
  }
  std::erase_if(open_calls, [number](const auto& call) { return call.first == number; });
}

void Shell::Window::abandon_calls() {
  for (const auto& [n, watch] : open_calls) {
    if (auto open = watch.lock()) open->abandon();
  }
  // Used both when the page starts over and when the window is destroyed.
  open_calls.clear();
}

// A page that starts over waits for nothing its former self asked, and has no use for the answers
// and open files it left.
void Shell::Window::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  // Only the start of a load counts; the later load events leave calls and answers alone.
  if (event != WEBKIT_LOAD_STARTED) return;
  auto* w = static_cast<Window*>(data);
  w->abandon_calls();
  w->shell->answers_.forget(view);
  // The counter grows by one with each started load, so services can tell one life of the page
  // from the next by the number they are given.
  ++w->page_load;
  for (auto& service : w->shell->services_) service->page_loading(*w->shell, w->label, w->page_load);
}

// Frees the window's record; the last window ends the loop.
void Shell::Window::on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  Shell* shell = w->shell;
  w->abandon_calls();
  // Here the view's answer store is closed; a reload only forgets the answers and keeps the store
  // open.
  shell->answers_.close(w->view);
  // Erasing the owning pointer deletes the Window that w points to, which is why the shell pointer
  // was copied out first; w must not be touched after this line.
  std::erase_if(shell->windows_, [w](const auto& p) { return p.get() == w; });
  if (shell->windows_.empty()) shell->quit();
}

std::expected<void, std::string> Shell::create_window(const WindowConfig& config) {
  // The Window lives on the heap so its address stays fixed while the signal handlers below hold
  // &w as their data.
  auto owned = std::make_unique<Window>();
  Window& w = *owned;
  w.shell = this;
  w.label = config.label;
  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  apply_window_config(GTK_WINDOW(w.window), config);
  w.accel = GRefPtr<GtkAccelGroup>::adopt(gtk_accel_group_new());
  gtk_window_add_accel_group(GTK_WINDOW(w.window), w.accel.get());

  w.box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(w.window), w.box);

  auto content = GRefPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  // With reply, each message from the page arrives with its own reply object, which lets a call be
  // answered later.
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kMessageHandler, nullptr);
  // get() waits for the font lookup if it is still running; an invalid future means no font script
  // is injected at all.
  if (font_script_.valid()) {
    // Injected into the top frame at document start, so it runs before any of the page's own
    // scripts.
    auto fonts = GRefPtr<WebKitUserScript>::adopt(
        webkit_user_script_new(font_script_.get().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content.get(), fonts.get());
  }
  w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                                        "user-content-manager", content.get(), "is-controlled-by-automation",
                                        automation_, nullptr));
  // Painted before the first load, and only when the configuration gives a background colour.
  if (config.has_background) paint_window_background(w.window, w.view, config.background);
  apply_view_settings(w.view, painting_);

  g_signal_connect(content.get(), "script-message-with-reply-received::pellivar",
                   G_CALLBACK(Window::on_script_message), &w);
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(Window::on_decide_policy), nullptr);
  g_signal_connect(w.view, "close", G_CALLBACK(Window::on_view_close), &w);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(Window::on_load_changed), &w);
  g_signal_connect(w.view, "user-message-received", G_CALLBACK(Window::on_user_message), &w);
  // The view's answer store is opened before the page can load and ask for anything; on_destroy
  // closes it.
  answers_.open(w.view);
  gtk_box_pack_end(GTK_BOX(w.box), GTK_WIDGET(w.view), TRUE, TRUE, 0);
  g_signal_connect(w.window, "delete-event", G_CALLBACK(Window::on_delete_event), &w);
  g_signal_connect(w.window, "destroy", G_CALLBACK(Window::on_destroy), &w);

  // Moved into windows_ before the menu bar is built and services are told, so that lookups by
  // label already find it.
  windows_.push_back(std::move(owned));
  if (!menu_.empty()) {
    if (auto ok = build_menu_bar(w); !ok) return ok;
  }
  for (auto& service : services_) service->window_created(*this, w.label);

  // The first load comes after window_created, so services such as the window-state one can
  // restore geometry before the page loads and before the window is shown.
  webkit_web_view_load_uri(w.view, start_url(config).c_str());
  if (config.visible) gtk_widget_show_all(w.window);
  if (config.focus) gtk_widget_grab_focus(GTK_WIDGET(w.view));
  return {};
}

}  // namespace pellivar
