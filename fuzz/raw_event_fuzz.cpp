// The bytes of one inotify read() as the event loop sees them, but arbitrary: records with any
// header, names truncated by the end of the buffer, lengths past it, names without NUL padding.
// Each record is parsed, rendered and translated against a small table of watches.
#include <sys/inotify.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "check.hpp"
#include "inotify/raw_event.hpp"
#include "inotify/translate.hpp"
#include "inotify/watch_table.hpp"
#include "varnel_text/debug.hpp"

namespace {

using varnel_fuzz::check;
using namespace ostrel::inotify;

// A recursive root with a subdirectory reached under its own name and through a link, one
// below it, a directory watched alone and a file. The records change it as they go.
WatchTable sample_watches() {
  WatchTable t;
  t.add_root("/w", 1, 0xFCF, true, true);
  t.add_child(1, "sub", 2, 0x3CF, false);
  t.add_child(1, "link", 2, 0x3CF, true);
  t.add_child(2, "deep", 5, 0x3CF, false);
  t.add_root("/n", 3, 0xFCF, false, true);
  t.add_root("/f", 4, 0xFCF, false, false);
  return t;
}

// Every descriptor the table holds has a path, and none of those it let go is among them.
void check_consistent(const WatchTable& table, const PendingWatchChanges& pending) {
  for (const auto& [wd, node] : table.nodes()) {
    check(table.path_of(wd).has_value(), "every watched descriptor has a path");
  }
  for (int wd : pending.released) check(table.node(wd) == nullptr, "released watches are gone");
}

// The records a correct parser reads: whole records only, walked header by header.
std::size_t complete_records(const std::uint8_t* data, std::size_t size) {
  std::size_t count = 0;
  std::size_t offset = 0;
  while (size - offset >= sizeof(inotify_event)) {
    std::uint32_t len;
    std::memcpy(&len, data + offset + offsetof(inotify_event, len), sizeof len);
    if (len > size - offset - sizeof(inotify_event)) break;
    offset += sizeof(inotify_event) + len;
    ++count;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly `size` bytes, so that AddressSanitizer sees any read past the buffer.
  const std::vector<std::byte> buffer(reinterpret_cast<const std::byte*>(data),
                                      reinterpret_cast<const std::byte*>(data) + size);
  const std::vector<RawEvent> events = parse_events(buffer.data(), buffer.size());
  check(events.size() == complete_records(data, size), "every whole record and nothing else");

  WatchTable watches = sample_watches();
  EventTranslator translator;
  PendingWatchChanges pending;
  std::vector<ostrel_types::Event> translated;
  std::string rendered;
  for (const RawEvent& event : events) {
    if (event.name) {
      check(event.name->find('\0') == std::string::npos, "names stop at the padding");
      check(event.name->size() < size, "names lie inside the buffer");
    }
    rendered.clear();
    varnel_text::debug_append(rendered, event);
    check(rendered.find('\n') == std::string::npos, "a record renders on one line");
    translated.clear();
    translator.translate(event, watches, pending, translated);
    check_consistent(watches, pending);
    for (const auto& one : translated) {
      rendered.clear();
      varnel_text::debug_append(rendered, one);
      check(rendered.find('\n') == std::string::npos, "an event renders on one line");
    }
  }
  translator.settle_moves_out(watches, pending);
  check_consistent(watches, pending);
  for (const DirectoryAddition& addition : pending.additions) {
    check(addition.where.name.has_value(), "additions are names below a watch");
  }
  return 0;
}
