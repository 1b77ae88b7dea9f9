// The record parser: what a read() of a handle-reporting group holds, well-formed or not.
#include "fanotify/records.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "record_bytes.hpp"

namespace ostrel::fanotify {
namespace {

using ostrel_test::key;
using ostrel_test::RecordBytes;

// Each call starts from a fresh ParsedRecords, so the records and the skipped count a test checks
// come from its own buffer alone.
ParsedRecords parse(const std::vector<std::byte>& bytes) {
  ParsedRecords parsed;
  parse_records_into(bytes.data(), bytes.size(), parsed);
  return parsed;
}

// Four events in one buffer, so every record after the first is found only by stepping over the
// ones before it. The first takes 24 + 32 + 25 = 81 bytes, because only information records with a
// name are padded; the next header therefore starts at an odd offset, and the parser has to cope
// with unaligned records.
TEST(RecordParserTest, ReadsEachKindOfInformationRecord) {
  RecordBytes bytes;
  bytes.event(FAN_CREATE | FAN_ONDIR, 42)
      .entry(FAN_EVENT_INFO_TYPE_DFID_NAME, key("parent"), "new")
      .info(FAN_EVENT_INFO_TYPE_FID, key("child"));
  bytes.event(FAN_RENAME)
      .entry(FAN_EVENT_INFO_TYPE_OLD_DFID_NAME, key("from-dir"), "a")
      .entry(FAN_EVENT_INFO_TYPE_NEW_DFID_NAME, key("to-dir"), "b")
      .info(FAN_EVENT_INFO_TYPE_FID, key("moved"));
  bytes.event(FAN_ATTRIB | FAN_ONDIR).entry(FAN_EVENT_INFO_TYPE_DFID_NAME, key("itself"), ".");
  // An overflow event carries no information records: it is a bare header, and must still come out
  // as a record rather than count as skipped.
  bytes.event(FAN_Q_OVERFLOW);

  const ParsedRecords parsed = parse(bytes.bytes());
  EXPECT_EQ(parsed.skipped, 0u);
  ASSERT_EQ(parsed.records.size(), 4u);

  const FanotifyRecord& create = parsed.records[0];
  EXPECT_EQ(create.mask, FAN_CREATE | FAN_ONDIR);
  EXPECT_EQ(create.pid, 42);
  ASSERT_TRUE(create.entry.has_value());
  EXPECT_EQ(create.entry->directory, key("parent"));
  EXPECT_EQ(create.entry->name, "new");
  EXPECT_EQ(create.object, key("child"));

  const FanotifyRecord& rename = parsed.records[1];
  // A rename fills the old and new entries and leaves the plain entry empty. The assertion guards
  // the dereferences below.
  ASSERT_TRUE(rename.old_entry && rename.new_entry);
  EXPECT_EQ(rename.old_entry->directory, key("from-dir"));
  EXPECT_EQ(rename.old_entry->name, "a");
  EXPECT_EQ(rename.new_entry->directory, key("to-dir"));
  EXPECT_EQ(rename.new_entry->name, "b");
  EXPECT_EQ(rename.object, key("moved"));
  EXPECT_FALSE(rename.entry.has_value());

  EXPECT_TRUE(parsed.records[2].entry->is_directory_itself());
  EXPECT_EQ(parsed.records[3].mask, FAN_Q_OVERFLOW);
  EXPECT_FALSE(parsed.records[3].entry || parsed.records[3].object);
}

// One bad record among good ones: the records after it are still read, unless its length
// cannot lead to them.
TEST(RecordParserTest, ABadRecordIsSkippedAloneWhereItsLengthAllows) {
  struct Case {
    const char* name;
    std::function<void(RecordBytes&)> corrupt;  // applied to the middle record
    std::size_t records;                         // of three
    std::size_t skipped;
  };
  // The offset counts from the start of the record begun last, so a corruption must run before the
  // third record is begun. The explicit reference return lets the callers write into the buffer.
  auto at = [](RecordBytes& bytes, std::size_t offset) -> std::byte& {
    return bytes.bytes()[bytes.record_start() + offset];
  };
  const std::size_t info_at = FAN_EVENT_METADATA_LEN;
  // The handle's size field follows the information header and the 8-byte fsid: 24 + 4 + 8 = 36.
  // Size and handle type take 8 bytes, so the handle starts at 44 and, "dir" being 3 bytes, the
  // name at 47.
  const std::size_t handle_bytes_at = info_at + sizeof(fanotify_event_info_header) + 8;
  // Each case changes a middle record of 52 bytes. On a little-endian machine, setting the third
  // byte of its event length to 1 turns 52 into 65588, far past the buffer's end.
  const std::vector<Case> cases = {
      {"unknown version", [&](RecordBytes& b) { at(b, offsetof(fanotify_event_metadata, vers)) = std::byte{99}; }, 2, 1},
      {"metadata longer than the record",
       [&](RecordBytes& b) { at(b, offsetof(fanotify_event_metadata, metadata_len)) = std::byte{0xFF}; }, 2, 1},
      {"information record past its event",
       [&](RecordBytes& b) { at(b, info_at + offsetof(fanotify_event_info_header, len)) = std::byte{0xF0}; }, 2, 1},
      {"information record shorter than its header",
       [&](RecordBytes& b) { at(b, info_at + offsetof(fanotify_event_info_header, len)) = std::byte{2}; }, 2, 1},
      {"handle longer than its record", [&](RecordBytes& b) { at(b, handle_bytes_at) = std::byte{0x7F}; }, 2, 1},
      {"empty handle", [&](RecordBytes& b) { at(b, handle_bytes_at) = std::byte{0}; }, 2, 1},
      {"name without its NUL",
       [&](RecordBytes& b) {
         // Overwrites the name, its NUL and the padding up to the record's end, so that no zero
         // byte is left to end the name.
         for (std::size_t i = handle_bytes_at + 8 + 3; i < b.bytes().size() - b.record_start(); ++i) {
           at(b, i) = std::byte{'x'};
         }
       },
       2, 1},
      {"name holding a separator", [&](RecordBytes& b) { at(b, handle_bytes_at + 8 + 3 + 1) = std::byte{'/'}; }, 2, 1},
      // No way to the third record: the buffer ends.
      {"event length past the buffer",
       [&](RecordBytes& b) { at(b, offsetof(fanotify_event_metadata, event_len) + 2) = std::byte{1}; }, 1, 1},
      {"event length shorter than a header",
       [&](RecordBytes& b) {
         // A length of zero would keep a parser that trusts it on the same record forever.
         for (std::size_t i = 0; i < 4; ++i) at(b, offsetof(fanotify_event_metadata, event_len) + i) = std::byte{0};
       },
       1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordBytes bytes;
    bytes.event(FAN_CREATE).entry(FAN_EVENT_INFO_TYPE_DFID_NAME, key("dir"), "first");
    bytes.event(FAN_DELETE).entry(FAN_EVENT_INFO_TYPE_DFID_NAME, key("dir"), "bad");
    // Appending the third record afterwards rewrites only that record's own length, so the damage
    // done here stays.
    c.corrupt(bytes);
    bytes.event(FAN_MODIFY).entry(FAN_EVENT_INFO_TYPE_DFID_NAME, key("dir"), "third");
    const ParsedRecords parsed = parse(bytes.bytes());
    EXPECT_EQ(parsed.records.size(), c.records);
    EXPECT_EQ(parsed.skipped, c.skipped);
    ASSERT_FALSE(parsed.records.empty());
    EXPECT_EQ(parsed.records.front().entry->name, "first");
    // With one record left, front and back are the same, so the third is looked for only where the
    // parser could reach it.
    if (c.records == 2) {
      EXPECT_EQ(parsed.records.back().entry->name, "third");
    }
  }
}

TEST(RecordParserTest, TruncatedBufferKeepsTheWholeRecordsBeforeIt) {
  RecordBytes bytes;
  bytes.event(FAN_CREATE).entry(FAN_EVENT_INFO_TYPE_DFID_NAME, key("dir"), "whole");
  bytes.event(FAN_DELETE).entry(FAN_EVENT_INFO_TYPE_DFID_NAME, key("dir"), "cut");
  // The second record is 52 bytes, so the cuts leave 51, 42 and 1 of them: a nearly whole record,
  // one cut inside its information record, and one too short to hold even its event length.
  for (std::size_t cut : {std::size_t{1}, std::size_t{10}, bytes.bytes().size() - bytes.record_start() - 1}) {
    std::vector<std::byte> truncated(bytes.bytes().begin(), bytes.bytes().end() - static_cast<long>(cut));
    const ParsedRecords parsed = parse(truncated);
    ASSERT_EQ(parsed.records.size(), 1u) << cut;
    EXPECT_EQ(parsed.records[0].entry->name, "whole");
    EXPECT_EQ(parsed.skipped, 1u);
  }
}

// The unknown type comes first and is 27 bytes long, unpadded, so the entry after it is found only
// if the parser steps by the length it states.
TEST(RecordParserTest, UnknownInformationTypesAreIgnored) {
  RecordBytes bytes;
  bytes.event(FAN_MODIFY)
      .info(FAN_EVENT_INFO_TYPE_PIDFD, key("ignored"))
      .entry(FAN_EVENT_INFO_TYPE_DFID_NAME, key("dir"), "f");
  const ParsedRecords parsed = parse(bytes.bytes());
  ASSERT_EQ(parsed.records.size(), 1u);
  EXPECT_EQ(parsed.records[0].entry->name, "f");
  EXPECT_FALSE(parsed.records[0].object.has_value());
}

}  // namespace
}  // namespace ostrel::fanotify
