#include "base/secret.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/url.hpp"

namespace vesk {
namespace {

using namespace std::string_view_literals;

TEST(SecretMask, HidesKnownSecretsAndAddressPasswords) {
  struct Case {
    std::string_view text, secret, want;
  };
  const Case secretCases[] = {
      {"token s3cr3t-token, again s3cr3t-token.", "s3cr3t-token", "token ***, again ***."},
      {"aaaaaaaaa", "aaaaaaaa", "***a"},
      {"nothing here", "s3cr3t-token", "nothing here"},
      // Each form vesk writes: as it is and percent-encoded, in either case.
      {"raw tok/en:x@y upper tok%2Fen%3Ax%40y lower tok%2fen%3ax%40y mixed tok%2Fen%3ax%40y",
       "tok/en:x@y", "raw *** upper *** lower *** mixed ***"},
      // Too short to be a secret: masking would garble the text around it.
      {"Get \"https://t.example/x\": it failed", "t", "Get \"https://t.example/x\": it failed"},
      {"seven 1234567", "1234567", "seven 1234567"},
      {"eight 12345678", "12345678", "eight ***"},
      {"empty secret", "", "empty secret"},
  };
  for (const Case& c : secretCases) EXPECT_EQ(maskSecret(c.text, c.secret), c.want) << c.text;

  struct AddressCase {
    std::string_view text, want;
    std::vector<std::string> passwords;
  };
  const AddressCase addressCases[] = {
      {"from https://a:one@h/x and https://b:two@h/y",
       "from https://a:***@h/x and https://b:***@h/y", {"one", "two"}},
      // Quoted and without a path: the address ends with its word.
      {"fatal: 'https://a:t@k@h': not found\nsee http://c@d/ (user only)",
       "fatal: 'https://a:***@h': not found\nsee http://c@d/ (user only)", {"t@k"}},
      // Two addresses in one word.
      {"https://a:one@hhttps://b:two@h", "https://a:***@hhttps://b:***@h", {"one", "two"}},
      {"https://a:@h/x", "https://a:***@h/x", {}},
      {"no address: a:b@c", "no address: a:b@c", {}},
  };
  for (const AddressCase& c : addressCases) {
    EXPECT_EQ(maskUrlPasswords(c.text), c.want) << c.text;
    EXPECT_EQ(urlPasswords(c.text), c.passwords) << c.text;
  }
}

}  // namespace
}  // namespace vesk
