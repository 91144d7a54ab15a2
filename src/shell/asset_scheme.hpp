// Where pages come from: the web context every window shares, with our own scheme serving the
// embedded assets. Internal to src/shell/.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "shell/answer_store.hpp"
#include "shell/app_context.hpp"
#include "shell/glib_ptr.hpp"

namespace pellivar {

enum class Automation { off, allowed };

// The shared web context: local storage in the per-user folders named by the identifier, our scheme
// secure and CORS-enabled and answered from the context's assets and, for the page that made the
// call, from the held answers (`context` and `answers` must outlive it).
GRefPtr<WebKitWebContext> make_web_context(const AppContext& context, AnswerStore& answers, Automation automation);

// The address a window's page starts at.
std::string start_url(const WindowConfig& config);

// True for addresses under our own scheme.
bool is_own_uri(const char* uri);

}  // namespace pellivar
