// Content hashes: keyed, chunk-independent, and failures reported as I/O errors.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "poll/data/content_hash.hpp"
#include "varnel_testing/temp_dir.hpp"

namespace ostrel::poll::data {
namespace {

class ContentHash : public testing::Test {
 protected:
  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    return tree_.write(name, bytes);
  }
  // GoogleTest builds a new fixture for each test, so each test starts with its own tree.
  varnel_testing::TempDir tree_;
};

TEST_F(ContentHash, MatchesTheHashOfTheBytesAcrossChunkBoundaries) {
  const ContentHasherFactory factory(0x1234);
  // Sizes around the chunk size catch a chunk fed twice, dropped or cut short.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, kContentHashChunkSize - 1,
                           kContentHashChunkSize, kContentHashChunkSize + 1,
                           3 * kContentHashChunkSize + 17}) {
    std::string bytes(size, '\0');
    // Neighbouring bytes differ (3, 10, 17 and so on, wrapped to one byte), so a lost or repeated
    // byte shifts the pattern.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + 3);
    auto path = write("f" + std::to_string(size), bytes);
    auto hash = get_content_hash(factory, path);
    ASSERT_TRUE(hash.has_value()) << "size " << size;
    // The reference hashes the whole buffer in one call with the same key, so equality means that
    // the chunked reading leaves no trace in the result. For size 0 the reference is the hash of
    // no bytes, and an empty file must give that too.
    EXPECT_EQ(*hash, hash_bytes(factory, bytes.data(), bytes.size())) << "size " << size;
  }
}

TEST_F(ContentHash, DependsOnTheBytesAndTheKey) {
  auto a = write("a", "same bytes");
  auto b = write("b", "same bytes");
  auto c = write("c", "other bytes");
  const ContentHasherFactory factory(1);
  EXPECT_EQ(*get_content_hash(factory, a), *get_content_hash(factory, b));
  EXPECT_NE(*get_content_hash(factory, a), *get_content_hash(factory, c));
  // The same file under keys 1 and 2: only the key can make the difference.
  EXPECT_NE(*get_content_hash(factory, a), *get_content_hash(ContentHasherFactory(2), a));
}

TEST_F(ContentHash, RandomKeysDiffer) {
  // Two draws of 64 random bits coincide with negligible probability.
  EXPECT_NE(ContentHasherFactory::with_random_key().key(),
            ContentHasherFactory::with_random_key().key());
}

TEST_F(ContentHash, MissingFileIsTheOpenError) {
  auto hash = get_content_hash(ContentHasherFactory(1), tree_.path() / "missing");
  ASSERT_FALSE(hash.has_value());
  EXPECT_EQ(hash.error().kind(), varnel_util::IoErrorKind::NotFound);
}

// On Linux a directory can be opened read-only and it is read() that fails with EISDIR, so this
// covers a later failure than the missing file above.
TEST_F(ContentHash, DirectoryIsAReadError) {
  auto hash = get_content_hash(ContentHasherFactory(1), tree_.mkdir("dir"));
  ASSERT_FALSE(hash.has_value());
  EXPECT_EQ(hash.error().kind(), varnel_util::IoErrorKind::IsADirectory);
}

}  // namespace
}  // namespace ostrel::poll::data
