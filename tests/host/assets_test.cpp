/*
 * Tests the compiled-in table of the page build's files and the provider over it. Every built file
 * is present and decodes to the same bytes, and keys match exactly. resolve_asset maps request
 * paths to keys through its fallbacks, corrupt compressed data yields nothing, and content types
 * follow the extension. Fake tables reuse the real compressed bytes, so decoding stays real while
 * the keys are chosen here.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/assets.hpp"

namespace fs = std::filesystem;
using namespace pellivar;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A compressed file and the size it decodes to.
struct Packed {
  std::string bytes;
  std::size_t decoded_size = 0;
};

// A table over a hand-made blob, for the lookup rules without the real page.
struct FakeTable {
  std::vector<std::pair<std::string, Packed>> files;  // key, compressed file
  std::string blob;
  std::vector<std::string> keys;
  std::vector<AssetRecord> records;
  // The records hold c_str pointers into keys, and the blob pointer points into blob, so neither
  // may change while the table is in use. keys is filled in full before any pointer is taken,
  // because growing the vector could move short strings.
  AssetTable table() {
    blob.clear();
    records.clear();
    keys.clear();
    for (auto& [k, v] : files) keys.push_back(k);
    std::size_t i = 0;
    for (auto& [k, v] : files) {
      // The offset is the blob's length so far, so files of 10 and 4 bytes get offsets 0 and 10.
      records.push_back({keys[i++].c_str(), blob.size(), v.bytes.size(), v.decoded_size});
      blob += v.bytes;
    }
    return {records, reinterpret_cast<const unsigned char*>(blob.data())};
  }
};

// The real table's compressed index.html, reused to build fakes whose bytes we know.
Packed packed(const AssetProvider& real, const std::string& key) {
  // Copies the compressed bytes found at blob plus the record's offset; a key not in the real
  // table gives an empty Packed.
  for (const auto& r : web_asset_table().records)
    if (key == r.key) {
      return {std::string(reinterpret_cast<const char*>(web_asset_table().blob + r.offset), r.size), r.decoded_size};
    }
  (void)real;
  return {};
}

}  // namespace

TEST(AssetTable, carries_every_file_of_the_page_build) {
  AssetProvider assets(web_asset_table());
  const fs::path root = PELLIVAR_PAGE_BUILD_DIR;
  std::size_t count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    ++count;
    // The key is the path relative to the build folder, with forward slashes and a leading "/";
    // for example, root/_app/x.js becomes "/_app/x.js".
    const std::string key = "/" + fs::relative(entry.path(), root).generic_string();
    auto bytes = assets.get(key);
    ASSERT_TRUE(bytes) << key;
    EXPECT_EQ(text(*bytes), read_file(entry.path())) << key;
  }
  // The equal count shows the table holds no keys beyond the built files. The lower bound stops an
  // empty build folder from passing.
  EXPECT_EQ(assets.keys().size(), count);
  EXPECT_GT(count, 5u);
}

TEST(AssetTable, keys_are_compared_exactly) {
  AssetProvider assets(web_asset_table());
  EXPECT_TRUE(assets.get("/index.html"));
  EXPECT_FALSE(assets.get("/INDEX.html"));
  EXPECT_FALSE(assets.get("index.html"));
  EXPECT_FALSE(assets.get("/index.html/"));
}

TEST(AssetResolve, applies_the_fallback_order) {
  const std::string index = read_file(fs::path(PELLIVAR_PAGE_BUILD_DIR) / "index.html");
  AssetProvider real(web_asset_table());
  const Packed page = packed(real, "/index.html");
  const Packed favicon = packed(real, "/favicon.png");
  FakeTable fake;
  // Only "/index.html" carries the page's bytes; every other key reuses favicon's. That lets the
  // last check confirm that the fallback for "/settings" serves the real page.
  fake.files = {{"/index.html", page}, {"/page.html", favicon}, {"/dir/index.html", favicon},
                {"/a b.txt", favicon}, {"/favicon.png", favicon}};
  AssetProvider assets(fake.table());

  struct Case {
    const char* request;
    const char* key;
  } cases[] = {
      {"/settings", "/index.html"}, {"/about", "/index.html"},    {"/page", "/page.html"},
      {"/dir", "/dir/index.html"},  {"/dir/", "/dir/index.html"}, {"/nowhere/at/all", "/index.html"},
      {"/a%20b.txt", "/a b.txt"},   {"favicon.png", "/favicon.png"}, {"/FAVICON.png", "/index.html"},
      {"/", "/index.html"},
  };
  // "/page" gains ".html", while "/dir" and "/dir/" reach "/dir/index.html". "%20" is decoded to a
  // space, and "favicon.png" is found without its slash. "/FAVICON.png" and unknown paths fall
  // back to "/index.html".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto hit = resolve_asset(assets, c.request);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->key, c.key);
  }
  EXPECT_EQ(text(resolve_asset(assets, "/settings")->bytes), index);
}

TEST(AssetTable, a_corrupt_stream_gives_nothing) {
  AssetProvider real(web_asset_table());
  const Packed page = packed(real, "/index.html");
  ASSERT_FALSE(page.bytes.empty());
  // Each case either breaks the stream or records the wrong decoded size. Both the direct get and
  // the fallback from "/settings" must then give nothing.
  struct Case {
    const char* name;
    Packed file;
  } cases[] = {
      {"truncated", {page.bytes.substr(0, page.bytes.size() / 2), page.decoded_size}},
      {"garbage", {std::string(64, '\xff'), page.decoded_size}},
      {"trailing bytes", {page.bytes + "xyz", page.decoded_size}},
      {"empty", {"", page.decoded_size}},
      {"decodes to more than recorded", {page.bytes, page.decoded_size - 1}},
      {"decodes to less than recorded", {page.bytes, page.decoded_size + 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTable fake;
    fake.files = {{"/index.html", c.file}};
    AssetProvider assets(fake.table());
    EXPECT_FALSE(assets.get("/index.html"));
    EXPECT_FALSE(resolve_asset(assets, "/settings"));
  }
}

TEST(AssetContentType, follows_the_extension) {
  struct Case {
    const char* key;
    const char* type;
  } cases[] = {{"/index.html", "text/html"}, {"/_app/x.js", "text/javascript"}, {"/a.css", "text/css"},
               {"/icon.png", "image/png"},   {"/_app/version.json", "application/json"}};
  // Each type is decided from the key alone, with an empty second argument.
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.key, {}), c.type) << c.key;
}
