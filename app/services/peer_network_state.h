#pragma once

// What the screens read of the peer-to-peer side and of the identity's
// holder, as two small interfaces with inert stand-ins. Start-up hands the
// screens the stand-ins until the services that implement them exist: the
// peer-to-peer coordinator (`PeerNetworkState`) and the app guard of the
// running identity (`IdentityHolderGuard`).
//
// Both notify their listeners with the house idiom (`addListener` returning
// an id, `removeListener`). Use on the user-interface loop's thread.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/async/future.h"
#include "platform/async/listener_list.h"

namespace qm::app {

// Listeners of a state that changes: each runs after every change, until
// removed.
class StateListeners {
 public:
  std::uint64_t addListener(std::function<void()> listener) { return listeners_.add(std::move(listener)); }
  void removeListener(std::uint64_t id) { listeners_.remove(id); }

 protected:
  ~StateListeners() = default;
  // Forgets every listener (the owner is going away).
  void clearListeners() { listeners_.clear(); }
  // A listener may remove itself or others while it runs: the others are
  // called only while still registered (listener_list.h).
  void notifyListeners() { listeners_.notify(); }

 private:
  ListenerList listeners_;
};

// Whether the peer-to-peer network runs; listeners hear each change.
class PeerNetworkState : public StateListeners {
 public:
  virtual ~PeerNetworkState() = default;
  virtual bool networkRunning() const = 0;
};

// The stand-in: never running.
class InertPeerNetworkState final : public PeerNetworkState {
 public:
  bool networkRunning() const override { return false; }
};

// Another application holds the identity: the name it wrote in the
// identity's app record ("tollamere" is the maker's sibling app), and
// whether this app held it earlier in this run.
struct AppElsewhere {
  std::string app;
  bool moved = false;
  bool operator==(const AppElsewhere&) const = default;
};

// Which application serves the identity's offline payments.
class IdentityHolderGuard : public StateListeners {
 public:
  virtual ~IdentityHolderGuard() = default;
  // None while this app holds the identity or nothing is known.
  virtual std::optional<AppElsewhere> elsewhere() const = 0;
  // Makes this app the holder: true on success (elsewhere() then turns
  // none and the listeners hear it), false when the peer-to-peer side is
  // not started or the app record could not be written.
  virtual Future<bool> moveHere() = 0;
};

// The stand-in: this app always holds the identity; a move answers false.
class InertIdentityHolderGuard final : public IdentityHolderGuard {
 public:
  std::optional<AppElsewhere> elsewhere() const override { return std::nullopt; }
  Future<bool> moveHere() override { return makeReadyFuture(false); }
};

}  // namespace qm::app
