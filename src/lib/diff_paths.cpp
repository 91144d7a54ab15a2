#include "lib/diff_paths.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/folder_walk.hpp"
#include "lib/pair_trees.hpp"
#include "shell/core/io_error.hpp"
#include "shell/core/utf8.hpp"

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
// character, a quote, a backslash or a byte that is not UTF-8 (as octal, so that two names that
// differ only there stay apart); other bytes (UTF-8 names included) as they are.
std::string header_name(std::string_view prefix, std::string_view rel) {
  const std::string name = std::string(prefix) + std::string(rel);
  const bool plain = !invalid_utf8_offset(name) && std::none_of(name.begin(), name.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7f || c == '"' || c == '\\';
  });
  if (plain) return name;
  const auto octal = [](std::string& out, unsigned char b) {
    out += '\\';
    out += static_cast<char>('0' + (b >> 6));
    out += static_cast<char>('0' + ((b >> 3) & 7));
    out += static_cast<char>('0' + (b & 7));
  };
  std::string quoted = "\"";
  std::string_view rest = name;
  while (!rest.empty()) {
    const std::size_t valid = invalid_utf8_offset(rest).value_or(rest.size());
    for (const char c : rest.substr(0, valid)) {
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
            octal(quoted, b);
          } else {
            quoted += c;
          }
      }
    }
    if (valid == rest.size()) break;
    octal(quoted, static_cast<unsigned char>(rest[valid]));
    rest.remove_prefix(valid + 1);
  }
  return quoted + "\"";
}

// One file pair of git's output, its header naming the files by the paths git was given, rewritten
// to name them by `rel`, the pair's path inside the folders. A side git names /dev/null stays so.
// Everything from the first hunk on is kept as it is.
void append_part(std::string& out, std::string_view part, const std::string& rel) {
  const std::string a = header_name("a/", rel);
  const std::string b = header_name("b/", rel);
  // As git does, a file line whose bare name holds a space ends with a tab.
  const std::string end = a.front() != '"' && rel.find(' ') != std::string::npos ? "\t" : "";
  constexpr std::string_view dev_null = "/dev/null";
  std::size_t pos = 0;
  while (pos < part.size()) {
    std::size_t eol = part.find('\n', pos);
    const std::size_t next = eol == std::string_view::npos ? part.size() : eol + 1;
    if (eol == std::string_view::npos) eol = part.size();
    const std::string_view line = part.substr(pos, eol - pos);
    if (line.starts_with("@@")) break;
    if (line.starts_with("diff --git ")) {
      out += "diff --git " + a + " " + b + "\n";
    } else if (line.starts_with("--- ")) {
      out += "--- " + (line.substr(4) == dev_null ? std::string(dev_null) : a + end) + "\n";
    } else if (line.starts_with("+++ ")) {
      out += "+++ " + (line.substr(4) == dev_null ? std::string(dev_null) : b + end) + "\n";
    } else if (line.starts_with("Binary files ") && line.ends_with(" differ")) {
      const bool left_gone = line.starts_with("Binary files /dev/null and ");
      const bool right_gone = line.ends_with(" and /dev/null differ");
      out += "Binary files " + (left_gone ? std::string(dev_null) : a) + " and " + (right_gone ? std::string(dev_null) : b) +
             " differ\n";
    } else {
      out.append(part.substr(pos, next - pos));
    }
    pos = next;
  }
  out.append(part.substr(pos));
  if (!out.empty() && out.back() != '\n') out += '\n';
}

// What becomes of one pair of the walk.
struct Item {
  std::string rel;
  enum class Kind { Tree, Alone, NotCompared } kind = Kind::Tree;
  // Alone: the two paths git is given.
  std::string left, right;
  std::vector<std::string> reasons;
};

class FolderDiff : public FolderPairs {
 public:
  FolderDiff(const PairDiff& diff_pair, int stop_fd) : diff_pair_(diff_pair), stop_fd_(stop_fd) {}

