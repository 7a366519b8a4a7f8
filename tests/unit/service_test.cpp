#include "cmd/service.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "cmd/templates.hpp"

namespace vesk::cmd {
namespace {

TEST(PublishedPorts, ShortAndLongEntries) {
  struct Case {
    std::string_view label;
    std::string_view file;
    std::vector<int64_t> ports;
  };
  const Case cases[] = {
      {"quoted", "services:\n  web:\n    ports:\n      - \"3001:3000\"\n", {3001}},
      {"plain, with address and protocol",
       "services:\n  a:\n    ports:\n      - 8080:80\n      - 127.0.0.1:8081:80/tcp\n"
       "      - '[::1]:8082:80'\n",
       {8080, 8081, 8082}},
      {"long syntax",
       "services:\n  a:\n    ports:\n      - target: 80\n        published: \"9000\"\n", {9000}},
      {"container port only, range, variable",
       "services:\n  a:\n    ports:\n      - \"80\"\n      - 5000-5005:5000\n"
       "      - ${PORT}:80\n",
       {}},
      {"other keys' colons are not ports",
       "services:\n  a:\n    image: x:1\n    environment:\n      - A=1:2\n"
       "    ports:\n      - 7000:70\n    volumes:\n      - ./data:/data\n",
       {7000}},
      {"comment after the key", "services:\n  a:\n    ports: # web\n      - 7100:80\n", {7100}},
  };
  for (const Case& c : cases) EXPECT_EQ(publishedPorts(c.file), c.ports) << c.label;
}

TEST(PublishedPorts, ReadsWhatNewprojectWrites) {
  for (std::string_view type : {"node", "python", "go", "static"})
    EXPECT_EQ(publishedPorts(dockerComposeTemplate("demo", type, 3007, "~/projects")),
              std::vector<int64_t>{3007})
        << type;
}

}  // namespace
}  // namespace vesk::cmd
