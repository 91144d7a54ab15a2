// One owner for GLib references: adopts the reference it is given and unrefs it once.
#pragma once

#include <glib-object.h>

#include <utility>

namespace pellivar {

template <typename T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Takes over a reference the caller owns (a "transfer full" return value).
  static GObjectPtr adopt(T* ptr) { return GObjectPtr(ptr); }
  // Adds a reference to a borrowed pointer.
  static GObjectPtr ref(T* ptr) { return GObjectPtr(ptr ? static_cast<T*>(g_object_ref(ptr)) : nullptr); }

  GObjectPtr(GObjectPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr&& other) noexcept {
    if (this != &other) reset(std::exchange(other.ptr_, nullptr));
    return *this;
  }
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;
  ~GObjectPtr() { reset(); }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  void reset(T* ptr = nullptr) {
    if (ptr_) g_object_unref(ptr_);
    ptr_ = ptr;
  }

 private:
  explicit GObjectPtr(T* ptr) : ptr_(ptr) {}
  T* ptr_ = nullptr;
};

// For g_free'd memory such as strings returned "transfer full".
struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};

}  // namespace pellivar
