/*
 * Checks that the registry replaces, finds and closes sessions by key, and that it does so without
 * holding its lock during a close. The sessions note their name and the registry's size when
 * closed, so the tests can tell both which ones were closed and whether the map had already
 * changed by then.
 */
#include "session_registry.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace lkp {
namespace {

// Sessions that record their closes; a close also looks into the registry, which
// would deadlock if the registry still held its lock.
struct Recorder {
  SessionRegistry registry;
  std::vector<std::string> closed;
  std::vector<size_t> sizeSeenAtClose;

  // The close function refers to this recorder, which must stay in place while its sessions are
  // registered.
  SessionRegistry::Session session(const std::string& name) {
    return SessionRegistry::Session{
        [this, name] {
          closed.push_back(name);
          sizeSeenAtClose.push_back(registry.size());
        },
        [name](const std::string&, std::chrono::system_clock::time_point) -> Result<std::string> { return name; }};
  }
  std::string handoffName(const std::string& key) {
    auto fn = registry.handoffFor(key);
    if (!fn) return "<none>";
    // The inner star unwraps the optional function, the outer one the result of calling it.
    return *(*fn)("id", {});
  }
};

TEST(SessionRegistry, NewSessionUnderAKeyReplacesAndClosesTheOldOneAfterStoring) {
  Recorder r;
  r.registry.putWithHandoff("", r.session("first"));
  r.registry.putWithHandoff("nas-2", r.session("other"));
  r.registry.putWithHandoff("", r.session("second"));
  EXPECT_EQ(r.closed, std::vector<std::string>{"first"});
  // The size is 2 during the close: the new session is already stored beside "nas-2".
  EXPECT_EQ(r.sizeSeenAtClose, std::vector<size_t>{2});
  EXPECT_EQ(r.handoffName(""), "second");
  EXPECT_EQ(r.handoffName("nas-2"), "other");
  EXPECT_EQ(r.handoffName("nas-3"), "<none>");
}

TEST(SessionRegistry, CloseOneTakesOnlyItsKeyAndIgnoresUnknownKeys) {
  Recorder r;
  r.registry.closeOne("missing");
  r.registry.putWithHandoff("a", r.session("a"));
  r.registry.putWithHandoff("b", r.session("b"));
  r.registry.closeOne("missing");
  EXPECT_TRUE(r.closed.empty());
  r.registry.closeOne("a");
  EXPECT_EQ(r.closed, std::vector<std::string>{"a"});
  EXPECT_EQ(r.sizeSeenAtClose, std::vector<size_t>{1});  // already out of the map, lock released
  EXPECT_EQ(r.handoffName("a"), "<none>");
  EXPECT_EQ(r.handoffName("b"), "b");
}

TEST(SessionRegistry, CloseAllEmptiesTheMapBeforeClosingEverySession) {
  Recorder r;
  r.registry.closeAll();
  r.registry.putWithHandoff("a", r.session("a"));
  r.registry.putWithHandoff("b", r.session("b"));
  r.registry.closeAll();
  EXPECT_EQ(r.closed.size(), 2u);
  // Both closes see an empty map, since the sessions are taken out together before the first close
  // runs.
  EXPECT_EQ(r.sizeSeenAtClose, (std::vector<size_t>{0, 0}));
  EXPECT_EQ(r.registry.size(), 0u);
  r.registry.closeAll();
  EXPECT_EQ(r.closed.size(), 2u);
}

// Counts closes that throw after counting. Replacing "a" makes one, and closing the three sessions
// left makes 4, so no exception ends the loop early.
TEST(SessionRegistry, AThrowingCloseDoesNotStopTheOthers) {
  SessionRegistry registry;
  int closes = 0;
  auto throwing = SessionRegistry::Session{[&] {
                                             ++closes;
                                             throw std::runtime_error("boom");
                                           },
                                           nullptr};
  registry.putWithHandoff("a", throwing);
  registry.putWithHandoff("b", throwing);
  registry.putWithHandoff("c", throwing);
  registry.putWithHandoff("a", throwing);  // replacing closes the old one
  EXPECT_EQ(closes, 1);
  registry.closeAll();
  EXPECT_EQ(closes, 4);
}

}  // namespace
}  // namespace lkp
