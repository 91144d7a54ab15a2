#include "lib/diff_paths.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/posix_io.hpp"

namespace pellivar {

namespace {

bool is_link(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A link becomes the real path of what it points to; a dangling one or any other path stays.
std::string followed(const std::string& path) {
  if (!is_link(path)) return path;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : path;
}

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string joined(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// A name as git writes it in a header: in double quotes with C escapes when it holds a control
// character, a quote or a backslash; other bytes (UTF-8 names included) as they are.
std::string header_name(std::string_view prefix, std::string_view rel) {
  std::string name = std::string(prefix) + std::string(rel);
  const bool plain = std::none_of(name.begin(), name.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7f || c == '"' || c == '\\';
  });
  if (plain) return name;
  std::string quoted = "\"";
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '\a': quoted += "\\a"; break;
      case '\b': quoted += "\\b"; break;
      case '\t': quoted += "\\t"; break;
      case '\n': quoted += "\\n"; break;
      case '\v': quoted += "\\v"; break;
      case '\f': quoted += "\\f"; break;
      case '\r': quoted += "\\r"; break;
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      default:
        if (b < 0x20 || b == 0x7f) {
          quoted += '\\';
          quoted += static_cast<char>('0' + (b >> 6));
          quoted += static_cast<char>('0' + ((b >> 3) & 7));
          quoted += static_cast<char>('0' + (b & 7));
        } else {
          quoted += c;
        }
    }
  }
  return quoted + "\"";
}

// Git's header of one pair names the files by the paths it was given; these become the file's
// path inside the folders. Everything from the first hunk on is kept as it is.
void append_renamed(std::string& out, const std::string& text, const std::string& rel, bool has_left,
                    bool has_right) {
  const std::string a = header_name("a/", rel);
  const std::string b = header_name("b/", rel);
  // As git does, a file line whose bare name holds a space ends with a tab.
  const std::string end = a.front() != '"' && rel.find(' ') != std::string::npos ? "\t" : "";
  const std::string_view dev_null = "/dev/null";
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t eol = text.find('\n', pos);
    const std::size_t next = eol == std::string::npos ? text.size() : eol + 1;
    if (eol == std::string::npos) eol = text.size();
    const std::string_view line(text.data() + pos, eol - pos);
    if (line.starts_with("@@")) break;
    if (line.starts_with("diff --git ")) {
      out += "diff --git " + a + " " + b + "\n";
    } else if (line.starts_with("--- ")) {
      out += "--- " + (has_left ? a + end : std::string(dev_null)) + "\n";
    } else if (line.starts_with("+++ ")) {
      out += "+++ " + (has_right ? b + end : std::string(dev_null)) + "\n";
    } else if (line.starts_with("Binary files ") && line.ends_with(" differ")) {
      out += "Binary files " + (has_left ? a : std::string(dev_null)) + " and " +
             (has_right ? b : std::string(dev_null)) + " differ\n";
    } else {
      out.append(text, pos, next - pos);
    }
    pos = next;
  }
  out.append(text, pos, std::string::npos);
  if (!out.empty() && out.back() != '\n') out += '\n';
}

// Byte for byte the same: such a pair needs no git run.
bool same_content(const std::string& left, const std::string& right) {
  const Fd a(::open(left.c_str(), O_RDONLY | O_CLOEXEC));
  const Fd b(::open(right.c_str(), O_RDONLY | O_CLOEXEC));
  if (!a || !b) return false;
  std::vector<char> x(65536), y(65536);
  for (;;) {
    const ssize_t n = ::read(a.get(), x.data(), x.size());
    if (n < 0) return false;
    std::size_t got = 0;
    while (got < static_cast<std::size_t>(n)) {
      const ssize_t m = ::read(b.get(), y.data() + got, static_cast<std::size_t>(n) - got);
      if (m <= 0) return false;
      got += static_cast<std::size_t>(m);
    }
    if (n == 0) return ::read(b.get(), y.data(), 1) == 0;
    if (!std::equal(x.begin(), x.begin() + n, y.begin())) return false;
  }
}

// Loop: a link back into a folder being walked, which would never end and holds nothing new.
enum class Kind { File, Folder, Other, Loop };

struct Entry {
  Kind kind = Kind::Other;
  // What git is given: the real path for a link to a file.
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
};

using Ancestors = std::vector<std::pair<dev_t, ino_t>>;

Entry entry_at(const std::string& path, const Ancestors& up) {
  struct stat st {};
  // A dangling link or a loop of links: git shows the link itself.
  if (::stat(path.c_str(), &st) != 0) return {Kind::Other, path};
  if (S_ISDIR(st.st_mode)) {
    if (std::find(up.begin(), up.end(), std::pair(st.st_dev, st.st_ino)) != up.end()) return {Kind::Loop, path};
    return {Kind::Folder, path, st.st_dev, st.st_ino};
  }
  if (S_ISREG(st.st_mode)) return {Kind::File, followed(path), st.st_dev, st.st_ino, st.st_size};
  return {Kind::Other, path};
}

