// How the shell holds GLib, GIO, WebKit and fontconfig objects; nothing is released by hand.
//   GRefPtr<T>     a counted reference: `GRefPtr<T>::adopt(p)` takes over one the caller owns (a
//                  "transfer full" result), `GRefPtr<T>::ref(p)` adds one to a borrowed pointer.
//                  A type not named in the table below is a GObject.
//   GUniquePtr<T>  memory or an object with a single owner, freed by its library's function; a
//                  type must be named in its table.
//   out(holder)    for a `GError**` out-parameter: the holder owns what the call leaves there.
// Widgets belong to their containers and windows end with gtk_widget_destroy, as GTK wants.
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

// The other libraries' types, declared as their headers do. The functions of the tables are looked
// up where a holder is used, so only a file that holds such an object includes its library.
typedef struct _WebKitApplicationInfo WebKitApplicationInfo;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _WebKitUserScript WebKitUserScript;
typedef struct _FcConfig FcConfig;
typedef struct _FcFontSet FcFontSet;
typedef struct _FcObjectSet FcObjectSet;
typedef struct _FcPattern FcPattern;

namespace pellivar {

template <typename T>
struct GRefTraits {
  static T* ref(T* ptr) { return static_cast<T*>(g_object_ref(ptr)); }
  static void unref(T* ptr) { g_object_unref(ptr); }
};

#define PELLIVAR_COUNTED(Type, ref_function, unref_function)           \
  template <>                                                          \
  struct GRefTraits<Type> {                                            \
    template <typename U>                                              \
    static U* ref(U* ptr) {                                            \
      return ref_function(ptr);                                        \
    }                                                                  \
    template <typename U>                                              \
    static void unref(U* ptr) {                                        \
      unref_function(ptr);                                             \
    }                                                                  \
  };

PELLIVAR_COUNTED(GBytes, g_bytes_ref, g_bytes_unref)
PELLIVAR_COUNTED(GPtrArray, g_ptr_array_ref, g_ptr_array_unref)
PELLIVAR_COUNTED(GVariant, g_variant_ref, g_variant_unref)
PELLIVAR_COUNTED(WebKitApplicationInfo, webkit_application_info_ref, webkit_application_info_unref)
PELLIVAR_COUNTED(WebKitScriptMessageReply, webkit_script_message_reply_ref, webkit_script_message_reply_unref)
PELLIVAR_COUNTED(WebKitUserScript, webkit_user_script_ref, webkit_user_script_unref)

#undef PELLIVAR_COUNTED

template <typename T>
class GRefPtr {
 public:
  GRefPtr() = default;
  static GRefPtr adopt(T* ptr) { return GRefPtr(ptr); }
  static GRefPtr ref(T* ptr) { return GRefPtr(ptr ? GRefTraits<T>::ref(ptr) : nullptr); }

  GRefPtr(GRefPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  GRefPtr& operator=(GRefPtr&& other) noexcept {
    if (this != &other) reset(std::exchange(other.ptr_, nullptr));
    return *this;
  }
  GRefPtr(const GRefPtr&) = delete;
  GRefPtr& operator=(const GRefPtr&) = delete;
  ~GRefPtr() { reset(); }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  // Adopts `ptr` in place of the reference held.
  void reset(T* ptr = nullptr) {
    if (ptr_) GRefTraits<T>::unref(ptr_);
    ptr_ = ptr;
  }

 private:
  explicit GRefPtr(T* ptr) : ptr_(ptr) {}
  T* ptr_ = nullptr;
};

template <typename T>
struct GDeleter;

#define PELLIVAR_FREED_BY(Type, free_function) \
  template <>                                  \
  struct GDeleter<Type> {                      \
    template <typename U>                      \
    void operator()(U* ptr) const {            \
      free_function(ptr);                      \
    }                                          \
  };

PELLIVAR_FREED_BY(char, g_free)
PELLIVAR_FREED_BY(int, g_free)  // an array GLib allocated, such as stolen descriptors
PELLIVAR_FREED_BY(GError, g_error_free)
PELLIVAR_FREED_BY(FcConfig, FcConfigDestroy)
PELLIVAR_FREED_BY(FcFontSet, FcFontSetDestroy)
PELLIVAR_FREED_BY(FcObjectSet, FcObjectSetDestroy)
PELLIVAR_FREED_BY(FcPattern, FcPatternDestroy)

#undef PELLIVAR_FREED_BY

// A list of strings it owns, as GTK answers file names.
template <>
struct GDeleter<GSList> {
  void operator()(GSList* list) const { g_slist_free_full(list, g_free); }
};

template <typename T>
using GUniquePtr = std::unique_ptr<T, GDeleter<T>>;

// Hands a call a `T**` to fill and gives what it left there to the holder at the end of the
// full expression, so `if (!call(out(error)))` sees the error in its body.
template <typename T>
class OutParameter {
 public:
  explicit OutParameter(GUniquePtr<T>& holder) : holder_(holder) {}
  OutParameter(const OutParameter&) = delete;
  OutParameter& operator=(const OutParameter&) = delete;
  ~OutParameter() {
    if (raw_) holder_.reset(raw_);
  }
  operator T**() { return &raw_; }

 private:
  GUniquePtr<T>& holder_;
  T* raw_ = nullptr;
};

template <typename T>
OutParameter<T> out(GUniquePtr<T>& holder) {
  return OutParameter<T>(holder);
}

}  // namespace pellivar
