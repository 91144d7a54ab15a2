/*
 * Sets GTK's dark-theme preference, adds a screen-wide stylesheet for the menu bar and menus, and
 * paints one window and its web view with a given colour. The first two return quietly when GTK
 * has no default settings or screen.
 */
#include "shell/theme.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string_view>

#include "shell/glib_ptr.hpp"

namespace pellivar {

namespace {

// The window's own background is the page's boot colour; the menu bar keeps the theme's. Menu
// labels use the theme's foreground colours, so they stay readable on light and dark themes.
constexpr std::string_view kMenuBarCss =
    "menubar {\n"
    "  background-color: @theme_bg_color;\n"
    "}\n"
    "menubar > menuitem > label,\n"
    "menubar > menuitem > box > label,\n"
    "menubar.backdrop > menuitem > label,\n"
    "menubar.backdrop > menuitem > box > label {\n"
    "  color: @theme_fg_color;\n"
    "}\n"
    "menu > menuitem > label,\n"
    "menu > menuitem > box > label {\n"
    "  color: @theme_fg_color;\n"
    "}\n"
    "menu > menuitem:hover > label,\n"
    "menu > menuitem:selected > label {\n"
    "  color: @theme_selected_fg_color;\n"
    "}\n";

}  // namespace

void apply_color_scheme(ColorScheme scheme) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  g_object_set(G_OBJECT(settings), "gtk-application-prefer-dark-theme",
               static_cast<gboolean>(scheme == ColorScheme::dark), nullptr);
}

void install_menu_bar_style() {
  GdkScreen* screen = gdk_screen_get_default();
  if (!screen) return;
  GRefPtr<GtkCssProvider> provider = GRefPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
  GUniquePtr<GError> error;
  gtk_css_provider_load_from_data(provider.get(), kMenuBarCss.data(), static_cast<gssize>(kMenuBarCss.size()),
                                  out(error));
  // On a parse error the stylesheet is dropped and menus keep the theme's own colours.
  if (error) return;
  // User priority outranks application-priority rules, so these menu colours win over any
  // stylesheet the program adds at application level.
  gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider.get()),
                                            GTK_STYLE_PROVIDER_PRIORITY_USER);
}

void paint_window_background(GtkWidget* window, WebKitWebView* view, const Rgba& colour) {
  GRefPtr<GtkCssProvider> css = GRefPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
  char rule[96];
  // CSS takes red, green and blue as 0–255 but alpha as 0–1, so only alpha is divided:
  // {30,30,30,255} gives "rgba(30,30,30,1.000)".
  g_snprintf(rule, sizeof rule, "window { background-color: rgba(%d,%d,%d,%.3f); }", colour.r, colour.g, colour.b,
             colour.a / 255.0);
  // A length of -1 reads the rule up to its terminating NUL, and parse errors are ignored.
  gtk_css_provider_load_from_data(css.get(), rule, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // GdkRGBA wants every channel in 0–1, so 30 becomes about 0.118.
  const GdkRGBA rgba{colour.r / 255.0, colour.g / 255.0, colour.b / 255.0, colour.a / 255.0};
  webkit_web_view_set_background_color(view, &rgba);
}

}  // namespace pellivar
