// Putting the root as given back in front of the paths a kernel backend builds from its own form.
#include "core/root_spellings.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace ostrel::core {
namespace {

namespace fs = std::filesystem;

// One restore call: each root pairs the form a backend reports with the spelling the caller gave,
// and expected is what reported must become once the form in front has been replaced.
struct RestoreCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> roots;  // form, given
  std::string reported;
  std::string expected;
};

// GoogleTest finds this by argument type and prints the short name instead of the bytes of the
// struct.
void PrintTo(const RestoreCase& c, std::ostream* out) { *out << c.name; }

class RestoreTest : public testing::TestWithParam<RestoreCase> {};

TEST_P(RestoreTest, GivesThePathBelowTheRootAsGiven) {
  RootSpellings spellings;
  // All roots are registered before the lookup, so nested ones compete for the same path.
  for (const auto& [form, given] : GetParam().roots) spellings.add(form, given);
  // Compares native strings because path equality works by components and would miss a doubled
  // separator such as t//f.
  EXPECT_EQ(spellings.restore(fs::path(GetParam().reported)).native(), GetParam().expected);
}

// A form matches only whole components: /c/t covers /c/t/f but not /c/tt/f. With both /c and /c/t
// registered, /c/t/f becomes t/f, as the longer form wins. A trailing separator in the root is not
// doubled, so /c/t/ given as t/ yields t/f. The empty root gives f for an entry below it, but "."
// for itself, so that no empty path is reported. The names become test names and must be unique,
// without spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, RestoreTest,
    testing::Values(
        RestoreCase{"EntryBelowARelativeRoot", {{"/c/t", "t"}}, "/c/t/sub/f", "t/sub/f"},
        RestoreCase{"TheRootItself", {{"/c/t", "t"}}, "/c/t", "t"},
        RestoreCase{"TheRootWithATrailingSeparator", {{"/c/t/", "t/"}}, "/c/t/", "t/"},
        RestoreCase{"BelowARootGivenWithATrailingSeparator", {{"/c/t/", "t/"}}, "/c/t/f", "t/f"},
        RestoreCase{"DotsAndParentsStayAsTyped", {{"/c/t", "./x/../t"}}, "/c/t/f", "./x/../t/f"},
        RestoreCase{"OnlyAtAComponentBoundary", {{"/c/t", "t"}}, "/c/tt/f", "/c/tt/f"},
        RestoreCase{"OutsideEveryRoot", {{"/c/t", "t"}}, "/elsewhere/f", "/elsewhere/f"},
        RestoreCase{"TheDeepestRootWins", {{"/c", "."}, {"/c/t", "t"}}, "/c/t/f", "t/f"},
        RestoreCase{"TheWorkingDirectoryItself", {{"/c", "."}}, "/c/f", "./f"},
        RestoreCase{"BelowTheEmptyPath", {{"/c/", ""}}, "/c/f", "f"},
        RestoreCase{"TheEmptyPathItself", {{"/c/", ""}}, "/c/", "."},
        RestoreCase{"TheFilesystemRoot", {{"/", "//"}}, "/etc/f", "//etc/f"},
        RestoreCase{"AFormGivenAsItselfChangesNothing", {{"/c/t", "/c/t"}}, "/c/t/f", "/c/t/f"}),
    [](const testing::TestParamInfo<RestoreCase>& info) { return info.param.name; });

TEST(RootSpellings, AFailedWatchPutsBackThePreviousSpelling) {
  RootSpellings spellings;
  spellings.add("/c/t", "t");
  // Adding a form again replaces its spelling and returns the earlier one, which the caller has to
  // keep in case the watch then fails.
  auto previous = spellings.add("/c/t", "./t");
  EXPECT_EQ(spellings.restore(fs::path("/c/t/f")), "./t/f");
  // Undoes the second add, so later paths start with t again and not with ./t.
  spellings.put_back("/c/t", previous);
  EXPECT_EQ(spellings.restore(fs::path("/c/t/f")), "t/f");
  spellings.remove("/c/t");
  // Once the form is removed, the path passes through unchanged.
  EXPECT_EQ(spellings.restore(fs::path("/c/t/f")), "/c/t/f");
}

TEST(RootSpellings, EventsAndErrorsAlike) {
  RootSpellings spellings;
  spellings.add("/c/t", "t");
  // Two paths show that each one in the event is rewritten, not just the first.
  EventResult event = ostrel_types::Event(ostrel_types::EventKind::any()).add_path("/c/t/a").add_path("/c/t/b");
  spellings.restore(event);
  EXPECT_EQ(event->paths, (std::vector<fs::path>{"t/a", "t/b"}));
  EventResult error = varnel_util::unexpected(Error::io(varnel_util::IoError::from_errno(2)).add_path("/c/t/x"));
  // The same overload takes the error side, where the paths sit in the Error and not in an event.
  spellings.restore(error);
  EXPECT_EQ(error.error().paths, std::vector<fs::path>{"t/x"});
}

}  // namespace
}  // namespace ostrel::core
