/*
 * Checks how a NAS's update answer becomes an UpdateStatus, and what an UpdateUiState derives from
 * one. The first two tests feed JSON text through parse(), so decoding and field reading run
 * together. The last builds its states by hand and needs no JSON. Cases sit in tables, and the
 * trace set in each loop names the input that failed.
 */
#include "features/update/update_status.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/utils/json/json_read.h"
#include "features/update/update_ui_state.h"

namespace lk {
namespace {

// Enters through fromAnswer rather than fromJson, so a text whose top level is not an object can
// be tried as well.
UpdateStatus parse(const char* text) { return UpdateStatus::fromAnswer(json_read::parse(QByteArray(text))); }

TEST(UpdateStatus, ReadsDefaultsTimesAndUnknownStates) {
  struct Case {
    const char* json;
    std::function<void(const UpdateStatus&)> check;
  };
  // The first two rows compare with a default-made status through the defaulted ==, so a default
  // that changes in any field shows up here.
  const Case cases[] = {
      {"{}", [](const UpdateStatus& s) { EXPECT_EQ(s, UpdateStatus()); }},
      {R"({"state":null,"latest_tag":null,"frontend_supported":null,"checked_at":null})",
       [](const UpdateStatus& s) { EXPECT_EQ(s, UpdateStatus()); }},
      {R"({"checked_at":"0001-01-01T00:00:00Z"})", [](const UpdateStatus& s) { EXPECT_EQ(s.checkedAt, std::nullopt); }},
      {R"({"checked_at":"2025-03-01T10:00:00Z"})",
       [](const UpdateStatus& s) {
         // ASSERT returns from this lambda only: it keeps the empty optional from being
         // dereferenced, and the loop still goes on to the next case.
         ASSERT_TRUE(s.checkedAt);
         EXPECT_EQ(*s.checkedAt, QDateTime(QDate(2025, 3, 1), QTime(10, 0), Qt::UTC));
       }},
      {R"({"checked_at":"yesterday","waiting_since":"soon"})",
       [](const UpdateStatus& s) {
         // Both values are strings, the expected JSON type, so text that is no date gives none
         // instead of throwing.
         EXPECT_EQ(s.checkedAt, std::nullopt);
         EXPECT_EQ(s.waitingSince, std::nullopt);
       }},
      // The year test is the check time's only.
      {R"({"waiting_since":"0001-01-01T00:00:00Z"})", [](const UpdateStatus& s) { EXPECT_TRUE(s.waitingSince); }},
      {R"({"state":"rolling_back"})",
       [](const UpdateStatus& s) {
         // The unknown word is kept as it came, and it does not count as an update in progress.
         EXPECT_EQ(s.state, "rolling_back");
         EXPECT_FALSE(s.inProgress());
       }},
      {R"({"state":"waiting_network","current_version":"1.2.0","latest_tag":"v1.3.0","error":"e",)"
       R"("frontend_supported":true,"dev_build":true,"service_unit_stale":true,"service_unit_hint":"h",)"
       R"("needs_user":true})",
       [](const UpdateStatus& s) {
         EXPECT_TRUE(s.inProgress());
         EXPECT_EQ(s.currentVersion, "1.2.0");
         EXPECT_EQ(s.latestTag, "v1.3.0");
         EXPECT_EQ(s.error, "e");
         EXPECT_TRUE(s.frontendSupported && s.devBuild && s.serviceUnitStale && s.needsUser);
         EXPECT_EQ(s.serviceUnitHint, "h");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    c.check(parse(c.json));
  }
}

// Nothing is coerced: the text "true" is no bool and 0 is no false. The last three inputs are
// valid JSON but not objects. A null there fails, although a null under a key merely takes the
// default.
TEST(UpdateStatus, AValueOfTheWrongTypeFailsTheWholeAnswer) {
  for (const char* json : {R"({"frontend_supported":"true"})", R"({"state":3})", R"({"needs_user":0})",
                           R"({"checked_at":12})", R"({"latest_tag":["v1"]})", "[]", "\"idle\"", "null"}) {
    SCOPED_TRACE(json);
    EXPECT_THROW(parse(json), JsonFormatError);
  }
}

TEST(UpdateUiState, CopiesClearTheErrorAndTheGettersFollowTheTags) {
  UpdateUiState s;
  s.error = QStringLiteral("old");
  // The changes name only busy, so their error is none and the copy loses "old". The source state
  // is const to copyWith and keeps its own.
  EXPECT_EQ(s.copyWith({.busy = true}).error, std::nullopt);
  EXPECT_EQ(s.copyWith({.error = QStringLiteral("new")}).error, "new");

  struct Case {
    QString state, tag;
    std::optional<QString> dismissed;
    QString appVersion;
    bool popup, appUpdate;
  };
  // Popup and app update are independent. With v1.0.7 put off, the popup is hidden, yet 1.0.7
  // still differs from the running 1.0.6. In the "vv1.0.6" row one "v" goes and "v1.0.6" remains,
  // which is not "1.0.6". A stored null QString equals the empty tag, so that row shows no popup,
  // unlike the row with nothing stored.
  const Case cases[] = {
      {"available", "v1.0.7", std::nullopt, "1.0.6", true, true},
      {"available", "v1.0.7", "v1.0.7", "1.0.6", false, true},
      {"available", "v1.0.6", "v1.0.5", "1.0.6", true, false},
      {"available", "1.0.6", std::nullopt, "1.0.6", true, false},
      {"available", "vv1.0.6", std::nullopt, "1.0.6", true, true},  // one "v" only
      {"available", "", std::nullopt, "1.0.6", true, false},        // no stored tag differs from ""
      {"available", "", QString(), "1.0.6", false, false},
      {"idle", "v1.0.7", std::nullopt, "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.state + " " + c.tag + " " + c.dismissed.value_or("-")).toStdString());
    UpdateUiState state;
    UpdateStatus status;
    status.state = c.state;
    status.latestTag = c.tag;
    state.status = status;
    state.dismissedTag = c.dismissed;
    state.appVersion = c.appVersion;
    EXPECT_EQ(state.showPopup(), c.popup);
    EXPECT_EQ(state.appUpdateAvailable(), c.appUpdate);
  }
  // With no status yet, both getters must answer false before they look inside the optional.
  EXPECT_FALSE(UpdateUiState().showPopup());
  EXPECT_FALSE(UpdateUiState().appUpdateAvailable());
}

}  // namespace
}  // namespace lk
