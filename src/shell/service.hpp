// What a platform service plugs into: the shell hands it every admitted "service:operation" call of
// a page, and the service answers once through the Reply, now or later (from any thread; the shell
// brings the answer back to the main thread).
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pellivar {

// Who is calling: the window and web view labels and whether the page came from our own assets.
struct CallContext {
  std::string window_label;
  std::string webview_label;
  bool local_origin = true;
};

using CallResult = std::expected<nlohmann::json, std::string>;
using Reply = std::function<void(CallResult)>;

class Shell;

class Service {
 public:
  virtual ~Service() = default;
  // The service part of the identifier, e.g. "fs" for "fs:read_text_file".
  virtual std::string_view name() const = 0;
  // Called once when the application is built, on the main thread, in registration order.
  virtual std::expected<void, std::string> init(Shell& shell) {
    (void)shell;
    return {};
  }
  // Returns false when the operation is unknown to the service; otherwise answers through reply.
  virtual bool handle(std::string_view operation, const nlohmann::json& args, const CallContext& caller,
                      Reply reply) = 0;
  // A window was created (before it is shown) or is about to close; main thread.
  virtual void window_created(Shell& shell, std::string_view label) {
    (void)shell;
    (void)label;
  }
  virtual void window_closing(Shell& shell, std::string_view label) {
    (void)shell;
    (void)label;
  }
  // Called on the main thread after the loop ended, in registration order.
  virtual void on_exit(Shell& shell) { (void)shell; }
};

using ServicePtr = std::unique_ptr<Service>;

}  // namespace pellivar
