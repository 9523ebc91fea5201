#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/channels/desktop_open_api.h"
#include "core/utils/task_scope.h"

namespace lk {

// Application ids known to ignore web links (none of them is a desktop-file id, so on
// this platform only the host's own answer makes a default app link-ignoring).
const QSet<QString>& linkIgnoringAppIds();

// The computer's default application for a MIME type. Only whitelisted types ever
// reach the host.
class ExternalOpener {
public:
  virtual ~ExternalOpener() = default;
  // Whether the default application accepted the URL.
  virtual QCoro::Task<bool> open(QString url, QString mime) = 0;
  // Whether there is a default application for the type.
  virtual QCoro::Task<bool> canResolve(QString mime) = 0;
  // Whether that application would ignore a web link (the file must then go to the
  // browser instead of being streamed to it).
  virtual QCoro::Task<bool> ignoresWebLinks(QString mime) = 0;
  // Whether that application is this one (its own desktop entry): a file handed to it
  // would come back to a second copy of this program, which takes local files only.
  virtual QCoro::Task<bool> defaultIsThisApp(QString mime) = 0;
};

class DesktopDefaultAppOpener final : public ExternalOpener {
public:
  // desktop must outlive this object. thisAppId: this program's desktop-file id (empty:
  // none), never handed a file.
  explicit DesktopDefaultAppOpener(DesktopOpenApi& desktop, QString thisAppId = {})
      : desktop_(desktop), thisAppId_(std::move(thisAppId)) {}

  QCoro::Task<bool> open(QString url, QString mime) override;
  QCoro::Task<bool> canResolve(QString mime) override;
  QCoro::Task<bool> ignoresWebLinks(QString mime) override;
  QCoro::Task<bool> defaultIsThisApp(QString mime) override;

private:
  DesktopOpenApi& desktop_;
  QString thisAppId_;
  TaskScope scope_;
};

// The applications that can open a MIME type, for an "Open with" choice.
class DesktopAppChooser {
public:
  // desktop must outlive this object. thisAppId as for DesktopDefaultAppOpener.
  explicit DesktopAppChooser(DesktopOpenApi& desktop, QString thisAppId = {})
      : desktop_(desktop), thisAppId_(std::move(thisAppId)) {}

  // Default applications first; for a link without those that ignore web links, and
  // without this program (a second copy of it drops links).
  QCoro::Task<QList<DesktopApp>> list(QString mime, bool byLink);
  QCoro::Task<bool> open(DesktopApp app, QString url, QString mime);

private:
  DesktopOpenApi& desktop_;
  QString thisAppId_;
  TaskScope scope_;
};

}  // namespace lk
