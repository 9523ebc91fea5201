#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <functional>
#include <utility>

#include "core/account/account_card_store.h"

namespace lk::test {

// A small PNG.
inline QByteArray samplePng() {
  QImage image(16, 16, QImage::Format_RGB32);
  image.fill(0xffc82828u);  // opaque red, as ARGB
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// A card store that reads, as the authoritative card, the one `card` gives at the time
// of the read (or always the same one), and writes nothing.
class ReadOnlyCardStore : public AccountCardStore {
public:
  explicit ReadOnlyCardStore(std::function<AccountCard()> card) : card_(std::move(card)) {}
  explicit ReadOnlyCardStore(AccountCard card) : ReadOnlyCardStore([card = std::move(card)] { return card; }) {}

  QCoro::Task<CardReadResult> readDetailed(bool) override {
    CardReadResult result;
    result.authoritative = true;
    result.card = card_();
    co_return result;
  }
  QCoro::Task<bool> upsertNas(CardNasEntry, bool) override { co_return false; }
  QCoro::Task<bool> removeNas(QString) override { co_return false; }
  QCoro::Task<bool> writeProfile(CardProfile) override { co_return false; }
  QCoro::Task<void> clearLocal() override { co_return; }

private:
  std::function<AccountCard()> card_;
};

// A card whose profile carries a picture (Base64 text) and an address.
inline AccountCard pictureCard(const QByteArray& picture, QString address) {
  CardProfile profile;
  profile.displayName = QStringLiteral("Ada");
  profile.avatarUrl = std::move(address);
  profile.avatarB64 = QString::fromLatin1(picture.toBase64());
  AccountCard card;
  card.profile = profile;
  return card;
}

class PictureCardStore final : public ReadOnlyCardStore {
public:
  explicit PictureCardStore(const QByteArray& picture = samplePng(),
                            QString address = QStringLiteral("https://pictures.invalid/ada.png"))
      : ReadOnlyCardStore(pictureCard(picture, std::move(address))) {}
};

}  // namespace lk::test
