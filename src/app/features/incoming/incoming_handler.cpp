/*
 * Carries a batch from the queue to the local-file screen, the refusal dialog or both. A
 * pendingChanged that finds addresses or counts starts a run in the listener's task scope. The run
 * empties the queue, raises the window and sorts the addresses into dropped, refused and
 * registered ones before it navigates. Dropped files appear only in the log, while refused types
 * and the host's counts also reach the user through the title and body helpers.
 */
#include "features/incoming/incoming_handler.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cstdio>
#include <exception>
#include <typeinfo>

#include "core/bugreport/log_entry.h"
#include "core/bugreport/programming_error.h"
#include "core/utils/error_type_name.h"
#include "features/open/local/local_open_registry.h"

namespace lk {

namespace {

QString kindLabel(OpenKind kind) {
  switch (kind) {
    case OpenKind::image:
      return QStringLiteral("photos");
    case OpenKind::video:
      return QStringLiteral("videos");
    case OpenKind::audio:
      return QStringLiteral("music");
    case OpenKind::pdf:
      return QStringLiteral("PDF files");
    case OpenKind::none:
      break;
  }
  return {};
}

}  // namespace

void incomingLog(const QString& message) {
  std::fprintf(stderr, "incoming: %s\n", qPrintable(message));
  bugReportLog(QStringLiteral("incoming"), QStringLiteral("warn"), message);
}

QString incomingKindsLabel(const QList<OpenTypeRow>& acceptedTypes) {
  QStringList labels;
  // This list fixes the order of the labels and names a kind once, however many rows share it.
  for (const OpenKind kind : {OpenKind::image, OpenKind::video, OpenKind::audio, OpenKind::pdf}) {
    const bool occurs = std::any_of(acceptedTypes.cbegin(), acceptedTypes.cend(),
                                    [kind](const auto& row) { return row.type.kind == kind; });
    if (occurs) labels.append(kindLabel(kind));
  }
  // value(0) is an empty string when there are no labels, and the bare label when there is one.
  // With three, the last is taken off and the rest joined: "photos, videos" + " and " + "music".
  if (labels.size() < 2) return labels.value(0);
  const QString last = labels.takeLast();
  return labels.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

QString cannotShowTitle(const QStringList& refused, int unreadable, int tooLarge) {
  // A count from the host has no name to show, so the title falls back to the sum: 3 refused and 1
  // too large give "4 files". A name appears only when one refused file is the whole problem.
  if (tooLarge > 0 || unreadable > 0) {
    const qsizetype total = tooLarge + refused.size() + unreadable;
    return total == 1 ? QStringLiteral("Larkspen cannot open this file")
                      : QStringLiteral("Larkspen cannot open %1 files").arg(total);
  }
  return refused.size() == 1 ? QStringLiteral("Larkspen cannot show ") + refused.first()
                             : QStringLiteral("Larkspen cannot show %1 files").arg(refused.size());
}

QString cannotShowBody(const QString& kinds, int refused, int unreadable, int tooLarge) {
  QStringList sentences;
  if (tooLarge == 1) sentences << QStringLiteral("1 is too large: a photo or PDF can be up to 512 MB.");
  if (tooLarge > 1) sentences << QStringLiteral("%1 are too large: a photo or PDF can be up to 512 MB.").arg(tooLarge);
  if (unreadable > 0) sentences << QStringLiteral("%1 could not be read.").arg(unreadable);
  // Also the fallback when all counts are 0, so the body is never empty.
  if (refused > 0 || (tooLarge == 0 && unreadable == 0))
    sentences << QStringLiteral("Larkspen can show %1 on this device.").arg(kinds);
  return sentences.join(QLatin1Char(' '));
}

bool isRegularReadableFile(const QString& path) {
  // Checked on the text before the disk is asked; a relative path would depend on the working
  // directory.
  if (!QFileInfo(path).isAbsolute() || incoming::hasControlCharacter(path)) return false;
  const QFileInfo info(path);  // isFile follows links
  if (!info.isFile()) return false;
  QFile file(path);
  // Opening shows whether the file can really be read; nothing is read from it here.
  if (!file.open(QIODevice::ReadOnly)) return false;
  file.close();
  return true;
}

// The addresses come by value: the coroutine keeps its own copy while clear() empties the list
// they were taken from.
QCoro::Task<void> IncomingFilesListener::handleIncomingFiles(QStringList addresses) {
  const IncomingHandlerDeps& deps = deps_;
  // Both before the first wait: a batch arriving meanwhile is the next run's.
  const IncomingFiles::Counts counts = deps.files->takeBatch();
  // Must follow takeBatch(): clear() emits pendingChanged, and onPendingChanged starts another run
  // if it still finds counts.
  deps.files->clear();
  const int u = counts.unreadable;
  const int t = counts.tooLarge;
  if (addresses.isEmpty() && u == 0 && t == 0) co_return;
  const auto log = deps.log ? deps.log : std::function<void(const QString&)>(incomingLog);
  try {
    try {
      // A window that cannot be raised is logged and the files are still handled, which is why
      // this has a try of its own.
      if (deps.raiseWindow) co_await scope_(deps.raiseWindow());
    } catch (...) {
      rethrowIfProgrammingError(QStringLiteral("incoming"));
      log(QStringLiteral("could not raise the window: ") + currentErrorTypeName());
    }
    QSet<QString> accepted;
    for (const OpenTypeRow& row : deps.acceptedTypes) accepted.insert(row.extension);
    int dropped = 0;
    QStringList refused;
    QList<QString> tokens;
    for (const QString& address : addresses) {
      // One try for each file, so that a failure drops this file and the loop goes on with the
      // next.
      try {
        // Readability comes before the type: a missing "notes.docx" is dropped and logged, not
        // named in the dialog as a type that cannot be shown.
        if (!isRegularReadableFile(address)) {
          ++dropped;
          continue;
        }
        if (!accepted.contains(incoming::extOf(address))) {
          refused.append(incoming::displayNameOf(address));
          continue;
        }
        const QFileInfo info(address);
        LocalSource source;
        source.path = address;
        // The accepted types can hold an extension that the built-in table lacks; such a file is
        // registered with an empty MIME type.
        tokens.append(deps.registry->registerFile(source, incoming::mimeOf(address).value_or(QString()),
                                                  info.lastModified(), incoming::displayNameOf(address), info.size()));
      } catch (...) {
        rethrowIfProgrammingError(QStringLiteral("incoming"));
        log(QStringLiteral("a file could not be opened: ") + currentErrorTypeName());
        ++dropped;
      }
    }
    if (!tokens.isEmpty()) {
      // The order matters: earlier local screens close first, and the registry holds the new batch
      // before the route with its first token opens.
      deps.navigator->closeLocalScreens();
      deps.registry->setBatch(tokens);
      deps.navigator->push(QStringLiteral("/open/local/") + tokens.first());
    }
    const int r = static_cast<int>(refused.size());
    if (dropped || r || u || t)
      log(QStringLiteral("%1 file(s) dropped, %2 refused, %3 unreadable, %4 too large")
              .arg(dropped)
              .arg(r)
              .arg(u)
              .arg(t));
    // Dropped files alone open no dialog. A mixed batch gets both the screen above and this
    // dialog.
    if (r || u || t)
      deps.navigator->showCannotShow(cannotShowTitle(refused, u, t),
                                     cannotShowBody(incomingKindsLabel(deps.acceptedTypes), r, u, t));
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("incoming"));
    log(QStringLiteral("could not handle %1 file(s): ").arg(addresses.size()) + currentErrorTypeName());
  }
}

IncomingFilesListener::IncomingFilesListener(IncomingHandlerDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)) {
  connect(deps_.files, &IncomingFiles::pendingChanged, this, &IncomingFilesListener::onPendingChanged);
}

void IncomingFilesListener::onPendingChanged() {
  const IncomingFiles::Counts counts = deps_.files->counts();
  // Counts are enough to start a run without any address. The signal from clear() inside a run
  // ends here, since list and counts are empty by then.
  if (deps_.files->pending().isEmpty() && counts.unreadable == 0 && counts.tooLarge == 0) return;
  scope_.start(handleIncomingFiles(deps_.files->pending()));
}

}  // namespace lk
