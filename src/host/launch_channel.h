#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace lk {

// The per-user launch channel. The first launch of a user becomes the instance and
// listens on a socket in a private folder of the user's runtime folder; a later launch
// hands its files to it, as one message, and ends. Only peers of the instance's own
// user are heard.
class LaunchChannel : public QObject {
  Q_OBJECT
public:
  enum class Role {
    instance,   // this process listens; received() brings later launches' files
    forwarded,  // the running instance took the files: end this process
    alone,      // no private folder to meet in: run without a channel
    refused,    // an instance answers but did not take the files
  };

  // The most bytes of one message's list; a longer message is dropped.
  static constexpr qint32 kMaxMessageBytes = 1 << 20;

  // The private (0700, the user's own) folder of the channel under the runtime
  // folder, made when missing; empty when there is none to be had.
  static QString defaultFolder();

  explicit LaunchChannel(QString folder, QObject* parent = nullptr);
  ~LaunchChannel() override;

  Role start(const QStringList& paths);
  QString socketPath() const;

  // The wire form of one message: a 4-byte big-endian length, then a JSON list of texts.
  static QByteArray frame(const QStringList& texts);
  // The message at the start of `buffer` once it is whole: false while more must come;
  // true with `ok` false when it is oversized or not a list of texts.
  static bool unframe(const QByteArray& buffer, QStringList& texts, bool& ok);

signals:
  // Files of a later launch (possibly none: the window should come forward).
  void received(const QStringList& paths);

private:
  bool forward(const QStringList& paths, bool& refused);
  void accept();

  QString folder_;
  QLocalServer server_;
};

// The status a launch ends with at once (forwarded: 0; refused: 1), or none when it
// goes on to run.
std::optional<int> exitCodeFor(LaunchChannel::Role role);

}  // namespace lk
