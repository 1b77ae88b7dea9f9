#include "walk/walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "varnel_text/debug.hpp"
#include "varnel_util/unique_fd.hpp"

namespace ostrel::walk {

using varnel_util::Expected;
using varnel_util::IoError;
using varnel_util::unexpected;
using varnel_util::UniqueFd;

namespace {

// Depth-first walks keep one descriptor per level open. Past this many, the oldest open level
// is read into memory and closed, so deep trees cannot exhaust the process's descriptors.
constexpr std::size_t kMaxOpenDirectories = 16;

struct Identity {
  dev_t dev;
  ino_t ino;
  friend bool operator==(const Identity&, const Identity&) = default;
};

Identity identity_of(const Metadata& metadata) { return Identity{metadata.dev, metadata.ino}; }

struct ListedName {
  std::string name;
  unsigned char type;
};

// Raw listing bytes of one directory, filled by getdents64. Reused between directories.
using ListingBuffer = std::unique_ptr<std::byte[]>;
constexpr std::size_t kListingBufferSize = 32 * 1024;

// One directory being read.
struct Frame {
  std::filesystem::path path;
  std::size_t depth = 0;
  UniqueFd fd;  // closed once the remaining names were moved into `buffered`
  ListingBuffer listing;
  std::size_t listing_used = 0;
  std::size_t listing_offset = 0;
  std::vector<ListedName> buffered;
  std::size_t next_buffered = 0;
  std::optional<IoError> failure_after_buffered;  // a read failure met while buffering
  std::optional<Identity> identity;  // filled on demand for loop checks
};

// A directory that was just reported and is opened at the next call.
struct PendingDirectory {
  std::filesystem::path path;
  std::string name;  // relative to the directory on top of the stack; empty for the root
  std::size_t depth = 0;
  std::optional<Identity> identity;
};

bool is_dot_or_dot_dot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// fstatat relative to an open directory, or by full path when the directory is no longer open.
Expected<Metadata, IoError> stat_at(int dir_fd, const std::string& name,
                                    const std::filesystem::path& full_path, bool follow) {
  struct stat st {};
  int flags = follow ? 0 : AT_SYMLINK_NOFOLLOW;
  int rc = dir_fd >= 0 ? ::fstatat(dir_fd, name.c_str(), &st, flags)
                       : ::fstatat(AT_FDCWD, full_path.c_str(), &st, flags);
  if (rc != 0) return unexpected(IoError::last_os_error());
  return Metadata::from_stat(st);
}

}  // namespace

Metadata Metadata::from_stat(const struct stat& st) {
  Metadata metadata;
  metadata.mode = st.st_mode;
  metadata.dev = st.st_dev;
  metadata.ino = st.st_ino;
  metadata.size = static_cast<std::uint64_t>(st.st_size);
  metadata.mtime_seconds = st.st_mtim.tv_sec;
  metadata.mtime_nanoseconds = st.st_mtim.tv_nsec;
  return metadata;
}

void render_debug(std::string& out, const Metadata& metadata) {
  char mode[16];
  std::snprintf(mode, sizeof mode, "0o%o", static_cast<unsigned>(metadata.mode));
  varnel_text::RecordWriter(out, "Metadata")
      .field_rendered("mode", mode)
      .field("dev", static_cast<std::uint64_t>(metadata.dev))
      .field("ino", static_cast<std::uint64_t>(metadata.ino))
      .field("size", metadata.size)
      .field("mtime_seconds", metadata.mtime_seconds)
      .field("mtime_nanoseconds", metadata.mtime_nanoseconds)
      .finish();
}

Expected<Metadata, IoError> read_metadata(const std::filesystem::path& path, bool follow_links) {
  return stat_at(-1, {}, path, follow_links);
}

Expected<Metadata, IoError> Entry::metadata() const {
  if (metadata_) return *metadata_;
  auto read = read_metadata(path_, follows_links_);
  if (read) metadata_ = *read;
  return read;
}

void render_debug(std::string& out, const Entry& entry) {
  varnel_text::RecordWriter(out, "Entry")
      .field("path", entry.path())
      .field("depth", entry.depth())
      .field("is_dir", entry.is_dir())
      .field("is_symlink", entry.is_symlink())
      .finish();
}

WalkError WalkError::io(std::optional<std::filesystem::path> path, std::size_t depth,
                        IoError error) {
  return WalkError(std::move(path), depth, Io{std::move(error)});
}

WalkError WalkError::loop(std::filesystem::path path, std::size_t depth,
                          std::filesystem::path ancestor) {
  return WalkError(std::move(path), depth, Loop{std::move(ancestor)});
}

const IoError* WalkError::io_error() const {
  const Io* io = std::get_if<Io>(&cause_);
  return io ? &io->error : nullptr;
}

const std::filesystem::path* WalkError::loop_ancestor() const {
  const Loop* loop = std::get_if<Loop>(&cause_);
  return loop ? &loop->ancestor : nullptr;
}

std::string WalkError::display() const {
  std::string out;
  if (const IoError* error = io_error()) {
    if (path_) {
      out += "cannot read ";
      varnel_text::debug_append(out, *path_);
      out += ": ";
    }
    out += error->display();
  } else {
    out += "filesystem loop: ";
    if (path_) varnel_text::debug_append(out, *path_);
    out += " leads back to ";
    varnel_text::debug_append(out, *loop_ancestor());
  }
  return out;
}

void render_debug(std::string& out, const WalkError& error) {
  std::string cause;
  if (const IoError* io = error.io_error()) {
    varnel_text::TupleWriter(cause, "Io").field(*io).finish();
  } else {
    varnel_text::TupleWriter(cause, "Loop").field(*error.loop_ancestor()).finish();
  }
  varnel_text::RecordWriter(out, "WalkError")
      .field("path", error.path())
      .field("depth", error.depth())
      .field_rendered("cause", cause)
      .finish();
}

void render_display(std::string& out, const WalkError& error) { out += error.display(); }

struct Walker::State {
  std::filesystem::path root;
  WalkOptions options;
  bool root_reported = false;
  std::vector<Frame> stack;
  std::optional<PendingDirectory> pending;
  std::vector<ListingBuffer> spare_buffers;

