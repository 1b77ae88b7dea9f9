// The bytes of one fanotify read() as the loop sees them, but arbitrary: event headers with any
// lengths and versions, information records of any type and length, handles longer than their
// records, names without their NUL. Each record is parsed, then translated against a small
// filesystem answered from memory, as the loop would.
#include <sys/fanotify.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "check.hpp"
#include "fanotify/directory_cache.hpp"
#include "fanotify/records.hpp"
#include "fanotify/roots.hpp"
#include "fanotify/translate.hpp"
#include "varnel_text/debug.hpp"

namespace {

using varnel_fuzz::check;
using namespace ostrel::fanotify;

// Handles are resolved by their first byte: 'r' is the root /w, 's' a directory below it, 'o'
// one outside; any other handle is gone.
class SmallFilesystem final : public HandleResolver {
 public:
  std::optional<std::filesystem::path> path_of(const FileKey& key) override {
    if (key.handle.empty()) return std::nullopt;
    switch (key.handle[0]) {
      case 'r': return "/w";
      case 's': return "/w/s";
      case 'o': return "/o";
      default: return std::nullopt;
    }
  }
  std::optional<FileKey> key_of(const std::filesystem::path& path) override {
    if (path == "/w") return FileKey{0, 1, "r"};
    if (path == "/w/s") return FileKey{0, 1, "s"};
    if (path == "/o") return FileKey{0, 1, "o"};
    return std::nullopt;
  }
};

// The records a correct parser reads whole: headers walked by their lengths.
std::size_t sound_lengths(const std::uint8_t* data, std::size_t size) {
  std::size_t count = 0;
  std::size_t offset = 0;
  while (size - offset >= FAN_EVENT_METADATA_LEN) {
    std::uint32_t length;
    std::memcpy(&length, data + offset, sizeof length);
    if (length < FAN_EVENT_METADATA_LEN || length > size - offset) break;
    offset += length;
    ++count;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly `size` bytes, so that AddressSanitizer sees any read past the buffer.
  const std::vector<std::byte> buffer(reinterpret_cast<const std::byte*>(data),
                                      reinterpret_cast<const std::byte*>(data) + size);
  ParsedRecords parsed;
  parse_records_into(buffer.data(), buffer.size(), parsed);
  check(parsed.records.size() <= sound_lengths(data, size), "only records whose length is sound");
  check(parsed.records.size() + parsed.skipped >= sound_lengths(data, size),
        "every record with a sound length is read or counted as skipped");

  auto check_entry = [&](const std::optional<DirectoryEntry>& entry) {
    if (!entry) return;
    check(!entry->directory.handle.empty() && entry->directory.handle.size() < size,
          "handles lie inside the buffer");
    check(entry->name.find('\0') == std::string::npos, "names stop at their NUL");
    check(entry->name.find('/') == std::string::npos, "names are one component");
  };
  for (const FanotifyRecord& record : parsed.records) {
    check_entry(record.entry);
    check_entry(record.old_entry);
    check_entry(record.new_entry);
    if (record.object) check(!record.object->handle.empty(), "object handles are not empty");
  }

  SmallFilesystem filesystem;
  DirectoryCache cache(filesystem);
  Roots roots;
  roots.add(Root{"/w", true, true, FileKey{0, 1, "r"}});
  cache.anchor(FileKey{0, 1, "r"}, "/w");
  RecordTranslator translator(roots, cache);
  translator.prepare(parsed.records);
  std::vector<ostrel_types::Event> events;
  std::vector<Root> removed;
  std::string rendered;
  for (const FanotifyRecord& record : parsed.records) {
    events.clear();
    (void)translator.translate(record, events, removed);
    for (const auto& event : events) {
      for (const auto& path : event.paths) check(is_within(path, "/w"), "events name watched paths only");
      rendered.clear();
      varnel_text::debug_append(rendered, event);
      check(rendered.find('\n') == std::string::npos, "an event renders on one line");
    }
  }
  return 0;
}
