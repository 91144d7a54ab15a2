// The web process extension: gives our own pages window.__pellivarTake(id, callback), which takes a
// held answer from the host as a sealed memory file and makes the page's strings straight from
// memory. A large body read over our scheme arrives a few kilobytes at a time and is then joined
// from pieces; this way it costs a copy. A body of hundreds of megabytes becomes several strings
// cut at line ends (text_blocks.hpp), one per turn of the main loop: one string of it all would
// hold the page still while its memory is first touched. Built
// as a library of its own that the web processes load (see extension_folder.hpp); it knows nothing
// of the program either.
#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/answer_handoff.hpp"
#include "shell/core/assets.hpp"
#include "shell/core/file_io.hpp"
#include "shell/core/glib_ptr.hpp"
#include "shell/core/sealed_memfd.hpp"
#include "shell/core/text_blocks.hpp"

namespace pellivar {

namespace {

WebKitWebExtension* extension = nullptr;  // the one this process loaded

// A call of __pellivarTake waiting for the host's reply: the page's callback, held until then.
struct PendingTake {
  GRefPtr<JSCValue> callback;
};

void call_back(JSCValue* callback, JSCValue* error, JSCValue* blocks) {
  auto result = GRefPtr<JSCValue>::adopt(
      jsc_value_function_call(callback, JSC_TYPE_VALUE, error, JSC_TYPE_VALUE, blocks, G_TYPE_NONE));
}

void fail(JSCValue* callback, const std::string& why) {
  JSCContext* js = jsc_value_get_context(callback);
  auto error = GRefPtr<JSCValue>::adopt(jsc_value_new_string(js, why.c_str()));
  auto nothing = GRefPtr<JSCValue>::adopt(jsc_value_new_undefined(js));
  call_back(callback, error.get(), nothing.get());
}

double length_of(JSCContext* js, JSCValue* text) {
  auto length = GRefPtr<JSCValue>::adopt(jsc_context_evaluate(js, "(text) => text.length", -1));
  auto value = GRefPtr<JSCValue>::adopt(jsc_value_function_call(length.get(), JSC_TYPE_VALUE, text, G_TYPE_NONE));
  return jsc_value_to_double(value.get());
}

// A body being turned into the page's strings, one block a turn of the main loop; the mapping
// lives until the last block is made, the strings until the callback has them.
struct Delivery {
  GRefPtr<JSCValue> callback;
  SealedMapping mapped;
  std::size_t at = 0;
  std::vector<GRefPtr<JSCValue>> blocks;
};

// Makes the next block; answers whether another turn is needed.
gboolean make_block(gpointer data) {
  auto* delivery = static_cast<Delivery*>(data);
  JSCValue* callback = delivery->callback.get();
  JSCContext* js = jsc_value_get_context(callback);
  const std::string_view body = delivery->mapped.bytes();
  const std::size_t end = text_block_end(body, delivery->at);
  auto bytes = GRefPtr<GBytes>::adopt(g_bytes_new_static(body.data() + delivery->at, end - delivery->at));
  auto block = GRefPtr<JSCValue>::adopt(jsc_value_new_string_from_bytes(js, bytes.get()));
  // Bytes that are not UTF-8 make an empty string; the host sends none such, but a diff must never
  // turn silently into no diff. A block ends at a line feed, so no character is cut in two.
  if (end > delivery->at && length_of(js, block.get()) == 0) {
    delivery->mapped = SealedMapping();
    fail(callback, "the answer is not UTF-8 text");
    return G_SOURCE_REMOVE;
  }
  delivery->blocks.push_back(std::move(block));
  delivery->at = end;
  if (end < body.size()) return G_SOURCE_CONTINUE;

  delivery->mapped = SealedMapping();  // the strings have their own copies
  auto items = GRefPtr<GPtrArray>::adopt(g_ptr_array_new());
  for (const auto& b : delivery->blocks) g_ptr_array_add(items.get(), b.get());
  auto array = GRefPtr<JSCValue>::adopt(jsc_value_new_array_from_garray(js, items.get()));
  delivery->blocks.clear();
  auto no_error = GRefPtr<JSCValue>::adopt(jsc_value_new_null(js));
  call_back(callback, no_error.get(), array.get());
  return G_SOURCE_REMOVE;
}

// Every descriptor the reply carries, owned here so that none stays open whatever else it holds.
std::vector<Fd> take_descriptors(WebKitUserMessage* reply) {
  std::vector<Fd> owned;
  GUnixFDList* list = webkit_user_message_get_fd_list(reply);
  if (!list) return owned;
  gint count = 0;
  GUniquePtr<int> fds(g_unix_fd_list_steal_fds(list, &count));
  for (gint k = 0; k < count; ++k) owned.emplace_back(fds.get()[k]);
  return owned;
}

void on_reply(GObject* page, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingTake> pending(static_cast<PendingTake*>(data));
  JSCValue* callback = pending->callback.get();
  GUniquePtr<GError> error;
  auto reply = GRefPtr<WebKitUserMessage>::adopt(
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, out(error)));
  if (!reply) return fail(callback, error ? error->message : "no reply");
  std::vector<Fd> fds = take_descriptors(reply.get());
  GVariant* parameters = webkit_user_message_get_parameters(reply.get());
  if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(kTakeAnswerRefusal))) {
    const char* why = nullptr;
    g_variant_get(parameters, "(&s)", &why);
    return fail(callback, why);
  }
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(kTakeAnswerBody)) || fds.size() != 1) {
    return fail(callback, "malformed reply");
  }
  guint64 size = 0;
  g_variant_get(parameters, kTakeAnswerBody, &size);
  auto mapped = map_sealed_memfd(fds.front().get(), size);
  fds.clear();
  if (!mapped) return fail(callback, mapped.error());

  // The first block at once, the others each in a later turn, so the page runs in between.
  auto delivery = std::make_unique<Delivery>(std::move(pending->callback), std::move(*mapped));
  if (make_block(delivery.get()) == G_SOURCE_REMOVE) return;
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, make_block, delivery.release(),
                  [](gpointer p) { delete static_cast<Delivery*>(p); });
}

