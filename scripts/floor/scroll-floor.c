// The scrolling floor of scripts/bench-diff: a GTK 3 + WebKitGTK 4.1 window showing a page from a
// file (scroll-floor.html) that flings itself and puts its frame times in the title; the title that
// begins "done" is printed and the program ends. FLOOR_HW=always composites; otherwise it paints in
// the web process (run it with WEBKIT_DISABLE_DMABUF_RENDERER=1 GDK_GL=disable, as Pellivar paints).
// Built by the benchmark: cc -O2 scroll-floor.c $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
// Usage: scroll-floor PAGE.html [BASE_URI]   (e.g. file:///?wait=1500: the page starts after that many ms)
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static void title_changed(WebKitWebView* view, GParamSpec* unused, gpointer data) {
  (void)unused;
  (void)data;
  const char* title = webkit_web_view_get_title(view);
  if (!title || strncmp(title, "done", 4) != 0) return;
  printf("%s\n", title);
  fflush(stdout);
  gtk_main_quit();
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  char* page = NULL;
  if (argc < 2 || !g_file_get_contents(argv[1], &page, NULL, NULL)) {
    g_printerr("usage: scroll-floor PAGE.html [BASE_URI]\n");
    return 2;
  }
  const char* hw = g_getenv("FLOOR_HW");
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, hw && strcmp(hw, "always") == 0
                                                                 ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                 : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  GtkWidget* view = webkit_web_view_new_with_settings(settings);
  g_signal_connect(view, "notify::title", G_CALLBACK(title_changed), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, argc > 2 ? argv[2] : "file:///");
  gtk_main();
  g_free(page);
  return 0;
}
