#include "shell/fonts.hpp"

#include <set>

#include <nlohmann/json.hpp>

#include "shell/glib_ptr.hpp"

namespace pellivar {

std::vector<std::string> installed_font_families(FcConfig* config) {
  std::vector<std::string> families;
  GUniquePtr<FcPattern> pattern(FcPatternCreate());
  GUniquePtr<FcObjectSet> objects(FcObjectSetBuild(FC_FAMILY, nullptr));
  GUniquePtr<FcFontSet> fonts(FcFontList(config, pattern.get(), objects.get()));
  if (!fonts) return families;
  std::set<std::string> seen;
  for (int i = 0; i < fonts->nfont; ++i) {
    FcChar8* name = nullptr;
    for (int k = 0; FcPatternGetString(fonts->fonts[i], FC_FAMILY, k, &name) == FcResultMatch; ++k) {
      std::string family(reinterpret_cast<const char*>(name));
      if (seen.insert(family).second) families.push_back(std::move(family));
    }
  }
  return families;
}

std::string font_families_script(const std::vector<std::string>& families) {
  // A font name is outside text: written as JSON, it stays one string whatever it holds; invalid
  // UTF-8 is replaced rather than failing the start.
  const nlohmann::json names(families);
  return "window.__pellivarFontFamilies = " + names.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) +
         ";";
}

}  // namespace pellivar
