#pragma once
// When two spellings name the same path, told from the text alone: paths are compared
// component by component. Repeated and trailing separators and "." components are ignored, so
// a/b, a//b, a/b/ and a/./b are one path, with one exception: the leading "." of a relative
// path is a component. "./a" and "a" stay two paths as given, so that a watch given as one can
// be removed without removing a watch given as the other. ".." is a component like any other:
// folding it away would be wrong when the component before it is a symbolic link (a/link/.. is
// not a). A path with a root directory begins with the component "/", so a relative path never
// equals an absolute one. Nothing is resolved and the filesystem is never asked.
//
// Configured paths and the inotify and poll watchers' roots are compared and keyed by it.
// Reported paths are normalised for display by a rule of their own, which also folds ".." (see
// the filesystem source's normalise.hpp).
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_util {

// Reads the components of a path one at a time, without allocating: "/" first for a path with
// a root directory, then the names. The path's text must outlive the reader and the views it
// gives.
class PathComponentReader {
 public:
  explicit PathComponentReader(std::string_view path) noexcept;
  // The next component, or nullopt after the last.
  std::optional<std::string_view> next() noexcept;

 private:
  std::string_view rest_;
  bool root_pending_ = false;
  bool at_first_name_ = false;  // of a relative path: a "." there is kept
};

// The components in order: "/a//b/./" gives "/", "a", "b"; "./a" gives ".", "a"; "" gives none.
std::vector<std::string_view> path_components(std::string_view path);

// `parent` with `name` appended as the next component, as std::filesystem::path's `/` does: a
// separator goes in unless `parent` is empty or already ends with one. Neither is cleaned.
void append_component(std::string& parent, std::string_view name);

// The components joined by single separators, the spelling every path that is the same has in
// common: "/w//x/" and "/w/./x" give "/w/x", "./a/" gives "./a", "/" gives "/", "" gives "".
std::string join_path_components(std::span<const std::string_view> components);
std::string path_key(std::string_view path);

// Orders paths by their components, each compared as bytes; of two paths where one's
// components begin the other's, the shorter comes first. Zero exactly for the same path.
int compare_path_components(std::string_view a, std::string_view b) noexcept;
inline bool same_path(std::string_view a, std::string_view b) noexcept {
  return compare_path_components(a, b) == 0;
}

}  // namespace varnel_util
