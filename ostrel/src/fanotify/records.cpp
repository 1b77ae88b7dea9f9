#include "fanotify/records.hpp"

#include <sys/fanotify.h>

#include <cstring>
#include <functional>
#include <string_view>

namespace ostrel::fanotify {

namespace {

// The kernel lays records out aligned, but nothing here relies on it: every field is copied out.
template <class T>
T load(const std::byte* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// fanotify_event_info_header: info_type (u8), pad (u8), len (u16); then, for handle records,
// the filesystem id (two 32-bit words) and a struct file_handle (u32 bytes, i32 type, bytes).
constexpr std::size_t kInfoHeaderSize = sizeof(fanotify_event_info_header);
constexpr std::size_t kFsidSize = sizeof(__kernel_fsid_t);
constexpr std::size_t kHandleHeaderSize = sizeof(std::uint32_t) + sizeof(std::int32_t);

// One handle record (the part after the info header): the key, and the name when `with_name`.
// Absent when the record does not hold what its header says.
std::optional<DirectoryEntry> parse_handle(const std::byte* at, std::size_t size, bool with_name) {
  if (size < kFsidSize + kHandleHeaderSize) return std::nullopt;
  DirectoryEntry parsed;
  const auto fsid_low = load<std::uint32_t>(at);
  const auto fsid_high = load<std::uint32_t>(at + sizeof(std::uint32_t));
  parsed.directory.fsid = (std::uint64_t{fsid_high} << 32) | fsid_low;
  at += kFsidSize;
  size -= kFsidSize;
  const auto handle_bytes = load<std::uint32_t>(at);
  parsed.directory.handle_type = load<std::int32_t>(at + sizeof(std::uint32_t));
  at += kHandleHeaderSize;
  size -= kHandleHeaderSize;
  if (handle_bytes == 0 || handle_bytes > size) return std::nullopt;
  parsed.directory.handle.assign(reinterpret_cast<const char*>(at), handle_bytes);
  at += handle_bytes;
  size -= handle_bytes;
  if (with_name) {
    // NUL-terminated, then padded: a name that runs to the record's end is not one.
    const void* nul = std::memchr(at, 0, size);
    if (nul == nullptr) return std::nullopt;
    parsed.name.assign(reinterpret_cast<const char*>(at),
                       static_cast<std::size_t>(static_cast<const std::byte*>(nul) - at));
    // A name is one path component: one holding a separator would name another place.
    if (parsed.name.find('/') != std::string::npos) return std::nullopt;
  }
  return parsed;
}

// Fills `record` from the information records in [at, at + size); false when one is malformed.
bool parse_infos(const std::byte* at, std::size_t size, FanotifyRecord& record) {
  while (size > 0) {
    if (size < kInfoHeaderSize) return false;
    const auto info_type = load<std::uint8_t>(at);
    const auto length = load<std::uint16_t>(at + offsetof(fanotify_event_info_header, len));
    if (length < kInfoHeaderSize || length > size) return false;
    const std::byte* body = at + kInfoHeaderSize;
    const std::size_t body_size = length - kInfoHeaderSize;
    auto store = [&](std::optional<DirectoryEntry>& slot, bool with_name) {
      slot = parse_handle(body, body_size, with_name);
      return slot.has_value();
    };
    bool ok = true;
    switch (info_type) {
      case FAN_EVENT_INFO_TYPE_DFID_NAME: ok = store(record.entry, true); break;
      case FAN_EVENT_INFO_TYPE_DFID: ok = store(record.entry, false); break;
      case FAN_EVENT_INFO_TYPE_OLD_DFID_NAME: ok = store(record.old_entry, true); break;
      case FAN_EVENT_INFO_TYPE_NEW_DFID_NAME: ok = store(record.new_entry, true); break;
      case FAN_EVENT_INFO_TYPE_FID: {
        auto object = parse_handle(body, body_size, false);
        ok = object.has_value();
        if (ok) record.object = std::move(object->directory);
        break;
      }
      default:
        break;  // a kind this reader does not use (pidfd, error, ...)
    }
    if (!ok) return false;
    at += length;
    size -= length;
  }
  return true;
}

}  // namespace

std::size_t FileKeyHash::operator()(const FileKey& key) const noexcept {
  std::size_t seed = std::hash<std::string_view>()(key.handle);
  seed ^= std::hash<std::uint64_t>()(key.fsid) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  return seed ^ static_cast<std::size_t>(key.handle_type);
}

void parse_records_into(const std::byte* buffer, std::size_t size, ParsedRecords& parsed) {
  std::size_t offset = 0;
  while (size - offset >= FAN_EVENT_METADATA_LEN) {
    const std::byte* at = buffer + offset;
    const auto event_len = load<std::uint32_t>(at + offsetof(fanotify_event_metadata, event_len));
    const auto metadata_len =
        load<std::uint16_t>(at + offsetof(fanotify_event_metadata, metadata_len));
    // Hazard: a length shorter than the header would never advance, one past the buffer would
    // read beyond it. Neither says where the next record starts, so the buffer ends here.
    if (event_len < FAN_EVENT_METADATA_LEN || event_len > size - offset) {
      ++parsed.skipped;
      return;
    }
    offset += event_len;
    const auto version = load<std::uint8_t>(at + offsetof(fanotify_event_metadata, vers));
    if (version != FANOTIFY_METADATA_VERSION || metadata_len < FAN_EVENT_METADATA_LEN ||
        metadata_len > event_len) {
      ++parsed.skipped;
      continue;
    }
    FanotifyRecord record;
    record.mask = load<std::uint64_t>(at + offsetof(fanotify_event_metadata, mask));
    record.pid = load<std::int32_t>(at + offsetof(fanotify_event_metadata, pid));
    if (!parse_infos(at + metadata_len, event_len - metadata_len, record)) {
      ++parsed.skipped;
      continue;
    }
    parsed.records.push_back(std::move(record));
  }
  // A few bytes left over that cannot hold a header: a truncated record.
  if (offset != size) ++parsed.skipped;
}

}  // namespace ostrel::fanotify
