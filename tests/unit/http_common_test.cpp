// The redirect, proxy and failure rules both transports share; the WinHTTP
// transport relies on them alone, so they are proved here on every build.
#include "platform/http_common.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace vesk::platform {
namespace {

TEST(HttpCommonTest, ResolvesRedirectTargets) {
  struct Case {
    std::string_view base, location, want;
  };
  const Case cases[] = {
      {"https://h/a/b", "http://o/x", "http://o/x"},
      {"https://h/a/b", "//o:8/x?q", "https://o:8/x?q"},
      {"https://h:3000/a/b?q=1", "/c/../d/./e", "https://h:3000/d/e"},
      {"https://h/a/b?q=1", "?page=2", "https://h/a/b?page=2"},
      {"https://h", "?x", "https://h/?x"},
      {"https://h/a/b/c", "../d", "https://h/a/d"},
      {"https://h/a/b/c", "../../../..", "https://h/"},
      {"https://h/a/", "d/.", "https://h/a/d/"},
      {"https://h/a/b", "d?u=/x", "https://h/a/d?u=/x"},
      {"https://h/a/b", "/%2e%2E/x", "https://h/%2e%2E/x"},  // escapes are no dots
  };
  for (const Case& c : cases)
    EXPECT_EQ(resolveLocation(c.base, c.location), c.want) << c.base << " + " << c.location;
}

TEST(HttpCommonTest, ChangesToGetOnlyWhereBrowsersDo) {
  for (int status : {301, 302, 303, 307, 308}) {
    EXPECT_EQ(redirectBecomesGet(status, HttpMethod::post), status <= 303) << status;
    EXPECT_EQ(redirectBecomesGet(status, HttpMethod::get), status == 303) << status;
    EXPECT_TRUE(isRedirect(status));
  }
  EXPECT_FALSE(isRedirect(304));
  EXPECT_FALSE(isRedirect(200));
}

TEST(HttpCommonTest, KeepsCredentialsWithTheirOrigin) {
  EXPECT_TRUE(isCredentialHeader("authorization"));
  EXPECT_TRUE(isCredentialHeader("COOKIE"));
  EXPECT_FALSE(isCredentialHeader("Content-Type"));
}

std::map<std::string, std::string> gEnv;
const char* fakeEnv(const char* name) {
  const auto found = gEnv.find(name);
  return found == gEnv.end() ? nullptr : found->second.c_str();
}

TEST(HttpCommonTest, ChoosesTheProxyAsLibcurlDoes) {
  using Kind = ProxyChoice::Kind;
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    bool secure;
    std::string host;
    Kind kind;
    std::string address;
  };
  const Case cases[] = {
      {"nothing set", {}, true, "h", Kind::system, ""},
      {"scheme's own", {{"https_proxy", "p:1"}, {"all_proxy", "a:1"}}, true, "h", Kind::named, "p:1"},
      {"upper case for https", {{"HTTPS_PROXY", "P:1"}}, true, "h", Kind::named, "P:1"},
      {"no upper case for http", {{"HTTP_PROXY", "P:1"}}, false, "h", Kind::system, ""},
      {"all_proxy last", {{"ALL_PROXY", "A:1"}}, false, "h", Kind::named, "A:1"},
      {"no_proxy star", {{"all_proxy", "a:1"}, {"no_proxy", "*"}}, true, "h", Kind::direct, ""},
      {"no_proxy domain", {{"all_proxy", "a:1"}, {"NO_PROXY", " x, .Lab.example \t"}}, true,
       "git.lab.EXAMPLE", Kind::direct, ""},
      {"no_proxy exact host", {{"no_proxy", "git.lab"}}, true, "GIT.lab", Kind::direct, ""},
      {"no_proxy suffix is no domain", {{"all_proxy", "a:1"}, {"no_proxy", "lab"}}, true,
       "gitlab", Kind::named, "a:1"},
  };
  for (const Case& c : cases) {
    gEnv = c.env;
    const ProxyChoice choice = proxyFor(c.secure, c.host, fakeEnv);
    EXPECT_EQ(choice.kind, c.kind) << c.name;
    EXPECT_EQ(choice.address, c.address) << c.name;
  }
  gEnv.clear();
}

TEST(HttpCommonTest, FailureTextsAreOneMaskedLine) {
  EXPECT_EQ(failureText(" Could not resolve proxy:\r\n http://u:secret@p:8\t(x) \n"),
            "Could not resolve proxy:   http://u:***@p:8 (x)");
  EXPECT_EQ(timedOutText(std::chrono::milliseconds(1500)),
            "Operation timed out after 1500 milliseconds");
}

}  // namespace
}  // namespace vesk::platform
