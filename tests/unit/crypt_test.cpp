// The password hashes: a table of hashes made by `openssl passwd` and by
// Python's crypt (the C library's), new settings checked against openssl
// where it is installed, the refused methods and the comparison.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string>
#include "core/crypt.h"

namespace {

// Hashes and checks the status in one step. A wrong status is recorded without ending the test,
// and the text in the buffer is returned either way, so callers that expect a refusal ignore the
// result.
std::string hash_of(const std::string& password, const char* setting, crypt_status expect = crypt_status::ok) {
  text_buffer<crypt_hash_size> out;
  // The password goes in with its size, so its length does not depend on a terminating NUL.
  EXPECT_EQ(crypt_password({password.data(), password.size()}, setting, out), expect) << setting;
  return out.c_str();
}

// Each stored hash is also the setting for its own password. The "hello" rows with and without
// rounds=5000 end in the same digest, since 5000 is the default count, but the output must keep
// the rounds text where the setting had it.
TEST(Crypt, MatchesReferenceHashes) {
  const struct {
    std::string password;
    const char* hash;
  } cases[] = {
      // openssl passwd -6/-5/-1 -salt SALT PASSWORD
      {"hello", "$6$saltsalt$YTeBOLnmm3CoeJTzBuijUEtOEWCqrw/nQ8/AeMmON4LGp3k0ZiMjC1OdqzWFUAfDQBvYkOch9BWtQTBcZ1E/p0"},
      {"pw", "$6$abcdefghijklmnop$GRSTFj3H0pZ9BY1uhdqITG.qORbXkTk40qgaa1roNICfs/axSgdNnbKEYghuyLnrmnFXvSE09GdxJbCDOnxdc1"},
      {"a much longer password that spans more than sixty four bytes, so the repeat runs twice!",
       "$6$ab$ttJEsATX4NLl9hzMD/Tn1aCkmHYuox4zcB5AK0846lmkFSb.wJc4x4N8o0tiixorvlsANYLCo/ytvqKEjo2AQ1"},
      {"hello", "$5$saltsalt$kfE3pS1dKPPHrilLCLWxLECEVLX8Au49cWIQg7GMQ05"},
      {"hello", "$1$abcdefgh$rwnEbRiN0agqVgZBovWNQ/"},
      {"", "$1$a$8CfZSfErbeskipdhZHtvu."},
      // Python's crypt.crypt(PASSWORD, SETTING)
      {"hello", "$6$rounds=1000$saltsalt$zkoiYwIsO5KDt3uWpXhMSn5A3GL3dLBDrvvCP5bYQnNQABJ.qFs5wSdYTV8y4TfHT11NM.aq073TqVf0dt9hm0"},
      {"hello", "$6$rounds=5000$saltsalt$YTeBOLnmm3CoeJTzBuijUEtOEWCqrw/nQ8/AeMmON4LGp3k0ZiMjC1OdqzWFUAfDQBvYkOch9BWtQTBcZ1E/p0"},
      {"p\xc3\xa4ssw\xc3\xb6rd", "$5$rounds=1234$ZZ./09$DU1x9kheeutj90FuNY7PPWXScPIMJdXW9Cf37eXUj6B"},
      {"", "$6$$/chiBau24cE26QQVW3IfIe68Xu5.JQ4E8Ie7lcRLwqxO5cxGuBhqF2HmTL.zWJ9zjChg3yJYFXeGBQ2y3Ba1d1"},
      {std::string(200, 'x'), "$5$short$K8fztRcv1DHxJ0DDsUBrkd/dndg4.qJkynKWKPqXJG/"},
      {"longpwlongpwlongpw", "$1$12345678$u20P0zeb0LEwdHtgOhA160"},
      {std::string(64, 'x'),
       "$6$0123456789abcdef$hmNE.PPROh2fRZoO4CdTMCwfayyElBe82a7IIN6INBHhK9cgTY7v75RHFxN7bRngOafwACIdMX/ZEBUOEQHVa1"},
  };
  for (auto& c : cases) {
    // The whole hash is passed as the setting: the method, rounds and salt are taken from its
    // front, and the old digest after them must not affect the result.
    EXPECT_EQ(hash_of(c.password, c.hash), c.hash);
    view password{c.password.data(), c.password.size()};
    EXPECT_TRUE(password_matches(password, c.hash)) << c.hash;
    // One more character must break the match, even for the empty password and for the one of 200
    // characters, so no row may pass on a shortened password.
    EXPECT_FALSE(password_matches((c.password + "x").c_str(), c.hash)) << c.hash;
    std::string changed = c.hash;
    // The replacement differs from the old character in every case: '.' becomes '/', and anything
    // else becomes '.'.
    changed.back() = changed.back() == '.' ? '/' : '.';
    EXPECT_FALSE(password_matches(password, changed.c_str())) << changed;
    // A hash short of its last character must fail too, so comparing only the common length would
    // not do.
    EXPECT_FALSE(password_matches(password, changed.substr(0, changed.size() - 1).c_str())) << changed;
  }
  // A salt past the method's longest is cut, as the stored hash has it.
  EXPECT_EQ(hash_of("pw", "$6$abcdefghijklmnopqrst"), cases[1].hash);
}

// Unknown means the method prefix is not recognized, which covers locked entries such as "*" or a
// leading "!". Malformed means the method is known but its rounds field is not acceptable: out of
// range, with a leading zero, empty, not a number, or with no "$" after it.
TEST(Crypt, RefusesOtherMethodsAndBadSettings) {
  const struct {
    const char* setting;
    crypt_status status;
  } cases[] = {
      {"$y$j9T$F5Jx5fExrKuPp53xLKQ..1$X3DX6M94c7o.9agCG9G317fhZg9SqC.5i5rd.RhAtQ7", crypt_status::yescrypt},
      {"$2b$10$abcdefghijklmnopqrstuu", crypt_status::unknown},
      {"ab01FAX.bQRSU", crypt_status::unknown},
      {"*", crypt_status::unknown},
      {"!$6$saltsalt$x", crypt_status::unknown},
      {"", crypt_status::unknown},
      {"$6$rounds=999$salt$", crypt_status::malformed},
      {"$6$rounds=1000000000$salt$", crypt_status::malformed},
      {"$5$rounds=01000$salt$", crypt_status::malformed},
      {"$5$rounds=$salt$", crypt_status::malformed},
      {"$5$rounds=12x4$salt$", crypt_status::malformed},
      {"$6$rounds=5000", crypt_status::malformed},
  };
  for (auto& c : cases) {
    hash_of("pw", c.setting, c.status);
    // A refused setting must read as a plain mismatch, since password_matches gives its caller no
    // status.
    EXPECT_FALSE(password_matches("pw", c.setting)) << c.setting;
  }
  EXPECT_STREQ(crypt_status_message(crypt_status::yescrypt), "yescrypt hashes are not supported");
  // One character over the limit is refused, and the next check shows that exactly the limit still
  // hashes.
  hash_of(std::string(crypt_password_max + 1, 'p'), "$6$salt", crypt_status::too_long);
  // The sum is "$5$", the salt "salt", a "$" and the digest: 32 bytes at 6 bits a character take
  // 43 characters, 51 in all.
  EXPECT_EQ(hash_of(std::string(crypt_password_max, 'p'), "$5$salt").size(), 3u + 4 + 1 + 43);
}

// New settings carry 16 salt characters of the alphabet, differ from one
// call to the next, and hash as openssl hashes them.
TEST(Crypt, NewSettingsHashAsOpensslDoes) {
  text_buffer<crypt_hash_size> first, second, hash;
  // A round count of 0 leaves the rounds field out, so the setting is just "$6$" and the salt, 19
  // characters.
  ASSERT_TRUE(new_crypt_setting(crypt_method::sha512, 0, first));
  ASSERT_TRUE(new_crypt_setting(crypt_method::sha512, 0, second));
  EXPECT_NE(std::string(first.c_str()), second.c_str());
  ASSERT_EQ(first.size(), 3u + 16);
  // The search starts at 3 to pass over "$6$", as '$' is not in the salt alphabet.
  EXPECT_EQ(std::string(first.c_str()).find_first_not_of(
                "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 3),
            std::string::npos);
  // A request for 20 rounds is raised to 1000, the least that a setting may carry: the table above
  // has 999 refused.
  ASSERT_TRUE(new_crypt_setting(crypt_method::sha256, 20, second));
  EXPECT_EQ(std::string(second.c_str()).substr(0, 15), "$5$rounds=1000$");
  // Only the comparison is skipped without openssl; the checks above have already run.
  if (system("openssl version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl to compare with";
  for (crypt_method method : {crypt_method::sha512, crypt_method::sha256}) {
    ASSERT_TRUE(new_crypt_setting(method, 0, first));
    std::string setting = first.c_str();
    // For "$6$" and a salt this gives the option -6 and the bare salt. Cutting at 3 works because
    // a count of 0 adds no rounds field, and the salt alphabet has no quote that could end the
    // shell's string.
    std::string command = "openssl passwd -" + setting.substr(1, 1) + " -salt '" + setting.substr(3) + "' 's3cr3t pass'";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_TRUE(p);
    char line[256] = "";
    ASSERT_TRUE(fgets(line, sizeof line, p));
    pclose(p);
    std::string expected(line);
    // Drops the newline that fgets keeps. If the line held nothing else, npos + 1 wraps to 0 and
    // the whole string is erased.
    expected.erase(expected.find_last_not_of('\n') + 1);
    ASSERT_EQ(crypt_password("s3cr3t pass", setting.c_str(), hash), crypt_status::ok);
    EXPECT_EQ(std::string(hash.c_str()), expected);
  }
}

}  // namespace
