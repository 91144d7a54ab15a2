/*
 * Implements the file-system service's operations over a scope. Each one has scope.check turn the
 * caller's path into a real place, opens it or its parent folder without following a link at the
 * last name, and has check_opened judge where the kernel says the descriptor really is before any
 * work is done through it. New folders and replaced files are made with *at calls inside a checked
 * parent. LineReader takes a checked regular file and hands out its lines in batches. Errors read
 * "failed to <what> at path: <path> with error: <text>", with the path as the caller gave it.
 */
#include "shell/core/fs_ops.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "shell/core/io_error.hpp"
#include "shell/core/replace_file.hpp"
#include "shell/core/utf8.hpp"

namespace pellivar {

namespace {

std::string failure_text(std::string_view what, const std::string& path, std::string_view error) {
  return "failed to " + std::string(what) + " at path: " + path + " with error: " + std::string(error);
}

// io_error_text turns the errno into the text after "with error:".
std::string failure(std::string_view what, const std::string& path, int error) {
  return failure_text(what, path, io_error_text(error));
}

std::string not_utf8(const std::string& path, std::string_view where) {
  return path + " is not valid UTF-8 text (invalid byte sequence " + std::string(where) + ")";
}

// A path whose last name is "", "." or ".." can only mean a folder, as it would for the kernel.
bool names_a_folder(std::string_view path) {
  // "a/b/" has the last name "" and "a/.." has "..", so both count as folders; "a/b" does not.
  const auto slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return last.empty() || last == "." || last == "..";
}

// Judges the place of what a descriptor opened, or with `entry` the entry to be made inside it.
std::expected<void, std::string> check_opened(const FsScope& scope, const Fd& fd, const std::string& path,
                                              std::string_view entry = {}) {
  // A descriptor whose place cannot be read is refused like one outside the scope; with an entry,
  // child_place judges the place the entry will have.
  auto place = descriptor_place(fd.get());
  if (!place || !scope.admits(entry.empty() ? *place : child_place(*place, entry))) {
    return std::unexpected(forbidden_path(path));
  }
  return {};
}

// Keeps a failed open's errno apart from a scope refusal, so callers choose what a failed open
// means, while a refusal always stays an error.
struct Opened {
  Fd fd;
  int error = 0;  // why the open failed, when it did
};

// Opens the place the path leads to. The place is real, so its last name is never followed: a link
// there was swapped in after the check.
std::expected<Opened, std::string> open_place(const FsScope& scope, const std::string& path, int flags) {
  auto place = scope.check(path);
  if (!place) return std::unexpected(place.error());
  // With O_DIRECTORY a path such as "notes.txt/" fails to open instead of reaching the file.
  if (names_a_folder(path)) flags |= O_DIRECTORY;
  Opened opened{Fd(::open(place->c_str(), flags | O_CLOEXEC | O_NOFOLLOW))};
  if (!opened.fd) {
    opened.error = errno;
    return opened;
  }
  if (auto ok = check_opened(scope, opened.fd, path); !ok) return std::unexpected(ok.error());
  return opened;
}

// A regular file opened for reading. Not blocking on open, so a named pipe cannot hang the reader.
std::expected<Fd, std::string> open_regular(const FsScope& scope, const std::string& path) {
  // Without O_NONBLOCK, opening a named pipe for reading would wait for a writer; the flag is
  // cleared again once the file is known to be regular, so reads through the descriptor block as
  // usual.
  auto opened = open_place(scope, path, O_RDONLY | O_NONBLOCK);
  if (!opened) return std::unexpected(opened.error());
  if (opened->error) return std::unexpected(failure("open file", path, opened->error));
  Fd fd = std::move(opened->fd);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(failure("read file", path, errno));
  // A folder gets EISDIR's text; a pipe, device or socket gets "not a regular file".
  if (S_ISDIR(st.st_mode)) return std::unexpected(failure("read file", path, EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(failure_text("read file", path, "not a regular file"));
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

struct ParentFolder {
  Fd folder;         // O_PATH, checked
  std::string name;  // the entry inside it that the path leads to
};

// The real folder that holds the place the path leads to, opened and checked with the entry's name.
std::expected<ParentFolder, std::string> open_parent(const FsScope& scope, const std::string& path,
                                                     std::string_view what) {
  // The checked place is absolute, so "/etc" splits into the folder "/" and the name "etc".
  auto place = scope.check(path);
  if (!place) return std::unexpected(place.error());
  const auto slash = place->rfind('/');
  ParentFolder parent{Fd(), place->substr(slash + 1)};
  // Only the root "/" leaves no name after its last slash.
  if (parent.name.empty()) return std::unexpected(failure(what, path, EISDIR));  // the root
  const std::string folder = slash == 0 ? "/" : place->substr(0, slash);
  // O_PATH only names the folder for the *at calls and needs no read permission on it.
  parent.folder = Fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!parent.folder) return std::unexpected(failure(what, path, errno));
  if (auto ok = check_opened(scope, parent.folder, path, parent.name); !ok) return std::unexpected(ok.error());
  return parent;
}

}  // namespace

std::expected<bool, std::string> path_exists(const FsScope& scope, const std::string& path) {
  // O_PATH needs no read permission on the target, and any failed open, such as ENOENT or EACCES,
  // reads as false, while a scope refusal stays an error.
  auto opened = open_place(scope, path, O_PATH);
  if (!opened) return std::unexpected(opened.error());
  return !opened->error;
}

std::expected<void, std::string> make_directory(const FsScope& scope, const std::string& path, bool recursive) {
  if (!recursive) {
    // mkdirat makes one folder inside its checked parent; one that exists already fails with
    // EEXIST.
    auto parent = open_parent(scope, path, "create directory");
    if (!parent) return std::unexpected(parent.error());
    if (::mkdirat(parent->folder.get(), parent->name.c_str(), 0777) != 0) {
      return std::unexpected(failure("create directory", path, errno));
    }
    return {};
  }
  auto place = scope.check(path);
  if (!place) return std::unexpected(place.error());
  // Down from the root, each folder opened without following a link, each new one checked and made
  // inside its checked parent.
  Fd at(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!at) return std::unexpected(failure("create directory", path, errno));
  constexpr int FOLDER = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  // For the place "/home/u/new" the names are "home", "u" and "new", each opened inside the one
  // before it; O_DIRECTORY with O_NOFOLLOW makes a link on the way fail to open.
  for (std::size_t start = 1; start < place->size();) {
    const std::size_t end = std::min(place->find('/', start), place->size());
    const std::string name = place->substr(start, end - start);
    start = end + 1;
    Fd next(::openat(at.get(), name.c_str(), FOLDER));
    // Only a missing folder is made, and only after the scope admits its place inside the folder
    // that holds it.
    if (!next && errno == ENOENT) {
      if (auto ok = check_opened(scope, at, path, name); !ok) return std::unexpected(ok.error());
      // EEXIST means the folder appeared between the open and mkdirat; it is then opened like one
      // that was there.
      if (::mkdirat(at.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
        return std::unexpected(failure("create directory", path, errno));
      }
      next = Fd(::openat(at.get(), name.c_str(), FOLDER));
    }
    if (!next) return std::unexpected(failure("create directory", path, errno));
    at = std::move(next);
  }
  // Judges the last folder reached as well, which covers a path whose folders all existed already.
  return check_opened(scope, at, path);
}

std::expected<std::vector<DirEntry>, std::string> read_directory(const FsScope& scope, const std::string& path) {
  auto opened = open_place(scope, path, O_RDONLY | O_DIRECTORY);
  if (!opened) return std::unexpected(opened.error());
  if (opened->error) return std::unexpected(failure("read directory", path, opened->error));
  struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, CloseDir> dir(::fdopendir(opened->fd.get()));
  if (!dir) return std::unexpected(failure("read directory", path, errno));
  // Released only once fdopendir succeeded, so a failure still closes the descriptor through Fd.
  opened->fd.release();  // the DIR owns it now
  std::vector<DirEntry> entries;
  // readdir returns null both at the end and on failure; errno set to zero beforehand tells the
  // two apart.
  errno = 0;
  while (const dirent* d = ::readdir(dir.get())) {
    const std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    // One name that is not UTF-8 refuses the whole listing.
    if (invalid_utf8_offset(name)) {
      return std::unexpected(failure_text("read directory", path, "an entry's name is not valid UTF-8"));
    }
    DirEntry entry{std::string(name)};
    struct stat st;
    // Without following links, an entry that is a link reports only is_symlink even if it leads to
    // a folder; a failed stat leaves all three flags false.
    if (::fstatat(::dirfd(dir.get()), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.is_symlink = S_ISLNK(st.st_mode);
      entry.is_directory = S_ISDIR(st.st_mode);
      entry.is_file = S_ISREG(st.st_mode);
    }
    entries.push_back(std::move(entry));
    // fstatat may have set errno, which must not pass for a readdir failure.
    errno = 0;
  }
  if (errno != 0) return std::unexpected(failure("read directory", path, errno));
  return entries;
}

std::expected<std::string, std::string> read_whole_file(const FsScope& scope, const std::string& path) {
  auto fd = open_regular(scope, path);
  if (!fd) return std::unexpected(fd.error());
  auto data = read_all(fd->get());
  if (!data) return std::unexpected(failure("read file", path, data.error()));
  return std::move(*data);
}

std::expected<std::string, std::string> read_text(const FsScope& scope, const std::string& path) {
  auto data = read_whole_file(scope, path);
  if (!data) return data;
  // invalid_utf8_offset gives the first bad byte, so a file whose byte 7 starts a broken sequence
  // is refused "at byte 7".
  if (auto bad = invalid_utf8_offset(*data)) return std::unexpected(not_utf8(path, "at byte " + std::to_string(*bad)));
  return data;
}

std::expected<void, std::string> write_text(const FsScope& scope, const std::string& path, std::string_view contents) {
  auto parent = open_parent(scope, path, "open file");
  if (!parent) return std::unexpected(parent.error());
  // Judged after open_parent, so a path refused by the scope reports that refusal first.
  if (names_a_folder(path)) return std::unexpected(failure("open file", path, EISDIR));
  auto replaced = replace_file_at(parent->folder.get(), parent->name, contents);
  if (replaced) return {};
  // The kind of failure picks the text: a link at the entry is refused like a forbidden path, any
  // other place that is not a regular file gets its own text, and system errors fall through.
  switch (replaced.error().kind) {
    // The place is real, so a link here was swapped in after the check.
    case ReplaceError::Kind::link: return std::unexpected(forbidden_path(path));
    case ReplaceError::Kind::not_regular:
      return std::unexpected(failure_text("write file", path, "not a regular file"));
    case ReplaceError::Kind::system: break;
  }
  const ReplaceError& error = replaced.error();
  // while_opening tells whether the errno came from opening or from writing.
  return std::unexpected(failure(error.while_opening ? "open file" : "write file", path, error.error));
}

std::expected<std::unique_ptr<LineReader>, std::string> LineReader::open(const FsScope& scope, const std::string& path) {
  auto fd = open_regular(scope, path);
  if (!fd) return std::unexpected(fd.error());
  std::FILE* file = ::fdopen(fd->get(), "rb");
  if (!file) return std::unexpected(failure("open file", path, errno));
  // Released only after fdopen succeeded, so a failed fdopen still closes the descriptor; fclose
  // in the destructor closes it from then on.
  fd->release();
  // new rather than make_unique, since the constructor is private.
  return std::unique_ptr<LineReader>(new LineReader(path, file));
}

LineReader::~LineReader() {
  if (file_) std::fclose(file_);
}

std::expected<std::pair<std::vector<std::string>, bool>, std::string> LineReader::next(std::size_t max_lines,
                                                                                       std::size_t max_bytes) {
  std::vector<std::string> lines;
  std::size_t bytes = 0;
  // Bytes are counted before each line, so a batch may go past max_bytes by one line: with
  // max_bytes 10 and lines of 8 bytes, the second line takes it to 16 and the batch ends.
  while (!done_ && lines.size() < max_lines && bytes < max_bytes) {
    std::string line;
    bool ended = false;
    for (;;) {
      // getc_unlocked reads each character without taking the stream's lock.
      const int c = getc_unlocked(file_);
      if (c == EOF) break;
      if (c == '\n') {
        ended = true;
        break;
      }
      line.push_back(static_cast<char>(c));
    }
    // EOF alone does not tell end of file from a read error, so the stream's error flag decides.
    if (std::ferror(file_)) return std::unexpected(failure("read file", path_, errno));
    // A line with no "\n" is the last one: "a\nb" gives "b" in this way, and an empty remainder
    // after a final "\n" is no line at all.
    if (!ended) {
      done_ = true;
      if (line.empty()) break;  // the file ended with its last line's "\n"
    }
    // Counted from 1, only to name the line in an error text.
    ++line_number_;
    // "\r" is dropped only before a "\n", so a last line without "\n" keeps a trailing "\r".
    if (ended && line.ends_with('\r')) line.pop_back();
    if (invalid_utf8_offset(line)) return std::unexpected(not_utf8(path_, "in line " + std::to_string(line_number_)));
    bytes += line.size();
    lines.push_back(std::move(line));
  }
  if (!done_) {
    // Look ahead so the batch that holds the last line already says the file is done.
    const int c = std::getc(file_);
    if (c == EOF && !std::ferror(file_)) done_ = true;
    if (c != EOF) std::ungetc(c, file_);
  }
  return std::pair{std::move(lines), done_};
}

}  // namespace pellivar
