/*
 * Packs a bug report and its attachments into one ZIP on disk and passes that file to the share
 * delegate with a subject, a body and the support address. send calls writeBundle, which takes the
 * bytes from bundleBytes and names the file after subjectFor, so the same report lands on the same
 * path again. A declined share and a failure to write or share both come back as permanent
 * results.
 */
#include "packages/larkspen_bugreport/file_share_sink.h"

#include "core/bugreport/private_files.h"
#include "core/bugreport/programming_error.h"
#include "core/utils/atomic_file.h"
#include "core/utils/error_type_name.h"
#include "packages/larkspen_bugreport/zip_writer.h"

namespace lk {

namespace {

constexpr qsizetype kMaxNameUnits = 100;

bool safeUnit(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'.' || u == u'_' ||
         u == u'-';
}

QString signalOrUnknown(const BugReport& report, const char* name) {
  return report.signalValues().value(QString::fromLatin1(name)).value_or(QStringLiteral("unknown"));
}

}  // namespace

QString sanitizeFilenameComponent(const QString& text) {
  QString out = text;
  for (QChar& c : out)
    if (!safeUnit(c)) c = u'_';
  // Units are replaced one for one and are ASCII by now, so the cut cannot split a surrogate pair.
  // It can drop an extension: 140 letters plus ".png" leave 100 letters.
  return out.left(kMaxNameUnits);
}

QString safeAttachmentName(const QString& name) {
  QString path = name;
  path.replace(u'\\', u'/');
  // With no slash lastIndexOf gives -1, so mid(0) keeps the whole name; a trailing slash leaves an
  // empty one.
  return sanitizeFilenameComponent(path.mid(path.lastIndexOf(u'/') + 1));
}

FileShareSink::FileShareSink(Deps deps) : deps_(std::move(deps)) {
  if (!deps_.now) deps_.now = [] { return QDateTime::currentDateTime(); };
}

QString FileShareSink::subjectFor(const BugReport& report) {
  return QStringLiteral("BugReport_") + signalOrUnknown(report, "app.version") + u'_' +
         signalOrUnknown(report, "app.platform") + u'_' + report.shortId();
}

QString FileShareSink::bodyFor(const BugReport& report) {
  return QStringLiteral("Larkspen bug report ") + report.shortId() + QStringLiteral("\n\n") + report.text();
}

QByteArray FileShareSink::bundleBytes(const BugReport& report) const {
  ZipWriter zip(deps_.now());
  zip.addFile(QStringLiteral("report.json"), report.toStorageJson().toIndentedText(2));
  for (qsizetype i = 0; i < report.attachments().size(); ++i) {
    const Attachment& attachment = report.attachments()[i];
    // The index keeps entries apart when two attachments sanitize to the same name or to an empty
    // one.
    zip.addFile(QStringLiteral("attachments/") + QString::number(i) + u'_' + safeAttachmentName(attachment.name),
                attachment.bytes);
  }
  return zip.toBytes();
}

QString FileShareSink::writeBundle(const BugReport& report) const {
  // Built first, so a report too large for a ZIP throws before the folders are touched.
  const QByteArray bytes = bundleBytes(report);
  const QString base = deps_.privateFolder ? deps_.privateFolder() : QString();
  // Never a shared temporary folder: a name anyone can predict there is a name
  // another local user can plant a link at.
  if (base.isEmpty() || !ensureOwnPrivateFolder(base)) throw BundleFolderError("bug report: no private folder");
  const QString folder = base + QStringLiteral("/bugreports");
  if (!ensureOwnPrivateFolder(folder)) throw BundleFolderError("bug report: no private folder");
  // The extension goes on after the cut to 100 units, so a long subject cannot lose it.
  const QString path = folder + u'/' + sanitizeFilenameComponent(subjectFor(report)) + QStringLiteral(".zip");
  writeFileAtomically(path, bytes, 0600);
  return path;
}

QCoro::Task<SinkResult> FileShareSink::send(BugReport report) {
  std::optional<bool> shared;
  std::optional<QString> failure;
  try {
    const QString path = writeBundle(report);
    const QString subject = subjectFor(report);
    const QString body = bodyFor(report);
    const QString to = deps_.supportEmail;
    auto sharing = deps_.share->shareFile(path, subject, body, to);
    shared = co_await scope_(std::move(sharing));
  } catch (...) {
    // This call and the next take no exception argument and work on the one in flight, so they
    // must stay inside the handler.
    rethrowIfProgrammingError(QStringLiteral("bugreports"));
    failure = currentErrorTypeName();
  }
  if (failure) co_return SinkResult{SinkStatus::permanent, failure, std::nullopt};
  // With failure empty the try block ran to its end, so shared holds a value here.
  if (!*shared) {
    const QString declined = QStringLiteral("share declined");
    co_return SinkResult{SinkStatus::permanent, declined, std::nullopt};
  }
  co_return SinkResult{SinkStatus::ok, std::nullopt, std::nullopt};
}

}  // namespace lk
