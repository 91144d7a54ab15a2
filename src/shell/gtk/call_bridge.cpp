// Calls from pages: a script message carries {cmd, args}; "service:operation" goes to the named
// service once the admission hook lets it through, a bare name to the program's command handler.
// Every call is answered exactly once. A call may carry a number of the page's (`call`), and the
// message {withdraw: number} then says the page no longer waits for it; a reload or a closed window
// says so of all the page's calls.
#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>

#include "shell/core/answer_store.hpp"
#include "shell/core/call_watch.hpp"
#include "shell/core/worker.hpp"
#include "shell/gtk/asset_scheme.hpp"
#include "shell/gtk/window.hpp"

namespace pellivar {

namespace {

using AnswerText = std::expected<std::string, std::string>;

// The answer to a call whose page no longer waits: what a page that withdrew it is told.
constexpr const char* kAbandoned = "the page no longer waits for this answer";

// An answer on its way to the page: the JSON text of a small one (or the error), or a large one
// that the page fetches from the answer store.
struct Outgoing {
  AnswerText json;
  std::optional<HeldAnswer> held;
};

// Done on the answering thread: writing out a large answer takes a while. A long string answer is
// held as its own text, so it is neither escaped here nor parsed in the page.
Outgoing prepare(CallResult&& result) {
  if (!result) return {std::unexpected(std::move(result.error())), std::nullopt};
  if (result->is_string() && result->get_ref<const std::string&>().size() >= AnswerStore::kLarge) {
    return {{}, HeldAnswer{std::move(result->get_ref<std::string&>()), true}};
  }
  std::string json = result->dump();
  if (json.size() >= AnswerStore::kLarge) return {{}, HeldAnswer{std::move(json), false}};
  return {std::move(json), std::nullopt};
}

// A page call waiting for its answer: the reply handle, the script context to build the answer
// in and the calling view (held, so its address names no other view while the call is open). Made,
// answered and released on the main thread only; the Reply handed to services (which may be
// copied to any thread) carries just its address.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* js, WebKitWebView* view, AnswerStore& answers,
               std::shared_ptr<const CallWatch> watch)
      : reply_(GRefPtr<WebKitScriptMessageReply>::ref(reply)),
        js_(GRefPtr<JSCContext>::ref(js)),
        view_(GRefPtr<WebKitWebView>::ref(view)),
        answers_(answers),
        watch_(std::move(watch)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(Outgoing out) {
    // Held for a page that no longer waits, it would only be taken by nobody.
    if (out.held && watch_->abandoned()) {
      out.held.reset();
      out.json = std::unexpected(kAbandoned);
    }
    if (out.held) {
      const bool text = out.held->text;
      if (auto id = answers_.put(view_.get(), std::move(*out.held))) {
        // {answer: address, id, text}: an object, where every other answer is a string.
        auto value = GRefPtr<JSCValue>::adopt(jsc_value_new_object(js_.get(), nullptr, nullptr));
        auto address = GRefPtr<JSCValue>::adopt(jsc_value_new_string(js_.get(), answer_address(*id).c_str()));
        auto id_value = GRefPtr<JSCValue>::adopt(jsc_value_new_string(js_.get(), id->c_str()));
        auto is_text = GRefPtr<JSCValue>::adopt(jsc_value_new_boolean(js_.get(), text));
        jsc_value_object_set_property(value.get(), "answer", address.get());
        jsc_value_object_set_property(value.get(), "id", id_value.get());
        jsc_value_object_set_property(value.get(), "text", is_text.get());
        webkit_script_message_reply_return_value(reply_.get(), value.get());
        return;
      }
      // The view is gone (or no id could be made): the reply itself carries it.
      out.json = text ? nlohmann::json(std::move(out.held->body)).dump() : std::move(out.held->body);
    }
    const AnswerText& json = out.json;
    if (!json) {
      webkit_script_message_reply_return_error_message(reply_.get(), json.error().c_str());
      return;
    }
    // From counted bytes: on a large answer much quicker than from a C string.
    auto bytes = GRefPtr<GBytes>::adopt(g_bytes_new(json->data(), json->size()));
    auto value = GRefPtr<JSCValue>::adopt(jsc_value_new_string_from_bytes(js_.get(), bytes.get()));
    webkit_script_message_reply_return_value(reply_.get(), value.get());
  }

  // The Reply for this call; answering a second time does nothing.
  static Reply make(std::unique_ptr<PendingReply> owned) {
    PendingReply* pending = owned.release();
    auto answered = std::make_shared<std::atomic<bool>>(false);
    return [pending, answered](CallResult result) {
      if (answered->exchange(true)) return;
      // std::function wants a copyable job; the prepared answer (maybe a large diff) is moved, not copied.
      auto out = std::make_shared<Outgoing>(prepare(std::move(result)));
      Shell::post_to_main([pending, out]() {
        std::unique_ptr<PendingReply> done(pending);
        done->answer(std::move(*out));
      });
    };
  }

 private:
  GRefPtr<WebKitScriptMessageReply> reply_;
  GRefPtr<JSCContext> js_;
  GRefPtr<WebKitWebView> view_;
  AnswerStore& answers_;
  std::shared_ptr<const CallWatch> watch_;
};

std::string not_found(const std::string& cmd) { return "Command " + cmd + " not found"; }

// The number a page gives a call it may withdraw, under `key`; 0 for none.
std::uint64_t call_number(const nlohmann::json& request, const char* key) {
  const auto it = request.find(key);
  return it != request.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

}  // namespace

gboolean Shell::Window::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                          WebKitScriptMessageReply* reply, gpointer data) {
  auto* w = static_cast<Window*>(data);
  auto watch = std::make_shared<CallWatch>();
  Reply answer = PendingReply::make(
      std::make_unique<PendingReply>(reply, jsc_value_get_context(value), w->view, w->shell->answers_, watch));
  // Only our own pages may call the host.
  if (!is_own_uri(webkit_web_view_get_uri(w->view)) || !jsc_value_is_string(value)) {
    answer(std::unexpected("calls are accepted only from the application's own pages"));
    return TRUE;
  }
  GUniquePtr<char> text(jsc_value_to_string(value));
  w->shell->handle_call(*w, text ? text.get() : "", std::move(answer), std::move(watch));
  return TRUE;
}

