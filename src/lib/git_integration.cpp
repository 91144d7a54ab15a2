#include "lib/git_integration.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "lib/process.hpp"
#include "shell/posix_io.hpp"
#include "shell/scope.hpp"

namespace pellivar {

namespace {

// A character with the Unicode White_Space property: GLib's test leaves out the two controls
// U+000B and U+0085, which have it too.
bool is_white_space(gunichar c) { return g_unichar_isspace(c) || c == 0x0B || c == 0x85; }

std::string quoted_for_error(std::string_view bytes) {
  std::string text = "\"";
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    std::size_t length = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    if (i + length > bytes.size() || invalid_utf8_offset(bytes.substr(i, length))) length = 0;
    char escape[16];
    if (length == 0) {
      std::snprintf(escape, sizeof escape, "\\x%02X", b);
      text += escape;
      i += 1;
      continue;
    }
    if (b == '"' || b == '\\') {
      text += '\\';
      text += static_cast<char>(b);
    } else if (b == '\n') {
      text += "\\n";
    } else if (b == '\r') {
      text += "\\r";
    } else if (b == '\t') {
      text += "\\t";
    } else if (b < 0x20 || b == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\u{%x}", b);
      text += escape;
    } else {
      text.append(bytes.substr(i, length));
    }
    i += length;
  }
  return text + "\"";
}

std::expected<std::string, std::string> home_folder() {
  const char* value = std::getenv("HOME");
  if (value == nullptr) return std::unexpected("environment variable not found");
  if (invalid_utf8_offset(value)) {
    return std::unexpected("environment variable was not valid unicode: " + quoted_for_error(value));
  }
  return std::string(value);
}

std::expected<std::string, int> read_utf8_file(const std::string& path) {
  auto bytes = read_file_bytes(path);
  if (bytes && invalid_utf8_offset(*bytes)) return std::unexpected(EILSEQ);
  return bytes;
}

// Adds to the end of the file, creating it when there is none; what was there stays whatever happens.
std::expected<void, int> append_file(const std::string& path, std::string_view bytes) {
  const Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
  if (!fd) return std::unexpected(errno);
  return write_all(fd.get(), bytes);
}

// The launcher replaced whole, at the end of a link if it is one, and executable whatever the umask.
std::expected<void, std::string> write_launcher(const std::string& launcher) {
  const auto place = resolve_place(launcher);
  if (!place) return std::unexpected(io_error_text(place.error()));
  const auto slash = place->rfind('/');
  const std::string folder = slash == 0 ? "/" : place->substr(0, slash);
  const Fd at(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!at) return std::unexpected(io_error_text(errno));
  auto written = replace_file_at(at.get(), place->substr(slash + 1), LAUNCHER_SCRIPT, 0755);
  if (written) return {};
  switch (written.error().kind) {
    // Only when a link took the resolved place in between.
    case ReplaceError::Kind::link: return std::unexpected(io_error_text(ELOOP));
    case ReplaceError::Kind::not_regular: return std::unexpected("the launcher is not a regular file");
    case ReplaceError::Kind::system: break;
  }
  return std::unexpected(io_error_text(written.error().error));
}

bool exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

std::expected<ProcessOutput, int> git(std::vector<std::string> args) { return run_process("git", args); }

// The trimmed value of a global key; empty when git could not be started.
std::string global_value(const std::string& key) {
  const auto output = git({"config", "--global", "--get", key});
  if (!output) return {};
  return std::string(trim_white_space(decode_utf8_lossy(output->stdout_bytes)));
}

void unset_global(const std::string& key) { (void)git({"config", "--global", "--unset", key}); }

// "=" is left out: a first word like x=y/... would read as a variable assignment.
bool is_shell_safe(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("@%+:,./-_").find(c) != std::string_view::npos;
}

}  // namespace

std::string append_profile_block(std::string_view text) {
  std::string result(text);
  result += SHELL_PROFILE_BLOCK;
  return result;
}

