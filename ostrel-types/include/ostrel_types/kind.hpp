/*
 * Defines the vocabulary of event classifications as nested values: EventKind on the outside,
 * AccessKind and ModifyKind one level in, and plain enums for the innermost detail. TaggedKind
 * gives the three classes their storage and comparison; each class adds conversions, short names
 * for its alternatives and factories. The alternative structs are defined ahead of the class that
 * lists them, because std::variant needs complete types. The name() and render_debug() overloads
 * turn the values into text.
 */
#pragma once
// What a filesystem notification is about: `EventKind` and its sub-kinds.
//
// `Any` at any level means "a change of this class, detail unknown"; `Other` means "a change of
// this class that fits none of the listed details". Every kind is a small value that owns nothing.
//
// Tagged kinds wrap a std::variant of one struct per alternative and offer a factory per
// alternative, so both spellings work:
//   EventKind::modify(ModifyKind::name(RenameMode::Both))
//   EventKind{EventKind::Modify{ModifyKind{ModifyKind::Name{RenameMode::Both}}}}
// Readers: `is<Alternative>()` and `get_if<Alternative>()`, or `value()` for std::visit.
//
// Debug renderings have no spaces: Create(File), Access(Close(Write)), Modify(Name(Both)).
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "varnel_util/tagged_variant.hpp"

namespace ostrel_types {

// Any comes first in this enum and the five after it, so a value-initialised detail means
// "unknown".
enum class AccessMode { Any, Execute, Read, Write, Other };
enum class CreateKind { Any, File, Folder, Other };
enum class DataChange { Any, Size, Content, Other };
enum class MetadataKind { Any, AccessTime, WriteTime, Permissions, Ownership, Extended, Other };
// Both marks a rename reported as one event, whose paths then hold the old name before the new
// one.
enum class RenameMode { Any, To, From, Both, Other };
enum class RemoveKind { Any, File, Folder, Other };
// Rescan: events were lost and the consumer must rescan the watched paths.
enum class Flag { Rescan };

// The member's name as spelled in the declaration, e.g. "WriteTime".
std::string_view name(AccessMode value);
std::string_view name(CreateKind value);
std::string_view name(DataChange value);
std::string_view name(MetadataKind value);
std::string_view name(RenameMode value);
std::string_view name(RemoveKind value);
std::string_view name(Flag value);

// The tagged kinds below compare with their own type, so an alternative on either side converts.
template <class Derived, class... Alternatives>
class TaggedKind : public varnel_util::TaggedVariant<Alternatives...> {
 public:
  using typename varnel_util::TaggedVariant<Alternatives...>::Value;

  // Both parameters are Derived, so EventKind::any() == EventKind::Any{} converts the right side
  // and compares two EventKinds. std::variant equality compares the index first and the held value
  // second: Open(Read) and Close(Read) differ although their modes are the same.
  friend constexpr bool operator==(const Derived& a, const Derived& b) {
    return a.value() == b.value();
  }