void Shell::handle_call(Window& window, const std::string& message, Reply reply, std::shared_ptr<CallWatch> watch) {
  // Copying and writing out a value recurse as deep as it nests; no call of the page comes near this.
  constexpr int kMaxDepth = 512;
  bool too_deep = false;
  auto request = nlohmann::json::parse(
      message,
      [&too_deep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        too_deep = too_deep || depth > kMaxDepth;
        return !too_deep;
      },
      false);
  if (too_deep) {
    reply(std::unexpected("invalid call: nested too deeply"));
    return;
  }
  // {withdraw: n}: the page no longer waits for its call numbered n.
  if (const std::uint64_t withdrawn = request.is_object() ? call_number(request, "withdraw") : 0) {
    window.withdraw_call(withdrawn);
    reply(nlohmann::json(nullptr));
    return;
  }
  if (request.is_discarded() || !request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
    reply(std::unexpected("invalid call: expected {cmd, args}"));
    return;
  }
  const std::string cmd = request["cmd"].get<std::string>();
  const nlohmann::json args = request.contains("args") ? request["args"] : nlohmann::json::object();
  window.watch_call(call_number(request, "call"), watch);
  const CallContext caller{window.label, window.label, true, window.page_load, std::move(watch)};

  const auto colon = cmd.find(':');
  if (colon == std::string::npos) {
    // The program's own commands are not subject to the permission set. They may take a while (git
    // runs as a child process), so they leave the main thread: those the program keeps in order one
    // at a time, every other one at once.
    if (!commands_) {
      reply(std::unexpected(not_found(cmd)));
      return;
    }
    const bool in_order = std::ranges::find(commands_in_order_, cmd) != commands_in_order_.end();
    std::unique_ptr<Worker>& worker = in_order ? ordered_commands_ : commands_at_once_;
    if (!worker) {
      worker = in_order ? std::make_unique<Worker>("pvshell-cmd")
                        : std::make_unique<Worker>("pvshell-call", Worker::Jobs::each_at_once);
    }
    worker->post([this, cmd, args, caller, reply]() {
      // Waiting its turn behind a slow one, it may have lost its asker.
      if (caller.watch->abandoned()) reply(std::unexpected(kAbandoned));
      else if (auto answer = commands_(cmd, args, caller)) reply(std::move(*answer));
      else reply(std::unexpected(not_found(cmd)));
    });
    return;
  }
  const std::string_view service_name = std::string_view(cmd).substr(0, colon);
  const std::string_view operation = std::string_view(cmd).substr(colon + 1);
  for (auto& service : services_) {
    if (service->name() != service_name) continue;
    if (admission_) {
      if (auto admitted = admission_(cmd, caller); !admitted) {
        reply(std::unexpected(admitted.error()));
        return;
      }
    }
    if (service->handle(operation, args, caller, reply)) return;
    break;
  }
  reply(std::unexpected(not_found(cmd)));
}

}  // namespace pellivar