std::string_view trim_white_space(std::string_view text) {
  // Only valid characters count, so bytes that are not UTF-8 stop the trim.
  while (!text.empty()) {
    const gunichar c = g_utf8_get_char_validated(text.data(), static_cast<gssize>(text.size()));
    if (c >= 0x110000 || !is_white_space(c)) break;
    text.remove_prefix(static_cast<std::size_t>(g_utf8_next_char(text.data()) - text.data()));
  }
  while (!text.empty()) {
    const char* last = g_utf8_find_prev_char(text.data(), text.data() + text.size());
    if (!last) break;
    const auto length = static_cast<gssize>(text.data() + text.size() - last);
    const gunichar c = g_utf8_get_char_validated(last, length);
    if (c >= 0x110000 || g_unichar_to_utf8(c, nullptr) != length || !is_white_space(c)) break;
    text.remove_suffix(static_cast<std::size_t>(length));
  }
  return text;
}

std::string shell_word(std::string_view path) {
  bool safe = !path.empty();
  for (char c : path) safe = safe && is_shell_safe(c);
  if (safe) return std::string(path);
  std::string word = "'";
  for (char c : path) {
    if (c == '\'') {
      word += "'\\''";
    } else {
      word += c;
    }
  }
  return word + "'";
}

std::string difftool_cmd(std::string_view launcher_path) {
  return shell_word(launcher_path) + " \"$LOCAL\" \"$REMOTE\"";
}

std::string mergetool_cmd(std::string_view launcher_path) {
  return shell_word(launcher_path) + " \"$LOCAL\" \"$REMOTE\" \"$BASE\" \"$MERGED\"";
}

GitIntegrationStatus check_git_status() {
  const std::string home = home_folder().value_or("");
  const std::string launcher = home + std::string(LAUNCHER_SUFFIX);
  if (!exists(launcher)) return {};
  const std::string text = read_utf8_file(launcher).value_or("");
  return {.installed = true, .outdated = trim_white_space(text) != trim_white_space(LAUNCHER_SCRIPT)};
}

std::expected<void, std::string> run_git_setup() {
  const auto home = home_folder();
  if (!home) return std::unexpected(home.error());
  const std::string launcher = *home + std::string(LAUNCHER_SUFFIX);
  const auto slash = launcher.find_last_of('/');
  if (slash == std::string::npos) return std::unexpected("invalid path");
  const std::string folder = launcher.substr(0, slash);

  if (auto made = make_folders(folder); !made) return std::unexpected(io_error_text(made.error()));
  if (auto written = write_launcher(launcher); !written) return written;

  // A profile that cannot be read is the user's business; so is one that we fail to write.
  const std::string profile = *home + std::string(PROFILE_SUFFIX);
  const auto text = read_utf8_file(profile);
  if (text) {
    // Appending gives the same bytes as append_profile_block(*text), but a failed write (a full disk)
    // can no longer cost the user the profile they had.
    if (text->find(".local/bin") == std::string::npos) (void)append_file(profile, SHELL_PROFILE_BLOCK);
  } else if (text.error() == ENOENT) {
    (void)append_file(profile, SHELL_PROFILE_BLOCK);
  }

  const std::pair<std::string, std::string> entries[] = {
      {"diff.tool", "pellivar"},
      {"difftool.pellivar.cmd", difftool_cmd(launcher)},
      {"difftool.prompt", "false"},
      {"merge.tool", "pellivar"},
      {"mergetool.pellivar.cmd", mergetool_cmd(launcher)},
      {"mergetool.pellivar.trustExitCode", "true"},
      {"mergetool.keepBackup", "false"},
  };
  for (const auto& [key, value] : entries) {
    const auto output = git({"config", "--global", key, value});
    if (!output) return std::unexpected(io_error_text(output.error()));
    if (output->status != 0) return std::unexpected("git config failed: " + decode_utf8_lossy(output->stderr_bytes));
  }
  return {};
}

std::expected<void, std::string> remove_git_integration() {
  const auto home = home_folder();
  if (!home) return std::unexpected(home.error());
  const std::string launcher = *home + std::string(LAUNCHER_SUFFIX);
  if (exists(launcher) && ::unlink(launcher.c_str()) != 0) return std::unexpected(io_error_text(errno));

  // Only what still points at us is removed; another tool the user chose since stays.
  if (global_value("diff.tool") == "pellivar") unset_global("diff.tool");
  if (global_value("merge.tool") == "pellivar") unset_global("merge.tool");
  unset_global("difftool.pellivar.cmd");
  unset_global("mergetool.pellivar.cmd");
  unset_global("mergetool.pellivar.trustExitCode");
  if (global_value("difftool.prompt") == "false") unset_global("difftool.prompt");
  return {};
}

}  // namespace pellivar
