/*
 * Creates the model for a settings card or dialog when QML asks for one, with the calling item as
 * its parent. A fresh model is made on each call and none is remembered here. An unset function
 * for the clipboard, notices or studio provider becomes a null pointer handed to the model.
 */
#include "features/settings/cards/settings_cards.h"

#include <QQmlEngine>

#include "core/utils/shell/clipboard.h"
#include "core/utils/shell/notice_queue.h"

namespace lk {

namespace {
// Parented to the QML item, so the collector leaves it to the item.
template <typename T>
T* owned(T* model) {
  // Set before the model reaches QML, so that its lifetime is its parent's alone.
  QQmlEngine::setObjectOwnership(model, QQmlEngine::CppOwnership);
  return model;
}
}  // namespace

SettingsCards::SettingsCards(SettingsCardsDeps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {}

SettingsCards::~SettingsCards() = default;

E2eeSettingsCardModel* SettingsCards::e2eeCard(QObject* card) {
  return owned(new E2eeSettingsCardModel(deps_.e2ee, card));
}

WebDavTokensCardModel* SettingsCards::webDavCard(QObject* card) {
  return owned(new WebDavTokensCardModel(deps_.settings, card));
}

NewWebDavTokenModel* SettingsCards::newWebDavToken(QObject* dialog) {
  NewWebDavTokenModel::Deps deps;
  deps.settings = deps_.settings;
  deps.clipboard = deps_.clipboard ? deps_.clipboard() : nullptr;
  deps.notices = deps_.notices ? deps_.notices() : nullptr;
  return owned(new NewWebDavTokenModel(std::move(deps), dialog));
}

TotpCardModel* SettingsCards::totpCard(QObject* card) {
  return owned(new TotpCardModel(deps_.settings, deps_.notices ? deps_.notices() : nullptr, card));
}

DisableTotpModel* SettingsCards::disableTotp(QObject* dialog) {
  return owned(new DisableTotpModel(deps_.settings, dialog));
}

StudioProfileCardModel* SettingsCards::studioCard(QObject* card) {
  // The provider is fetched once, now; the encryption card instead receives its functions and asks
  // them later.
  return owned(new StudioProfileCardModel(deps_.studio ? deps_.studio() : nullptr, card));
}

}  // namespace lk
