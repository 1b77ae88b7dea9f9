/*
 * Turns the event classification values into their debug text. Each enum has a name overload that
 * maps an enumerator to a fixed word, and a render_debug overload that appends that word to the
 * caller's string. The three overloads for AccessKind, ModifyKind and EventKind visit the held
 * alternative: one without a payload adds a bare word, one with a payload goes through
 * render_alternative. Text therefore nests as deep as the value does, and nothing here clears or
 * replaces what the string already holds.
 */
#include "ostrel_types/kind.hpp"

#include <type_traits>

#include "varnel_text/debug.hpp"

namespace ostrel_types {

// The view refers to a string literal, so it stays valid for the whole program and callers need
// not copy it.
std::string_view name(AccessMode value) {
  switch (value) {
    case AccessMode::Any: return "Any";
    case AccessMode::Execute: return "Execute";
    case AccessMode::Read: return "Read";
    case AccessMode::Write: return "Write";
    case AccessMode::Other: return "Other";
  }
  // Reached only by a value that matches no enumerator, such as one cast from an integer. With no
  // default label in the switch, compilers can still warn when a new enumerator lacks a case.
  return "Other";
}

std::string_view name(CreateKind value) {
  switch (value) {
    case CreateKind::Any: return "Any";
    case CreateKind::File: return "File";
    case CreateKind::Folder: return "Folder";
    case CreateKind::Other: return "Other";
  }
  return "Other";
}

std::string_view name(DataChange value) {
  switch (value) {
    case DataChange::Any: return "Any";
    case DataChange::Size: return "Size";
    case DataChange::Content: return "Content";
    case DataChange::Other: return "Other";
  }
  return "Other";
}

std::string_view name(MetadataKind value) {
  switch (value) {
    case MetadataKind::Any: return "Any";
    case MetadataKind::AccessTime: return "AccessTime";
    case MetadataKind::WriteTime: return "WriteTime";
    case MetadataKind::Permissions: return "Permissions";
    case MetadataKind::Ownership: return "Ownership";
    case MetadataKind::Extended: return "Extended";
    case MetadataKind::Other: return "Other";
  }
  return "Other";
}

std::string_view name(RenameMode value) {
  switch (value) {
    case RenameMode::Any: return "Any";
    case RenameMode::To: return "To";
    case RenameMode::From: return "From";
    case RenameMode::Both: return "Both";
    case RenameMode::Other: return "Other";
  }
  return "Other";
}

std::string_view name(RemoveKind value) {
  switch (value) {
    case RemoveKind::Any: return "Any";
    case RemoveKind::File: return "File";
    case RemoveKind::Folder: return "Folder";
    case RemoveKind::Other: return "Other";
  }
  return "Other";
}

std::string_view name(Flag value) {
  switch (value) {
    case Flag::Rescan: return "Rescan";
  }
  // This enum has no Other case to fall back on, so a value outside the switch also reads as
  // "Rescan". A new flag needs its own case, or it would print under this name.
  return "Rescan";
}

// These overloads live in the enums' own namespace, where argument-dependent lookup can find them
// from templates in other namespaces.
void render_debug(std::string& out, AccessMode value) { out += name(value); }
void render_debug(std::string& out, CreateKind value) { out += name(value); }
void render_debug(std::string& out, DataChange value) { out += name(value); }
void render_debug(std::string& out, MetadataKind value) { out += name(value); }
void render_debug(std::string& out, RenameMode value) { out += name(value); }
void render_debug(std::string& out, RemoveKind value) { out += name(value); }
void render_debug(std::string& out, Flag value) { out += name(value); }

namespace {

// Name(payload) for an alternative with one value, the bare name otherwise.
template <class Payload>
void render_alternative(std::string& out, std::string_view alternative, const Payload& payload) {
  varnel_text::TupleWriter(out, alternative).field(payload).finish();
}

}  // namespace

void render_debug(std::string& out, const AccessKind& kind) {
  std::visit(
      [&out](const auto& alternative) {
        using A = std::decay_t<decltype(alternative)>;
        // The chain must be if constexpr: the lambda is instantiated once per alternative, and
        // only Open and Close are read for a mode, so a plain if would have to compile that access
        // for the others too. decay_t strips the const reference first, as is_same_v would
        // otherwise never match.
        if constexpr (std::is_same_v<A, AccessKind::Any>) out += "Any";
        else if constexpr (std::is_same_v<A, AccessKind::Read>) out += "Read";
        else if constexpr (std::is_same_v<A, AccessKind::Open>) render_alternative(out, "Open", alternative.mode);
        else if constexpr (std::is_same_v<A, AccessKind::Close>) render_alternative(out, "Close", alternative.mode);
        else out += "Other";
      },
      kind.value());
}

void render_debug(std::string& out, const ModifyKind& kind) {
  std::visit(
      [&out](const auto& alternative) {
        using A = std::decay_t<decltype(alternative)>;
        // The payload member differs by alternative: change for Data, kind for Metadata, mode for
        // Name.
        if constexpr (std::is_same_v<A, ModifyKind::Any>) out += "Any";
        else if constexpr (std::is_same_v<A, ModifyKind::Data>) render_alternative(out, "Data", alternative.change);
        else if constexpr (std::is_same_v<A, ModifyKind::Metadata>) render_alternative(out, "Metadata", alternative.kind);
        else if constexpr (std::is_same_v<A, ModifyKind::Name>) render_alternative(out, "Name", alternative.mode);
        else out += "Other";
      },
      kind.value());
}

// Outermost level of the nesting. For a modify event holding a rename with RenameMode::Both, this
// overload supplies "Modify", the ModifyKind overload "Name" and the enum overload "Both", giving
// Modify(Name(Both)). The final else takes whatever the chain does not list, so a newly added
// alternative would print as "Other" without a compile error.
void render_debug(std::string& out, const EventKind& kind) {
  std::visit(
      [&out](const auto& alternative) {
        using A = std::decay_t<decltype(alternative)>;
        if constexpr (std::is_same_v<A, EventKind::Any>) out += "Any";
        else if constexpr (std::is_same_v<A, EventKind::Access>) render_alternative(out, "Access", alternative.kind);
        else if constexpr (std::is_same_v<A, EventKind::Create>) render_alternative(out, "Create", alternative.kind);
        else if constexpr (std::is_same_v<A, EventKind::Modify>) render_alternative(out, "Modify", alternative.kind);
        else if constexpr (std::is_same_v<A, EventKind::Remove>) render_alternative(out, "Remove", alternative.kind);
        else out += "Other";
      },
      kind.value());
}

}  // namespace ostrel_types
