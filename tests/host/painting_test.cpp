/*
 * Checks how painting is chosen between the web process and compositing. choose_painting decides
 * from display scale, GPU presence and two on/off switches; scale_from_env parses the scale
 * variable; and has_hardware_gl reads render nodes under a given root. For the last, DriRoot
 * builds a fresh dev/dri and sys tree in a temporary folder for each case and removes it when it
 * goes out of scope.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "shell/painting.hpp"

using namespace pellivar;
namespace fs = std::filesystem;

namespace {

constexpr auto web = Painting::in_web_process;
constexpr auto comp = Painting::composited;

// The scale, GPU flag and the disable and force switch values go into choose_painting in that
// order.
TEST(Painting, choice_per_display_and_switch) {
  using S = std::optional<std::string_view>;
  struct {
    const char* what;
    int scale;
    bool gpu;
    S disable, force;
    Painting painting;
  } cases[] = {
      {"scale 1, software GL", 1, false, {}, {}, web},
      {"scale 2, software GL", 2, false, {}, {}, comp},
      {"scale 3", 3, false, {}, {}, comp},
      {"scale 1, a GPU", 1, true, {}, {}, comp},
      {"scale 2, a GPU", 2, true, {}, {}, comp},
      {"user disables compositing at scale 2", 2, false, "1", {}, web},
      {"user disables compositing with a GPU", 1, true, "1", {}, web},
      {"user forces compositing at scale 1", 1, false, {}, "1", comp},
      {"disabling wins over forcing, as in WebKit", 2, true, "1", "1", web},
      {"a switch set to 0 is off", 1, false, {}, "0", web},
      {"disable set to 0 leaves the display's choice", 2, false, "0", {}, comp},
      {"any other value is on", 1, false, {}, "yes", comp},
      {"set but empty is on", 2, false, "", {}, web},
  };
  // Without switches, only scale 1 with software GL paints in the web process. A disable switch
  // that is set and not "0" forces web painting even over force, and a set force switch that is
  // not "0" turns compositing on. An empty value counts as set, so it is on.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const PaintingChoice got = choose_painting({c.scale, c.gpu, c.disable, c.force});
    EXPECT_EQ(got.painting, c.painting);
    // The DMA-BUF renderer and GTK's GL stay on wherever anything composites.
    const bool painted = c.painting == web;
    EXPECT_EQ(got.disable_dmabuf_renderer, painted);
    EXPECT_EQ(got.disable_gdk_gl, painted);
  }
}

// Only whole positive decimal numbers give a scale. 0, negatives, fractions, numbers with leading
// or trailing characters, and words all give nullopt, as does an unset or empty variable.
TEST(Painting, scale_from_env) {
  struct {
    std::optional<std::string_view> value;
    std::optional<int> scale;
  } cases[] = {
      {std::nullopt, std::nullopt}, {"", std::nullopt}, {"1", 1},           {"2", 2},
      {"3", 3},                     {"0", std::nullopt}, {"-2", std::nullopt}, {"1.5", std::nullopt},
      {"2x", std::nullopt},         {" 2", std::nullopt}, {"two", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.value.value_or("(unset)")));
    EXPECT_EQ(scale_from_env(c.value), c.scale);
  }
}

// A root holding render nodes under dev/dri and their drivers as sysfs links.
struct DriRoot {
  fs::path root;
  // mkdtemp creates the folder and replaces the X's in place, so the template must be a writable
  // char array rather than a string literal.
  DriRoot() {
    char tmpl[] = "/tmp/pellivar-dri-XXXXXX";
    root = mkdtemp(tmpl);
  }
  ~DriRoot() { fs::remove_all(root); }
  // Creates a one-byte file for the node. When a driver is named, it also links
  // sys/class/drm/<name>/device/driver to a folder of that name under sys/bus/pci/drivers; without
  // a driver there is no link to read.
  void node(const std::string& name, std::optional<std::string> driver) {
    fs::create_directories(root / "dev/dri");
    std::ofstream(root / "dev/dri" / name).put('\0');
    if (!driver) return;
    const fs::path device = root / "sys/class/drm" / name / "device";
    fs::create_directories(device);
    fs::create_directories(root / "sys/bus/pci/drivers" / *driver);
    fs::create_symlink(root / "sys/bus/pci/drivers" / *driver, device / "driver");
  }
};

// Only a render node whose driver link resolves to a driver other than the software ones here
// counts as hardware. One such node is enough even after a software node, and a card node alone
// gives false.
TEST(Painting, hardware_gl_from_render_nodes) {
  using Node = std::pair<std::string, std::optional<std::string>>;
  struct {
    const char* what;
    std::vector<Node> nodes;
    bool hardware;
  } cases[] = {
      {"no dev/dri at all (a container, Xvfb on a server)", {}, false},
      {"a GPU's render node", {{"renderD128", "amdgpu"}}, true},
      {"a card node alone does not render", {{"card0", "i915"}}, false},
      {"a software driver's render node", {{"renderD128", "vgem"}}, false},
      {"a software node, then a GPU's", {{"renderD128", "vkms"}, {"renderD129", "nvidia"}}, true},
      {"a node whose driver cannot be read", {{"renderD128", std::nullopt}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DriRoot dri;
    for (const auto& [name, driver] : c.nodes) dri.node(name, driver);
    EXPECT_EQ(has_hardware_gl(dri.root), c.hardware);
  }
}

}  // namespace
