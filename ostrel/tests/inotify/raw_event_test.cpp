/*
 * Builds inotify read buffers by hand and checks that parse_events turns them into RawEvent
 * values, then pins the debug text of such values. The parsing tests lay records end to end with
 * append_record, so each header's len decides where the next record starts.
 */
#include "inotify/raw_event.hpp"

#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <cstring>
#include <vector>

#include "varnel_text/debug.hpp"

namespace ostrel::inotify {
namespace {

// Appends a record the way the kernel lays it out, the name NUL-padded to `padded_len`.
void append_record(std::vector<std::byte>& buffer, int wd, std::uint32_t mask,
                   std::uint32_t cookie, std::string_view name, std::uint32_t padded_len) {
  inotify_event header{};
  header.wd = wd;
  header.mask = mask;
  header.cookie = cookie;
  header.len = padded_len;
  std::size_t at = buffer.size();
  // The bytes added by resize are zero, which supplies the NUL padding after the name. The name
  // must fit in padded_len, or the second memcpy would write past the end.
  buffer.resize(at + sizeof header + padded_len);
  std::memcpy(buffer.data() + at, &header, sizeof header);
  std::memcpy(buffer.data() + at + sizeof header, name.data(), name.size());
}

TEST(INotifyRawEvent, ParsesRecordsAndStripsNamePadding) {
  std::vector<std::byte> buffer;
  append_record(buffer, 1, IN_CREATE, 0, "file.txt", 16);
  append_record(buffer, 2, IN_DELETE_SELF, 0, "", 0);
  // Five name bytes padded to eight leave three NULs to strip; the 0xff byte, invalid in UTF-8,
  // must survive unchanged.
  append_record(buffer, 3, IN_MOVED_TO, 77, "name\xff", 8);
  std::vector<RawEvent> events = parse_events(buffer.data(), buffer.size());
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], (RawEvent{1, IN_CREATE, 0, "file.txt"}));
  // A len of 0 gives no name at all, not an empty one.
  EXPECT_EQ(events[1], (RawEvent{2, IN_DELETE_SELF, 0, std::nullopt}));
  EXPECT_EQ(events[2], (RawEvent{3, IN_MOVED_TO, 77, std::string("name\xff")}));
}

TEST(INotifyRawEvent, TruncatedRecordIsNotReadPastTheBuffer) {
  std::vector<std::byte> buffer;
  append_record(buffer, 1, IN_CREATE, 0, "kept", 16);
  append_record(buffer, 2, IN_CREATE, 0, "cut", 16);
  // Each record takes 16 header and 16 name bytes, so 60 of 64 are passed. The second header is
  // whole and "cut" lies within the range, yet the record is dropped because its padded name is
  // incomplete.
  std::vector<RawEvent> events = parse_events(buffer.data(), buffer.size() - 4);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "kept");
  // Three bytes cannot hold even a header.
  EXPECT_TRUE(parse_events(buffer.data(), 3).empty());
}

TEST(INotifyRawEvent, RendersMaskNamesAndRawNameBytes) {
  EXPECT_EQ(varnel_text::debug_string(RawEvent{4, IN_MOVED_TO | IN_ISDIR, 9, "a\xff"}),
            "RawEvent { wd: 4, mask: IN_MOVED_TO | IN_ISDIR, cookie: 9, name: Some(\"a\\xFF\") }");
  EXPECT_EQ(varnel_text::debug_string(RawEvent{-1, IN_Q_OVERFLOW, 0, std::nullopt}),
            "RawEvent { wd: -1, mask: IN_Q_OVERFLOW, cookie: 0, name: None }");
  // A bit without a known name is kept in the text as hex after the named ones.
  EXPECT_EQ(varnel_text::debug_string(RawEvent{1, 0x40000000u | 0x10000u, 0, std::nullopt}),
            "RawEvent { wd: 1, mask: IN_ISDIR | 0x10000, cookie: 0, name: None }");
}

}  // namespace
}  // namespace ostrel::inotify