  std::expected<void, std::string> differing(const std::string& rel, PairSide& left, PairSide& right) override {
    const std::size_t slot = items_.size();
    Item item;
    item.rel = rel;
    PairSide* sides[2] = {&left, &right};
    // A pair whose files have paths may stay where it is when it cannot be linked.
    bool may_stay = true;
    for (const PairSide* side : sides) {
      if (side->kind == PairSide::Kind::Link || (side->kind == PairSide::Kind::File && side->path.empty())) may_stay = false;
    }
    if (!trees_) {
      auto made = PairTrees::make();
      if (!made) return std::unexpected("Could not make the temporary folder for the comparison: " + io_error_text(made.error()));
      trees_.emplace(std::move(*made));
    }
    for (int side = 0; side < 2 && item.kind == Item::Kind::Tree; ++side) {
      if (sides[side]->kind == PairSide::Kind::Absent) continue;
      auto placed = trees_->place(side, slot, *sides[side], may_stay, stop_fd_);
      if (!placed && placed.error() == ECANCELED) return std::unexpected(stopped_text());
      if (!placed) return std::unexpected("Could not make the temporary copies for the comparison: " + io_error_text(placed.error()));
      if (*placed == PairTrees::Placed::TooLarge) {
        trees_->remove(0, slot);
        item.kind = Item::Kind::Alone;
        item.left = alone_path(left);
        item.right = alone_path(right);
      }
    }
    if (item.kind == Item::Kind::Tree) ++in_trees_;
    items_.push_back(std::move(item));
    return {};
  }

  void not_compared(const std::string& rel, const std::vector<std::string>& reasons) override {
    items_.push_back({rel, Item::Kind::NotCompared, {}, {}, reasons});
  }

  std::expected<std::string, std::string> text() {
    // Each slot's parts of the one git run over the trees.
    std::vector<std::vector<std::string_view>> parts(items_.size());
    std::string tree_diff;
    if (in_trees_ > 0) {
      auto diff = diff_pair_(trees_->path(0), trees_->path(1));
      if (!diff) return std::unexpected(diff.error());
      tree_diff = std::move(*diff);
      split_parts(tree_diff, parts);
    }
    std::string out;
    for (std::size_t slot = 0; slot < items_.size(); ++slot) {
      const Item& item = items_[slot];
      if (item.kind == Item::Kind::NotCompared) {
        out += "diff --git " + header_name("a/", item.rel) + " " + header_name("b/", item.rel) + "\n";
        for (const std::string& reason : item.reasons) out += "Not compared: " + reason + "\n";
      } else if (item.kind == Item::Kind::Alone) {
        if (stop_asked(stop_fd_)) return std::unexpected(stopped_text());
        auto diff = diff_pair_(item.left, item.right);
        if (!diff) return std::unexpected(diff.error());
        std::vector<std::vector<std::string_view>> own(1);
        split_parts(*diff, own, true);
        for (const std::string_view part : own[0]) append_part(out, part, item.rel);
      } else {
        for (const std::string_view part : parts[slot]) append_part(out, part, item.rel);
      }
    }
    return out;
  }

 private:
  // A file git reads where it is: by its real path, since git compares a link by the path it holds.
  static std::string alone_path(const PairSide& side) {
    if (side.kind == PairSide::Kind::Absent) return "/dev/null";
    return followed(side.path);
  }

  // Cuts git's output at each file pair's "diff --git" line; each goes to the slot its names end
  // in, or all to the one slot with `one`.
  static void split_parts(std::string_view text, std::vector<std::vector<std::string_view>>& parts, bool one = false) {
    std::size_t start = std::string_view::npos;
    std::size_t slot = 0;
    const auto close = [&](std::size_t end) {
      if (start != std::string_view::npos && slot < parts.size()) parts[slot].push_back(text.substr(start, end - start));
    };
    for (std::size_t pos = 0; pos < text.size();) {
      std::size_t eol = text.find('\n', pos);
      if (eol == std::string_view::npos) eol = text.size();
      std::string_view line = text.substr(pos, eol - pos);
      if (line.starts_with("diff --git ")) {
        close(pos);
        start = pos;
        if (!one) {
          if (line.ends_with('"')) line.remove_suffix(1);
          const std::size_t digits = line.find_last_not_of("0123456789");
          slot = parts.size();
          if (digits != std::string_view::npos && digits + 1 < line.size() && line[digits] == '/') {
            slot = std::stoul(std::string(line.substr(digits + 1)));
          }
        }
      }
      pos = eol + 1;
    }
    close(text.size());
  }

  const PairDiff& diff_pair_;
  const int stop_fd_;
  std::optional<PairTrees> trees_;
  std::vector<Item> items_;
  std::size_t in_trees_ = 0;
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
                                                     const PairDiff& diff_pair, int stop_fd) {
  FolderDiff diff(diff_pair, stop_fd);
  if (auto walked = walk_folders(left, right, diff, stop_fd); !walked) return std::unexpected(walked.error());
  auto text = diff.text();
  if (!text) return text;
  // File contents need not be UTF-8; the page gets the text it always gets.
  if (invalid_utf8_offset(*text)) return decode_utf8_lossy(*text);
  return text;
}

}  // namespace pellivar
