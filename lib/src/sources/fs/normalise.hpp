#pragma once
// Lexical path normalisation for reported paths: no filesystem access, so it works for paths
// that no longer exist and never resolves symbolic links.
#include <filesystem>

namespace varnel::sources::fs {

// The root stays; "." components are dropped; ".." removes the last component built so far
// ("/.." stays "/"; a relative path keeps the ".." that lead above its start, so "../w" stays
// "../w"); repeated and trailing separators disappear; every other component is kept; a relative
// path with nothing left is ".". A path that is already in this form is handed back as it is
// (moved, when the caller gives it up).
std::filesystem::path normalise_lexically(std::filesystem::path path);

}  // namespace varnel::sources::fs
