// The menu model (menu.hpp) turned into each window's GTK menu bar, and its activations reported to
// the program's menu handler.
#include "shell/core/menu_notation.hpp"
#include "shell/gtk/window.hpp"

namespace pellivar {

namespace {

// Under this key each normal item keeps its own copy of its id, freed with the widget.
constexpr const char* kMenuIdKey = "pellivar-menu-id";

// The item's widget, with its activation connected; the window outlives its menu items.
GtkWidget* menu_entry(const MenuItem& item, Shell::Window& w) {
  // Separators get no handler. Quit items call the shell's quit directly and store no id, so the
  // menu handler never sees them. An empty Quit label becomes "&Quit".
  switch (item.kind) {
    case MenuItem::Kind::Separator:
      return gtk_separator_menu_item_new();
    case MenuItem::Kind::Quit: {
      GtkWidget* entry =
          gtk_menu_item_new_with_mnemonic(mnemonic_label(item.label.empty() ? "&Quit" : item.label).c_str());
      g_signal_connect(entry, "activate", G_CALLBACK(Shell::Window::on_quit_item), &w);
      return entry;
    }
    case MenuItem::Kind::Normal:
      break;
  }
  GtkWidget* entry = gtk_menu_item_new_with_mnemonic(mnemonic_label(item.label).c_str());
  // g_strdup gives the widget its own copy of the id, so replacing the menu model does not affect
  // it.
  g_object_set_data_full(G_OBJECT(entry), kMenuIdKey, g_strdup(item.id.c_str()), g_free);
  g_signal_connect(entry, "activate", G_CALLBACK(Shell::Window::on_menu_item), &w);
  return entry;
}

}  // namespace

// An item with no stored id, or a shell with no handler, activates without effect.
void Shell::Window::on_menu_item(GtkMenuItem* item, gpointer data) {
  Shell* shell = static_cast<Window*>(data)->shell;
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kMenuIdKey));
  if (shell->menu_handler_ && id) shell->menu_handler_(*shell, id);
}

void Shell::Window::on_quit_item(GtkMenuItem*, gpointer data) { static_cast<Window*>(data)->shell->quit(); }

// The model is stored before any bar is built, so later builds use it. The loop stops at the first
// window whose bar fails; windows before it already show the new menu.
std::expected<void, std::string> Shell::set_menu(std::vector<Submenu> menu) {
  menu_ = std::move(menu);
  for (auto& w : windows_) {
    if (auto ok = build_menu_bar(*w); !ok) return ok;
  }
  return {};
}

void Shell::on_menu_event(MenuHandler handler) { menu_handler_ = std::move(handler); }

std::expected<void, std::string> Shell::build_menu_bar(Window& w) {
  // Destroying the old bar first keeps a rebuild from leaving two bars in the window.
  if (w.menu_bar) gtk_widget_destroy(w.menu_bar);
  w.menu_bar = gtk_menu_bar_new();
  for (const auto& submenu : menu_) {
    GtkWidget* top = gtk_menu_item_new_with_mnemonic(mnemonic_label(submenu.label).c_str());
    GtkWidget* items = gtk_menu_new();
    // The window's accelerator group lets each item's shortcut fire and show beside its label.
    gtk_menu_set_accel_group(GTK_MENU(items), w.accel.get());
    for (const auto& item : submenu.items) {
      GtkWidget* entry = menu_entry(item, w);
      if (!item.accelerator.empty()) {
        guint key = 0;
        GdkModifierType mods{};
        // If the notation cannot be translated or GTK cannot parse it, key stays 0. The build then
        // fails, and this submenu's unattached widgets are destroyed.
        if (auto gtk = gtk_accelerator(item.accelerator)) gtk_accelerator_parse(gtk->c_str(), &key, &mods);
        if (key == 0) {
          gtk_widget_destroy(entry);
          gtk_widget_destroy(items);
          gtk_widget_destroy(top);
          return std::unexpected("invalid accelerator `" + item.accelerator + "`");
        }
        gtk_widget_add_accelerator(entry, "activate", w.accel.get(), key, mods, GTK_ACCEL_VISIBLE);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(items), entry);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), items);
    gtk_menu_shell_append(GTK_MENU_SHELL(w.menu_bar), top);
  }
  // The new bar goes at the start of the window's box and is then shown.
  gtk_box_pack_start(GTK_BOX(w.box), w.menu_bar, FALSE, FALSE, 0);
  gtk_widget_show_all(w.menu_bar);
  return {};
}

}  // namespace pellivar
