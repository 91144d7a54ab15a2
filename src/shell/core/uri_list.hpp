// The text/uri-list of a drag (lines of URIs, "#" comments) turned into local file paths. Plain C++.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellivar {

// The local path a "file:" URI names ("file:///p", "file://localhost/p" or "file:/p"), percent
// escapes decoded; nullopt for other schemes, other hosts, and malformed or non-UTF-8 paths.
std::optional<std::string> path_from_file_uri(std::string_view uri);

// The local paths of a uri-list, in order; entries that name no local path are skipped.
std::vector<std::string> parse_uri_list(std::string_view data);

}  // namespace pellivar
