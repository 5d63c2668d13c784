// The bzip2 decoder, checked against the bzip2 program on generated data,
// on damaged streams, and on the usage texts stored in the binary.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <random>
#include <string>
#include <thread>
#include "core/applets.h"
#include "core/unpack.h"

namespace {

// Checks the decoder by compressing generated data with the bzip2 program, decoding it from memory
// or a pipe, and comparing the result with the input. The compress helper strips the signature,
// and the two decode helpers open a stream and pass it to read_all, which reads to the end or an
// error and closes it. A failed open gives nothing to close. The damage tests alter chosen or
// random bytes of a good stream and expect an error code. Tests that need the external program
// skip themselves when it is absent.
bool have_bzip2() { return system("command -v bzip2 >/dev/null 2>&1") == 0; }

// A macro, because GTEST_SKIP returns from the function it is written in; inside a helper it would
// leave only the helper.
#define REQUIRE_BZIP2() \
  if (!have_bzip2()) GTEST_SKIP() << "the bzip2 program is not installed"

// Runs "bzip2 ARGS" with data on standard input and returns its output.
std::string run_bzip2(const std::string& args, const std::string& data) {
  // Must be a writable array: mkstemp replaces the X characters in place.
  char path[] = "/tmp/unpack_test.XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, data.data(), data.size()), (ssize_t)data.size());
  close(fd);
  // popen gives a pipe in one direction only, so the input comes from a file.
  std::string command = "bzip2 " + args + " < " + path;
  FILE* p = popen(command.c_str(), "r");
  EXPECT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0) << command;
  unlink(path);
  return out;
}

// A stream as the decoder takes it: without the "BZ" signature.
std::string compress(const std::string& data, int level) {
  std::string packed = run_bzip2("-c -" + std::to_string(level), data);
  EXPECT_EQ(packed.substr(0, 2), "BZ");
  // The rest starts with "h" and the level digit, so the byte offsets used by the damage tests
  // count from that "h".
  return packed.substr(2);
}

// After an error, data still holds the pieces read by earlier calls, but nothing from the call
// that failed.
struct decoded {
  int code;  // 0 at the end of the stream, else the error
  std::string data;
};

// Reads the decoder dry in pieces of the given size.
decoded read_all(unpack_state* s, int piece) {
  decoded d{0, ""};
  std::string buf((size_t)piece, '\0');
  // The bound ends the loop even if the decoder never reports an end. With pieces of one byte it
  // still allows about 16 million bytes, far above the largest sample.
  for (int rounds = 0; rounds < (1 << 24); rounds++) {
    int n = unpack_read(s, buf.data(), piece);
    if (n < 0) {
      d.code = n;
      break;
    }
    d.data.append(buf, 0, (size_t)n);
    // A short piece marks the end. When the data fills the last piece exactly, one more call
    // returns 0: five bytes in pieces of 5 give 5, then 0.
    if (n < piece) break;
  }
  unpack_close(s);
  return d;
}

decoded decode_memory(const std::string& packed, int piece = 4096) {
  unpack_state* s;
  int code = unpack_open(&s, -1, packed.data(), packed.size());
  if (code) return {code, ""};
  return read_all(s, piece);
}

// Decodes from the read end of a pipe that a thread fills.
decoded decode_pipe(const std::string& packed, int piece) {
  int p[2];
  EXPECT_EQ(pipe(p), 0);
  // A pipe holds a limited amount, so writing a large stream before decoding starts would block
  // for good. The 1000-byte writes also let the input arrive in parts.
  std::thread writer([&] {
    for (size_t done = 0; done < packed.size();) {
      ssize_t n = write(p[1], packed.data() + done, std::min<size_t>(1000, packed.size() - done));
      if (n <= 0) break;
      done += (size_t)n;
    }
    // Closing the write end is what lets the reader see the end of input.
    close(p[1]);
  });
  unpack_state* s;
  decoded d{unpack_open(&s, p[0], nullptr, 0), ""};
  if (d.code == 0) d = read_all(s, piece);
  // Joined before the read end is closed, since a write to a pipe without a reader raises SIGPIPE.
  writer.join();
  close(p[0]);
  return d;
}

// A fixed seed gives the same bytes on each run, so a failure can be repeated.
std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = (char)(rng() & 0xff);
  return s;
}

std::string text(size_t n) {
  static const char* words[] = {"the ", "quick ", "brown ", "fox ", "jumps\n", "over ", "lazy ", "dogs, "};
  std::mt19937 rng(7);
  std::string s;
  while (s.size() < n) s += words[rng() % 8];
  s.resize(n);
  return s;
}

struct sample {
  const char* name;
  std::string data;
};

