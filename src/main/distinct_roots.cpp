/*
 * Reduces a list of path lines to one root per directory, in first-seen order. Each line is first
 * cleaned as text, and a repeated text is dropped without touching the file system. What remains
 * is looked up with stat, and a directory already seen under the same normalised path is dropped
 * too.
 */
#include "distinct_roots.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace varnel_program {
namespace {

// One directory, reached under one lexical form: the output is normalised lexically, so two
// lines with the same key print the same paths for the same changes.
struct DirectoryKey {
  std::string lexical;
  dev_t device;
  // Inode numbers are unique only within one device, so both are compared.
  ino_t inode;
  friend bool operator==(const DirectoryKey&, const DirectoryKey&) = default;
};

struct DirectoryKeyHash {
  std::size_t operator()(const DirectoryKey& key) const noexcept {
    return std::hash<std::string>()(key.lexical) ^ (std::hash<ino_t>()(key.inode) * 31) ^
           std::hash<dev_t>()(key.device);
  }
};

std::optional<DirectoryKey> directory_key(const std::string& path) {
  struct stat status {};
  // An empty path stands for the current directory here, since stat fails on an empty string.
  // Without a key, a missing path or a plain file is compared by text alone.
  if (::stat(path.empty() ? "." : path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    return std::nullopt;
  }
  std::string lexical = std::filesystem::path(path).lexically_normal().native();
  // Normalising keeps a trailing slash, so "/a/b/" and "/a/b" would otherwise get different keys;
  // "/" itself stays.
  if (lexical.size() > 1 && lexical.back() == '/') lexical.pop_back();
  return DirectoryKey{std::move(lexical), status.st_dev, status.st_ino};
}

}  // namespace

std::string without_redundant_parts(const std::string& line) {
  if (line.empty()) return line;
  std::string cleaned;
  cleaned.reserve(line.size());
  const bool absolute = line.front() == '/';
  if (absolute) cleaned += '/';
  bool directory_only = false;
  std::size_t start = 0;
  // The <= gives a line ending in "/" one last, empty part: "/srv//w/" yields "srv" and "w", then
  // sets directory_only and becomes "/srv/w/".
  while (start <= line.size()) {
    std::size_t end = line.find('/', start);
    if (end == std::string::npos) end = line.size();
    const std::string_view part(line.data() + start, end - start);
    if (part.empty() || part == ".") {
      // A trailing "/" or "/." asks for a directory: "file/." fails where "file" does not.
      directory_only = directory_only || end == line.size() || end + 1 == line.size();
    } else {
      directory_only = false;
      if (!cleaned.empty() && cleaned.back() != '/') cleaned += '/';
      cleaned += part;
    }
    start = end + 1;
  }
  if (cleaned.empty()) return ".";
  if (directory_only && cleaned.back() != '/') cleaned += '/';
  return cleaned;
}

std::vector<std::string> distinct_roots(std::vector<std::string> lines) {
  std::vector<std::string> roots;
  std::unordered_set<std::string> seen_texts;
  std::unordered_set<DirectoryKey, DirectoryKeyHash> seen_directories;
  for (std::string& line : lines) {
    std::string cleaned = without_redundant_parts(line);
    // Swapping with an empty string frees the buffer, which clear() would normally keep.
    std::string().swap(line);
    if (!seen_texts.insert(cleaned).second) continue;
    if (auto key = directory_key(cleaned)) {
      if (!seen_directories.insert(std::move(*key)).second) continue;
    }
    roots.push_back(std::move(cleaned));
  }
  return roots;
}

}  // namespace varnel_program
