/*
 * Builds errors and turns them into text, for users through render_display and for diagnostics
 * through render_debug. Rendering an Error first renders its kind, by visiting the variant the
 * kind holds, and then its paths. Both forms append to the caller's string.
 */
#include "ostrel/error.hpp"

#include <type_traits>

#include "ostrel/inotify_limits.hpp"
#include "varnel_text/debug.hpp"

namespace ostrel {

// A failed receive becomes a Generic error reading "internal channel disconnect: receiving on a
// closed channel".
Error::Error(RecvError) : Error(disconnect(recv_error_text())) {}

Error Error::disconnect(std::string_view channel_text) {
  std::string text = "internal channel disconnect: ";
  text += channel_text;
  return generic(text);
}

Error& Error::add_path(std::filesystem::path path) & {
  paths.push_back(std::move(path));
  return *this;
}

// Returns by value, so a chain that starts on a temporary does not end in a reference to a
// destroyed object.
Error Error::add_path(std::filesystem::path path) && {
  // Inside the body *this is an lvalue, so this picks the & overload and does not recurse.
  add_path(std::move(path));
  return std::move(*this);
}

std::string Error::display() const {
  std::string out;
  render_display(out, *this);
  return out;
}

void render_display(std::string& out, const ErrorKind& kind) {
  std::visit(
      [&out](const auto& alternative) {
        using A = std::decay_t<decltype(alternative)>;
        // The alternatives have different members, so the branches must be discarded at compile
        // time. The last one is a plain else: a new alternative without its own branch would be
        // shown as the watch limit.
        if constexpr (std::is_same_v<A, ErrorKind::Generic>) {
          out += alternative.text;
        } else if constexpr (std::is_same_v<A, ErrorKind::Io>) {
          varnel_util::render_display(out, alternative.error);
        } else if constexpr (std::is_same_v<A, ErrorKind::PathNotFound>) {
          out += "No path was found.";
        } else if constexpr (std::is_same_v<A, ErrorKind::WatchNotFound>) {
          out += "No watch was found.";
        } else if constexpr (std::is_same_v<A, ErrorKind::InvalidConfig>) {
          out += "Invalid configuration: ";
          render_debug(out, alternative.config);
        } else {
          // The limit and how to raise it: without them a user takes a partly watched tree for
          // a watched one. Read when shown, so the text gives the value in force.
          out += "OS file watch limit reached. ";
          // Opens and reads two files under /proc on each call, so the same error can give
          // different text later.
          describe_inotify_limit(out, kInotifyWatchLimit, read_inotify_limit(kInotifyWatchLimit));
          out += ".";
        }
      },
      kind.value());
}

void render_debug(std::string& out, const ErrorKind& kind) {
  std::visit(
      [&out](const auto& alternative) {
        using A = std::decay_t<decltype(alternative)>;
        if constexpr (std::is_same_v<A, ErrorKind::Generic>) {
          varnel_text::TupleWriter(out, "Generic").field(alternative.text).finish();
        } else if constexpr (std::is_same_v<A, ErrorKind::Io>) {
          varnel_text::TupleWriter(out, "Io").field(alternative.error).finish();
        } else if constexpr (std::is_same_v<A, ErrorKind::PathNotFound>) {
          out += "PathNotFound";
        } else if constexpr (std::is_same_v<A, ErrorKind::WatchNotFound>) {
          out += "WatchNotFound";
        } else if constexpr (std::is_same_v<A, ErrorKind::InvalidConfig>) {
          varnel_text::TupleWriter(out, "InvalidConfig").field(alternative.config).finish();
        } else {
          // Only the name, so the debug form reads no files.
          out += "MaxFilesWatch";
        }
      },
      kind.value());
}

void render_display(std::string& out, const Error& error) {
  render_display(out, error.kind);
  // Without paths the text ends with the kind's own words.
  if (!error.paths.empty()) {
    out += " about ";
    varnel_text::debug_append(out, error.paths);
  }
}

void render_debug(std::string& out, const Error& error) {
  varnel_text::RecordWriter(out, "Error").field("kind", error.kind).field("paths", error.paths).finish();
}

}  // namespace ostrel
