// The words the web process extension and the host exchange when a page takes a held answer
// through the extension instead of fetching it over our scheme. Shared by both sides; no GTK.
//
//   page → host   kTakeAnswer with parameters "(s)": the answer's id.
//   host → page   the reply, named kTakeAnswer too: "(t)", the body's size in bytes, with the body
//                 as the one descriptor of its list (a memory file sealed by make_sealed_memfd);
//                 or "(s)", why there is no answer, with no descriptor.
#pragma once

namespace pellivar {

inline constexpr const char* kTakeAnswer = "pellivar.take-answer";
inline constexpr const char* kTakeAnswerRequest = "(s)";
inline constexpr const char* kTakeAnswerBody = "(t)";
inline constexpr const char* kTakeAnswerRefusal = "(s)";

// The page's function, on the window object of our own pages only: __pellivarTake(id, callback)
// calls back once with (null, blocks) or (error text, undefined); blocks is an array of strings,
// each but the last ending in a line feed, that joined are the body (text_blocks.hpp).
inline constexpr const char* kTakeFunction = "__pellivarTake";

// The web process extension's folder: beside the program in the build, under the prefix when
// installed (the install puts it there).
inline constexpr const char* kBuildExtensionFolder = "web-extensions";
inline constexpr const char* kInstalledExtensionFolder = "lib/pellivar/web-extensions";

}  // namespace pellivar
