// Events from the host to pages: each page's bridge receives them through one global function.
#include "shell/gtk/window.hpp"

namespace pellivar {

namespace {

// Only ASCII letters, digits and - / : _ pass; every byte above 127 fails, so any non-ASCII name
// is rejected.
bool is_event_name_char(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '/' ||
         c == ':' || c == '_';
}

std::string invalid_event_name(std::string_view event) { return "invalid event name `" + std::string(event) + "`"; }

}  // namespace

// Empty names fail; "repo:changed" passes, while "repo changed" fails on the space.
bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!is_event_name_char(c)) return false;
  }
  return true;
}

// The name is JSON-encoded into the script, and the guard skips pages whose bridge has not defined
// the function. No callback is given, so nothing waits for the page.
void Shell::dispatch_event(Window& window, std::string_view event, const nlohmann::json& payload) {
  const std::string script = "window.__pellivarDeliver && window.__pellivarDeliver(" +
                             nlohmann::json(std::string(event)).dump() + ", " + payload.dump() + ");";
  webkit_web_view_evaluate_javascript(window.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

// The name is checked before any window is reached, so an invalid one goes to none.
std::expected<void, std::string> Shell::emit(std::string_view event, const nlohmann::json& payload) {
  if (!is_valid_event_name(event)) return std::unexpected(invalid_event_name(event));
  for (auto& w : windows_) dispatch_event(*w, event, payload);
  return {};
}

// Every window with that label receives it; when none matches, the call still succeeds.
std::expected<void, std::string> Shell::emit_to(std::string_view window_label, std::string_view event,
                                                const nlohmann::json& payload) {
  if (!is_valid_event_name(event)) return std::unexpected(invalid_event_name(event));
  for (auto& w : windows_) {
    if (w->label == window_label) dispatch_event(*w, event, payload);
  }
  return {};
}

}  // namespace pellivar
