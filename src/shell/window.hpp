// One window of the shell: the GTK window, its menu bar and its web view. Internal to src/shell/.
// The GTK signal handlers are static members so they reach the shell's private parts; each is
// defined in the file of its job.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/call_watch.hpp"
#include "shell/glib_ptr.hpp"
#include "shell/shell.hpp"

namespace pellivar {

struct Shell::Window {
  Shell* shell = nullptr;
  std::string label;
  GtkWidget* window = nullptr;  // owned by GTK's toplevel list
  GtkWidget* box = nullptr;
  GtkWidget* menu_bar = nullptr;
  WebKitWebView* view = nullptr;
  GRefPtr<GtkAccelGroup> accel;
  // Counts the page's loads: a reload starts a new one, and what older ones asked for is abandoned.
  std::uint64_t page_load = 1;
  // The current load's calls that may still be running, with the number the page gave each (0 for
  // none), so that a reload or the page itself can say nobody waits for them any more.
  std::vector<std::pair<std::uint64_t, std::weak_ptr<CallWatch>>> open_calls;

  // Main thread, as every member here.
  void watch_call(std::uint64_t number, const std::shared_ptr<CallWatch>& watch);
  void withdraw_call(std::uint64_t number);
  void abandon_calls();

  // window.cpp
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data);
  static void on_view_close(WebKitWebView* view, gpointer data);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static gboolean on_delete_event(GtkWidget* widget, GdkEvent* event, gpointer data);
  static void on_destroy(GtkWidget* widget, gpointer data);
  // call_bridge.cpp
  static gboolean on_script_message(WebKitUserContentManager* content, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data);
  // answer_handoff.cpp
  static gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data);
  // menu_bar.cpp
  static void on_menu_item(GtkMenuItem* item, gpointer data);
  static void on_quit_item(GtkMenuItem* item, gpointer data);
};

}  // namespace pellivar
