/*
 * Pins the debug text, the equality and the reading functions of the nested event kinds. Values
 * are made mostly through the static factories, then rendered with debug_string or compared
 * directly. The expected strings are exact, so renaming a word in the renderer or changing its
 * punctuation fails here.
 */
#include "ostrel_types/kind.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "varnel_text/debug.hpp"

namespace ostrel_types {
namespace {

// Pairs a kind with the exact text it must render to.
struct KindCase {
  EventKind kind;
  std::string rendering;
};

// The table mixes the possible depths: a bare word such as Any, one payload as in Create(File),
// and two as in Modify(Name(Both)). No entry may contain a space, at whatever depth.
TEST(EventKindTest, RendersWithoutSpaces) {
  const std::vector<KindCase> cases = {
      {EventKind::any(), "Any"},
      {EventKind::other(), "Other"},
      {EventKind::create(CreateKind::File), "Create(File)"},
      {EventKind::create(CreateKind::Folder), "Create(Folder)"},
      {EventKind::remove(RemoveKind::Any), "Remove(Any)"},
      {EventKind::remove(RemoveKind::Folder), "Remove(Folder)"},
      {EventKind::access(AccessKind::read()), "Access(Read)"},
      {EventKind::access(AccessKind::other()), "Access(Other)"},
      {EventKind::access(AccessKind::close(AccessMode::Write)), "Access(Close(Write))"},
      {EventKind::access(AccessKind::open(AccessMode::Any)), "Access(Open(Any))"},
      {EventKind::access(AccessKind::open(AccessMode::Execute)), "Access(Open(Execute))"},
      {EventKind::modify(ModifyKind::any()), "Modify(Any)"},
      {EventKind::modify(ModifyKind::data(DataChange::Any)), "Modify(Data(Any))"},
      {EventKind::modify(ModifyKind::data(DataChange::Content)), "Modify(Data(Content))"},
      {EventKind::modify(ModifyKind::metadata(MetadataKind::WriteTime)), "Modify(Metadata(WriteTime))"},
      {EventKind::modify(ModifyKind::metadata(MetadataKind::Extended)), "Modify(Metadata(Extended))"},
      {EventKind::modify(ModifyKind::name(RenameMode::Both)), "Modify(Name(Both))"},
      {EventKind::modify(ModifyKind::name(RenameMode::From)), "Modify(Name(From))"},
      {EventKind::modify(ModifyKind::other()), "Modify(Other)"},
  };
  for (const auto& c : cases) {
    // EXPECT lets the loop carry on after a mismatch, so one run reports every wrong entry.
    EXPECT_EQ(varnel_text::debug_string(c.kind), c.rendering);
  }
}

// Rendering a vector checks a whole enum in one comparison; the brackets, commas and spaces come
// from the list, not from the names. The members are listed by hand, so a new enumerator is
// covered only once it is added to both the vector and the expected text.
TEST(EventKindTest, EveryEnumerationMemberRendersItsName) {
  using varnel_text::debug_string;
  EXPECT_EQ(debug_string(std::vector{AccessMode::Any, AccessMode::Execute, AccessMode::Read,
                                     AccessMode::Write, AccessMode::Other}),
            "[Any, Execute, Read, Write, Other]");
  EXPECT_EQ(debug_string(std::vector{CreateKind::Any, CreateKind::File, CreateKind::Folder,
                                     CreateKind::Other}),
            "[Any, File, Folder, Other]");
  EXPECT_EQ(debug_string(std::vector{DataChange::Any, DataChange::Size, DataChange::Content,
                                     DataChange::Other}),
            "[Any, Size, Content, Other]");
  EXPECT_EQ(debug_string(std::vector{MetadataKind::Any, MetadataKind::AccessTime,
                                     MetadataKind::WriteTime, MetadataKind::Permissions,
                                     MetadataKind::Ownership, MetadataKind::Extended,
                                     MetadataKind::Other}),
            "[Any, AccessTime, WriteTime, Permissions, Ownership, Extended, Other]");
  EXPECT_EQ(debug_string(std::vector{RenameMode::Any, RenameMode::To, RenameMode::From,
                                     RenameMode::Both, RenameMode::Other}),
            "[Any, To, From, Both, Other]");
  EXPECT_EQ(debug_string(std::vector{RemoveKind::Any, RemoveKind::File, RemoveKind::Folder,
                                     RemoveKind::Other}),
            "[Any, File, Folder, Other]");
  // Rendered directly, without a list around it.
  EXPECT_EQ(debug_string(Flag::Rescan), "Rescan");
}

// Each unequal pair differs at one chosen level, so a comparison that stopped early or skipped the
// outer alternative would fail at least one check.
TEST(EventKindTest, EqualityLooksAtEveryLevel) {
  EXPECT_EQ(EventKind::create(CreateKind::File), EventKind::create(CreateKind::File));
  EXPECT_NE(EventKind::create(CreateKind::File), EventKind::create(CreateKind::Folder));
  // Both payloads are called Any, yet the kinds must differ because the outer alternatives do.
  EXPECT_NE(EventKind::create(CreateKind::Any), EventKind::remove(RemoveKind::Any));
  EXPECT_NE(EventKind::any(), EventKind::other());
  EXPECT_EQ(EventKind::modify(ModifyKind::name(RenameMode::To)),
            EventKind::modify(ModifyKind::name(RenameMode::To)));
  // Only the innermost value differs here: Modify and Name match, To and From do not.
  EXPECT_NE(EventKind::modify(ModifyKind::name(RenameMode::To)),
            EventKind::modify(ModifyKind::name(RenameMode::From)));
  // The difference sits in the middle: both are Access with the mode Write, but one is an open and
  // the other a close.
  EXPECT_NE(EventKind::access(AccessKind::open(AccessMode::Write)),
            EventKind::access(AccessKind::close(AccessMode::Write)));
  // The alternative structs and the factories build the same value.
  EXPECT_EQ(EventKind(EventKind::Modify{ModifyKind::Data{DataChange::Size}}),
            EventKind::modify(ModifyKind::data(DataChange::Size)));
}

// Exactly one is_ question may be true for a held alternative, and get_if must give null for one
// that is not held.
TEST(EventKindTest, ReadersExposeTheAlternative) {
  const EventKind kind = EventKind::modify(ModifyKind::name(RenameMode::Both));
  EXPECT_TRUE(kind.is_modify());
  EXPECT_FALSE(kind.is_create());
  EXPECT_FALSE(kind.is_remove());
  EXPECT_FALSE(kind.is_access());
  // An ASSERT, because the next statement dereferences this pointer to reach the inner kind.
  ASSERT_NE(kind.get_if<EventKind::Modify>(), nullptr);
  // Unwraps level by level: first the Modify alternative, then the Name inside its kind member,
  // which finally gives the mode.
  const auto* name = kind.get_if<EventKind::Modify>()->kind.get_if<ModifyKind::Name>();
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->mode, RenameMode::Both);
  // Asking for the wrong alternative is an ordinary query with a null answer, not an error.
  EXPECT_EQ(kind.get_if<EventKind::Create>(), nullptr);
}

}  // namespace
}  // namespace ostrel_types
