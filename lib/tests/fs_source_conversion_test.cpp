// The filesystem source's conversions, without a runtime: path normalisation, backend events to
// library events, the hand-over to the relay, error mapping and the add/drop plan.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "ostrel/error.hpp"
#include "ostrel_types/event.hpp"
#include "sources/fs/backend_errors.hpp"
#include "sources/fs/event_conversion.hpp"
#include "sources/fs/event_relay.hpp"
#include "sources/fs/normalise.hpp"
#include "sources/fs/watch_changes.hpp"
#include "sources_test_support.hpp"
#include "varnel/detail/channels.hpp"
#include "varnel_text/debug.hpp"

namespace varnel::sources::fs {
namespace {

namespace stdfs = std::filesystem;
using ostrel_types::CreateKind;
using ostrel_types::EventKind;
using varnel_events::FileType;
using varnel_events::Priority;
using varnel_events::Tag;

// ---- normalisation ----------------------------------------------------------------------------

struct NormaliseCase {
  std::string given;
  std::string expected;
};

class NormaliseLexically : public ::testing::TestWithParam<NormaliseCase> {};

TEST_P(NormaliseLexically, FollowsTheComponentRules) {
  // Compares the text, because comparing two path objects goes by their elements and would take
  // /a//b and /a/b as equal.
  EXPECT_EQ(normalise_lexically(GetParam().given).native(), GetParam().expected);
}

// In a/../../b the first .. cancels a, while the second finds nothing left to cancel and stays,
// which gives ../b. Under a root the surplus .. is dropped instead, so /a/b/../../.. ends at /. A
// relative path that cancels out completely becomes a single dot, but an empty one stays empty.
INSTANTIATE_TEST_SUITE_P(
    Paths, NormaliseLexically,
    ::testing::Values(NormaliseCase{"/w/x/../y.txt", "/w/y.txt"},
                      NormaliseCase{"/a/./b/.", "/a/b"},
                      NormaliseCase{"/a//b/", "/a/b"},
                      NormaliseCase{"/..", "/"},
                      NormaliseCase{"/a/b/../../..", "/"},
                      // Relative paths keep what leads above their start: backends name a
                      // relative root as given.
                      NormaliseCase{"../a", "../a"},
                      NormaliseCase{"a/../../b", "../b"},
                      NormaliseCase{"../../a/../b", "../../b"},
                      NormaliseCase{"./a/b/..", "a"},
                      NormaliseCase{".", "."},
                      NormaliseCase{"a/..", "."},
                      NormaliseCase{"", ""},
                      NormaliseCase{"/w/\xFF/../z\t", "/w/z\t"},
                      // Already normal: handed back unchanged.
                      NormaliseCase{"/w/x/y.txt", "/w/x/y.txt"},
                      NormaliseCase{"a/b", "a/b"},
                      NormaliseCase{"/", "/"},
                      NormaliseCase{"//a", "/a"},
                      NormaliseCase{"a/", "a"},
                      NormaliseCase{"a/..b/.c", "a/..b/.c"}));

// ---- backend event to library event -----------------------------------------------------------

std::vector<std::optional<FileType>> file_types(const varnel_events::Event& event) {
  // Holds one entry per path tag, in tag order; nullopt is a path tag without a type, not a
  // missing tag.
  std::vector<std::optional<FileType>> types;
  for (const Tag& tag : event.tags) {
    if (const auto* path = tag.get_if<Tag::Path>()) types.push_back(path->file_type);
  }
  return types;
}

TEST(ToLibraryEvent, WithoutPathsHasOnlySourceAndKind) {
  auto event = to_library_event(ostrel_types::Event(EventKind::other()));
  // Comparing the vectors fixes the order too: the source comes first, then the kind.
  EXPECT_EQ(event.tags, (std::vector<Tag>{Tag::source(varnel_events::Source::Filesystem),
                                          Tag::file_event_kind(EventKind::other())}));
  EXPECT_TRUE(event.metadata.empty());
}

TEST(ToLibraryEvent, FileTypesFollowLinksAndAreAbsentWhenUnknown) {
  test_support::TempDir dir;
  dir.write("file");
  dir.mkdir("dir");
  stdfs::create_directory_symlink(dir / "dir", dir / "link-to-dir");
  // The target is never created, so following this link finds nothing to take a type from.
  stdfs::create_symlink(dir / "nowhere", dir / "dangling");
  // A FIFO is neither a regular file nor a directory, which makes it the case for FileType::Other.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

  ostrel_types::Event backend(EventKind::create(CreateKind::Any));
  // Nothing is created under the name missing. Its path must still get a tag, or the list below
  // would be one entry short.
  for (const char* name : {"file", "dir", "link-to-dir", "dangling", "fifo", "missing"}) {
    backend.add_path(dir / name);
  }
  auto event = to_library_event(backend);

  EXPECT_EQ(file_types(event),
            (std::vector<std::optional<FileType>>{FileType::File, FileType::Dir, FileType::Dir,
                                                  std::nullopt, FileType::Other, std::nullopt}));
  // Index 2 is the first path, after the source and kind tags.
  EXPECT_EQ(varnel_text::debug_string(event.tags[2]),
            "Path { path: \"" + (dir / "file").native() + "\", file_type: Some(File) }");
}

TEST(ToLibraryEvent, PathIsNormalisedButTypedAsReported) {
  // link -> sub/deeper, so link/../f is sub/f (a file) on disk, while lexically it is just f,
  // which does not exist. Typing the normalised path would lose the type.
  test_support::TempDir dir;
  dir.mkdir("sub/deeper");
  dir.write("sub/f");
  stdfs::create_directory_symlink(dir / "sub/deeper", dir / "link");

  auto event = to_library_event(
      ostrel_types::Event(EventKind::create(CreateKind::File)).add_path(dir / "link/../f"));

  ASSERT_EQ(event.tags.size(), 3u);
  // The two halves come from different paths: the name from the normalised dir/f, the type from
  // link/../f, which the system resolves through the link to sub/f.
  EXPECT_EQ(event.tags[2], Tag::path(dir / "f", FileType::File));
}

// A run of events of one path asks once; another path, or forget(), makes it ask again. The
// hazard is a stale answer: a path typed File after it was removed and made a directory.
TEST(FileTypeQuery, ReusesTheAnswerOnlyForTheSamePathUntilForgotten) {
  test_support::TempDir dir;
  dir.write("f");
  dir.write("g");
  FileTypeQuery types;
  EXPECT_EQ(types.of(dir / "f"), FileType::File);
  stdfs::remove(dir / "f");
  EXPECT_EQ(types.of(dir / "f"), FileType::File) << "the run of f is answered once";
  EXPECT_EQ(types.of(dir / "g"), FileType::File);
  EXPECT_EQ(types.of(dir / "f"), std::nullopt) << "a path met again after another is asked again";

  dir.mkdir("f");
  // The absence found by the query just before is remembered like any other answer, so the new
  // directory goes unnoticed until forget() is called.
  EXPECT_EQ(types.of(dir / "f"), std::nullopt);
  types.forget();
  EXPECT_EQ(types.of(dir / "f"), FileType::Dir);
}

TEST(ToLibraryEvent, ProcessIdAndStringAttributesBecomeTagAndMetadata) {
  ostrel_types::EventAttributesInner inner;
  inner.process_id = 77;
  inner.info = "written by 'editor'";
  inner.source = "inotify";
  ostrel_types::Event backend(EventKind::create(CreateKind::File));
  // Neither path exists, so both tags are expected without a type and the test needs no files.
  backend.add_path("/nonexistent/a").add_path("/nonexistent/b");
  backend.attrs = ostrel_types::EventAttributes(inner);

  auto event = to_library_event(backend);

  // The process tag comes after all the path tags, even though the process id is an attribute of
  // the event as a whole.
  EXPECT_EQ(event.tags, (std::vector<Tag>{Tag::source(varnel_events::Source::Filesystem),
                                          Tag::file_event_kind(EventKind::create(CreateKind::File)),
                                          Tag::path("/nonexistent/a", std::nullopt),
                                          Tag::path("/nonexistent/b", std::nullopt),
                                          Tag::process(77)}));
  // The two string attributes become metadata under keys of their own and add no tags.
  EXPECT_EQ(event.metadata,
            (decltype(event.metadata){{"file-event-info", {"written by 'editor'"}},
                                      {"ostrel-backend", {"inotify"}}}));
}

// ---- handing to the relay ---------------------------------------------------------------------

// The relay's task is not running here, so whatever process_event accepts stays held.
class ProcessEvent : public ::testing::Test {
 protected:
  // Builds an equal event on each call, so a test can hand one over and derive the expected cost
  // or the expected library event from another.
  static ostrel_types::Event create_event() {
    return ostrel_types::Event(EventKind::create(CreateKind::File)).add_path("/nonexistent/x");
  }
  // The interval is part of the watcher's text, so the error test can look for Poll(250ms) in the
  // message.
  const Watcher kind = Watcher::poll(std::chrono::milliseconds(250));
  // The sender is first, the receiver second. The receiver is kept for the whole test, because a
  // queue whose receiver is gone counts as closed.
  std::pair<EventSender, EventReceiver> queue =
      varnel_rt::priority::bounded<varnel_events::Event, Priority>(4);
};

TEST_F(ProcessEvent, HoldsTheEventForTheQueueWithoutTouchingIt) {
  EventRelay relay(queue.first);
  ASSERT_TRUE(process_event(create_event(), kind, relay));
  EXPECT_EQ(relay.held(), 1u);
  // An accepted event is merely held; moving it into the queue is the work of the relay's task.
  EXPECT_EQ(queue.second.len(), 0u);
}

TEST_F(ProcessEvent, BackendErrorBecomesAnEventErrorAndHoldsNothing) {
  EventRelay relay(queue.first);
  auto backend_error = ostrel::Error::generic("lost track").add_path("/w");

  // process_event takes either an event or the backend's error. The error comes back wrapped
  // twice: as FsWatcherError::Event, and around that as RuntimeError::FsWatcher, which adds the
  // watcher's kind.
  auto processed = process_event(varnel_util::unexpected(backend_error), kind, relay);

  ASSERT_FALSE(processed);
  const auto* fs_error = processed.error().get_if<RuntimeError::FsWatcher>();
  ASSERT_NE(fs_error, nullptr);
  EXPECT_EQ(fs_error->kind, kind);
  const auto* event_error = fs_error->err.get_if<FsWatcherError::Event>();
  ASSERT_NE(event_error, nullptr);
  // The backend's error has to survive the wrapping whole, including the path /w added to it.
  EXPECT_EQ(event_error->err, backend_error);
  EXPECT_EQ(processed.error().display(), "Poll(250ms) fs watcher error: " + backend_error.display());
  EXPECT_EQ(relay.held(), 0u);
}

TEST_F(ProcessEvent, EventPastTheHoldingLimitComesBackInTheError) {
  // Room for exactly one such event.
  EventRelay relay(queue.first, EventRelay::held_cost(create_event()));
  // This event costs exactly the limit and is accepted, so the limit itself still counts as room;
  // the equal event offered next would double the cost and is refused.
  ASSERT_TRUE(process_event(create_event(), kind, relay));

  auto processed = process_event(create_event(), kind, relay);

  ASSERT_FALSE(processed);
  const auto* refused = processed.error().get_if<RuntimeError::EventChannelTrySend>();
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->ctx, "fs watcher");
  EXPECT_EQ(refused->err.reason, EventTrySendError::Reason::Full);
  EXPECT_EQ(refused->err.priority, Priority::Normal);
  // The refused event is returned in its converted form, as a library event rather than the
  // backend's.
  EXPECT_EQ(refused->err.event, to_library_event(create_event()));
  EXPECT_EQ(processed.error().display(), "cannot send event from fs watcher: sending into a full channel");
  // The held event and the Rescan mark after it.
  EXPECT_EQ(relay.held(), 2u);
}

// ---- backend errors -----------------------------------------------------------------------------

struct CreationCase {
  // Also becomes part of the generated test's name, so it must be unique in the suite and consist
  // of letters, digits and underscores.
  const char* name;
  ostrel::Error error;
  std::size_t expected_variant;  // index in FsWatcherError's variant
};

class CreationErrors : public ::testing::TestWithParam<CreationCase> {};

TEST_P(CreationErrors, MapToTheFirstMatchingVariantAndKeepTheError) {
  FsWatcherError mapped = classify_creation_error(GetParam().error);
  EXPECT_EQ(mapped.value().index(), GetParam().expected_variant);
  // Whichever variant is chosen, the backend's error must be retrievable from it unchanged.
  EXPECT_EQ(mapped.source_error(), GetParam().error);
}

// Positions of the alternatives in FsWatcherError's variant. Reordering the alternatives there
// means changing these numbers as well.
constexpr std::size_t kCreate = 0;
constexpr std::size_t kTooManyWatches = 1;
constexpr std::size_t kTooManyHandles = 2;

// Running out of watches shows up in two ways: as the backend's own error kind, and as ENOSPC,
// which inotify reports when the user's watch limit is reached. EMFILE means that the process or
// user has run out of descriptors or inotify instances. The errors that match neither group, such
// as EACCES, fall back to kCreate.
INSTANTIATE_TEST_SUITE_P(
    Backend, CreationErrors,
    ::testing::Values(
        CreationCase{"watch_limit", ostrel::Error(ostrel::ErrorKind::max_files_watch()), kTooManyWatches},
        CreationCase{"no_space", ostrel::Error::io(varnel_util::IoError::from_errno(ENOSPC)), kTooManyWatches},
        CreationCase{"too_many_files", ostrel::Error::io(varnel_util::IoError::from_errno(EMFILE)), kTooManyHandles},
        CreationCase{"permission", ostrel::Error::io(varnel_util::IoError::from_errno(EACCES)), kCreate},
        CreationCase{"generic", ostrel::Error::generic("no loop thread"), kCreate},
        CreationCase{"path_not_found", ostrel::Error::path_not_found(), kCreate}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MultiPathErrors, OneRemoveErrorPerNamedPath) {
  const Watcher kind = Watcher::native();
  auto backend_error = ostrel::Error::io(varnel_util::IoError::from_errno(EINVAL))
                           .add_path("/w/a")
                           .add_path("/w/b")
                           .add_path("/w/c");
  // The errors for the second and third path are expected to carry this text, so it is taken from
  // the complete error with its three paths.
  const std::string message = backend_error.display();

  // The last argument selects the variant: true gives PathRemove, as here, and false gives
  // PathAdd, as in the next test. The watched path /w gets no error of its own, because the
  // backend has named the paths concerned.
  auto errors = ostrel_multi_path_errors(kind, WatchedPath("/w"), backend_error, true);

  ASSERT_EQ(errors.size(), 3u);
  // The first path keeps the original I/O error, now with that path alone; the others get generic
  // errors that repeat its message. Code that looks at the error kind can therefore rely on the
  // first entry alone.
  const std::vector<ostrel::Error> expected_errors{
      ostrel::Error::io(varnel_util::IoError::from_errno(EINVAL)).add_path("/w/a"),
      ostrel::Error::generic(message).add_path("/w/b"),
      ostrel::Error::generic(message).add_path("/w/c")};
  const std::vector<std::string> expected_paths{"/w/a", "/w/b", "/w/c"};
  for (std::size_t i = 0; i < errors.size(); ++i) {
    SCOPED_TRACE(i);
    const auto* fs_error = errors[i].get_if<RuntimeError::FsWatcher>();
    ASSERT_NE(fs_error, nullptr);
    EXPECT_EQ(fs_error->kind, kind);
    const auto* removal = fs_error->err.get_if<FsWatcherError::PathRemove>();
    ASSERT_NE(removal, nullptr);
    EXPECT_EQ(removal->path, expected_paths[i]);
    EXPECT_EQ(removal->err, expected_errors[i]);
  }
}

TEST(MultiPathErrors, ErrorWithoutPathsNamesTheWatchedPath) {
  auto errors = ostrel_multi_path_errors(Watcher::native(), WatchedPath("/w/missing"),
                                         ostrel::Error::path_not_found(), false);
  ASSERT_EQ(errors.size(), 1u);
  const auto* addition = errors[0].get_if<RuntimeError::FsWatcher>()->err.get_if<FsWatcherError::PathAdd>();
  ASSERT_NE(addition, nullptr);
  EXPECT_EQ(addition->path, "/w/missing");
  // The watched path stands in for the one the backend did not name, both in the path field and
  // inside the error itself.
  EXPECT_EQ(addition->err, ostrel::Error::path_not_found().add_path("/w/missing"));
  EXPECT_EQ(errors[0].display(), "Native fs watcher error: cannot watch \"/w/missing\": No path was found.");
}

// ---- the add/drop plan --------------------------------------------------------------------------

std::vector<WatchedPath> watched_paths(std::initializer_list<const char*> paths) {
  // Keeps the order and any repeats, both of which matter for the configured list and the expected
  // plan.
  std::vector<WatchedPath> out;
  for (const char* path : paths) out.emplace_back(path);
  return out;
}

struct PlanCase {
  const char* name;
  // The test turns this into a set, so order and repeats have no effect here, unlike in
  // configured.
  std::vector<WatchedPath> watched;
  std::vector<WatchedPath> configured;
  std::vector<WatchedPath> to_watch;
  // The cases below drop at most one path each, so the comparison never depends on the iteration
  // order of the unordered set.
  std::vector<WatchedPath> to_drop;
};

class PlanWatchChanges : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanWatchChanges, AddsWhatIsMissingAndDropsWhatIsGone) {
  const PlanCase& c = GetParam();
  std::unordered_set<WatchedPath> watched(c.watched.begin(), c.watched.end());
  WatchChanges changes = plan_watch_changes(watched, c.configured);
  EXPECT_EQ(changes.to_watch, c.to_watch);
  EXPECT_EQ(changes.to_drop, c.to_drop);
}

// In replaced_entry, /b is on both sides and is left alone, /a is no longer configured and is
// dropped, and /c is new and appears twice because it is configured twice. A trailing slash or an
// inner dot does not make another entry, but a leading ./ does, so going from a to ./a both adds
// and drops. For spellings that count as equal to be found in the set, WatchedPath must also hash
// them alike.
INSTANTIATE_TEST_SUITE_P(
    Plans, PlanWatchChanges,
    ::testing::Values(
        PlanCase{"nothing_watched_takes_the_list_as_it_stands", {},
                 watched_paths({"/b", "/a", "/b"}), watched_paths({"/b", "/a", "/b"}), {}},
        PlanCase{"replaced_entry", watched_paths({"/a", "/b"}), watched_paths({"/b", "/c", "/c"}),
                 watched_paths({"/c", "/c"}), watched_paths({"/a"})},
        PlanCase{"same_entry_spelled_differently", watched_paths({"a/b"}),
                 watched_paths({"a/b/", "a/./b"}), {}, {}},
        PlanCase{"dot_prefix_is_another_entry", watched_paths({"a"}), watched_paths({"./a"}),
                 watched_paths({"./a"}), watched_paths({"a"})},
        PlanCase{"unchanged", watched_paths({"/a"}), watched_paths({"/a"}), {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varnel::sources::fs
