// The launch floor of scripts/bench-diff: the least a GTK 3 + WebKitGTK 4.1 program does to show the
// first rows of a diff. At launch it runs git's diff of the two files on a thread, as Pellivar does,
// opens a window whose web view loads a page from its own scheme, and the page fetches the diff and
// shows the first rows of each side (removed rows on a light red, which the benchmark looks for).
// Painting as Pellivar does on this kind of display: no hardware acceleration; the document-viewer
// cache model; website data on disk.
// Built by the benchmark: cc -O2 launch-floor.c $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
// Usage: launch-floor LEFT RIGHT
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html><head><meta charset=utf-8><title>floor</title><style>"
    "body{margin:0;font:13px monospace;background:#fafaf8;color:#222}"
    "#sides{display:flex;height:100vh}.side{flex:1;overflow:hidden;border-right:1px solid #ddd}"
    ".row{height:20px;line-height:20px;white-space:pre}"
    ".num{display:inline-block;width:48px;margin-right:8px;color:#999;text-align:right}"
    ".removed{background:#fde8e8}.added{background:#e6f6e6}"
    "</style></head><body><div id=sides><div class=side id=left></div><div class=side id=right></div></div><script>"
    "const ROWS = 48;"
    "fetch('/diff').then((r) => r.text()).then((text) => {"
    "  const lines = text.split('\\n'), left = [], right = [];"
    "  let k = lines.findIndex((l) => l.startsWith('@@')) + 1;"
    "  if (k === 0) k = lines.length;"
    "  for (; k < lines.length; k++) {"
    "    const line = lines[k], body = line.slice(1);"
    "    if (line[0] === ' ') { left.push([body, '']); right.push([body, '']); }"
    "    else if (line[0] === '-') left.push([body, ' removed']);"
    "    else if (line[0] === '+') right.push([body, ' added']);"
    "  }"
    "  for (const [id, rows] of [['left', left], ['right', right]]) {"
    "    const part = document.createDocumentFragment();"
    "    rows.slice(0, ROWS).forEach(([body, kind], n) => {"
    "      const row = document.createElement('div'); row.className = 'row' + kind;"
    "      const num = document.createElement('span'); num.className = 'num'; num.textContent = n + 1;"
    "      row.append(num, body); part.append(row);"
    "    });"
    "    document.getElementById(id).append(part);"
    "  }"
    "});"
    "</script></body></html>";

// The diff, once git has answered, and the requests for it that came before.
static GMutex lock;
static GBytes* diff;
static GPtrArray* waiting;

static void answer(WebKitURISchemeRequest* request, GBytes* body, const char* type) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  webkit_uri_scheme_request_finish(request, stream, (gint64)g_bytes_get_size(body), type);
  g_object_unref(stream);
}

static gboolean answer_waiting(gpointer unused) {
  (void)unused;
  g_mutex_lock(&lock);
  GPtrArray* requests = waiting;
  waiting = NULL;
  g_mutex_unlock(&lock);
  for (guint k = 0; requests && k < requests->len; k++) answer(requests->pdata[k], diff, "text/plain");
  if (requests) g_ptr_array_unref(requests);
  return G_SOURCE_REMOVE;
}

static gpointer run_git(gpointer paths) {
  char** pair = paths;
  char* argv[] = {"git", "diff", "--no-index", "--no-ext-diff", "--unified=100000", "--", pair[0], pair[1], NULL};
  char* out = NULL;
  if (!g_spawn_sync(NULL, argv, NULL, G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL, NULL, NULL, &out, NULL, NULL,
                    NULL)) {
    out = g_strdup("");
  }
  g_mutex_lock(&lock);
  diff = g_bytes_new_take(out, strlen(out));
  g_mutex_unlock(&lock);
  g_idle_add(answer_waiting, NULL);
  return NULL;
}

static void serve(WebKitURISchemeRequest* request, gpointer unused) {
  (void)unused;
  if (strcmp(webkit_uri_scheme_request_get_path(request), "/diff") != 0) {
    GBytes* page = g_bytes_new_static(kPage, sizeof kPage - 1);
    answer(request, page, "text/html");
    g_bytes_unref(page);
    return;
  }
  g_mutex_lock(&lock);
  if (!diff) {
    if (!waiting) waiting = g_ptr_array_new_with_free_func(g_object_unref);
    g_ptr_array_add(waiting, g_object_ref(request));
    g_mutex_unlock(&lock);
    return;
  }
  g_mutex_unlock(&lock);
  answer(request, diff, "text/plain");
}

int main(int argc, char** argv) {
  if (argc != 3) {
    g_printerr("usage: launch-floor LEFT RIGHT\n");
    return 2;
  }
  g_thread_unref(g_thread_new("git", run_git, argv + 1));
  gtk_init(&argc, &argv);

  char* data_dir = g_build_filename(g_get_user_data_dir(), "pellivar-floor", NULL);
  char* cache_dir = g_build_filename(g_get_user_cache_dir(), "pellivar-floor", NULL);
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", data_dir, "base-cache-directory", cache_dir, NULL);
  g_free(data_dir);
  g_free(cache_dir);
  WebKitWebContext* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, NULL));
  g_object_unref(data);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, "floor", serve, NULL, NULL);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "floor");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "floor");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, NULL));
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, "floor://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