  void close_frame(Frame& frame) {
    frame.fd.reset();
    if (frame.listing) spare_buffers.push_back(std::move(frame.listing));
  }
  ListingBuffer take_buffer() {
    if (spare_buffers.empty()) return std::make_unique<std::byte[]>(kListingBufferSize);
    ListingBuffer buffer = std::move(spare_buffers.back());
    spare_buffers.pop_back();
    return buffer;
  }

  std::optional<WalkResult> report_root();
  std::optional<WalkError> open_pending();
  void limit_open_directories();
  // The next name of the frame; nullopt at its end. A failed read ends the directory.
  std::optional<ListedName> next_name(Frame& frame, std::optional<IoError>& failure);
  // The entry or error for a listed name; nullopt when the options pass it over.
  std::optional<WalkResult> report_child(const ListedName& listed);
  std::optional<Identity> frame_identity(Frame& frame);
  const Frame* find_ancestor(Identity identity);
};

std::optional<WalkResult> Walker::State::report_root() {
  root_reported = true;
  // The root's own type decides whether it is walked, so it always costs a metadata call.
  auto link_metadata = read_metadata(root, false);
  if (!link_metadata) return WalkResult(unexpected(WalkError::io(root, 0, link_metadata.error())));
  bool is_symlink = link_metadata->is_symlink();
  auto metadata = link_metadata;
  if (is_symlink && options.follow_links) {
    metadata = read_metadata(root, true);
    if (!metadata) return WalkResult(unexpected(WalkError::io(root, 0, metadata.error())));
  }
  if (metadata->is_dir() && options.max_depth > 0) {
    pending = PendingDirectory{root, {}, 0, identity_of(*metadata)};
  }
  return WalkResult(Entry(root, 0, metadata->is_dir(), is_symlink, *metadata,
                          options.follow_links));
}

std::optional<WalkError> Walker::State::open_pending() {
  PendingDirectory directory = std::move(*pending);
  pending.reset();
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  // Without link following only real directories are walked; a directory swapped for a link
  // after it was listed must not be entered.
  if (!options.follow_links) flags |= O_NOFOLLOW;
  int parent_fd = stack.empty() ? -1 : stack.back().fd.get();
  // Owned at once: taking a buffer or growing the stack below may throw.
  UniqueFd fd((parent_fd >= 0 && !directory.name.empty())
                  ? ::openat(parent_fd, directory.name.c_str(), flags)
                  : ::open(directory.path.c_str(), flags));
  if (!fd.valid()) {
    return WalkError::io(directory.path, directory.depth, IoError::last_os_error());
  }
  Frame frame;
  frame.path = std::move(directory.path);
  frame.depth = directory.depth;
  frame.fd = std::move(fd);
  frame.listing = take_buffer();
  frame.identity = directory.identity;
  stack.push_back(std::move(frame));
  limit_open_directories();
  return std::nullopt;
}

void Walker::State::limit_open_directories() {
  std::size_t open = 0;
  for (const Frame& frame : stack) open += frame.fd.valid();
  if (open <= kMaxOpenDirectories) return;
  for (Frame& frame : stack) {
    if (!frame.fd.valid()) continue;
    // Loop checks need the identity after the descriptor is gone.
    frame_identity(frame);
    std::optional<IoError> failure;
    std::vector<ListedName> rest;
    while (auto listed = next_name(frame, failure)) rest.push_back(std::move(*listed));
    frame.buffered = std::move(rest);
    frame.next_buffered = 0;
    // Reported after the buffered names, where reading in place would have met it.
    frame.failure_after_buffered = std::move(failure);
    close_frame(frame);
    return;
  }
}

std::optional<ListedName> Walker::State::next_name(Frame& frame,
                                                   std::optional<IoError>& failure) {
  if (!frame.fd.valid()) {
    if (frame.next_buffered < frame.buffered.size()) {
      return std::move(frame.buffered[frame.next_buffered++]);
    }
    if (frame.failure_after_buffered) failure = std::exchange(frame.failure_after_buffered, {});
    return std::nullopt;
  }
  for (;;) {
    if (frame.listing_offset >= frame.listing_used) {
      // getdents64 directly: a directory stream would add an fcntl and an fstat per directory.
      ssize_t n = ::getdents64(frame.fd.get(), frame.listing.get(), kListingBufferSize);
      if (n < 0) {
        failure = IoError::last_os_error();
        return std::nullopt;
      }
      if (n == 0) return std::nullopt;
      frame.listing_used = static_cast<std::size_t>(n);
      frame.listing_offset = 0;
    }
    // The kernel aligns each record for struct dirent64; the buffer comes from operator new.
    const auto* item =
        reinterpret_cast<const struct dirent64*>(frame.listing.get() + frame.listing_offset);
    frame.listing_offset += item->d_reclen;
    if (is_dot_or_dot_dot(item->d_name)) continue;
    return ListedName{item->d_name, item->d_type};
  }
}

std::optional<Identity> Walker::State::frame_identity(Frame& frame) {
  if (!frame.identity && frame.fd.valid()) {
    struct stat st {};
    if (::fstat(frame.fd.get(), &st) == 0) frame.identity = Identity{st.st_dev, st.st_ino};
  }
  return frame.identity;
}

const Frame* Walker::State::find_ancestor(Identity identity) {
  for (Frame& frame : stack) {
    if (frame_identity(frame) == identity) return &frame;
  }
  return nullptr;
}

std::optional<WalkResult> Walker::State::report_child(const ListedName& listed) {
  Frame& parent = stack.back();
  bool listed_as_link = listed.type == DT_LNK;
  bool type_unknown = listed.type == DT_UNKNOWN;
  if (options.directories_only && listed.type != DT_DIR && !listed_as_link && !type_unknown) {
    return std::nullopt;  // passed over before its path is even built
  }
  std::filesystem::path path = parent.path / listed.name;
  std::size_t depth = parent.depth + 1;

  std::optional<Metadata> metadata;
  bool is_symlink = listed_as_link;
  if (type_unknown) {
    auto own = stat_at(parent.fd.get(), listed.name, path, false);
    if (!own) return WalkResult(unexpected(WalkError::io(path, depth, own.error())));
    is_symlink = own->is_symlink();
    metadata = *own;
  }
  if (is_symlink && options.follow_links) {
    auto target = stat_at(parent.fd.get(), listed.name, path, true);
    // A dangling link has nothing to report as an entry.
    if (!target) return WalkResult(unexpected(WalkError::io(path, depth, target.error())));
    metadata = *target;
  } else if (!metadata && options.prefetch_metadata) {
    auto own = stat_at(parent.fd.get(), listed.name, path, options.follow_links);
    if (!own) return WalkResult(unexpected(WalkError::io(path, depth, own.error())));
    metadata = *own;
  }

  bool is_dir = metadata ? metadata->is_dir() : listed.type == DT_DIR;
  if (options.directories_only && !is_dir) return std::nullopt;
  if (is_dir && depth < options.max_depth) {
    std::optional<Identity> identity;
    if (metadata) identity = identity_of(*metadata);
    // Only a link (or an entry of unknown type, which may be one) can lead back up the tree;
    // entering it would walk the same directories forever.
    if ((is_symlink || type_unknown) && identity) {
      if (const Frame* ancestor = find_ancestor(*identity)) {
        return WalkResult(unexpected(WalkError::loop(path, depth, ancestor->path)));
      }
    }
    pending = PendingDirectory{path, listed.name, depth, identity};
  }
  return WalkResult(Entry(std::move(path), depth, is_dir, is_symlink, metadata,
                          options.follow_links));
}

Walker::Walker(std::filesystem::path root, WalkOptions options)
    : state_(std::make_unique<State>()) {
  state_->root = std::move(root);
  state_->options = options;
}

Walker::~Walker() = default;
Walker::Walker(Walker&&) noexcept = default;
Walker& Walker::operator=(Walker&&) noexcept = default;

std::optional<WalkResult> Walker::next() {
  State& state = *state_;
  if (!state.root_reported) return state.report_root();
  for (;;) {
    if (state.pending) {
      if (auto error = state.open_pending()) return WalkResult(unexpected(std::move(*error)));
    }
    if (state.stack.empty()) return std::nullopt;
    Frame& top = state.stack.back();
    std::optional<IoError> failure;
    std::optional<ListedName> listed = state.next_name(top, failure);
    if (!listed) {
      std::filesystem::path path = top.path;
      std::size_t depth = top.depth;
      state.close_frame(top);
      state.stack.pop_back();
      if (failure) return WalkResult(unexpected(WalkError::io(path, depth, *failure)));
      continue;
    }
    if (auto reported = state.report_child(*listed)) return reported;
  }
}

}  // namespace ostrel::walk