// bzip2 first shortens runs: four equal bytes are followed by a count from 0 to 255. A run of 4
// has count 0, 259 is the longest that fits one group, and 260 starts another. The last sample has
// 260000 bytes, several blocks at level 1 but a single one at level 9.
std::vector<sample> samples() {
  std::string all;
  for (int i = 0; i < 256; i++) all += (char)i;
  std::string mixed;
  // The "x" keeps neighbouring runs apart, and none of these lengths gives the letter x itself:
  // 259 gives z and 260 gives a.
  for (int n : {1, 3, 4, 5, 8, 259, 260, 261, 600}) mixed += std::string((size_t)n, (char)('a' + n % 26)) + "x";
  return {
      {"empty", ""},
      {"one byte", "a"},
      {"run of 4", std::string(4, 'a')},
      {"run of 5", std::string(5, 'a')},
      {"run of 259", std::string(259, 'a')},
      {"run of 260", std::string(260, 'a')},
      {"run of 1000", std::string(1000, 'a')},
      {"runs of many lengths", mixed},
      {"all byte values", all + all},
      {"random", random_bytes(20000, 1)},
      {"text", text(30000)},
      {"several blocks", text(150000) + random_bytes(60000, 2) + std::string(50000, 'z')},
  };
}

}  // namespace

TEST(Unpack, MatchesBzip2FromMemory) {
  REQUIRE_BZIP2();
  for (const auto& s : samples()) {
    for (int level : {1, 9}) {
      decoded d = decode_memory(compress(s.data, level));
      EXPECT_EQ(d.code, 0) << s.name << " -" << level;
      // Compared inside EXPECT_TRUE so that a failure prints the size and not the whole binary
      // data.
      EXPECT_TRUE(d.data == s.data) << s.name << " -" << level << ": " << d.data.size() << " bytes";
    }
  }
}

TEST(Unpack, MatchesBzip2FromPipeInOddPieces) {
  REQUIRE_BZIP2();
  for (const auto& s : samples()) {
    // Small pieces make the decoder stop and resume in the middle of runs and blocks.
    for (int piece : {1, 7, 4099}) {
      decoded d = decode_pipe(compress(s.data, 5), piece);
      EXPECT_EQ(d.code, 0) << s.name << " piece " << piece;
      EXPECT_TRUE(d.data == s.data) << s.name << " piece " << piece;
    }
  }
}

TEST(Unpack, AfterTheEndReadsGiveNothing) {
  REQUIRE_BZIP2();
  unpack_state* s;
  std::string packed = compress("hello", 1);
  ASSERT_EQ(unpack_open(&s, -1, packed.data(), packed.size()), 0);
  char buf[16];
  EXPECT_EQ(unpack_read(s, buf, sizeof buf), 5);
  EXPECT_EQ(unpack_read(s, buf, sizeof buf), 0);
  unpack_close(s);
}

TEST(Unpack, BadHeader) {
  for (std::string head : {"", "h", "x1", "H1", "h0", "hA", "BZ"}) {
    // Starts as null so that the last check shows a failed open leaves no state behind.
    unpack_state* s = nullptr;
    int code = unpack_open(&s, -1, head.data(), head.size());
    EXPECT_TRUE(code == unpack_not_bzip2 || code == unpack_truncated) << head << ": " << code;
    EXPECT_EQ(s, nullptr);
  }
  std::string h1 = "h1";
  // This header is valid but nothing follows it. decode_memory returns the error whether the open
  // or the first read reports it.
  EXPECT_EQ(decode_memory(h1).code, unpack_truncated);
}

TEST(Unpack, BadBlockMagic) {
  REQUIRE_BZIP2();
  std::string packed = compress(text(1000), 1);
  // Byte 2 is the first of the block's six magic bytes, right after "h1".
  packed[2] ^= 0x10;
  EXPECT_EQ(decode_memory(packed).code, unpack_not_bzip2);
}

TEST(Unpack, TruncatedStreamsFail) {
  REQUIRE_BZIP2();
  std::string data = text(3000);
  std::string packed = compress(data, 1);
  // Cuts at each length up to 40, where the headers lie, then every 37 bytes to keep the test
  // short.
  for (size_t len = 0; len < packed.size(); len += len < 40 ? 1 : 37) {
    decoded d = decode_memory(packed.substr(0, len));
    EXPECT_LT(d.code, 0) << "length " << len;
  }
  // The last byte holds the end of the stream CRC.
  EXPECT_LT(decode_memory(packed.substr(0, packed.size() - 1)).code, 0);
}

