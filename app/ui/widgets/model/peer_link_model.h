#pragma once

// `PeerLinkModel`: how this device is linked to one peer right now (not at
// all, through a relay, or directly after a hole punch), with every live
// connection to it and when this was last read. It reads the connections
// once when started and then on a timer of the loop's clock until stopped;
// readings are not serialized, each answer replaces the last when it
// arrives, and an answer after the stop changes nothing.
//
// Use on the user-interface loop's thread.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/formats.h"
#include "app/services/listenable_service.h"
#include "app/services/peer_connection_info.h"
#include "app/ui/core/lifetime.h"
#include "platform/async/future.h"
#include "platform/async/timer.h"
#include "platform/log/duration.h"

namespace qm::ui {

// The headline's colour: the on-surface variant, the tertiary colour (the
// secondary where a theme has none) or the primary colour.
enum class PeerLinkTone { muted, relayed, direct };

struct PeerLinkHeadline {
  std::string label;
  std::string hint;
  PeerLinkTone tone = PeerLinkTone::muted;
  std::string icon;
};

struct PeerConnectionRow {
  bool relayed = false;
  std::string summary;
  // "Relay …" for a relayed connection whose relay is named.
  std::optional<std::string> relay;
  std::string address;
  // The security protocol and multiplexer, when named.
  std::optional<std::string> protocols;
};

class Services;

class PeerLinkModel : public app::ListenableService {
 public:
  static constexpr std::size_t kLongRelayId = 33;
  static constexpr std::size_t kRelayTail = 8;

  struct Deps {
    // The coordinator's answer (none when the peer-to-peer side is not
    // started, late or failing); empty when no coordinator runs.
    std::function<Future<std::optional<app::p2p_service::PeerConnectionInfo>>(std::string peerId)> peerConnections;
    std::function<l10n::Formats()> formats;
  };

  // The running coordinator's connection query, read from `services` at
  // each reading (no answer while none runs).
  static Deps depsOver(Services& services, std::function<l10n::Formats()> formats);

  PeerLinkModel(std::string peerId, Duration interval, Deps deps, LifeRef life);
  ~PeerLinkModel() override;

  // The first reading and the timer.
  void start();
  // Cancels the timer.
  void stop();
  // One reading (also the "Check again" button).
  Future<void> refresh();

  bool loaded() const { return loaded_; }
  const std::optional<app::p2p_service::PeerConnectionInfo>& info() const { return info_; }
  Duration interval() const { return interval_; }
  bool running() const { return timer_.isActive(); }

  PeerLinkHeadline headline() const;
  std::vector<PeerConnectionRow> rows() const;
  // "Checked … · every N s while open" when there is an answer.
  std::optional<std::string> checkedLine() const;

  // A relay's id as an argument of a sentence: an id longer than 33
  // characters as "…" and its last 8 (l10n::idTailArgument), a shorter
  // one whole, isolated left to right when `rightToLeft`.
  static std::string shortRelayId(const std::string& id, bool rightToLeft);

 private:
  std::string peerId_;
  Duration interval_;
  Deps deps_;
  LifeRef life_;
  std::shared_ptr<bool> stopped_;
  std::optional<app::p2p_service::PeerConnectionInfo> info_;
  bool loaded_ = false;
  Timer timer_;
};

}  // namespace qm::ui
