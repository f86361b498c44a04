#pragma once

// `Services`: the registry that hands the long-lived services of the
// user-interface loop to screens, one service per type.
//
// A service is either given (`provide`: an object someone else made) or
// created (`provideCreated`: a factory run on the first read, whose service
// the registry disposes of when it is destroyed, newest first). Screens read
// a service at each use (`read`, null when there is none) and never keep an
// optional one, so a service provided later is seen. A service that tells its
// listeners about changes through the house idiom, `addListener(fn)` returning
// an id and `removeListener(id)`, can be watched: `watch` returns a
// subscription that removes the listener when it is destroyed (also after the
// service itself is gone).
//
// Use on the user-interface loop's thread only.

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/log/errors.h"

namespace qm::ui {

// A service that notifies listeners with the house's listener idiom.
template <class T>
concept NotifyingService = requires(T& service, std::function<void()> listener, std::uint64_t id) {
  { service.addListener(listener) } -> std::convertible_to<std::uint64_t>;
  service.removeListener(id);
};

// Removes a listener from a watched service when destroyed; empty when the
// service was not there to watch. Movable, not copyable.
class [[nodiscard]] ServiceWatch {
 public:
  ServiceWatch() = default;
  explicit ServiceWatch(std::function<void()> remove) : remove_(std::move(remove)) {}
  ServiceWatch(ServiceWatch&& o) noexcept : remove_(std::exchange(o.remove_, nullptr)) {}
  ServiceWatch& operator=(ServiceWatch&& o) noexcept {
    if (this != &o) {
      cancel();
      remove_ = std::exchange(o.remove_, nullptr);
    }
    return *this;
  }
  ~ServiceWatch() { cancel(); }

  // Whether a listener is attached.
  bool active() const { return remove_ != nullptr; }
  // Removes the listener now; later calls do nothing.
  void cancel() {
    if (auto remove = std::exchange(remove_, nullptr)) remove();
  }

 private:
  std::function<void()> remove_;
};

class Services {
 public:
  Services() = default;
  // Disposes of the created services, the newest first.
  ~Services();
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  // Makes `service` the one of type T, replacing an earlier one (a created one
  // that was made is disposed of).
  template <class T>
  void provide(std::shared_ptr<T> service) {
    Entry entry;
    entry.instance = std::move(service);
    put(typeid(T), std::move(entry));
  }

  // Registers a factory for T, run on the first read; the service it makes is
  // disposed of with the registry by `dispose` or, when none is given and T
  // has one, by T's own `dispose()`.
  template <class T>
  void provideCreated(std::function<std::shared_ptr<T>()> create, std::function<void(T&)> dispose = nullptr) {
    Entry entry;
    entry.create = [create = std::move(create)]() -> std::shared_ptr<void> { return create(); };
    if (dispose) {
      entry.dispose = [dispose = std::move(dispose)](void* p) { dispose(*static_cast<T*>(p)); };
    } else if constexpr (requires(T& t) { t.dispose(); }) {
      entry.dispose = [](void* p) { static_cast<T*>(p)->dispose(); };
    }
    put(typeid(T), std::move(entry));
  }

  // The same two by the type's index, for code that hands services over
  // without their static types (the providers start-up returns). `service`
  // must be a T for the index of T; `dispose` receives the made service.
  void provideErased(std::type_index type, std::shared_ptr<void> service) {
    Entry entry;
    entry.instance = std::move(service);
    put(type, std::move(entry));
  }
  void provideCreatedErased(std::type_index type, std::function<std::shared_ptr<void>()> create,
                            std::function<void(void*)> dispose) {
    Entry entry;
    entry.create = std::move(create);
    entry.dispose = std::move(dispose);
    put(type, std::move(entry));
  }

  // The service of type T (making a created one on its first read), or null.
  // A factory that reads its own type, directly or through others, throws
  // StateError.
  template <class T>
  std::shared_ptr<T> read() {
    return std::static_pointer_cast<T>(readErased(typeid(T)));
  }

  // Whether a service of type T is registered (made or not).
  template <class T>
  bool contains() const {
    return entries_.count(typeid(T)) != 0;
  }

  // Forgets the service of type T (a created one that was made is disposed of).
  template <class T>
  void remove() {
    removeErased(typeid(T));
  }

  // Adds `listener` to the service of type T until the returned subscription
  // is destroyed. An empty subscription when there is no such service.
  template <NotifyingService T>
  ServiceWatch watch(std::function<void()> listener) {
    std::shared_ptr<T> service = read<T>();
    if (!service) return ServiceWatch();
    auto id = service->addListener(std::move(listener));
    std::weak_ptr<T> weak = service;
    return ServiceWatch([weak, id] {
      if (auto s = weak.lock()) s->removeListener(id);
    });
  }

 private:
  struct Entry {
    std::shared_ptr<void> instance;
    std::function<std::shared_ptr<void>()> create;
    std::function<void(void*)> dispose;
    bool creating = false;
    std::uint64_t createdOrder = 0;  // when its service was made (0: never)
  };

  void put(std::type_index type, Entry entry);
  std::shared_ptr<void> readErased(std::type_index type);
  void removeErased(std::type_index type);
  static void disposeEntry(Entry& entry);

  std::unordered_map<std::type_index, Entry> entries_;
  std::uint64_t nextCreatedOrder_ = 1;
};

// The service behind one of start-up's stand-ins: start-up provides the
// stand-in interface `StandIn`, whose `service()` gives the `Real` service
// behind it (null for an inert stand-in). A `Real` provided directly is
// taken first. Null when there is neither.
template <class Real, class StandIn>
std::shared_ptr<Real> serviceBehind(Services& services) {
  if (std::shared_ptr<Real> real = services.read<Real>()) return real;
  std::shared_ptr<StandIn> held = services.read<StandIn>();
  return held ? held->service() : nullptr;
}

}  // namespace qm::ui
