/*
 * Turns the kit's connection state, or a fixed sample, into the text, icon and visibility of a
 * banner. componentComplete() looks up the kit, and from then on every published state and every
 * new sample goes through rebuild(). There a changed text starts the notice afresh, with its hide
 * timer if it has one; when that fires, the banner counts as dismissed.
 */
#include "core/theme/quick/connection_banner_state.h"

#include <QHash>

#include "core/theme/connection_notice.h"
#include "core/theme/quick/kit_services.h"
#include "core/utils/timer_source.h"

namespace lk {

ConnectionBannerState::ConnectionBannerState(QObject* parent) : QObject(parent) {}

ConnectionBannerState::~ConnectionBannerState() { hideTimer_.reset(); }

void ConnectionBannerState::componentComplete() {
  kit_ = KitServices::of(this);
  // Without a kit nothing is ever built, so the text stays empty and the banner hidden.
  if (!kit_) return;
  connect(kit_, &KitServices::connectionStateChanged, this, &ConnectionBannerState::rebuild);
  rebuild();
}

namespace {
NasConnectionState sampleState(const QVariantMap& sample) {
  static const QHash<QString, ConnTransport> transports{{QStringLiteral("lan"), ConnTransport::lan},
                                                        {QStringLiteral("origin"), ConnTransport::origin},
                                                        {QStringLiteral("customDomain"), ConnTransport::customDomain},
                                                        {QStringLiteral("p2pDirect"), ConnTransport::p2pDirect},
                                                        {QStringLiteral("cloudflare"), ConnTransport::cloudflare},
                                                        {QStringLiteral("offline"), ConnTransport::offline}};
  NasConnectionState state;
  // An unknown or missing transport name counts as offline.
  state.transport = transports.value(sample.value(QStringLiteral("transport")).toString(), ConnTransport::offline);
  state.baseUrl = sample.value(QStringLiteral("baseUrl")).toString();
  state.directFailed = sample.value(QStringLiteral("directFailed")).toBool();
  state.verifying = sample.value(QStringLiteral("verifying")).toBool();
  return state;
}
}  // namespace

void ConnectionBannerState::setSample(const QVariantMap& sample) {
  if (sample == sample_) return;
  sample_ = sample;
  // A sample set before completion is only stored; componentComplete() builds with it. rebuild()
  // needs the kit even for a sample.
  if (kit_) rebuild();
}

void ConnectionBannerState::rebuild() {
  const NasConnectionState state = sample_.isEmpty() ? kit_->connectionState() : sampleState(sample_);
  const ConnectionNotice notice = connectionNoticeFor(state, kit_->quickTunnelSuffix());
  // shownText_ starts without a value, so even a first notice with empty text counts as a change.
  if (notice.text != shownText_) {
    shownText_ = notice.text;
    dismissed_ = false;
    // The old timer has to go, or it would dismiss the new notice. It also goes before source_,
    // which it was built on, is replaced.
    hideTimer_.reset();
    if (notice.hideAfterMs) {
      source_ = kit_->timers();
      hideTimer_ = std::make_unique<Timer>(*source_);
      hideTimer_->startSingleShot(*notice.hideAfterMs, [this] {
        dismissed_ = true;
        emit changed();
      });
    }
  }
  // Set even when the text is unchanged, so a new icon still gets through.
  text_ = notice.text;
  icon_ = notice.icon;
  emit changed();
}

}  // namespace lk
