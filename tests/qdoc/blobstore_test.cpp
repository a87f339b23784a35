/*
 * Checks a store that files bytes under their own SHA-256 digest, and a sniffer that reads a
 * picture's type and size from its header. The store tests put bytes under a scoped root, then
 * read them back by the returned key or alter the file and expect a miss. The environment test
 * changes process-wide variables and the root override, so it saves the variables first and puts
 * them back last. The sniffer works on bytes alone and needs no root.
 */
#include "runtime/qdoc/blobstore.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "tests/support/qdoc_builder.hpp"

namespace qdoc::blobstore {
namespace {

using testing::ScopedBlobRoot;

crdt::Bytes bytes_of(std::string_view s) { return crdt::Bytes(s.begin(), s.end()); }

TEST(BlobStore, HashesAreLowerCaseSha256) {
  // Both literals are the well-known digests of the empty input and of "abc", so a change of
  // algorithm or letter case fails here. The two calls also cover text and byte input.
  EXPECT_EQ(hash_bytes(std::string_view("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hash_bytes(bytes_of("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_NE(hash_bytes(std::string_view("Label")), hash_bytes(std::string_view("label")));
}

TEST(BlobStore, RoundTrip) {
  ScopedBlobRoot root;
  crdt::Bytes png = testing::png_bytes(10, 20);
  auto key = put(png);
  ASSERT_TRUE(key) << key.error().display();
  EXPECT_EQ(*key, hash_bytes(png));
  // The file lies in a directory named by the key's first two characters: a key starting "ba78" is
  // stored as ba/ba78...
  EXPECT_TRUE(std::filesystem::exists(root.path() / key->substr(0, 2) / *key));
  EXPECT_EQ(get(*key), png);
  EXPECT_EQ(*put(png), *key);  // storing again is harmless
  // A well-formed key with no file gives a failed result, and empty content is refused even though
  // it has a digest.
  EXPECT_FALSE(get(hash_bytes(bytes_of("never stored"))));
  EXPECT_FALSE(put(crdt::Bytes{}));
}

TEST(BlobStore, OnlyExactKeysReachTheFileSystem) {
  ScopedBlobRoot root;
  auto key = put(bytes_of("secret"));
  ASSERT_TRUE(key);
  // A file next to the store that a crafted key might try to reach.
  std::ofstream(root.path() / "x") << "outside";
  std::string upper = *key;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The last entries but the empty one keep 64 characters and differ in a single respect, so
  // length alone cannot refuse them; 63 and 65 characters test the length.
  const std::string refused[] = {
      "../x",
      "x",
      upper,
      key->substr(0, 63),
      *key + "0",
      "",
      " " + key->substr(1),
      key->substr(0, 62) + "/x",
      key->substr(0, 63) + "g",
      std::string(64, '.'),
  };
  // get must refuse these by itself, without relying on its caller to ask is_key first.
  for (const std::string& k : refused) {
    EXPECT_FALSE(is_key(k)) << k;
    EXPECT_FALSE(get(k)) << k;
  }
  EXPECT_TRUE(is_key(*key));
}

TEST(BlobStore, BytesThatNoLongerMatchTheirKeyAreNotFound) {
  ScopedBlobRoot root;
  auto key = put(bytes_of("original"));
  ASSERT_TRUE(key);
  std::filesystem::path file = root.path() / key->substr(0, 2) / *key;
  // The truncating stream needs write permission; if the open failed, the original bytes would
  // stay and get would succeed.
  std::filesystem::permissions(file, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  // Both words have eight letters, so the file size still fits and only hashing the content
  // reveals the change.
  std::ofstream(file, std::ios::trunc) << "tampered";
  EXPECT_FALSE(get(*key));
}

TEST(BlobStore, RootComesFromTheEnvironment) {
  set_root(std::nullopt);
  const char* saved_dir = getenv("VESK_BLOB_DIR");
  const char* saved_xdg = getenv("XDG_DATA_HOME");
  // Copied because setenv and unsetenv may invalidate what getenv returned; afterwards the
  // pointers only tell whether a variable was set.
  std::string keep_dir = saved_dir ? saved_dir : "";
  std::string keep_xdg = saved_xdg ? saved_xdg : "";
  setenv("VESK_BLOB_DIR", "/tmp/vesk-test-blobs", 1);
  EXPECT_EQ(root(), std::filesystem::path("/tmp/vesk-test-blobs"));
  unsetenv("VESK_BLOB_DIR");
  setenv("XDG_DATA_HOME", "/data/home", 1);
  EXPECT_EQ(root(), std::filesystem::path("/data/home/vesk/blobs"));
  setenv("XDG_DATA_HOME", "relative", 1);  // ignored
  EXPECT_EQ(root()->filename(), "blobs");
  // Only the tail is compared, since the front depends on the user's home directory.
  EXPECT_NE(root()->string().find(".local/share/vesk/blobs"), std::string::npos);
  // A variable that was unset is removed again, not left as an empty string.
  if (saved_dir) setenv("VESK_BLOB_DIR", keep_dir.c_str(), 1);
  else unsetenv("VESK_BLOB_DIR");
  if (saved_xdg) setenv("XDG_DATA_HOME", keep_xdg.c_str(), 1);
  else unsetenv("XDG_DATA_HOME");
}

TEST(Sniff, ReadsPictureHeadersAndNothingBeyondTheBytes) {
  struct Case {
    const char* name;
    crdt::Bytes bytes;
    Sniffed want;
  };
  crdt::Bytes png = testing::png_bytes(640, 480);
  crdt::Bytes jpeg = testing::jpeg_bytes(1024, 768);
  crdt::Bytes gif = testing::gif_bytes(32, 16);
  crdt::Bytes webp = testing::webp_bytes(300, 200);
  // A cut header keeps its type but reports 0 by 0. Twenty PNG bytes include the width, yet the
  // height is in bytes 20 to 23, so neither is given.
  const std::vector<Case> cases = {
      {"png", png, {"image/png", 640, 480}},
      {"png cut before its size", crdt::Bytes(png.begin(), png.begin() + 20), {"image/png", 0, 0}},
      {"jpeg", jpeg, {"image/jpeg", 1024, 768}},
      {"jpeg cut in its frame header", crdt::Bytes(jpeg.begin(), jpeg.begin() + 25), {"image/jpeg", 0, 0}},
      {"jpeg with a zero segment length", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x00, 0xFF, 0xC0}, {"image/jpeg", 0, 0}},
      {"jpeg segment length past the end", {0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xFF}, {"image/jpeg", 0, 0}},
      {"gif", gif, {"image/gif", 32, 16}},
      {"gif cut", crdt::Bytes(gif.begin(), gif.begin() + 7), {"image/gif", 0, 0}},
      {"webp", webp, {"image/webp", 300, 200}},
      {"webp cut", crdt::Bytes(webp.begin(), webp.begin() + 26), {"image/webp", 0, 0}},
      {"text", bytes_of("hello, world"), {"application/octet-stream", 0, 0}},
      {"nothing", {}, {"application/octet-stream", 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(sniff(c.bytes), c.want) << c.name;
  // Every prefix of every picture is safe to sniff.
  for (const crdt::Bytes* pic : {&png, &jpeg, &gif, &webp}) {
    // Lengths run from 0 to the full size inclusive; the results are ignored, as each call just
    // has to return.
    for (size_t n = 0; n <= pic->size(); ++n) sniff(crdt::ByteView(pic->data(), n));
  }
}

}  // namespace
}  // namespace qdoc::blobstore
