#include "default_stun.h"

#include <gtest/gtest.h>

namespace lkp {
namespace {

TEST(DefaultStunServers, BuildListEnvironmentOverrideAndTestRuns) {
  const std::string build = "stun.a.example:19302,stun.b.example:3478";
  struct Case {
    const char* env;
    const char* testRun;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {nullptr, nullptr, {"stun.a.example:19302", "stun.b.example:3478"}},
      {nullptr, "1", {}},  // a test run never reaches the public servers
      {"127.0.0.1:3478", "1", {"127.0.0.1:3478"}},
      {" 127.0.0.1:1 ,,127.0.0.2:2 ", nullptr, {"127.0.0.1:1", "127.0.0.2:2"}},
      {"", nullptr, {}},  // set but empty: no server at all
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stunServersFrom(build, c.env, c.testRun), c.want) << (c.env ? c.env : "<unset>");
  }
}

TEST(DefaultStunServers, TheBuildDefaultHasTwoServersAndTheTestRunSeesNone) {
  // CTest sets LARKSPEN_TEST for every test.
  if (std::getenv("LARKSPEN_STUN_SERVERS") == nullptr && std::getenv("LARKSPEN_TEST") != nullptr) {
    EXPECT_TRUE(defaultStunServers().empty());
  }
  EXPECT_EQ(buildStunServers().size(), 2u);
}

}  // namespace
}  // namespace lkp
