/*
 * Tests the font family lookup and the script that hands family names to the web page. The
 * InstalledFonts fixture points HOME and the XDG config and cache folders at a fresh temporary
 * folder and creates an empty fontconfig configuration. As a result, installed_font_families sees
 * only the fonts a test adds with FcConfigAppFontAddDir. The script test passes name lists through
 * font_families_script, strips the fixed assignment prefix and the final semicolon, and parses
 * what remains as JSON to compare with the names the page should get.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "bridge_fixture.hpp"
#include "shell/fonts.hpp"
#include "shell/glib_ptr.hpp"

using namespace pellivar;
namespace fs = std::filesystem;

namespace {

// Any font file of the system; the test makes its own fontconfig world from copies of it.
std::optional<fs::path> some_font_file() {
  // Shared by both roots. A root that is missing or unreadable sets it, which ends that root's
  // loop without throwing.
  std::error_code ec;
  for (const char* root : {"/usr/share/fonts", "/usr/local/share/fonts"}) {
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      // Returns the first .ttf or .otf in iteration order. That order is whatever the file system
      // gives, so the chosen font can differ between machines.
      if (it->is_regular_file() && (it->path().extension() == ".ttf" || it->path().extension() == ".otf")) return it->path();
    }
  }
  return std::nullopt;
}

class InstalledFonts : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = test::make_temp_dir();
    env.set("HOME", dir.string());
    env.set("XDG_CONFIG_HOME", (dir / ".config").string());
    env.set("XDG_CACHE_HOME", (dir / ".cache").string());
    // The configuration starts with no font folders, so each test decides exactly which fonts
    // exist.
    config.reset(FcConfigCreate());
  }
  void TearDown() override {
    fs::remove_all(dir);
  }
  fs::path dir;
  test::ScopedEnv env;
  GUniquePtr<FcConfig> config;
};

TEST_F(InstalledFonts, none_installed_gives_no_names) {
  // An empty configuration must give an empty list, not the fonts installed on the machine.
  EXPECT_TRUE(installed_font_families(config.get()).empty());
}

TEST_F(InstalledFonts, names_of_the_installed_fonts_each_once) {
  const auto font = some_font_file();
  if (!font) GTEST_SKIP() << "no font file on this system";
  fs::create_directories(dir / "fonts");
  // The same font twice, under two file names: one family, named once.
  fs::copy_file(*font, dir / "fonts" / ("a" + font->extension().string()));
  fs::copy_file(*font, dir / "fonts" / ("b" + font->extension().string()));
  // Fontconfig scans the folder when it is added, so both copies must already exist before this
  // call.
  ASSERT_TRUE(FcConfigAppFontAddDir(config.get(), reinterpret_cast<const FcChar8*>((dir / "fonts").c_str())));

  const auto families = installed_font_families(config.get());
  ASSERT_FALSE(families.empty());
  // Each family must appear exactly once, even though two files provide it.
  for (const auto& family : families) EXPECT_EQ(std::count(families.begin(), families.end(), family), 1) << family;
  EXPECT_EQ(std::count(families.begin(), families.end(), "JetBrains Mono"), 0);
}

TEST(FontFamiliesScript, every_name_reaches_the_page_as_one_string) {
  struct {
    const char* reason;
    std::vector<std::string> names;
    std::vector<std::string> page_sees;
  } cases[] = {
      {"no fonts", {}, {}},
      {"plain names keep their order", {"Noto Sans", "DejaVu Sans Mono"}, {"Noto Sans", "DejaVu Sans Mono"}},
      {"quotes, backslashes and script endings stay text", {"A \"B\" \\ C", "x</script><script>y", "';alert(1);'"},
       {"A \"B\" \\ C", "x</script><script>y", "';alert(1);'"}},
      {"non-ASCII names, line separators included", {"Noto Sans CJK \xe6\x97\xa5\xe6\x9c\xac", "a\xe2\x80\xa8" "b"},
       {"Noto Sans CJK \xe6\x97\xa5\xe6\x9c\xac", "a\xe2\x80\xa8" "b"}},
      {"a name that is not UTF-8 is mended, not fatal", {"bad\xff name"}, {"bad\xef\xbf\xbd name"}},
  };
  const std::string prefix = "window.__pellivarFontFamilies = ";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const std::string script = font_families_script(c.names);
    ASSERT_TRUE(script.starts_with(prefix));
    ASSERT_TRUE(script.ends_with(";"));
    // Cuts off the prefix and the final semicolon. What remains must be a JSON array of strings.
    const std::string value = script.substr(prefix.size(), script.size() - prefix.size() - 1);
    // One line of ASCII: nothing in a name can end the statement or the literal early.
    for (unsigned char ch : value) EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << value;
    // Parsing back as JSON checks that escaping kept every name intact, including the name whose
    // invalid byte was mended.
    EXPECT_EQ(nlohmann::json::parse(value).get<std::vector<std::string>>(), c.page_sees);
  }
}

}  // namespace
