/*
 * Lists the WebDAV tokens held in the settings controller's state, revokes one by id, and creates
 * new ones for a modal. Rows are built from that state on each read, so the card model keeps no
 * copy of its own. NewWebDavTokenModel moves one way: generate() leads to busy, then to created
 * with the secret, after which it makes no second token; a failure brings it back to the form.
 */
#include "features/settings/cards/webdav_tokens_card.h"

#include "core/bugreport/programming_error.h"
#include "core/theme/components/backup_row_state.h"
#include "core/utils/shell/clipboard.h"
#include "core/utils/shell/notice_queue.h"
#include "features/settings/settings_controller.h"

namespace lk {

namespace {
const QString kComponent = QStringLiteral("settings-webdav");
}  // namespace

QString webDavTokenSubtitle(const QDateTime& createdAt, const std::optional<QDateTime>& lastUsedAt) {
  QString text = QStringLiteral("Created: ") + shortDate(createdAt);
  if (lastUsedAt) text += QStringLiteral(" • Used: ") + shortDate(*lastUsedAt);
  return text;
}

WebDavTokensCardModel::WebDavTokensCardModel(SettingsAccess source, QObject* parent)
    : SettingsCardBase(std::move(source), parent) {}

WebDavTokensCardModel::~WebDavTokensCardModel() = default;

QVariantList WebDavTokensCardModel::rows() {
  QVariantList out;
  SettingsController* settings = controller();
  if (!settings) return out;
  for (const WebDavToken& token : settings->state().webDavTokens) {
    out.append(QVariantMap{{QStringLiteral("id"), token.id},
                           {QStringLiteral("label"), token.label},
                           {QStringLiteral("subtitle"), webDavTokenSubtitle(token.createdAt, token.lastUsedAt)}});
  }
  return out;
}

void WebDavTokensCardModel::revoke(const QString& tokenId) { scope_.start(runRevoke(tokenId)); }

// Owns its copy of the id: revoke() receives a reference that the coroutine could outlive across
// the co_await.
QCoro::Task<void> WebDavTokensCardModel::runRevoke(QString tokenId) {
  SettingsController* settings = controller();
  if (!settings) co_return;
  try {
    auto task = settings->revokeWebDavToken(std::move(tokenId));
    co_await scope_(std::move(task));
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    // The controller keeps a refusal in its state; anything else ends here.
    rethrowIfProgrammingError(kComponent);
  }
}

NewWebDavTokenModel::NewWebDavTokenModel(Deps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {}

NewWebDavTokenModel::~NewWebDavTokenModel() = default;

void NewWebDavTokenModel::generate(const QString& label) {
  const QString trimmed = label.trimmed();
  // created_ stays set for the life of the model, so pressing again cannot replace a secret the
  // user may not have copied yet.
  if (trimmed.isEmpty() || busy_ || created_) return;
  scope_.start(runGenerate(trimmed));
}

QCoro::Task<void> NewWebDavTokenModel::runGenerate(QString label) {
  SettingsController* settings = deps_.settings.controller ? deps_.settings.controller() : nullptr;
  if (!settings) co_return;
  busy_ = true;
  emit changed();
  // Stays empty when creation throws, which is how the code below tells a failure from a new
  // token.
  std::optional<WebDavToken> made;
  try {
    auto task = settings->createWebDavToken(std::move(label));
    auto token = co_await scope_(std::move(task));
    made = std::move(token);
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
  busy_ = false;
  if (made) {
    created_ = true;
    // A reply without a secret still counts as created and leaves secret_ empty.
    secret_ = made->token.value_or(QString());
  }
  emit changed();
}

void NewWebDavTokenModel::copy() {
  if (!created_) return;
  if (deps_.clipboard) deps_.clipboard->setText(secret_);
  if (deps_.notices) deps_.notices->showText(QString::fromUtf8(kCopied));
}

}  // namespace lk
