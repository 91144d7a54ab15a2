// The look of the shell's own widgets: the desktop colour scheme, the window's boot colour and the
// menu bar. All GTK styling of the shell lives here.
#pragma once

#include "shell/core/app_context.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace pellivar {

enum class ColorScheme { light, dark };

// Asks the GTK theme for its dark or light variant; needs GTK initialised.
void apply_color_scheme(ColorScheme scheme);

// Screen-wide: the menu bar keeps the theme's colours over a window painted in the page's colour.
// Once, after GTK is initialised.
void install_menu_bar_style();

// Paints the window and its web view in the configured colour until the page paints.
void paint_window_background(GtkWidget* window, WebKitWebView* view, const Rgba& colour);

}  // namespace pellivar
