/*
 * Checks Sha256 against known digests, both in one call and in pieces, then its restart, move and
 * reset behaviour, and last the hashing of an open file against the in-memory result.
 */
#include <gtest/gtest.h>

#include <QByteArray>

#include <cstdio>
#include <string>

#include <unistd.h>

#include "core/utils/sha256.h"

namespace lk {
namespace {

struct Vector {
  const char* name;
  QByteArray input;
  const char* hex;
};

// The standard's test vectors, and a million 'a's.
TEST(Sha256, KnownDigestsWholeAndInPieces) {
  // The "two blocks" input is 56 bytes long. Padding adds at least 9 more, which passes the
  // 64-byte block size and forces a second block.
  const Vector vectors[] = {
      {"empty", QByteArray(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", QByteArray("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks", QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"a million a", QByteArray(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(Sha256::hashHex(v.input).toStdString(), v.hex);
    EXPECT_EQ(Sha256::hash(v.input).toHex().toStdString(), v.hex);
    EXPECT_EQ(Sha256::hash(v.input).size(), 32);
    // Fed in uneven pieces, the digest is the same.
    Sha256 sha;
    // The pieces are 1, 4, 13, 40 and so on; mid() shortens the last one. For "abc" they are "a"
    // and "bc", and the empty input adds nothing at all.
    for (qsizetype at = 0, step = 1; at < v.input.size(); at += step, step = step * 3 + 1)
      sha.addData(v.input.mid(at, step));
    EXPECT_EQ(sha.hexResult().toStdString(), v.hex);
  }
}

// A result starts it over; a moved-from hash's state goes with it.
TEST(Sha256, AResultStartsOverAndAMoveKeepsTheState) {
  Sha256 sha;
  sha.addData("ab");
  EXPECT_EQ(sha.hexResult(), Sha256::hashHex("ab"));
  // The call above already started it over, so this is the digest of no data.
  EXPECT_EQ(sha.hexResult(), Sha256::hashHex(""));
  sha.addData("a");
  Sha256 moved = std::move(sha);
  moved.addData("bc");
  // Holds only if the "a" added before the move went along and the earlier "ab" did not.
  EXPECT_EQ(moved.hexResult(), Sha256::hashHex("abc"));
  moved.addData("junk");
  moved.reset();
  EXPECT_EQ(moved.hexResult(), Sha256::hashHex(""));
}

TEST(Sha256, HashesAnOpenFileAsAStream) {
  // Three buffers and a bit, so the blocks' seams are crossed.
  QByteArray bytes(3 * 1024 * 1024 + 17, Qt::Uninitialized);
  for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) & 0xff);
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), file),
            static_cast<size_t>(bytes.size()));
  // The hash reads the descriptor directly and would miss bytes still in stdio's buffer.
  std::fflush(file);
  const int fd = ::fileno(file);
  // Writing left the offset at the end of the file; without the rewind there would be nothing left
  // to read.
  ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
  EXPECT_EQ(Sha256::hashHexOfFile(fd), Sha256::hashHex(bytes));
  std::fclose(file);
  // Reading from descriptor -1 fails, which has to give no digest rather than the digest of empty
  // input.
  EXPECT_EQ(Sha256::hashHexOfFile(-1), std::nullopt);
}

}  // namespace
}  // namespace lk
