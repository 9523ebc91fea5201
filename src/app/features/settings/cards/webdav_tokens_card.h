#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"
#include "features/settings/cards/settings_card_base.h"

namespace lk {

class Clipboard;
class NoticeQueue;

// The "WebDAV Tokens" card: the list rows (no secret ever) and the revoke.
class WebDavTokensCardModel : public SettingsCardBase {
  Q_OBJECT
  // [{ id, label, subtitle }] in list order.
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)

public:
  explicit WebDavTokensCardModel(SettingsAccess source, QObject* parent = nullptr);
  ~WebDavTokensCardModel() override;

  QVariantList rows();
  // At once, without asking; a refusal puts the token back (the controller's).
  Q_INVOKABLE void revoke(const QString& tokenId);

private:
  QCoro::Task<void> runRevoke(QString tokenId);
  TaskScope scope_;
};

// "Created: 2026-12-01" and " • Used: 2026-12-20" when used; dates as stored.
QString webDavTokenSubtitle(const QDateTime& createdAt, const std::optional<QDateTime>& lastUsedAt);

// The "Generate WebDAV Token" modal: made when it opens, gone with it, so the secret
// lives only in this object and only while its result view shows.
class NewWebDavTokenModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool created READ created NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(QString secret READ secret NOTIFY changed)

public:
  static constexpr const char* kCopied = "Token copied to clipboard";

  struct Deps {
    SettingsAccess settings;
    std::shared_ptr<Clipboard> clipboard;
    NoticeQueue* notices = nullptr;
  };

  explicit NewWebDavTokenModel(Deps deps, QObject* parent = nullptr);
  ~NewWebDavTokenModel() override;

  bool created() const { return created_; }
  bool busy() const { return busy_; }
  QString secret() const { return secret_; }

  // The trimmed label; blank: nothing. A refusal keeps the form (the message goes to
  // the settings state's error, which this modal does not show).
  Q_INVOKABLE void generate(const QString& label);
  Q_INVOKABLE void copy();

signals:
  void changed();

private:
  QCoro::Task<void> runGenerate(QString label);

  Deps deps_;
  bool created_ = false;
  bool busy_ = false;
  QString secret_;
  TaskScope scope_;
};

}  // namespace lk
