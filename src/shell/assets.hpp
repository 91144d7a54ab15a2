// The page's files, compiled into the executable as Brotli streams, and the request-path lookup the
// asset server uses. Plain C++: no GTK here.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pellivar {

struct AssetRecord {
  const char* key;  // "/" + path relative to the page build
  std::size_t offset;
  std::size_t size;
  std::size_t decoded_size;
};

// A view of the embedded table: the index and the blob both live in read-only data.
struct AssetTable {
  std::span<const AssetRecord> records;
  const unsigned char* blob = nullptr;
};

// Defined by the generated source (tools/embed_assets.cpp).
AssetTable web_asset_table();

using Bytes = std::vector<unsigned char>;

// Decodes one whole Brotli stream of `decoded_size` bytes; nothing on a corrupt or truncated stream,
// or one of another size.
std::optional<Bytes> brotli_decode(std::span<const unsigned char> stream, std::size_t decoded_size);

class AssetProvider {
 public:
  explicit AssetProvider(AssetTable table) : table_(table) {}

  // The uncompressed file for an exact key, decoded anew on every call.
  std::optional<Bytes> get(std::string_view key) const;
  bool contains(std::string_view key) const;
  std::vector<std::string> keys() const;
  // No content-security policy is configured, so no script digests are carried.
  std::vector<std::string> digests(std::string_view /*key*/) const { return {}; }

 private:
  const AssetRecord* find(std::string_view key) const;
  AssetTable table_;
};

struct ResolvedAsset {
  std::string key;
  Bytes bytes;
};

// Maps a request path to a key (percent-decoded, leading "/") and applies the fallback order:
// the path, path + ".html", path + "/index.html", then "/index.html".
std::optional<ResolvedAsset> resolve_asset(const AssetProvider& assets, std::string_view request_path);

// The key a request path maps to before any fallback.
std::string request_key(std::string_view request_path);

// Content type from the key's extension (and, for unknown ones, a guess from the bytes).
std::string content_type_for(std::string_view key, std::span<const unsigned char> bytes);

}  // namespace pellivar
