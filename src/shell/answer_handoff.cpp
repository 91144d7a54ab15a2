// The host's half of the quick way to a held answer: the page's web process (our extension) asks
// for it by id; under the same rule as over our scheme it goes only to the view it was kept for,
// written into a sealed memory file whose descriptor the reply carries. The page then reads it
// from memory instead of from a response body a few kilobytes at a time.
#include <gio/gunixfdlist.h>

#include <cstdint>
#include <memory>

#include "shell/answer_handoff.hpp"
#include "shell/sealed_memfd.hpp"
#include "shell/window.hpp"
#include "shell/worker.hpp"

namespace pellivar {

namespace {

// A received message, held until its reply is sent; made and released on the main thread only.
using HeldMessage = std::shared_ptr<GRefPtr<WebKitUserMessage>>;

void refuse(WebKitUserMessage* message, const std::string& why) {
  webkit_user_message_send_reply(message, webkit_user_message_new(kTakeAnswer, g_variant_new(kTakeAnswerRefusal, why.c_str())));
}

void hand_over(WebKitUserMessage* message, Fd body, std::uint64_t size) {
  const int raw = body.release();
  // The list owns the descriptor from here on and closes it when the reply is gone.
  auto fds = GRefPtr<GUnixFDList>::adopt(g_unix_fd_list_new_from_array(&raw, 1));
  webkit_user_message_send_reply(
      message, webkit_user_message_new_with_fd_list(kTakeAnswer, g_variant_new(kTakeAnswerBody, guint64{size}), fds.get()));
}

}  // namespace

gboolean Shell::Window::on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
  if (g_strcmp0(webkit_user_message_get_name(message), kTakeAnswer) != 0) return FALSE;
  auto* w = static_cast<Window*>(data);
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(kTakeAnswerRequest))) {
    refuse(message, "invalid request");
    return TRUE;
  }
  const char* id = nullptr;
  g_variant_get(parameters, "(&s)", &id);
  auto held = take_for_page(w->shell->answers_, id, view, webkit_web_view_get_uri(view));
  if (!held) {
    refuse(message, held.error());
    return TRUE;
  }

  // Copying a few hundred megabytes into the memory file takes a while: off the main thread.
  Shell* shell = w->shell;
  if (!shell->answer_worker_) shell->answer_worker_ = std::make_unique<Worker>("pvshell-answer");
  auto pending = std::make_shared<GRefPtr<WebKitUserMessage>>(GRefPtr<WebKitUserMessage>::ref(message));
  auto answer = std::make_shared<HeldAnswer>(std::move(*held));
  shell->answer_worker_->post([shell, view, id = std::string(id), pending = std::move(pending),
                               answer = std::move(answer)]() mutable {
    auto written = std::make_shared<std::expected<Fd, int>>(make_sealed_memfd("pellivar-answer", answer->body));
    const std::uint64_t size = answer->body.size();
    if (*written) answer.reset();  // the memory file holds it now
    // Moved on, so the message's last reference goes on the main thread.
    Shell::post_to_main([shell, view, id = std::move(id), pending = std::move(pending), written, size,
                         answer = std::move(answer)]() mutable {
      if (*written) {
        hand_over(pending->get(), std::move(**written), size);
        return;
      }
      // Not lost: the page fetches it over our scheme instead (the store drops it if the view closed).
      shell->answers_.put_back(std::move(id), view, std::move(*answer));
      refuse(pending->get(), "the answer could not be written: " + io_error_text(written->error()));
    });
  });
  return TRUE;
}

}  // namespace pellivar
