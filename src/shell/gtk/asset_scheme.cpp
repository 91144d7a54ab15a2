/*
 * Serves the app's custom URI scheme to WebKit and builds the web context that registers it.
 * make_web_context sets per-user data and cache folders, marks the scheme secure and CORS-enabled,
 * and registers serve with a heap Sources, which WebKit's destroy callback deletes. serve sends a
 * path that answer_id recognizes to serve_answer and resolves any other path as an asset. Both
 * finish through finish_with, which gives the body's ownership to a GBytes. start_url builds the
 * address a window first loads.
 */
#include "shell/gtk/asset_scheme.hpp"

#include "shell/core/extension_folder.hpp"
#include "shell/gtk/shell.hpp"

#include <optional>
#include <type_traits>

namespace pellivar {

namespace {

const std::string kSchemePrefix = std::string(ASSET_SCHEME) + "://";

// What the scheme answers from.
struct Sources {
  // Both are borrowed, so the asset provider and the answer store must outlive the web context
  // that holds this Sources.
  const AssetProvider* assets;
  AnswerStore* answers;
};

template <typename Owned>
void finish_with(WebKitURISchemeRequest* request, Owned&& owned, const char* type, guint status = 200,
                 const char* reason = "OK") {
  // The body moves into a heap object whose buffer the GBytes wraps without copying. The free
  // function deletes that object when the last reference to the bytes goes, which can be after the
  // request has finished, since the stream and response hold them.
  auto* held = new std::remove_cvref_t<Owned>(std::forward<Owned>(owned));
  auto body = GRefPtr<GBytes>::adopt(g_bytes_new_with_free_func(
      held->data(), held->size(), [](gpointer p) { delete static_cast<std::remove_cvref_t<Owned>*>(p); }, held));
  GRefPtr<GInputStream> stream = GRefPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(body.get()));
  GRefPtr<WebKitURISchemeResponse> response = GRefPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(body.get()))));
  webkit_uri_scheme_response_set_content_type(response.get(), type);
  webkit_uri_scheme_response_set_status(response.get(), status, reason);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void fail(WebKitURISchemeRequest* request, const char* message) {
  // A missing asset fails the request with a not-found error instead of answering with a 404
  // response.
  GUniquePtr<GError> error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

// A held answer goes only to the page it was kept for, while that page is one of ours, and once.
void serve_answer(WebKitURISchemeRequest* request, AnswerStore& answers, std::string_view id) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  // With no web view, no page URI is passed to the lookup.
  auto held = take_for_page(answers, id, view, view ? webkit_web_view_get_uri(view) : nullptr);
  if (!held) {
    // Answered, not failed: the body tells the page why, so a page that came too late is told so.
    const bool released = held.error() == AnswerStore::kReleased;
    // kReleased gives 410 Gone and any other error gives 404 Not Found; either way the body is the
    // error text.
    return finish_with(request, std::string(held.error()), "text/plain; charset=utf-8", released ? 410 : 404,
                       released ? "Gone" : "Not Found");
  }
  // Text answers are served as UTF-8 plain text, all others as JSON.
  finish_with(request, std::move(held->body), held->text ? "text/plain; charset=utf-8" : "application/json");
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* sources = static_cast<const Sources*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A null path counts as empty for the answer lookup but as "/" for the asset lookup.
  if (auto id = answer_id(path ? path : "")) return serve_answer(request, *sources->answers, *id);
  auto asset = resolve_asset(*sources->assets, path ? path : "/");
  if (!asset) return fail(request, "asset not found");
  // The type is worked out from the bytes before the next line moves them away.
  const std::string type = content_type_for(asset->key, asset->bytes);
  finish_with(request, std::move(asset->bytes), type.c_str());
}

}  // namespace

GRefPtr<WebKitWebContext> make_web_context(const AppContext& context, AnswerStore& answers, Automation automation) {
  // Local storage lives in the per-user data folder named by the identifier.
  const std::string data = std::string(g_get_user_data_dir()) + "/" + context.config.identifier;
  // The cache folder is built the same way, under the user cache directory.
  const std::string cache = std::string(g_get_user_cache_dir()) + "/" + context.config.identifier;
  GRefPtr<WebKitWebsiteDataManager> manager = GRefPtr<WebKitWebsiteDataManager>::adopt(
      webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(),
                                      nullptr));
  auto web_context = GRefPtr<WebKitWebContext>::adopt(
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager.get(), nullptr)));
  webkit_web_context_set_cache_model(web_context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context.get());
  const std::string scheme(ASSET_SCHEME);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  if (automation == Automation::allowed) webkit_web_context_set_automation_allowed(web_context.get(), TRUE);
  // The Sources passed here is deleted by the lambda when the context drops the scheme.
  webkit_web_context_register_uri_scheme(web_context.get(), scheme.c_str(), serve,
                                         new Sources{&context.assets, &answers},
                                         [](gpointer p) { delete static_cast<Sources*>(p); });
  // Our web process extension hands held answers to the page from memory (answer_handoff.cpp).
  g_signal_connect(web_context.get(), "initialize-web-extensions",
                   G_CALLBACK(+[](WebKitWebContext* web_context, gpointer) {
                     // When no folder is found, the extensions directory is left unset.
                     if (auto folder = web_extension_folder()) {
                       webkit_web_context_set_web_extensions_directory(web_context, folder->c_str());
                     }
                   }),
                   nullptr);
  return web_context;
}

std::string start_url(const WindowConfig& config) {
  // The configured page is "index.html"; the client router shows it at the root path.
  const std::string page = config.url == "index.html" ? "" : config.url;
  return kSchemePrefix + "localhost/" + page;
}

}  // namespace pellivar
