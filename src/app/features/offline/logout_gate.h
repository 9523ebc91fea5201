#pragma once

#include <QPointer>
#include <QQmlComponent>
#include <QQuickItem>
#include <QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/theme/sheets/unsaved_data.h"
#include "core/utils/task_scope.h"

namespace lk {

class LogoutDataService;

inline constexpr const char* kNoMandateNotice =
    "Can't set up background saving without a connected Larkspen — your files stay on this phone.";
inline constexpr const char* kKeptDataNotice =
    "Saving didn't finish before signing out — your files are still on this phone exactly as they were. Sign in "
    "again to finish saving them.";

// The gate every sign-out the user starts passes: keep or delete this device's
// offline data of the account, and what to do with edits not saved yet. Sign-out
// always comes before any deletion; forced sign-outs never come here.
class LogoutGate {
public:
  struct Deps {
    LogoutDataService* service = nullptr;  // outlives the gate
    // The screen the sheets open over; none once it is gone.
    std::function<QQuickItem*()> screen;
    // The bound owner's uid; none or empty while nobody is bound.
    std::function<std::optional<QString>()> boundUid;
    // The offline controller's manual save of edits (its result is not read).
    std::function<QCoro::Task<void>()> saveEditsNow;
    // The namespace deletion (refuses with an error) and the reclaim of the skip choice.
    std::function<QCoro::Task<void>(QString slug)> deleteNamespace;
    std::function<QCoro::Task<void>(QString slug)> deleteSyncedEntriesOnly;
    // A 4 s snack bar.
    std::function<void(const QString& text)> notice;
    // (component, level, message); empty: the app-wide log call.
    std::function<void(const QString&, const QString&, const QString&)> log;
  };

  explicit LogoutGate(Deps deps);
  ~LogoutGate();

  // signOut: the full sign-out, started and not awaited. Completes when the gate is
  // done, whether or not it signed out.
  QCoro::Task<void> present(std::function<void()> signOut);
  // The same, nobody awaiting it.
  void start(std::function<void()> signOut);

private:
  enum class Drain { finished, cancelled };

  QCoro::Task<void> keepPath(PendingSyncList list, std::function<void()> signOut);
  QCoro::Task<void> deletePath(PendingSyncList list, QString uid, std::function<void()> signOut);
  QCoro::Task<Drain> foregroundDrain(int count);
  QCoro::Task<void> saveThenClose(std::shared_ptr<struct DrainModal> modal);
  // True when the namespace stayed.
  QCoro::Task<bool> deleteOrKeep(QString slug);
  QCoro::Task<void> mandate(bool deleteAfterSync, PendingSyncList list, QString uid);
  bool screenShown() const;
  void notice(const char* text) const;
  void log(const QString& level, const QString& message) const;
  QQmlComponent* waitBody(QQmlEngine* engine);

  Deps deps_;
  QPointer<QQmlComponent> waitBody_;
  TaskScope scope_;
};

}  // namespace lk
