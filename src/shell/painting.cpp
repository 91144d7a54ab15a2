#include "shell/painting.hpp"

#include <array>
#include <charconv>
#include <system_error>

namespace pellivar {

namespace {

// WebKit takes either switch as on when it is set to anything but "0".
bool switched_on(const std::optional<std::string_view>& value) { return value && *value != "0"; }

// Drivers with a render node that draw on the CPU: compositing through them gains nothing.
constexpr std::array kSoftwareDrivers{std::string_view("vgem"), std::string_view("vkms")};

}  // namespace

PaintingChoice choose_painting(const PaintingInputs& in) {
  Painting painting = Painting::in_web_process;
  // WebKit lets a disabling switch win over a forcing one; so does the choice here.
  if (switched_on(in.disable_compositing)) {
    painting = Painting::in_web_process;
  } else if (switched_on(in.force_compositing)) {
    painting = Painting::composited;
  } else if (in.hardware_gl || in.scale >= 2) {
    // Painting in the web process costs with the pixel count, and a GPU composites cheaply; at
    // scale 1 without a GPU painting is as fast and spares the compositor's start-up and memory.
    painting = Painting::composited;
  }
  const bool painted = painting == Painting::in_web_process;
  // Nothing but the compositor uses the DMA-BUF renderer or GTK's GL.
  return {.painting = painting, .disable_dmabuf_renderer = painted, .disable_gdk_gl = painted};
}

std::optional<int> scale_from_env(std::optional<std::string_view> value) {
  if (!value || value->empty()) return std::nullopt;
  int scale = 0;
  auto [end, err] = std::from_chars(value->data(), value->data() + value->size(), scale);
  if (err != std::errc() || end != value->data() + value->size() || scale < 1) return std::nullopt;
  return scale;
}

bool has_hardware_gl(const std::filesystem::path& root) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(root / "dev/dri", ec)) {
    const std::string node = entry.path().filename().string();
    if (!node.starts_with("renderD")) continue;
    const auto driver = std::filesystem::read_symlink(root / "sys/class/drm" / node / "device/driver", ec);
    if (ec) continue;
    const std::string name = driver.filename().string();
    bool software = false;
    for (auto soft : kSoftwareDrivers) software = software || name == soft;
    if (!software) return true;
  }
  return false;
}

}  // namespace pellivar
