#pragma once
// Builds the bytes of fanotify records as the kernel lays them out, for the parser's tests and
// its fuzz seeds.
#include <sys/fanotify.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fanotify/records.hpp"

namespace ostrel_test {

class RecordBytes {
 public:
  // Starts a record with the mask; `pid` as given.
  RecordBytes& event(std::uint64_t mask, std::int32_t pid = 1) {
    start_ = bytes_.size();
    fanotify_event_metadata header{};
    header.vers = FANOTIFY_METADATA_VERSION;
    header.metadata_len = FAN_EVENT_METADATA_LEN;
    header.mask = mask;
    header.fd = FAN_NOFD;
    header.pid = pid;
    append(&header, sizeof header);
    set_event_len();
    return *this;
  }
  // An information record naming a handle, with `name` (NUL-terminated and padded to 4) for the
  // name-carrying types.
  RecordBytes& info(std::uint8_t type, const ostrel::fanotify::FileKey& key,
                    const std::string* name = nullptr) {
    const std::size_t at = bytes_.size();
    fanotify_event_info_header header{};
    header.info_type = type;
    append(&header, sizeof header);
    const std::uint32_t fsid[2] = {static_cast<std::uint32_t>(key.fsid),
                                   static_cast<std::uint32_t>(key.fsid >> 32)};
    append(fsid, sizeof fsid);
    const std::uint32_t handle_bytes = static_cast<std::uint32_t>(key.handle.size());
    append(&handle_bytes, sizeof handle_bytes);
    append(&key.handle_type, sizeof key.handle_type);
    append(key.handle.data(), key.handle.size());
    if (name) {
      append(name->c_str(), name->size() + 1);
      while ((bytes_.size() - at) % 4 != 0) bytes_.push_back(std::byte{0});
    }
    const auto length = static_cast<std::uint16_t>(bytes_.size() - at);
    std::memcpy(bytes_.data() + at + offsetof(fanotify_event_info_header, len), &length, sizeof length);
    set_event_len();
    return *this;
  }
  RecordBytes& entry(std::uint8_t type, const ostrel::fanotify::FileKey& dir, const std::string& name) {
    return info(type, dir, &name);
  }
  // The whole buffer, or its raw bytes to corrupt.
  std::vector<std::byte>& bytes() { return bytes_; }
  // The offset of the current record's start.
  std::size_t record_start() const { return start_; }

 private:
  void append(const void* data, std::size_t size) {
    const auto* begin = static_cast<const std::byte*>(data);
    bytes_.insert(bytes_.end(), begin, begin + size);
  }
  void set_event_len() {
    const auto length = static_cast<std::uint32_t>(bytes_.size() - start_);
    std::memcpy(bytes_.data() + start_ + offsetof(fanotify_event_metadata, event_len), &length,
                sizeof length);
  }
  std::vector<std::byte> bytes_;
  std::size_t start_ = 0;
};

inline ostrel::fanotify::FileKey key(std::string handle, std::uint64_t fsid = 0x1122334455667788) {
  return ostrel::fanotify::FileKey{fsid, 1, std::move(handle)};
}

}  // namespace ostrel_test
