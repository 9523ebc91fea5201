#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace lk {

// Controllers of one kind, one per key (a NAS id, a folder id; std::monostate for a
// single one), made on first watch. Whoever shows or uses one holds a Watch; with
// Keep::whileWatched the controller is disposed once the last Watch is gone and the
// event loop has turned (a page rebuilt within one turn keeps its controller), with
// Keep::forRun it stays until invalidated. A controller's coroutines await through
// its TaskScope, so a disposal in the middle of a request ends them quietly.
//
//   ControllerFamily<QString, FolderMediaController> folderMedia_{[this](const QString& id) {
//     return std::make_unique<FolderMediaController>(id, mediaRepository());
//   }};
//   auto watch = folderMedia_.watch(folderId);   // watch->reload();
//
// Used on the application's thread only.
template <typename Key, typename Controller>
class ControllerFamily {
public:
  enum class Keep { whileWatched, forRun };
  using Factory = std::function<std::unique_ptr<Controller>(const Key&)>;

private:
  struct Entry {
    std::unique_ptr<Controller> controller;
    int watchers = 0;
    // Bumped on every watch, so a queued disposal knows it was overtaken.
    unsigned generation = 0;
    std::map<int, std::function<void()>> onReplaced;
  };
  struct State {
    Factory make;
    Keep keep;
    std::map<Key, Entry> entries;
    int nextWatchId = 0;
  };

public:
  // Keeps one controller alive while held; moved, never copied. It may outlive the
  // family (the graph's end): get() is then null.
  class Watch {
  public:
    Watch() = default;
    Watch(Watch&& other) noexcept { *this = std::move(other); }
    Watch& operator=(Watch&& other) noexcept {
      if (this != &other) {
        release();
        state_ = std::exchange(other.state_, {});
        key_ = std::move(other.key_);
        id_ = other.id_;
      }
      return *this;
    }
    ~Watch() { release(); }

    Controller* get() const {
      auto state = state_.lock();
      if (!state) return nullptr;
      auto it = state->entries.find(key_);
      return it == state->entries.end() ? nullptr : it->second.controller.get();
    }
    Controller* operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }
    const Key& key() const { return key_; }

    // Called after an invalidation put a new controller behind this watch.
    void onReplaced(std::function<void()> callback) {
      auto state = state_.lock();
      if (!state) return;
      auto it = state->entries.find(key_);
      if (it != state->entries.end()) it->second.onReplaced[id_] = std::move(callback);
    }

    void release() {
      auto state = std::exchange(state_, {}).lock();
      if (!state) return;
      auto it = state->entries.find(key_);
      if (it == state->entries.end()) return;
      Entry& entry = it->second;
      entry.onReplaced.erase(id_);
      if (--entry.watchers > 0 || state->keep == Keep::forRun) return;
      scheduleDisposal(state, key_, entry.generation);
    }

  private:
    friend class ControllerFamily;
    Watch(std::weak_ptr<State> state, Key key, int id) : state_(std::move(state)), key_(std::move(key)), id_(id) {}
    std::weak_ptr<State> state_;
    Key key_{};
    int id_ = 0;
  };

  explicit ControllerFamily(Factory make, Keep keep = Keep::whileWatched) : state_(std::make_shared<State>()) {
    state_->make = std::move(make);
    state_->keep = keep;
  }
  ~ControllerFamily() {
    // Controllers go before the state, so a Watch released from a controller's
    // destructor finds nothing to do.
    auto entries = std::exchange(state_->entries, {});
    entries.clear();
  }
  ControllerFamily(const ControllerFamily&) = delete;
  ControllerFamily& operator=(const ControllerFamily&) = delete;

  // The controller for key (made now if there is none), held while the Watch lives.
  Watch watch(const Key& key) {
    Entry& entry = state_->entries[key];
    if (!entry.controller) entry.controller = state_->make(key);
    ++entry.watchers;
    ++entry.generation;
    return Watch(state_, key, ++state_->nextWatchId);
  }
  template <typename K = Key>
  requires std::is_same_v<K, std::monostate> Watch watch() { return watch(std::monostate{}); }

  // The controller for key if one exists, without watching it.
  Controller* find(const Key& key) const {
    auto it = state_->entries.find(key);
    return it == state_->entries.end() ? nullptr : it->second.controller.get();
  }
  int size() const { return static_cast<int>(state_->entries.size()); }

  // Drops the controller for key; while it is watched a new one takes its place at
  // once and the watchers are told.
  void invalidate(const Key& key) {
    auto it = state_->entries.find(key);
    if (it == state_->entries.end()) return;
    if (it->second.watchers == 0) {
      auto gone = std::move(it->second.controller);
      state_->entries.erase(it);
      return;
    }
    std::unique_ptr<Controller> fresh = state_->make(key);
    auto old = std::exchange(it->second.controller, std::move(fresh));
    old.reset();
    // A callback may release its watch: walk a copy.
    auto callbacks = it->second.onReplaced;
    for (auto& [id, callback] : callbacks) callback();
  }
  void invalidateAll() {
    std::vector<Key> keys;
    for (const auto& [key, entry] : state_->entries) keys.push_back(key);
    for (const Key& key : keys) invalidate(key);
  }

private:
  static void scheduleDisposal(const std::shared_ptr<State>& state, const Key& key, unsigned generation) {
    std::weak_ptr<State> weak = state;
    auto dispose = [weak, key, generation] {
      auto alive = weak.lock();
      if (!alive) return;
      auto it = alive->entries.find(key);
      if (it == alive->entries.end() || it->second.watchers > 0 || it->second.generation != generation) return;
      auto gone = std::move(it->second.controller);
      alive->entries.erase(it);
    };
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
      dispose();
      return;
    }
    QMetaObject::invokeMethod(app, std::move(dispose), Qt::QueuedConnection);
  }

  std::shared_ptr<State> state_;
};

// A Watch handed to QML: `LarkspenApp.folderMedia(folderId, page).controller`. It
// is a child of the holder (the page that shows the controller), so the watch ends
// with the page; release() ends it earlier.
class ControllerWatchHandle : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* controller READ controller NOTIFY controllerChanged)

public:
  template <typename Key, typename Controller>
  static ControllerWatchHandle* hold(typename ControllerFamily<Key, Controller>::Watch watch, QObject* holder) {
    auto shared = std::make_shared<typename ControllerFamily<Key, Controller>::Watch>(std::move(watch));
    auto* handle = new ControllerWatchHandle(holder);
    // The watch is the handle's own: it ends with the handle, and its callback with it.
    shared->onReplaced([handle] { emit handle->controllerChanged(); });
    handle->current_ = [shared]() -> QObject* { return shared->get(); };
    handle->watch_ = std::move(shared);
    return handle;
  }

  QObject* controller() const { return current_ ? current_() : nullptr; }
  Q_INVOKABLE void release() {
    const bool had = watch_ != nullptr;
    current_ = nullptr;
    watch_.reset();
    if (had) emit controllerChanged();
  }

signals:
  void controllerChanged();

private:
  explicit ControllerWatchHandle(QObject* holder) : QObject(holder) {}

  std::function<QObject*()> current_;
  std::shared_ptr<void> watch_;
};

}  // namespace lk
