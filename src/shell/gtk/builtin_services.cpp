/*
 * Builds the three services every shell starts with and answers their operations. Each handle
 * checks the operation name and returns false for an unknown one without replying, so handle_call
 * reports it as not found; a known one is answered through the reply once. The event and window
 * services reach the shell through a pointer set by init, so init must run before handle. The app
 * service only references its context, which must outlive it.
 */
#include "shell/gtk/builtin_services.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <iterator>

#include "shell/core/arguments.hpp"
#include "shell/gtk/shell.hpp"

namespace pellivar {

namespace {

// A service that calls back into the shell it was initialised with.
class ShellService : public Service {
 public:
  // Never fails; until it runs shell_ is null, so the shell calls it on every service before any
  // call can arrive.
  std::expected<void, std::string> init(Shell& shell) override {
    shell_ = &shell;
    return {};
  }

 protected:
  Shell* shell_ = nullptr;
};

class AppService final : public Service {
 public:
  // A reference, not a copy: the context must outlive the service.
  explicit AppService(const AppContext& context) : context_(context) {}
  std::string_view name() const override { return "app"; }
  // The arguments are ignored; each known op answers at once from the context.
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
  const AppContext& context_;
};

class EventService final : public ShellService {
 public:
  std::string_view name() const override { return "event"; }
  bool handle(std::string_view op, const nlohmann::json& args, const CallContext&, Reply reply) override {
    // listen and unlisten go through answer without any shell call: they still need a text "event"
    // argument and then answer null.
    if (op != "listen" && op != "unlisten" && op != "emit" && op != "emit_to") return false;
    reply(answer(op, Arguments("event:" + std::string(op), args)));
    return true;
  }

 private:
  CallResult answer(std::string_view op, const Arguments& in) {
    auto event = in.text("event");
    if (!event) return std::unexpected(event.error());
    // Default-constructed as success, so listen and unlisten fall through to the null answer.
    std::expected<void, std::string> sent;
    if (op == "emit") {
      sent = shell_->emit(*event, in.value("payload"));
    } else if (op == "emit_to") {
      auto target = in.text("target");
      if (!target) return std::unexpected(target.error());
      // Succeeds even when no window has the target label; only an invalid event name fails.
      sent = shell_->emit_to(*target, *event, in.value("payload"));
    }
    // Listening needs nothing more: every page receives every event, and its bridge keeps the listeners.
    if (!sent) return std::unexpected(sent.error());
    return nlohmann::json();
  }
};

// The few window operations pages use: closing their window and reading its geometry.
class WindowService final : public ShellService {
 public:
  std::string_view name() const override { return "window"; }
  bool handle(std::string_view op, const nlohmann::json& args, const CallContext& caller, Reply reply) override {
    // Any op outside this list returns false before any reply, so the call is answered as not
    // found.
    static constexpr std::string_view operations[] = {"close",        "inner_size", "outer_size",
                                                      "scale_factor", "title",      "is_maximized",
                                                      "is_focused",   "show",       "set_focus"};
    if (std::ranges::find(operations, op) == std::end(operations)) return false;
    reply(answer(op, Arguments("window:" + std::string(op), args), caller));
    return true;
  }

 private:
  CallResult answer(std::string_view op, const Arguments& in, const CallContext& caller) {
    auto label = in.optional_text("label");
    if (!label) return std::unexpected(label.error());
    // Without a label the caller's own window is used.
    GtkWindow* window = shell_->window(label->value_or(caller.window_label));
    if (!window) return std::unexpected("window not found");
    if (op == "close") {
      gtk_window_close(window);
    } else if (op == "inner_size" || op == "outer_size") {
      int width = 0, height = 0;
      gtk_window_get_size(window, &width, &height);
      const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
      // GTK reports a logical size, and the scale factor turns it into device pixels: 800x600 at
      // scale 2 answers 1600x1200.
      return nlohmann::json{{"width", width * scale}, {"height", height * scale}};
    } else if (op == "scale_factor") {
      return nlohmann::json(gtk_widget_get_scale_factor(GTK_WIDGET(window)));
    } else if (op == "title") {
      // A window with no title answers an empty string rather than null.
      return nlohmann::json(gtk_window_get_title(window) ? gtk_window_get_title(window) : "");
    } else if (op == "is_maximized") {
      return nlohmann::json(static_cast<bool>(gtk_window_is_maximized(window)));
    } else if (op == "is_focused") {
      return nlohmann::json(static_cast<bool>(gtk_window_is_active(window)));
    } else if (op == "show") {
      gtk_widget_show(GTK_WIDGET(window));
    } else if (op == "set_focus") {
      gtk_window_present(window);
    }
    // close, show and set_focus answer null once the action is requested.
    return nlohmann::json();
  }
};

}  // namespace

// These come first in the shell's list, and handle_call stops at the first service with a matching
// name, so they are reached before any same-named service the program adds.
std::vector<ServicePtr> make_builtin_services(const AppContext& context) {
  std::vector<ServicePtr> services;
  services.push_back(std::make_unique<AppService>(context));
  services.push_back(std::make_unique<EventService>());
  services.push_back(std::make_unique<WindowService>());
  return services;
}

}  // namespace pellivar
