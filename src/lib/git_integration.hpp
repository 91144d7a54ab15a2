// The git integration: the launcher script, the shell-profile line and the global git configuration
// that make the program git's diff tool and merge tool.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace pellivar {

// Written byte for byte by the setup; the status check compares the installed launcher against it.
// The two-path form waits for the program, because `git difftool` deletes its temporary copy of a
// file as soon as the tool returns. A merge counts as unresolved while a line opens a conflict with
// seven or more signs, since a file's conflict-marker-size attribute makes git write longer markers,
// and whenever the merged file is byte for byte as it was before the window opened: nothing was
// saved, so a binary file or markers shorter than seven are never taken as resolved.
inline constexpr std::string_view LAUNCHER_SCRIPT = R"launcher(#!/bin/bash
# pellivar-git — Pellivar CLI launcher (Linux)

abs() {
    case "$1" in
        /*) echo "$1" ;;
        *)  echo "$PWD/$1" ;;
    esac
}

PELLIVAR_BIN="pellivar"

if [ "$#" -eq 2 ]; then
    "$PELLIVAR_BIN" --local "$(abs "$1")" --remote "$(abs "$2")" &
    wait $!
    exit 0

elif [ "$#" -eq 4 ]; then
    before=$(sha256sum 2>/dev/null < "$(abs "$4")") || before=""
    "$PELLIVAR_BIN" --local "$(abs "$1")" --remote "$(abs "$2")" \
        --base "$(abs "$3")" --merged "$(abs "$4")" &
    wait $!
    if [ -n "$before" ] && [ "$(sha256sum 2>/dev/null < "$(abs "$4")")" = "$before" ]; then
        exit 1
    fi
    if grep -qE "^<{7,} " "$(abs "$4")" 2>/dev/null; then
        exit 1
    fi
    exit 0

else
    echo "Usage: pellivar-git LOCAL REMOTE [BASE MERGED]" >&2
    exit 1
fi
)launcher";

inline constexpr std::string_view SHELL_PROFILE_BLOCK = "\n# Added by Pellivar\nexport PATH=\"$HOME/.local/bin:$PATH\"\n";

inline constexpr std::string_view LAUNCHER_SUFFIX = "/.local/bin/pellivar-git";
inline constexpr std::string_view PROFILE_SUFFIX = "/.bashrc";

struct GitIntegrationStatus {
  bool installed = false;
  bool outdated = false;
  bool operator==(const GitIntegrationStatus&) const = default;
};

std::string append_profile_block(std::string_view text);

// Removes characters with the Unicode White_Space property from both ends of UTF-8 text.
std::string_view trim_white_space(std::string_view text);

// The path as one shell word: unchanged when no character in it is special to the shell.
std::string shell_word(std::string_view path);

// The values of difftool.pellivar.cmd and mergetool.pellivar.cmd for a launcher path.
std::string difftool_cmd(std::string_view launcher_path);
std::string mergetool_cmd(std::string_view launcher_path);

GitIntegrationStatus check_git_status();
std::expected<void, std::string> run_git_setup();
std::expected<void, std::string> remove_git_integration();

}  // namespace pellivar
