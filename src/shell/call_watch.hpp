// Whether anyone still waits for a page call's answer: the page that made it may have reloaded,
// closed or withdrawn it, and work for it can then stop. Shared by the shell and whatever runs the
// call; any thread. Plain C++, no GTK.
#pragma once

#include <atomic>

#include "shell/posix_io.hpp"

namespace pellivar {

class CallWatch {
 public:
  CallWatch();
  CallWatch(const CallWatch&) = delete;
  CallWatch& operator=(const CallWatch&) = delete;

  // Said once nobody waits any more; later calls change nothing.
  void abandon();
  bool abandoned() const { return abandoned_.load(std::memory_order_acquire); }
  // Becomes readable once abandoned, so a wait in poll() ends at once; -1 when the system gave no
  // descriptor (the flag alone then tells).
  int fd() const { return wake_.get(); }

 private:
  std::atomic<bool> abandoned_{false};
  Fd wake_;
};

}  // namespace pellivar
