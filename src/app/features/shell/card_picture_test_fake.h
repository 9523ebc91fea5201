#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>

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

// A card whose profile carries a picture (Base64 text) and an address; nothing is
// written.
class PictureCardStore final : public AccountCardStore {
public:
  explicit PictureCardStore(QByteArray picture = samplePng(),
                            QString address = QStringLiteral("https://pictures.invalid/ada.png"))
      : picture_(std::move(picture)), address_(std::move(address)) {}

  QCoro::Task<CardReadResult> readDetailed(bool) override {
    CardProfile profile;
    profile.displayName = QStringLiteral("Ada");
    profile.avatarUrl = address_;
    profile.avatarB64 = QString::fromLatin1(picture_.toBase64());
    AccountCard card;
    card.profile = profile;
    CardReadResult result;
    result.authoritative = true;
    result.card = card;
    co_return result;
  }
  QCoro::Task<bool> upsertNas(CardNasEntry, bool) override { co_return false; }
  QCoro::Task<bool> removeNas(QString) override { co_return false; }
  QCoro::Task<bool> writeProfile(CardProfile) override { co_return false; }
  QCoro::Task<void> clearLocal() override { co_return; }

private:
  QByteArray picture_;
  QString address_;
};

}  // namespace lk::test
