#pragma once

#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

namespace lk {

// A mail draft for the host's composer: what composeEmail on the desktop-open
// channel receives.
struct EmailDraft {
  QString to;
  QString subject;
  QString body;
  QString attachmentPath;

  // {"to", "subject", "body", "attachmentPath"}.
  QVariantMap toArguments() const {
    return QVariantMap{{QStringLiteral("to"), to},
                       {QStringLiteral("subject"), subject},
                       {QStringLiteral("body"), body},
                       {QStringLiteral("attachmentPath"), attachmentPath}};
  }
  bool operator==(const EmailDraft&) const = default;
};

// The ways a file leaves the application by hand: the mail composer, else the
// stand-in for a share sheet ("Save a copy…").
class ShareDelegate {
public:
  virtual ~ShareDelegate() = default;
  // True when the file went out (the composer opened, or a copy was saved); false when
  // the user dismissed the stand-in. Other failures throw.
  virtual QCoro::Task<bool> shareFile(QString path, QString subject, QString body, QString recipient) = 0;
};

}  // namespace lk
