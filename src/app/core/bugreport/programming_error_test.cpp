/*
 * Checks which failures a catch-all may absorb and which must go on up, and how many log lines
 * each leaves. Failures are thrown through a small catch-all that calls rethrowIfProgrammingError,
 * with the lines collected in memory instead of going to the app-wide log. The last test sends one
 * exception through a coroutine's catch-all and then to an outer one, to show that errors are told
 * apart by the exception object, not by their text.
 */
#include "core/bugreport/programming_error.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <variant>
#include <vector>

#include "core/http/recoverable_error.h"
#include "core/utils/detached.h"
#include "support/test_support.h"

namespace lk {
namespace {

// The sink keeps a pointer to this object, so the object must stay in place for as long as the
// sink is used.
struct Lines {
  std::vector<LogEntry> entries;
  ProgrammingErrorLog sink() {
    return [this](const LogEntry& entry) { entries.push_back(entry); };
  }
};

// What a catch-all that falls back (here: to false) does with each failure.
bool absorbing(const std::function<void()>& failing, Lines& lines) {
  try {
    failing();
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("test"), lines.sink());
    // Reached for a recoverable failure only; otherwise the call above has already rethrown.
    return false;
  }
  return true;
}

TEST(ProgrammingError, RecoverableFailuresAreAbsorbedSilently) {
  const std::vector<std::function<void()>> recoverable = {
      [] { throw RecoverableError(QStringLiteral("network down")); },
      [] { throw std::runtime_error("storage refused"); },
  };
  for (const auto& failing : recoverable) {
    Lines lines;
    EXPECT_FALSE(absorbing(failing, lines));
    EXPECT_TRUE(lines.entries.empty());
  }
}

TEST(ProgrammingError, EveryOtherFailureGoesOnLoggedWithItsType) {
  struct Case {
    std::function<void()> failing;
    QString logged;
  };
  // Where the library words the message itself, only the type name and the colon are compared.
  // overflow_error derives from runtime_error, which the test above absorbs, so deriving from it
  // must not be enough to count as recoverable.
  const std::vector<Case> cases = {
      {[] { throw std::logic_error("not at start-up"); }, QStringLiteral("logic_error: not at start-up")},
      {[] { throw std::invalid_argument("no id"); }, QStringLiteral("invalid_argument: no id")},
      {[] { (void)std::vector<int>{}.at(1); }, QStringLiteral("out_of_range: ")},
      {[] { (void)std::optional<int>{}.value(); }, QStringLiteral("bad_optional_access: ")},
      {[] { (void)std::get<int>(std::variant<int, QString>(QString())); }, QStringLiteral("bad_variant_access: ")},
      {[] { throw std::overflow_error("count"); }, QStringLiteral("overflow_error: count")},
      {[] { throw 7; }, QStringLiteral("a value of no exception type")},
  };
  for (const Case& c : cases) {
    Lines lines;
    bool escaped = false;
    try {
      absorbing(c.failing, lines);
    } catch (...) {
      escaped = true;
    }
    EXPECT_TRUE(escaped) << c.logged.toStdString();
    ASSERT_EQ(lines.entries.size(), 1u) << c.logged.toStdString();
    EXPECT_EQ(lines.entries[0].level(), QStringLiteral("error"));
    EXPECT_EQ(lines.entries[0].component(), QStringLiteral("test"));
    EXPECT_TRUE(lines.entries[0].message().startsWith(QStringLiteral("programming error: ") + c.logged))
        << lines.entries[0].message().toStdString();
  }
}

TEST(ProgrammingError, AnOwnerThatWentPassesEveryCatchAllUnlogged) {
  Lines lines;
  bool passed = false;
  try {
    absorbing([] { throw OwnerGone{}; }, lines);
  } catch (const OwnerGone&) {
    passed = true;
  }
  EXPECT_TRUE(passed);
  const std::exception_ptr gone = std::make_exception_ptr(OwnerGone{});
  // True here means only that the failure must go on up; no line is written and the exception is
  // not remembered as logged.
  EXPECT_TRUE(logIfProgrammingError(gone, QStringLiteral("test"), lines.sink()));
  EXPECT_FALSE(loggedAsProgrammingError(gone));
  EXPECT_TRUE(lines.entries.empty());
}

// Throws after an await, so the exception leaves through the coroutine's stored exception and not
// straight through a plain call.
QCoro::Task<void> failsInside() {
  co_await QCoro::Task<void>([]() -> QCoro::Task<void> { co_return; }());
  throw std::logic_error("deep");
}

// Takes lines by reference, so the caller must keep them alive until the task ends; runTask below
// does its work while they are in scope.
QCoro::Task<void> absorbsAround(Lines& lines) {
  try {
    co_await failsInside();
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("inner"), lines.sink());
  }
}

TEST(ProgrammingError, OneErrorPassingSeveralCatchAllsIsLoggedOnce) {
  Lines lines;
  std::exception_ptr last;
  try {
    test::runTask(absorbsAround(lines));
  } catch (...) {
    last = std::current_exception();
  }
  ASSERT_TRUE(last);
  // The outer catch-all sees the very same error again.
  EXPECT_TRUE(logIfProgrammingError(last, QStringLiteral("outer"), lines.sink()));
  // The outer call returned true but added nothing, because the pointer equals the one remembered
  // by the inner catch-all on this thread.
  ASSERT_EQ(lines.entries.size(), 1u);
  EXPECT_EQ(lines.entries[0].component(), QStringLiteral("inner"));
  // Another error of the same kind is a new line.
  EXPECT_TRUE(
      logIfProgrammingError(std::make_exception_ptr(std::logic_error("deep")), QStringLiteral("outer"), lines.sink()));
  // Same type and text, but a new exception object: 1 line before, 2 now.
  EXPECT_EQ(lines.entries.size(), 2u);
}

}  // namespace
}  // namespace lk
