/*
 * Hands out the controllers behind the admin log and bug report pages, and saves report logs and
 * attachments as files. The two lists are created on first use and kept, while details and
 * attachments are watched by key on behalf of a page. The reports list can invalidate a single
 * detail through a callback. A save gets its bytes, asks for a destination and writes the file,
 * ending as saved, cancelled or failed. A failure is logged by code or type name and, where a
 * notice queue exists, shown to the user.
 */
#include "features/admin/logs/admin_logs_module.h"

#include <typeinfo>

#include "core/api/api_exception.h"
#include "core/bugreport/log_entry.h"
#include "core/bugreport/programming_error.h"
#include "core/utils/atomic_file.h"
#include "core/utils/shell/notice_queue.h"
#include "features/settings/settings_repository.h"

namespace lk {

namespace {

// What the warning says of a failure: the NAS's code, or the failure's type.
QString failureName(std::exception_ptr error) {
  // Rethrowing is the way to look inside an exception_ptr. ApiException is tried first so that its
  // code is preferred to a bare type name.
  try {
    std::rethrow_exception(error);
  } catch (const ApiException& e) {
    return e.code();
  } catch (const std::exception& e) {
    // The reference is to a polymorphic type, so this names the class actually thrown; its
    // spelling depends on the compiler.
    return QString::fromLatin1(typeid(e).name());
  } catch (...) {
    return QStringLiteral("unknown");
  }
}

}  // namespace

// The two factories run later, when a key needs a controller, and call loadDeps at that moment.
// They capture this, which holds as long as both families are members.
AdminLogsModule::AdminLogsModule(AdminLogsDeps deps, QObject* parent)
    : QObject(parent),
      deps_(std::move(deps)),
      detail_([this](const QString& id) { return std::make_unique<BugReportDetailController>(loadDeps(), id); }),
      attachments_([this](const AttachmentKey& key) {
        // The key is the pair of report id and attachment ordinal, so two attachments of one
        // report get separate controllers.
        return std::make_unique<BugReportAttachmentController>(loadDeps(), key.first, key.second);
      }) {}

AdminLogsModule::~AdminLogsModule() = default;

// Passes on the function that finds the repository, not a repository fetched now.
BugReportLoadDeps AdminLogsModule::loadDeps() const { return {.timers = deps_.timers, .repository = deps_.repository}; }

LogsController* AdminLogsModule::logs() {
  // Later calls return the same object. The module keeps ownership, so callers must not delete the
  // pointer.
  if (!logs_) {
    logs_ = std::make_unique<LogsController>(
        AdminListDeps{.timers = deps_.timers, .repository = deps_.repository, .activeNasId = deps_.activeNasId});
    if (deps_.notices) {
      logErrors_ = std::make_unique<ErrorNoticeOnce>(*deps_.notices);
      connect(logs_.get(), &LogsController::stateChanged, this, [this] {
        const LogsState& state = logs_->state();
        // An error is passed on only while entries are listed, for example when a refresh fails
        // over old rows. With an empty list an empty text goes in instead.
        logErrors_->update(state.entries.isEmpty() ? QString() : state.errorText());
      });
    }
  }
  return logs_.get();
}

BugReportsController* AdminLogsModule::bugReports() {
  if (!bugReports_) {
    bugReports_ = std::make_unique<BugReportsController>(
        AdminListDeps{.timers = deps_.timers, .repository = deps_.repository, .activeNasId = deps_.activeNasId},
        [this, life = scope_.life()](const QString& id) {
          // The captured this cannot tell whether the module still exists, so the life token is
          // tested before detail_ is touched.
          if (life) detail_.invalidate(id);
        });
    if (deps_.notices) {
      reportErrors_ = std::make_unique<ErrorNoticeOnce>(*deps_.notices);
      connect(bugReports_.get(), &BugReportsController::stateChanged, this, [this] {
        const BugReportsState& state = bugReports_->state();
        // The same rule as for the logs: no listed items, no error text for the notice.
        reportErrors_->update(state.items.isEmpty() ? QString() : state.errorText());
      });
    }
  }
  return bugReports_.get();
}

ControllerWatchHandle* AdminLogsModule::detail(const QString& id, QObject* page) {
  return ControllerWatchHandle::hold<QString, BugReportDetailController>(detail_.watch(id), page);
}

ControllerWatchHandle* AdminLogsModule::attachment(const QString& id, qint64 ordinal, QObject* page) {
  return ControllerWatchHandle::hold<AttachmentKey, BugReportAttachmentController>(attachments_.watch({id, ordinal}),
                                                                                   page);
}

// The naming function is optional; without it the id is used unchanged.
QString AdminLogsModule::safe(const QString& id) const { return deps_.safeName ? deps_.safeName(id) : id; }

QString AdminLogsModule::logFileName(const QString& id, BugReportLogKind kind) const {
  return QStringLiteral("bugreport-") + safe(id) + QLatin1Char('-') + bugReportLogKindName(kind) +
         QStringLiteral("-logs.json.gz");
}

QString AdminLogsModule::attachmentFileName(const QString& id, qint64 ordinal) const {
  // For id "r1", if safe leaves it as it is, and ordinal 2 this gives "bugreport-r1-attachment-2",
  // without a file extension.
  return QStringLiteral("bugreport-") + safe(id) + QStringLiteral("-attachment-") + QString::number(ordinal);
}

// Both arguments are taken by value because the coroutine suspends while a destination is chosen,
// and references could dangle by then.
QCoro::Task<bool> AdminLogsModule::writeCopy(QString proposedName, QByteArray bytes) {
  // Thrown inside the coroutine, so it surfaces at the caller's co_await and within its try block.
  if (!deps_.saveCopy) throw std::runtime_error("no way to save a copy here");
  auto path = co_await scope_(deps_.saveCopy(std::move(proposedName)));
  // No path means that the user backed out; false lets the caller tell this from a failure.
  if (!path) co_return false;
  writeFileAtomically(*path, bytes, 0644);
  co_return true;
}

void AdminLogsModule::reportFailure(const QString& prefix, std::exception_ptr error, const char* notice) {
  // Only a code or a type name: never the report's content.
  const LogEntry entry(QStringLiteral("bugreports"), QStringLiteral("warn"), prefix + failureName(error));
  // The entry goes to one sink: the injected one if set, otherwise the shared bug report log.
  if (deps_.log)
    deps_.log(entry);
  else
    bugReportLog(entry);
  if (deps_.notices)
    deps_.notices->show(NoticeQueue::Notice{
        .message = QString::fromLatin1(notice), .actionLabel = {}, .onAction = {}, .durationMs = kFailureNoticeMs});
}

QCoro::Task<AdminLogsModule::Saved> AdminLogsModule::saveLog(QString id, BugReportLogKind kind) {
  std::exception_ptr failure;
  bool cancelled = false;
  try {
    // The local shared_ptr keeps this repository alive across the download, even if the getter
    // would return another one by then.
    std::shared_ptr<SettingsRepository> repository = deps_.repository ? deps_.repository() : nullptr;
    if (!repository)
      throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                         QString::fromLatin1(api_codes::kNotConnectedMessage));
    auto bytes = co_await scope_(repository->getBugReportLogs(id, kind));
    const bool written = co_await writeCopy(logFileName(id, kind), std::move(bytes));
    cancelled = !written;
  } catch (...) {
    // Defects in the program leave here as exceptions; what remains is turned into a warning, a
    // notice and the result failed.
    rethrowIfProgrammingError(QStringLiteral("bugreports"));
    failure = std::current_exception();
  }
  if (failure) {
    reportFailure(QStringLiteral("log bundle share failed (") + bugReportLogKindName(kind) + QStringLiteral("): "),
                  failure, kLogDownloadFailed);
    co_return Saved::failed;
  }
  // Cancelling is not an error: it leaves no log entry and shows no notice.
  co_return cancelled ? Saved::cancelled : Saved::saved;
}

