#include "shell/call_watch.hpp"

#include <sys/eventfd.h>

#include <cstdint>

namespace pellivar {

CallWatch::CallWatch() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void CallWatch::abandon() {
  if (abandoned_.exchange(true, std::memory_order_acq_rel)) return;
  if (wake_) {
    const std::uint64_t one = 1;
    // Nonblocking and only ever written once: it cannot fail in a way that matters.
    [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
  }
}

}  // namespace pellivar
