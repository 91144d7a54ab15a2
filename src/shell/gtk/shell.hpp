// Our small window shell over GTK 3 and WebKitGTK 4.1: it creates the configured windows, serves the
// embedded page under its own scheme, carries page calls to services or the program's command
// handler, delivers events to pages, and runs the event loop. It knows nothing of diffs or git, and
// nothing of the program that starts it beyond what the builder and the context hand it.
#pragma once

#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/answer_store.hpp"
#include "shell/core/app_context.hpp"
#include "shell/core/glib_ptr.hpp"
#include "shell/core/menu.hpp"
#include "shell/core/painting.hpp"
#include "shell/core/service.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace pellivar {

class Worker;
class CallWatch;

// Event names: letters, digits and "-", "/", ":", "_".
bool is_valid_event_name(std::string_view name);

// Answers a page command that addresses no service; nullopt declines it.
using CommandHandler =
    std::function<std::optional<CallResult>(std::string_view name, const nlohmann::json& args, const CallContext&)>;
using SetupHook = std::function<std::expected<void, std::string>(class Shell&)>;
// Decides whether a page may call a "service:operation"; the error is the text the page receives.
// Without one, every call that reaches a service is passed to it.
using Admission = std::function<std::expected<void, std::string>(std::string_view identifier, const CallContext&)>;
using MenuHandler = std::function<void(class Shell&, std::string_view id)>;

class Builder {
 public:
  Builder& service(ServicePtr service);
  Builder& command_handler(CommandHandler handler);
  // The handler's commands that read and write the same state: these run one at a time, in call
  // order, on one thread. Every other command starts at once on a thread of its own, so that none
  // waits behind another (a slow one, or one whose page no longer waits for it).
  Builder& commands_in_order(std::vector<std::string> names);
  // Runs once on the main thread as the program ends (its last window closes, or quit() is called),
  // once the pages' calls are abandoned and while every window and page is still there.
  Builder& on_ending(std::function<void()> hook);
  Builder& admission(Admission admission);
  Builder& setup(SetupHook hook);

 private:
  friend class Shell;
  std::vector<ServicePtr> services_;
  CommandHandler commands_;
  std::vector<std::string> commands_in_order_;
  std::function<void()> on_ending_;
  Admission admission_;
  SetupHook setup_;
};

class Shell {
 public:
  // Builds the application and runs the event loop; the answer is the process's exit status.
  static int run(Builder builder, AppContext context, std::vector<std::string> args);

  const AppContext& context() const { return context_; }
  const std::vector<std::string>& args() const { return args_; }

  // Emits to every target: every window's page. Fails on an invalid event name.
  std::expected<void, std::string> emit(std::string_view event, const nlohmann::json& payload);
  // Emits to one window's page only.
  std::expected<void, std::string> emit_to(std::string_view window_label, std::string_view event,
                                           const nlohmann::json& payload);

  // Installs a menu bar on every window; menu choices reach the handler with the item's id.
  std::expected<void, std::string> set_menu(std::vector<Submenu> menu);
  void on_menu_event(MenuHandler handler);

  void set_admission(Admission admission) { admission_ = std::move(admission); }
  // Ends the program: what every page asked for is abandoned, the ending hook runs, the loop ends.
  void quit();

  GtkWindow* window(std::string_view label) const;
  WebKitWebView* web_view(std::string_view label) const;
  std::vector<std::string> window_labels() const;

  // Runs fn on the main thread (from any thread).
  static void post_to_main(std::function<void()> fn);

  // One window with its web view and menu bar (window.hpp); its GTK signal handlers are its own.
  struct Window;

 private:
  Shell(Builder builder, AppContext context, std::vector<std::string> args);
  ~Shell();
  std::expected<void, std::string> build();          // shell.cpp
  void on_ready();                                    // shell.cpp
  std::expected<void, std::string> create_window(const WindowConfig& config);  // window.cpp
  void handle_call(Window& window, const std::string& message, Reply reply,
                   std::shared_ptr<CallWatch> watch);  // call_bridge.cpp
  void dispatch_event(Window& window, std::string_view event, const nlohmann::json& payload);  // events.cpp
  std::expected<void, std::string> build_menu_bar(Window& window);  // menu_bar.cpp

  AppContext context_;
  std::vector<std::string> args_;
  std::vector<ServicePtr> services_;
  CommandHandler commands_;
  std::vector<std::string> commands_in_order_;
  std::unique_ptr<Worker> ordered_commands_;  // the commands_in_order, one at a time
  std::unique_ptr<Worker> commands_at_once_;  // every other command, each on a thread of its own
  std::function<void()> on_ending_;
  bool ending_ = false;
  std::unique_ptr<Worker> answer_worker_;  // writes held answers into memory files for the pages
  SetupHook setup_;
  Admission admission_;
  MenuHandler menu_handler_;
  std::vector<Submenu> menu_;
  std::vector<std::unique_ptr<Window>> windows_;
  std::shared_future<std::string> font_script_;  // looked up while GTK starts
  GRefPtr<WebKitWebContext> web_context_;  // shared by every window
  AnswerStore answers_;  // large answers waiting for their pages
  Painting painting_ = Painting::in_web_process;  // chosen per display in build()
  bool automation_ = false;
  int exit_status_ = 0;
};

}  // namespace pellivar
