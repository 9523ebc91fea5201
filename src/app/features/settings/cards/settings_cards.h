#pragma once

#include <QObject>

#include <functional>
#include <memory>

#include "features/settings/cards/e2ee_settings_card.h"
#include "features/settings/cards/settings_card_base.h"
#include "features/settings/cards/studio_profile_card.h"
#include "features/settings/cards/totp_card.h"
#include "features/settings/cards/webdav_tokens_card.h"

namespace lk {

class Clipboard;
class NoticeQueue;
class StudioProfileProvider;

// What the settings screen's four cards take.
struct SettingsCardsDeps {
  SettingsAccess settings;
  E2eeSettingsCardDeps e2ee;
  std::function<StudioProfileProvider*()> studio;
  std::function<std::shared_ptr<Clipboard>()> clipboard;
  std::function<NoticeQueue*()> notices;
};

// Makes the cards' and their modals' models for QML, each owned by the item given
// (gone with it).
class SettingsCards : public QObject {
  Q_OBJECT

public:
  explicit SettingsCards(SettingsCardsDeps deps, QObject* parent = nullptr);
  ~SettingsCards() override;

  Q_INVOKABLE lk::E2eeSettingsCardModel* e2eeCard(QObject* card);
  Q_INVOKABLE lk::WebDavTokensCardModel* webDavCard(QObject* card);
  Q_INVOKABLE lk::NewWebDavTokenModel* newWebDavToken(QObject* dialog);
  Q_INVOKABLE lk::TotpCardModel* totpCard(QObject* card);
  Q_INVOKABLE lk::DisableTotpModel* disableTotp(QObject* dialog);
  Q_INVOKABLE lk::StudioProfileCardModel* studioCard(QObject* card);

private:
  SettingsCardsDeps deps_;
};

}  // namespace lk