TEST(Unpack, BlockCrcMismatch) {
  REQUIRE_BZIP2();
  std::string data = text(5000);
  std::string packed = compress(data, 1);
  packed[11] ^= 1;  // after "h1" and the 6 magic bytes come 4 CRC bytes
  EXPECT_EQ(decode_memory(packed).code, unpack_end_of_stream);
  // It stays an error.
  unpack_state* s;
  ASSERT_EQ(unpack_open(&s, -1, packed.data(), packed.size()), 0);
  // Exactly the size of the data, so the first call must return the error in place of a full count
  // of 5000.
  std::string buf(data.size(), '\0');
  EXPECT_EQ(unpack_read(s, buf.data(), (int)buf.size()), unpack_end_of_stream);
  EXPECT_EQ(unpack_read(s, buf.data(), (int)buf.size()), unpack_end_of_stream);
  unpack_close(s);
}

TEST(Unpack, StreamCrcMismatch) {
  REQUIRE_BZIP2();
  std::string packed = compress(text(5000), 1);
  // With one block the stream CRC equals the block CRC; it ends the stream,
  // followed by up to 7 padding bits.
  uint32_t crc = 0;
  for (int i = 8; i < 12; i++) crc = crc << 8 | (unsigned char)packed[i];
  uint64_t tail = 0;
  // Five bytes are 40 bits, enough for the 32-bit CRC and 7 bits of padding.
  for (size_t i = packed.size() - 5; i < packed.size(); i++) tail = tail << 8 | (unsigned char)packed[i];
  int pad = 0;
  while (pad < 8 && ((tail >> pad) & 0xffffffff) != crc) pad++;
  ASSERT_LT(pad, 8);
  // Flips the lowest CRC bit and leaves the padding alone. With 3 padding bits the CRC starts at
  // bit 3, so the last byte is XORed with 8.
  packed[packed.size() - 1] ^= (char)(1 << pad);
  EXPECT_EQ(decode_memory(packed).code, unpack_end_of_stream);
}

TEST(Unpack, RandomisedBlocksRefused) {
  REQUIRE_BZIP2();
  std::string packed = compress(text(1000), 1);
  packed[12] |= (char)0x80;  // the bit after the block CRC
  EXPECT_EQ(decode_memory(packed).code, unpack_randomised);
}

TEST(Unpack, ByteFlipsNeverCrash) {
  REQUIRE_BZIP2();
  std::string data = text(1500) + std::string(300, 'q') + random_bytes(200, 3);
  std::string packed = compress(data, 1);
  std::mt19937 rng(42);
  int failures = 0;
  for (int round = 0; round < 2000; round++) {
    std::string bad = packed;
    int flips = 1 + (int)(rng() % 3);
    // The mask is 1 to 255, never 0, so each flip changes its byte. Two flips can still hit the
    // same byte and cancel out, which is why a correct result is accepted below.
    for (int i = 0; i < flips; i++) bad[rng() % bad.size()] ^= (char)(1 + rng() % 255);
    decoded d = decode_memory(bad, 1 + (int)(rng() % 5000));
    if (d.code < 0)
      failures++;
    else  // damage the CRCs did not see can only be in unused bits
      ASSERT_TRUE(d.data == data) << "round " << round;
  }
  // Without this bound the test would also pass if the damage were hardly ever noticed.
  EXPECT_GT(failures, 1500);
}

TEST(UnpackStoredUsage, SplitsIntoOneTextPerApplet) {
  unpack_state* s;
  ASSERT_EQ(unpack_open(&s, -1, packed_usage, packed_usage_size), 0);
  // The ten spare bytes make overlong output show up as a larger count; a buffer of the exact size
  // would cut it off unnoticed.
  std::string texts(usage_texts_size + 10, '\0');
  int n = unpack_read(s, texts.data(), (int)texts.size());
  unpack_close(s);
  ASSERT_EQ(n, (int)usage_texts_size);
  texts.resize((size_t)n);
  ASSERT_FALSE(texts.empty());
  // Each text ends with a NUL, so counting NULs counts texts only if no unterminated text follows
  // the last one.
  EXPECT_EQ(texts.back(), '\0');
  int count = 0;
  for (char c : texts) count += c == '\0';
  EXPECT_EQ(count, applet_count);
}

TEST(UnpackStoredUsage, IsAValidBzip2File) {
  REQUIRE_BZIP2();
  // The stored data lacks the signature, which the external program needs.
  std::string file = "BZ" + std::string((const char*)packed_usage, packed_usage_size);
  std::string plain = run_bzip2("-d -c", file);
  decoded d = decode_memory(std::string((const char*)packed_usage, packed_usage_size));
  EXPECT_EQ(d.code, 0);
  EXPECT_EQ(plain.size(), usage_texts_size);
  EXPECT_TRUE(d.data == plain);
}
