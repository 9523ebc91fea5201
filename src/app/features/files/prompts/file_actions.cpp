/*
 * Carries out the files page's prompts: it decides which dialog comes next, gets encryption ready,
 * and passes creates, renames, saves and uploads on to FilesController or DeviceSaver. QML calls
 * the public methods, which check their input and start a coroutine in scope_ where there is
 * something to wait for. Results come back as a notice, a signal or both. The dialogs and
 * encryption steps are functions in Deps, and those left empty are handled here.
 */
#include "features/files/prompts/file_actions.h"

#include <utility>

#include "core/api/api_exception.h"
#include "core/utils/shell/notice_queue.h"
#include "features/files/files_controller.h"
#include "features/files/save/save_to_device.h"

namespace lk {

namespace {
const QString kReadOnly = QStringLiteral("This folder is read-only, so nothing can be added here.");
const QString kNotSetUp = QStringLiteral("Encryption has not been set up yet.");
}  // namespace

FileActions::FileActions(Deps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {}

FileActions::~FileActions() = default;

// Rethrowing is the way to learn the type behind an exception_ptr; the pointer must not be null.
// An ApiException gives its own message, anything else the general text.
QString FileActions::defaultGateErrorMessage(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ApiException& e) {
    return e.message();
  } catch (...) {
  }
  return QStringLiteral("Something went wrong. Check your connection and try again.");
}

void FileActions::replaceNotices(const QString& text) {
  if (!deps_.notices) return;
  deps_.notices->clearAll();
  deps_.notices->showText(text);
}

QString FileActions::beginFolderPrompt() {
  const FilesState& state = deps_.files->state();
  // Checked before encryption, so a read-only encrypted folder answers "readOnly". A current
  // folder without an entry counts as not encrypted and leads to "choose".
  if (!state.canWrite()) {
    replaceNotices(kReadOnly);
    return QStringLiteral("readOnly");
  }
  const FileEntry* current = deps_.files->entryById(state.currentFolderId);
  if (current && current->encrypted()) return QStringLiteral("encrypted");
  return QStringLiteral("choose");
}

void FileActions::passEncryptionGate() { scope_.start(gate()); }

QCoro::Task<bool> FileActions::setUp() {
  if (!deps_.gate.pushSetup) {
    // No set-up page in this build: say why nothing follows.
    replaceNotices(kNotSetUp);
    co_return false;
  }
  const bool done = co_await scope_(deps_.gate.pushSetup());
  co_return done;
}

// Passes when the keys are already in memory, when set-up completes, or when the unlock dialog
// leaves them unlocked. On every other path the coroutine returns without the signal, so no name
// is asked.
QCoro::Task<void> FileActions::gate() {
  const EncryptionGate& g = deps_.gate;
  if (!g.unlocked || !g.unlocked()) {
    bool hasKeys = false;
    std::exception_ptr failure;
    if (g.hasKeys) {
      try {
        const bool got = co_await scope_(g.hasKeys());
        hasKeys = got;
      } catch (const std::exception&) {
        // Kept apart from hasKeys being false: a failed request must end in a notice, not send the
        // user to set-up as if no keys existed.
        failure = std::current_exception();
      }
    }
    if (failure) {
      replaceNotices(g.errorMessage ? g.errorMessage(failure) : defaultGateErrorMessage(failure));
      co_return;
    }
    if (!hasKeys) {
      const bool done = co_await setUp();
      if (!done) co_return;
    } else {
      bool chooseSetUp = false;
      if (g.showUnlockDialog) {
        // False only means that set-up was not chosen, so it covers both an unlock and a cancel.
        // That is why unlocked() is asked again below.
        const bool chosen = co_await scope_(g.showUnlockDialog());
        chooseSetUp = chosen;
      }
      if (chooseSetUp) {
        const bool done = co_await setUp();
        if (!done) co_return;
      } else if (!g.unlocked || !g.unlocked()) {
        co_return;
      }
    }
  }
  emit encryptionGatePassed();
}

void FileActions::createFolder(const QString& name) {
  const QString trimmed = name.trimmed();
  if (!trimmed.isEmpty()) scope_.start(create(trimmed, false));
}

void FileActions::createEncryptedFolder(const QString& name) {
  const QString trimmed = name.trimmed();
  if (!trimmed.isEmpty()) scope_.start(create(trimmed, true));
}

// The name is taken by value because the coroutine still needs it after waiting, when the caller's
// string may be gone.
QCoro::Task<void> FileActions::create(QString name, bool encrypted) {
  std::optional<QString> failure;
  if (encrypted) {
    std::optional<QString> got = co_await scope_(deps_.files->createEncryptedFolderHere(name));
    failure = std::move(got);
  } else {
    std::optional<QString> got = co_await scope_(deps_.files->createFolderHere(name));
    failure = std::move(got);
  }
  // A failure's text is used alone. Otherwise the name Holiday gives: Created "Holiday".
  const QString notice = failure ? *failure : QStringLiteral("Created \"") + name + u'"';
  replaceNotices(notice);
  emit createFinished(notice);
}

void FileActions::rename(const QString& id, const QString& name) {
  const QString trimmed = name.trimmed();
  if (!trimmed.isEmpty()) deps_.files->rename(id, trimmed);
}

void FileActions::saveEntry(const QString& entryId) {
  if (!deps_.saver) return;
  const FileEntry* entry = deps_.files->entryById(entryId);
  // An unknown id and a folder are both ignored without a notice.
  if (!entry || entry->isFolder()) return;
  // The NAS being browsed: another NAS's file is not asked of the active one.
  scope_.start(deps_.saver->saveEntryToDevice(scope_.life(), *entry, deps_.files->state().browseNasId));
}

void FileActions::pickAndUpload() {
  if (deps_.files->state().canWrite() && deps_.pickFiles) scope_.start(pickThenUpload());
}

QCoro::Task<void> FileActions::pickThenUpload() {
  const QStringList paths = co_await scope_(deps_.pickFiles());
  // Empty after a cancelled picker, and then nothing is uploaded.
  if (!paths.isEmpty()) deps_.files->uploadLocalFiles(paths);
}

}  // namespace lk
