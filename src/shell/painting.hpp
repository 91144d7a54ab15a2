// How the web view paints, chosen per display at start-up: in the web process, or through WebKit's
// compositor. Plain logic; shell.cpp reads the inputs and applies the choice.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace pellivar {

enum class Painting { in_web_process, composited };

struct PaintingInputs {
  int scale = 1;             // the display's scale factor
  bool hardware_gl = false;  // a GPU's render node is there
  // WebKit's own switches as the user set them (unset: nullopt).
  std::optional<std::string_view> disable_compositing;  // WEBKIT_DISABLE_COMPOSITING_MODE
  std::optional<std::string_view> force_compositing;    // WEBKIT_FORCE_COMPOSITING_MODE
};

struct PaintingChoice {
  Painting painting = Painting::in_web_process;
  // Defaults for the environment, each set only where the user has not set it.
  bool disable_dmabuf_renderer = true;  // WEBKIT_DISABLE_DMABUF_RENDERER=1
  bool disable_gdk_gl = true;           // GDK_GL=disable
  bool operator==(const PaintingChoice&) const = default;
};

PaintingChoice choose_painting(const PaintingInputs& inputs);

// GDK_SCALE as GTK reads it: a whole number of at least 1, or nothing.
std::optional<int> scale_from_env(std::optional<std::string_view> value);

// Whether a render node under `root`/dev/dri belongs to a GPU's driver (not a software one), read
// from sysfs; nothing is opened, so no GL is loaded.
bool has_hardware_gl(const std::filesystem::path& root = "/");

}  // namespace pellivar
