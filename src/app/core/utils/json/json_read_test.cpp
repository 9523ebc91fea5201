/*
 * Pins down what the JSON readers accept, what they answer with none and what they refuse by
 * throwing. The first two tests cover whole texts, the third the conversion of single values, and
 * the last the members of an object, where the exact error message counts as part of the
 * behaviour. Table rows run under SCOPED_TRACE or print their input, so a failure names the row it
 * came from.
 */
#include "core/utils/json/json_read.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>

namespace lk {
namespace {

// Text that does not parse gives an empty object without complaint, so a typo in a test's JSON
// shows up as absent members.
QJsonObject objectOf(const char* text) { return QJsonDocument::fromJson(text).object(); }

TEST(JsonRead, ParseTakesAnyJsonTextBareValuesIncluded) {
  EXPECT_EQ(json_read::parse(R"({"a":[1]})"), QJsonValue(QJsonObject{{"a", QJsonArray{1}}}));
  EXPECT_EQ(json_read::parse("[1,\"x\"]"), QJsonValue(QJsonArray{1, "x"}));
  EXPECT_EQ(json_read::parse(" true "), QJsonValue(true));
  EXPECT_EQ(json_read::parse("3.5"), QJsonValue(3.5));
  EXPECT_EQ(json_read::parse("\"caf\\u00e9\""), QJsonValue(QStringLiteral("café")));
  EXPECT_TRUE(json_read::parse("null").isNull());

  // In brackets, "1,2" and "[1],[2]" become valid lists of two, so the check for exactly one
  // element is what refuses them.
  for (const char* bad : {"", "{\"a\":", "1,2", "[1],[2]", "tru", "'x'", "\"open"}) {
    SCOPED_TRACE(bad);
    try {
      json_read::parse(bad);
      // Reached when nothing was thrown; it records the failure and lets the loop go on to the
      // next text.
      ADD_FAILURE() << "parsed";
    } catch (const JsonFormatError& e) {
      EXPECT_STRNE(e.what(), "") << "the parser's reason";
    }
  }
}

TEST(JsonRead, ParseObjectGivesAnObjectOrNone) {
  EXPECT_EQ(json_read::parseObject(R"( {"a":[1]} )"), QJsonObject({{"a", QJsonArray{1}}}));
  EXPECT_EQ(json_read::parseObject("{}"), QJsonObject());
  // Valid JSON of another kind, such as "[{}]" or "3", gives none just as broken text does. In "{}
  // {}" the content after the first object spoils it, and "\"{}\"" is text that merely looks like
  // an object.
  for (const char* other : {"", "{\"a\":", "{} {}", "[{}]", "\"{}\"", "3", "null", "{\"a\":1}]", "\xff{}"}) {
    EXPECT_EQ(json_read::parseObject(other), std::nullopt) << other;
  }
}

// One rule for every reader of whole numbers, whichever side calls it.
TEST(JsonRead, WholeNumbersAreExactOrNone) {
  // The two expected results differ in one row alone, -7.5, where asInteger gives none and
  // asTruncatedInteger gives -7.
  struct Case {
    QJsonValue value;
    std::optional<qint64> integer;
    std::optional<qint64> truncated;
  };
  const double exactLimit = 9007199254740992.0;  // 2^53
  // 7.0 and 7e2 count as whole because the value decides, not the notation. -exactLimit * 2 is
  // -2^54, which qint64 could hold but which lies outside the range where doubles are exact. The
  // text "7" and true are not converted.
  const Case cases[] = {
      {QJsonValue(7), 7, 7},
      {json_read::parse("7.0"), 7, 7},
      {json_read::parse("7e2"), 700, 700},
      {QJsonValue(-7.5), std::nullopt, -7},
      {QJsonValue(exactLimit), 9007199254740992, 9007199254740992},
      {QJsonValue(-exactLimit * 2), std::nullopt, std::nullopt},
      {QJsonValue(std::nan("")), std::nullopt, std::nullopt},
      {json_read::parse("1e300"), std::nullopt, std::nullopt},
      {QJsonValue(QStringLiteral("7")), std::nullopt, std::nullopt},
      {QJsonValue(true), std::nullopt, std::nullopt},
      {QJsonValue(), std::nullopt, std::nullopt},
      {QJsonValue(QJsonValue::Undefined), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // QJsonDocument takes an object or a list, not a bare value, so the value is put in a list to
    // be printed.
    SCOPED_TRACE(QJsonDocument(QJsonArray{c.value}).toJson(QJsonDocument::Compact).toStdString());
    EXPECT_EQ(json_read::asInteger(c.value), c.integer);
    EXPECT_EQ(json_read::asTruncatedInteger(c.value), c.truncated);
  }
  // The remaining readers do not convert either: 1 is not text, 0 is not false and the text "1" is
  // not a number.
  EXPECT_EQ(json_read::asText(QJsonValue(QStringLiteral("x"))), QStringLiteral("x"));
  EXPECT_EQ(json_read::asText(QJsonValue(1)), std::nullopt);
  EXPECT_EQ(json_read::asFlag(QJsonValue(false)), false);
  EXPECT_EQ(json_read::asFlag(QJsonValue(0)), std::nullopt);
  EXPECT_EQ(json_read::asNumber(QJsonValue(QStringLiteral("1"))), std::nullopt);
}

// Members: absent and null read as none, any other kind of value fails naming its key.
TEST(JsonRead, MembersOfTheWrongKindFailNamingTheirKey) {
  // One key for each kind of value, so that the table below can point a reader at a member of the
  // wrong kind.
  const QJsonObject json = objectOf(R"({"n":null,"t":"x","f":true,"i":7,"d":7.5,"o":{},"l":["a"],"mixed":["a",1]})");
  EXPECT_EQ(json_read::text(json, "absent"), std::nullopt);
  EXPECT_EQ(json_read::integer(json, "n"), std::nullopt);
  EXPECT_EQ(json_read::text(json, "t"), QStringLiteral("x"));
  EXPECT_EQ(json_read::flag(json, "f"), true);
  EXPECT_EQ(json_read::integer(json, "i"), 7);
  EXPECT_EQ(json_read::truncatedInteger(json, "d"), 7);
  EXPECT_EQ(json_read::number(json, "d"), 7.5);
  EXPECT_EQ(json_read::object(json, "o"), QJsonObject());
  EXPECT_EQ(json_read::textList(json, "l"), QStringList{"a"});
  // array does not look at the elements, so the mixed list passes here, while textList and
  // objectList refuse it below.
  EXPECT_EQ(json_read::array(json, "mixed"), (QJsonArray{"a", 1}));
  EXPECT_EQ(json_read::array(json, "n"), std::nullopt);
  EXPECT_EQ(json_read::objectList(json, "n"), QList<QJsonObject>());
  EXPECT_EQ(json_read::objectList(json, "absent"), QList<QJsonObject>());
  EXPECT_EQ(json_read::objectList(QJsonObject{{"rows", QJsonArray{QJsonObject{{"a", 1}}, QJsonObject()}}}, "rows"),
            (QList<QJsonObject>{QJsonObject{{"a", 1}}, QJsonObject()}));

  // The read is stored as a function so that it throws inside the try block below and not while
  // the table is built.
  struct Wrong {
    std::function<void()> read;
    const char* message;
  };
  // integer fails in two ways: "t" is no number at all, while "d" is 7.5 and fails for its
  // fraction. The list readers check the container before the elements, so "o" is not a list,
  // while "mixed" is one with the wrong content.
  const Wrong wrong[] = {
      {[&] { json_read::text(json, "i"); }, "\"i\" is not text"},
      {[&] { json_read::flag(json, "t"); }, "\"t\" is not a flag"},
      {[&] { json_read::number(json, "t"); }, "\"t\" is not a number"},
      {[&] { json_read::integer(json, "t"); }, "\"t\" is not a number"},
      {[&] { json_read::integer(json, "d"); }, "\"d\" is not an integer"},
      {[&] { json_read::object(json, "l"); }, "\"l\" is not an object"},
      {[&] { json_read::textList(json, "o"); }, "\"o\" is not a list"},
      {[&] { json_read::array(json, "t"); }, "\"t\" is not a list"},
      {[&] { json_read::textList(json, "mixed"); }, "\"mixed\" is not a list of text"},
      {[&] { json_read::objectList(json, "o"); }, "\"o\" is not a list"},
      {[&] { json_read::objectList(json, "mixed"); }, "\"mixed\" is not a list of objects"},
  };
  for (const Wrong& w : wrong) {
    SCOPED_TRACE(w.message);
    try {
      w.read();
      ADD_FAILURE() << "read";
    } catch (const JsonFormatError& e) {
      // Compares the whole message, so changing the wording in json_read.cpp means changing this
      // table too.
      EXPECT_STREQ(e.what(), w.message);
    }
  }
}

}  // namespace
}  // namespace lk
