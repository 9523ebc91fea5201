/*
 * Checks that error types are reduced to their bare names, first from real type_info objects
 * through the demangler, then from plain strings. The types declared here each put a different
 * qualifier before the name, such as a namespace, an enclosing class or a function.
 */
#include "core/utils/error_type_name.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace lk {
namespace outer::inner {
struct NestedError : std::exception {};
}  // namespace outer::inner

template <typename T>
struct Boxed : std::exception {};

struct Holder {
  struct InnerError : std::exception {};
};

namespace {
struct HiddenError : std::exception {};

// LocalError cannot be named outside this function, so its type_info is handed out; the reference
// stays valid until the program ends.
const std::type_info& localType() {
  struct LocalError : std::exception {};
  return typeid(LocalError);
}

TEST(ErrorTypeName, LogLinesReadTheBareTypeName) {
  struct Case {
    const char* name;
    const std::type_info& type;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"nested namespaces", typeid(outer::inner::NestedError), "NestedError"},
      {"standard library", typeid(std::runtime_error), "runtime_error"},
      {"anonymous namespace", typeid(HiddenError), "HiddenError"},
      {"enclosing class", typeid(Holder::InnerError), "InnerError"},
      {"local class", localType(), "LocalError"},
      {"template arguments lose theirs too", typeid(Boxed<outer::inner::NestedError>), "Boxed<NestedError>"},
      {"built-in type", typeid(int), "int"},
  };
  for (const Case& c : cases) EXPECT_EQ(errorTypeName(c.type), QString::fromLatin1(c.expected)) << c.name;
}

TEST(ErrorTypeName, QualifiersGoAtEveryBracketDepth) {
  EXPECT_EQ(unqualifiedTypeName(QStringLiteral("std::__cxx11::basic_string<char, std::char_traits<char>, "
                                               "std::allocator<char> >")),
            QStringLiteral("basic_string<char, char_traits<char>, allocator<char> >"));
  EXPECT_EQ(unqualifiedTypeName(QStringLiteral("a::Outer<b::X>::Inner<c::Y*, (anonymous namespace)::Z&>")),
            QStringLiteral("Inner<Y*, Z&>"));
  EXPECT_EQ(unqualifiedTypeName(QStringLiteral("Plain")), QStringLiteral("Plain"));
  // The stray ">" closes no open bracket, so the outermost start position 0 is kept and the "::"
  // cuts everything before Tail.
  EXPECT_EQ(unqualifiedTypeName(QStringLiteral("Unbalanced>::Tail")), QStringLiteral("Tail"));
}

}  // namespace
}  // namespace lk