 protected:
  // Protected, so that only a derived kind can build this base.
  constexpr explicit TaggedKind(Value value)
      : varnel_util::TaggedVariant<Alternatives...>(std::move(value)) {}
};

namespace detail {
// Even an empty alternative needs operator==, because std::variant compares the held values once
// the indices match. Two empty ones are equal.
struct AccessAny { friend constexpr bool operator==(AccessAny, AccessAny) = default; };
struct AccessRead { friend constexpr bool operator==(AccessRead, AccessRead) = default; };
// Open and Close carry the same payload type, and only the separate structs tell them apart.
struct AccessOpen {
  AccessMode mode;
  friend constexpr bool operator==(AccessOpen, AccessOpen) = default;
};
struct AccessClose {
  AccessMode mode;
  friend constexpr bool operator==(AccessClose, AccessClose) = default;
};
struct AccessOther { friend constexpr bool operator==(AccessOther, AccessOther) = default; };
}  // namespace detail

// The class passes itself to its base while still incomplete. This works because the base uses it
// only through references and in a function body that is instantiated later.
class AccessKind : public TaggedKind<AccessKind, detail::AccessAny, detail::AccessRead,
                                     detail::AccessOpen, detail::AccessClose, detail::AccessOther> {
 public:
  using Any = detail::AccessAny;
  using Read = detail::AccessRead;
  using Open = detail::AccessOpen;
  using Close = detail::AccessClose;
  using Other = detail::AccessOther;

  constexpr AccessKind(Value value) : TaggedKind(std::move(value)) {}
  // Wraps a bare alternative under its own type. The factories below rely on this being implicit:
  // each returns an alternative struct where AccessKind is the declared result.
  template <varnel_util::AlternativeOf<Value> Alternative>
  constexpr AccessKind(Alternative alternative) : TaggedKind(Value(alternative)) {}

  static constexpr AccessKind any() { return Any{}; }
  static constexpr AccessKind read() { return Read{}; }
  static constexpr AccessKind open(AccessMode mode) { return Open{mode}; }
  // For example, EventKind::access(AccessKind::close(AccessMode::Write)) nests three levels: a
  // KindAccess holding an AccessKind holding an AccessClose with mode Write.
  static constexpr AccessKind close(AccessMode mode) { return Close{mode}; }
  static constexpr AccessKind other() { return Other{}; }
};

namespace detail {
struct ModifyAny { friend constexpr bool operator==(ModifyAny, ModifyAny) = default; };
// Equality includes the payload, and Any is no wildcard: Data(Any) equals neither Data(Size) nor
// Data(Content).
struct ModifyData {
  DataChange change;
  friend constexpr bool operator==(ModifyData, ModifyData) = default;
};
struct ModifyMetadata {
  MetadataKind kind;
  friend constexpr bool operator==(ModifyMetadata, ModifyMetadata) = default;
};
struct ModifyName {
  RenameMode mode;
  friend constexpr bool operator==(ModifyName, ModifyName) = default;
};
struct ModifyOther { friend constexpr bool operator==(ModifyOther, ModifyOther) = default; };
}  // namespace detail

// The short names are scoped to their class: ModifyKind::Any is ModifyAny, a different type from
// AccessKind::Any and EventKind::Any.
class ModifyKind : public TaggedKind<ModifyKind, detail::ModifyAny, detail::ModifyData,
                                     detail::ModifyMetadata, detail::ModifyName, detail::ModifyOther> {
 public:
  using Any = detail::ModifyAny;
  using Data = detail::ModifyData;
  using Metadata = detail::ModifyMetadata;
  using Name = detail::ModifyName;
  using Other = detail::ModifyOther;

  constexpr ModifyKind(Value value) : TaggedKind(std::move(value)) {}
  template <varnel_util::AlternativeOf<Value> Alternative>
  constexpr ModifyKind(Alternative alternative) : TaggedKind(Value(alternative)) {}

  static constexpr ModifyKind any() { return Any{}; }
  static constexpr ModifyKind data(DataChange change) { return Data{change}; }
  static constexpr ModifyKind metadata(MetadataKind kind) { return Metadata{kind}; }
  // Inside this class the name hides the free name() overloads, so code here that wants one of
  // those must qualify the call.
  static constexpr ModifyKind name(RenameMode mode) { return Name{mode}; }
  static constexpr ModifyKind other() { return Other{}; }
};

namespace detail {
struct KindAny { friend constexpr bool operator==(KindAny, KindAny) = default; };
// The defaulted comparison uses the operator== of AccessKind, so comparing two EventKinds descends
// level by level to the innermost enum.
struct KindAccess {
  AccessKind kind;
  friend constexpr bool operator==(const KindAccess&, const KindAccess&) = default;
};
// Create and Remove hold their enum directly, since none of their details carries a further
// payload.
struct KindCreate {
  CreateKind kind;
  friend constexpr bool operator==(KindCreate, KindCreate) = default;
};
struct KindModify {
  ModifyKind kind;
  friend constexpr bool operator==(const KindModify&, const KindModify&) = default;
};
struct KindRemove {
  RemoveKind kind;
  friend constexpr bool operator==(KindRemove, KindRemove) = default;
};
struct KindOther { friend constexpr bool operator==(KindOther, KindOther) = default; };
}  // namespace detail

// KindAccess and KindModify hold their sub-kinds by value, so AccessKind and ModifyKind must be
// defined above this class.
class EventKind : public TaggedKind<EventKind, detail::KindAny, detail::KindAccess, detail::KindCreate,
                                    detail::KindModify, detail::KindRemove, detail::KindOther> {
 public:
  using Any = detail::KindAny;
  using Access = detail::KindAccess;
  using Create = detail::KindCreate;
  using Modify = detail::KindModify;
  using Remove = detail::KindRemove;
  using Other = detail::KindOther;

  constexpr EventKind(Value value) : TaggedKind(std::move(value)) {}
  template <varnel_util::AlternativeOf<Value> Alternative>
  constexpr EventKind(Alternative alternative) : TaggedKind(Value(std::move(alternative))) {}

  // Leaves even the class of change open, whereas modify(ModifyKind::any()) states a modification
  // of unknown detail; the two are unequal.
  static constexpr EventKind any() { return Any{}; }
  static constexpr EventKind access(AccessKind kind) { return Access{kind}; }
  static constexpr EventKind create(CreateKind kind) { return Create{kind}; }
  static constexpr EventKind modify(ModifyKind kind) { return Modify{kind}; }
  static constexpr EventKind remove(RemoveKind kind) { return Remove{kind}; }
  static constexpr EventKind other() { return Other{}; }

  // These four look at the outer alternative only: modify(ModifyKind::name(RenameMode::From)) is a
  // modify whatever its detail. For Any and Other all four are false.
  constexpr bool is_access() const noexcept { return is<Access>(); }
  constexpr bool is_create() const noexcept { return is<Create>(); }
  constexpr bool is_modify() const noexcept { return is<Modify>(); }
  constexpr bool is_remove() const noexcept { return is<Remove>(); }
};

// Declared in the namespace of the types, so argument-dependent lookup finds these overloads from
// generic code elsewhere.
void render_debug(std::string& out, AccessMode value);
void render_debug(std::string& out, CreateKind value);
void render_debug(std::string& out, DataChange value);
void render_debug(std::string& out, MetadataKind value);
void render_debug(std::string& out, RenameMode value);
void render_debug(std::string& out, RemoveKind value);
void render_debug(std::string& out, Flag value);
void render_debug(std::string& out, const AccessKind& kind);
void render_debug(std::string& out, const ModifyKind& kind);
void render_debug(std::string& out, const EventKind& kind);

}  // namespace ostrel_types