// The bytes belong to this call, so the save does not depend on the attachment's controller while
// the user picks a destination. QByteArray shares its data, which keeps the copy cheap.
QCoro::Task<AdminLogsModule::Saved> AdminLogsModule::saveAttachment(QString id, qint64 ordinal, QByteArray bytes) {
  std::exception_ptr failure;
  bool cancelled = false;
  try {
    const bool written = co_await writeCopy(attachmentFileName(id, ordinal), std::move(bytes));
    cancelled = !written;
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("bugreports"));
    failure = std::current_exception();
  }
  if (failure) {
    reportFailure(QStringLiteral("attachment share failed: "), failure, kImageDownloadFailed);
    co_return Saved::failed;
  }
  co_return cancelled ? Saved::cancelled : Saved::saved;
}

void AdminLogsModule::downloadLog(const QString& id, const QString& kind) {
  // Only the exact text "backend" selects the backend log; any other value means frontend.
  scope_.start(saveLog(id, kind == QStringLiteral("backend") ? BugReportLogKind::backend : BugReportLogKind::frontend));
}

void AdminLogsModule::downloadAttachment(const QString& id, qint64 ordinal) {
  BugReportAttachmentController* loaded = attachments_.find({id, ordinal});
  // Saves only what is already loaded. An unknown key, a load in progress or a failed load ends
  // quietly, with no download started and no notice.
  if (!loaded || loaded->isLoading() || loaded->failed()) return;
  scope_.start(saveAttachment(id, ordinal, loaded->bytes()));
}

}  // namespace lk
