#pragma once

#include <QStringList>

#include <chrono>
#include <optional>
#include <stdexcept>

#include "features/player/player_platform.h"

namespace lk::test {

// A video engine that records what it is asked and emits what a test tells it to,
// only changes, as the real one does.
class FakePlayerPlatform : public PlayerPlatform {
public:
  QStringList calls;  // "open <url>", "play", "pause", "seek <ms>", "rate <r>", "dispose"
  std::optional<PlayerHeaders> lastHeaders;
  bool refuseOpen = false;

  QCoro::Task<void> open(QString url, std::optional<PlayerHeaders> headers) override {
    calls.append(QStringLiteral("open ") + url);
    lastHeaders = std::move(headers);
    if (refuseOpen) throw std::runtime_error("the engine refused the media");
    co_return;
  }
  void play() override { calls.append(QStringLiteral("play")); }
  void pause() override { calls.append(QStringLiteral("pause")); }
  void seek(std::chrono::milliseconds position) override {
    calls.append(QStringLiteral("seek %1").arg(position.count()));
  }
  void setRate(double rate) override { calls.append(QStringLiteral("rate %1").arg(rate)); }
  void dispose() override { calls.append(QStringLiteral("dispose")); }

  void reportPosition(qint64 us) {
    if (position_ == us) return;
    position_ = us;
    emit positionChanged(us);
  }
  void reportDuration(qint64 us) {
    if (duration_ == us) return;
    duration_ = us;
    emit durationChanged(us);
  }
  void reportPlaying(bool playing) {
    if (playing_ == playing) return;
    playing_ = playing;
    emit playingChanged(playing);
  }
  void reportBuffering(bool buffering) {
    if (buffering_ == buffering) return;
    buffering_ = buffering;
    emit bufferingChanged(buffering);
  }

private:
  std::optional<qint64> position_;
  std::optional<qint64> duration_;
  std::optional<bool> playing_;
  std::optional<bool> buffering_;
};

}  // namespace lk::test
