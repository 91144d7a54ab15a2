/*
 * Serves the embedded page files. Lookup scans the record table by exact key, and each get decodes
 * that record's Brotli slice of the blob to its recorded size. request_key percent-decodes a
 * request path, and resolve_asset tries it with fallbacks ending at the index page.
 * content_type_for names the type from the extension or, failing that, from the bytes.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>
#include <gio/gio.h>

#include <memory>

#include "shell/glib_ptr.hpp"

namespace pellivar {

std::optional<Bytes> brotli_decode(std::span<const unsigned char> stream, std::size_t decoded_size) {
  // The stream call rather than BrotliDecoderDecompress, which does not tell of trailing bytes.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  // The output is sized exactly to decoded_size and must be filled by one call.
  Bytes out(decoded_size);
  std::size_t avail_in = stream.size();
  const uint8_t* next_in = stream.data();
  std::size_t avail_out = out.size();
  uint8_t* next_out = out.data();
  // If the output is too small, the result is not SUCCESS. Output left unfilled means the stream
  // was shorter than declared; either way nothing is returned.
  const BrotliDecoderResult result =
      BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
  // Trailing bytes after a finished stream mean the value is not one clean stream.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0 || avail_out != 0) return std::nullopt;
  return out;
}

const AssetRecord* AssetProvider::find(std::string_view key) const {
  // Linear scan; for a duplicated key the first record wins.
  for (const auto& record : table_.records) {
    if (key == record.key) return &record;
  }
  return nullptr;
}

bool AssetProvider::contains(std::string_view key) const { return find(key) != nullptr; }

std::optional<Bytes> AssetProvider::get(std::string_view key) const {
  const AssetRecord* record = find(key);
  if (!record) return std::nullopt;
  return brotli_decode({table_.blob + record->offset, record->size}, record->decoded_size);
}

std::vector<std::string> AssetProvider::keys() const {
  std::vector<std::string> out;
  for (const auto& record : table_.records) out.emplace_back(record.key);
  return out;
}

std::string request_key(std::string_view request_path) {
  const std::string raw(request_path);
  GUniquePtr<char> decoded(g_uri_unescape_string(raw.c_str(), nullptr));
  std::string key = decoded ? decoded.get() : raw;
  // An empty path becomes "/", and "a.js" becomes "/a.js".
  if (key.empty() || key.front() != '/') key.insert(key.begin(), '/');
  return key;
}

std::optional<ResolvedAsset> resolve_asset(const AssetProvider& assets, std::string_view request_path) {
  const std::string key = request_key(request_path);
  std::string base = key;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // Any unknown path falls back to "/index.html"; nullopt only when that file is absent too.
  for (const std::string& candidate : {key, base + ".html", base + "/index.html", std::string("/index.html")}) {
    if (auto bytes = assets.get(candidate)) return ResolvedAsset{candidate, std::move(*bytes)};
  }
  return std::nullopt;
}

std::string content_type_for(std::string_view key, std::span<const unsigned char> bytes) {
  struct Known {
    std::string_view ext, type;
  };
  static constexpr Known kKnown[] = {
      {".html", "text/html"},         {".js", "text/javascript"},   {".mjs", "text/javascript"},
      {".css", "text/css"},           {".json", "application/json"}, {".png", "image/png"},
      {".svg", "image/svg+xml"},      {".ico", "image/x-icon"},      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},        {".webp", "image/webp"},       {".woff2", "font/woff2"},
      {".woff", "font/woff"},         {".txt", "text/plain"},        {".wasm", "application/wasm"},
  };
  for (const auto& known : kKnown) {
    // Case-sensitive suffix match in table order, so ".PNG" goes to guessing.
    if (key.size() >= known.ext.size() && key.substr(key.size() - known.ext.size()) == known.ext) {
      return std::string(known.type);
    }
  }
  // The uncertainty flag is not consulted; any guess is used.
  gboolean uncertain = FALSE;
  const std::string name(key);
  GUniquePtr<char> guess(g_content_type_guess(name.c_str(), bytes.data(), bytes.size(), &uncertain));
  GUniquePtr<char> mime(guess ? g_content_type_get_mime_type(guess.get()) : nullptr);
  // With no guess or no MIME type for it, the bytes are labelled application/octet-stream.
  return mime ? mime.get() : "application/octet-stream";
}

}  // namespace pellivar
