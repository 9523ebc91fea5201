/*
 * Checks that orderedMembers() returns members in text order with their values intact, and that it
 * throws JsonFormatError for input it must refuse.
 */
#include "core/utils/json/ordered_read.h"

#include <gtest/gtest.h>

#include "core/utils/json/json_read.h"

namespace lk::json_read {
namespace {

TEST(OrderedReadTest, MembersKeepTheTextsOrderAtEveryLevel) {
  const QList<OrderedMember> members =
      orderedMembers(R"({"zeta":{"b":1,"a":[true,null]},"alpha":"x\u00e9","mid":2.5,"big":9007199254740993})");
  ASSERT_EQ(members.size(), 4);
  EXPECT_EQ(members[0], (OrderedMember{QStringLiteral("zeta"), R"({"b":1,"a":[true,null]})"}));
  EXPECT_TRUE(members[0].isObject());
  EXPECT_EQ(members[1].key, QStringLiteral("alpha"));
  EXPECT_EQ(parse(members[1].text).toString(), QStringLiteral("x\u00e9"));
  EXPECT_EQ(parse(members[2].text).toDouble(), 2.5);
  // Integers are written back exactly, also beyond what a double holds.
  EXPECT_EQ(members[3].text, QByteArray("9007199254740993"));
  EXPECT_EQ(orderedMembers(R"({"a":{}})").at(0).text, QByteArray("{}"));
}

TEST(OrderedReadTest, RefusesWhatIsNotAnObject) {
  QByteArray deep;
  // The loop runs 65 times, one level past the limit of 64. The brackets are balanced, so depth is
  // the only reason to refuse this text.
  for (int i = 0; i <= kMaxOrderedDepth; ++i) deep += R"({"a":)";
  deep += "1";
  for (int i = 0; i <= kMaxOrderedDepth; ++i) deep += '}';
  // Brackets inside strings do not count.
  EXPECT_NO_THROW(
      orderedMembers(R"({"a":"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\"["})"));
  // The explicit length 10 keeps the bytes after the NUL; without it the text would end as a valid
  // "{}".
  for (const QByteArray& text : {QByteArray("[1]"), QByteArray("\"a\""), QByteArray("{\"a\":"), QByteArray(""),
                                 QByteArray("{} x"), QByteArray("{}\0{\"a\":1}", 10), deep}) {
    SCOPED_TRACE(text.left(40).toStdString());
    EXPECT_THROW(orderedMembers(text), JsonFormatError);
  }
}

}  // namespace
}  // namespace lk::json_read
