// What a platform service plugs into: the shell hands it every admitted "service:operation" call of
// a page, and the service answers once through the Reply, now or later (from any thread; the shell
// brings the answer back to the main thread).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pellivar {

class CallWatch;

// Who is calling: the window and web view labels and whether the page came from our own assets;
// which of the window's page loads made the call (each reload is a new one); and whether the page
// still waits for the answer (null where no page made the call).
struct CallContext {
  std::string window_label;
  std::string webview_label;
  bool local_origin = true;
  std::uint64_t page_load = 0;
  std::shared_ptr<const CallWatch> watch = nullptr;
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
  // The window's page starts over (a reload): what its earlier loads opened is of no use any more.
  // Calls made before carry a smaller page_load. Main thread.
  virtual void page_loading(Shell& shell, std::string_view label, std::uint64_t page_load) {
    (void)shell;
    (void)label;
    (void)page_load;
  }
  // Called on the main thread after the loop ended, in registration order.
  virtual void on_exit(Shell& shell) { (void)shell; }
};

using ServicePtr = std::unique_ptr<Service>;

}  // namespace pellivar