std::expected<std::vector<std::string>, std::string> names_in(const std::string& folder) {
  struct Close {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, Close> dir(::opendir(folder.c_str()));
  if (!dir) return std::unexpected("Could not read folder " + folder + ": " + io_error_text(errno));
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  if (errno != 0) return std::unexpected("Could not read folder " + folder + ": " + io_error_text(errno));
  return names;
}

class FolderWalk {
 public:
  explicit FolderWalk(const PairDiff& diff_pair) : diff_pair_(diff_pair) {}

  std::expected<void, std::string> folder(const std::string& rel, const Entry* left, const Entry* right) {
    std::vector<std::string> names;
    for (const Entry* side : {left, right}) {
      if (!side) continue;
      auto listed = names_in(side->path);
      if (!listed) return std::unexpected(listed.error());
      names.insert(names.end(), listed->begin(), listed->end());
    }
    // In git's order: byte order of the names, each name once.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    if (left) left_up_.emplace_back(left->dev, left->ino);
    if (right) right_up_.emplace_back(right->dev, right->ino);
    for (const std::string& name : names) {
      auto done = entry(rel.empty() ? name : rel + "/" + name, left, right, name);
      if (!done) return done;
    }
    if (left) left_up_.pop_back();
    if (right) right_up_.pop_back();
    return {};
  }

  std::string text;

 private:
  std::expected<void, std::string> entry(const std::string& rel, const Entry* left_folder, const Entry* right_folder,
                                         const std::string& name) {
    // Absent (Loop) where the side has no such entry, or where it leads back into the walk.
    Entry left{Kind::Loop, {}}, right{Kind::Loop, {}};
    struct stat st {};
    if (left_folder) {
      const std::string path = joined(left_folder->path, name);
      if (::lstat(path.c_str(), &st) == 0) left = entry_at(path, left_up_);
    }
    if (right_folder) {
      const std::string path = joined(right_folder->path, name);
      if (::lstat(path.c_str(), &st) == 0) right = entry_at(path, right_up_);
    }
    const bool left_in = left.kind == Kind::Folder;
    const bool right_in = right.kind == Kind::Folder;
    if (left_in && right_in) return folder(rel, &left, &right);
    // A file against a folder is the file gone and the folder's files new, as git shows it.
    const Entry* left_file = left.kind == Kind::File || left.kind == Kind::Other ? &left : nullptr;
    const Entry* right_file = right.kind == Kind::File || right.kind == Kind::Other ? &right : nullptr;
    if (left_file || right_file) {
      auto done = pair(rel, left_file, right_file);
      if (!done) return done;
    }
    if (left_in) return folder(rel, &left, nullptr);
    if (right_in) return folder(rel, nullptr, &right);
    return {};
  }

  std::expected<void, std::string> pair(const std::string& rel, const Entry* left, const Entry* right) {
    if (left && right && left->kind == Kind::File && right->kind == Kind::File) {
      if (left->dev == right->dev && left->ino == right->ino) return {};
      if (left->size == right->size && same_content(left->path, right->path)) return {};
    }
    auto diff = diff_pair_(left ? left->path : "/dev/null", right ? right->path : "/dev/null");
    if (!diff) return std::unexpected(diff.error());
    if (!diff->empty()) append_renamed(text, *diff, rel, left != nullptr, right != nullptr);
    return {};
  }

  const PairDiff& diff_pair_;
  Ancestors left_up_;
  Ancestors right_up_;
};

}  // namespace

DiffPaths follow_links(const std::string& left, const std::string& right) {
  // A NUL would cut the path short here; git is then refused the whole path.
  if (left.find('\0') != std::string::npos || right.find('\0') != std::string::npos) return {left, right};
  const bool left_folder = is_folder(left);
  const bool right_folder = is_folder(right);
  if (left_folder && right_folder) return {left, right, true};
  if (left_folder != right_folder) {
    // Git compares a file with the folder's entry of the same name; that entry may be a link too.
    const std::string& file = left_folder ? right : left;
    const std::string& folder = left_folder ? left : right;
    const std::string entry = joined(folder, file.substr(file.find_last_of('/') + 1));
    if (!is_link(entry)) return {followed(left), followed(right)};
    return left_folder ? DiffPaths{followed(entry), followed(file)} : DiffPaths{followed(file), followed(entry)};
  }
  return {followed(left), followed(right)};
}

std::expected<std::string, std::string> diff_folders(const std::string& left, const std::string& right,
                                                     const PairDiff& diff_pair) {
  struct stat ls {}, rs {};
  if (::stat(left.c_str(), &ls) != 0) return std::unexpected("Could not read folder " + left + ": " + io_error_text(errno));
  if (::stat(right.c_str(), &rs) != 0) return std::unexpected("Could not read folder " + right + ": " + io_error_text(errno));
  const Entry left_root{Kind::Folder, left, ls.st_dev, ls.st_ino};
  const Entry right_root{Kind::Folder, right, rs.st_dev, rs.st_ino};
  FolderWalk walk(diff_pair);
  auto done = walk.folder("", &left_root, &right_root);
  if (!done) return std::unexpected(done.error());
  // File names need not be UTF-8; the page gets the text it always gets.
  if (invalid_utf8_offset(walk.text)) return decode_utf8_lossy(walk.text);
  return std::move(walk.text);
}

}  // namespace pellivar
