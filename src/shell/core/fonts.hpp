#pragma once

#include <fontconfig/fontconfig.h>

#include <string>
#include <vector>

namespace pellivar {

// Every family name of the fonts fontconfig lists (a font may carry several, e.g. localised ones),
// each once, in fontconfig's order. `config` null: the current configuration.
std::vector<std::string> installed_font_families(FcConfig* config = nullptr);

// The document-start script that hands the pages those names, so that their font lists name only
// installed families ahead of the generic one: every family the web engine does not find costs it
// a fontconfig search per style and size.
std::string font_families_script(const std::vector<std::string>& families);

}  // namespace pellivar
