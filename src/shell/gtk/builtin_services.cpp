#include "shell/gtk/builtin_services.hpp"

#include <gtk/gtk.h>

#include "shell/gtk/shell.hpp"

namespace pellivar {

namespace {

// A service that calls back into the shell it was initialised with.
class ShellService : public Service {
 public:
  std::expected<void, std::string> init(Shell& shell) override {
    shell_ = &shell;
    return {};
  }

 protected:
  Shell* shell_ = nullptr;
};

class AppService final : public Service {
 public:
  explicit AppService(const AppContext& context) : context_(context) {}
  std::string_view name() const override { return "app"; }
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
    const auto text = [&](const char* key) -> std::optional<std::string> {
      auto it = args.find(key);
      if (it == args.end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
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
};

// The few window operations pages use: closing their window and reading its geometry.
class WindowService final : public ShellService {
 public:
  std::string_view name() const override { return "window"; }
  bool handle(std::string_view op, const nlohmann::json& args, const CallContext& caller, Reply reply) override {
    auto label_arg = args.find("label");
    const std::string label =
        label_arg != args.end() && label_arg->is_string() ? label_arg->get<std::string>() : caller.window_label;
    GtkWindow* window = shell_->window(label);
    if (op == "close" || op == "inner_size" || op == "outer_size" || op == "title" || op == "is_maximized" ||
        op == "is_focused" || op == "scale_factor" || op == "set_focus" || op == "show") {
      if (!window) return reply(std::unexpected("window not found")), true;
    }
    if (op == "close") {
      gtk_window_close(window);
      reply(nlohmann::json());
    } else if (op == "inner_size" || op == "outer_size") {
      int width = 0, height = 0;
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
};

}  // namespace

std::vector<ServicePtr> make_builtin_services(const AppContext& context) {
  std::vector<ServicePtr> services;
  services.push_back(std::make_unique<AppService>(context));
  services.push_back(std::make_unique<EventService>());
  services.push_back(std::make_unique<WindowService>());
  return services;
}

}  // namespace pellivar
