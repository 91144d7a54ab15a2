#include "lib/setup.hpp"

#include <gtk/gtk.h>

#include <array>

#include "lib/process.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/posix_io.hpp"
#include "shell/shell.hpp"

namespace pellivar {

bool detect_dark_theme() {
  static const std::array<std::string, 3> args = {"get", "org.gnome.desktop.interface", "color-scheme"};
  const auto output = run_process("gsettings", args);
  // Only standard output decides; the exit status and the error output are never looked at.
  if (!output) return false;
  return decode_utf8_lossy(output->stdout_bytes).find("prefer-dark") != std::string::npos;
}

void install_menubar_css() {
  GObjectPtr<GtkCssProvider> provider = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
  GError* error = nullptr;
  gtk_css_provider_load_from_data(provider.get(), MENUBAR_CSS.data(), static_cast<gssize>(MENUBAR_CSS.size()),
                                  &error);
  if (error) {
    g_error_free(error);
    return;
  }
  if (GdkScreen* screen = gdk_screen_get_default()) {
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider.get()),
                                              GTK_STYLE_PROVIDER_PRIORITY_USER);
  }
}

std::expected<void, std::string> build_app_menu(Shell& shell) {
  const MenuItem about{MenuItem::Kind::Normal, "about", "About Pellivar", ""};
  const MenuItem settings{MenuItem::Kind::Normal, "settings", "Settings\u2026", "CmdOrCtrl+,"};
  std::vector<Submenu> menu{
      {"File", {settings, MenuItem{MenuItem::Kind::Separator, "", "", ""}, MenuItem{MenuItem::Kind::Quit, "", "", ""}}},
      {"Help", {about}},
  };
  return shell.set_menu(std::move(menu));
}

void handle_menu_event(Shell& shell, std::string id) {
  // Emit failures are dropped: the next activation simply emits again.
  if (id == "settings") {
    (void)shell.emit("show-settings", nullptr);
  } else if (id == "about") {
    (void)shell.emit("show-about", nullptr);
  }
}

std::expected<void, std::string> setup_app(Shell& shell) {
  const bool dark = detect_dark_theme();
  if (GtkSettings* settings = gtk_settings_get_default()) {
    GValue value = G_VALUE_INIT;
    g_value_init(&value, G_TYPE_BOOLEAN);
    g_value_set_boolean(&value, dark);
    g_object_set_property(G_OBJECT(settings), "gtk-application-prefer-dark-theme", &value);
    g_value_unset(&value);
  }
  install_menubar_css();
  if (auto built = build_app_menu(shell); !built) return built;
  // Registered before control returns to the loop, so no activation can be missed.
  shell.on_menu_event([](Shell& shell, std::string_view id) { handle_menu_event(shell, std::string(id)); });
  return {};
}

}  // namespace pellivar