// __pellivarTake(id, callback): asks the host for the answer; the callback gets (null, blocks), an
// array of one or more strings that joined are the body, or (error text, undefined), once, later.
void take(const char* id, JSCValue* callback, gpointer data) {
  JSCContext* js = jsc_context_get_current();
  if (!jsc_value_is_function(callback)) {
    jsc_context_throw(js, "__pellivarTake: the second argument must be a function");
    return;
  }
  WebKitWebPage* page = webkit_web_extension_get_page(extension, *static_cast<guint64*>(data));
  if (!page) return fail(callback, "the page is gone");
  WebKitUserMessage* message = webkit_user_message_new(kTakeAnswer, g_variant_new(kTakeAnswerRequest, id ? id : ""));
  webkit_web_page_send_message_to_view(page, message, nullptr, on_reply,
                                       new PendingTake{GRefPtr<JSCValue>::ref(callback)});
}

// Each new document of a page gets a fresh window object; only our own pages' main frames get
// the function, so no other origin ever reaches the host this way.
void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  const char* uri = webkit_frame_get_uri(frame);
  if (!uri || !std::string_view(uri).starts_with(std::string(ASSET_SCHEME) + "://")) return;
  auto js = GRefPtr<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, world));
  auto function = GRefPtr<JSCValue>::adopt(jsc_value_new_function(
      js.get(), kTakeFunction, G_CALLBACK(take), new guint64(webkit_web_page_get_id(page)),
      [](gpointer p) { delete static_cast<guint64*>(p); }, G_TYPE_NONE, 2, G_TYPE_STRING, JSC_TYPE_VALUE));
  jsc_context_set_value(js.get(), kTakeFunction, function.get());
}

}  // namespace

}  // namespace pellivar

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  pellivar::extension = extension;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(pellivar::on_window_object_cleared), nullptr);
}
