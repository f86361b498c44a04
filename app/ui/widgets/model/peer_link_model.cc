#include "app/ui/widgets/model/peer_link_model.h"

#include <utility>

#include "app/l10n/app_localizations.h"

namespace qm::ui {

using app::p2p_service::PeerConnection;
using app::p2p_service::PeerConnectionInfo;
using app::p2p_service::PeerLinkKind;

PeerLinkModel::PeerLinkModel(std::string peerId, Duration interval, Deps deps, LifeRef life)
    : peerId_(std::move(peerId)), interval_(interval), deps_(std::move(deps)), life_(std::move(life)),
      stopped_(std::make_shared<bool>(false)) {}

PeerLinkModel::~PeerLinkModel() { stop(); }

void PeerLinkModel::start() {
  *stopped_ = false;
  unawaited(refresh());
  if (timer_.isActive()) return;
  const LifeRef life = life_;
  std::weak_ptr<bool> stopped = stopped_;
  timer_ = Timer::periodic(interval_, [this, life, stopped] {
    auto flag = stopped.lock();
    if (!flag || *flag || !life.alive()) return;
    unawaited(refresh());
  });
}

void PeerLinkModel::stop() {
  *stopped_ = true;
  timer_.cancel();
}

Future<void> PeerLinkModel::refresh() {
  const LifeRef life = life_;
  std::weak_ptr<bool> stopped = stopped_;
  std::optional<PeerConnectionInfo> answer;
  if (deps_.peerConnections) {
    try {
      Future<std::optional<PeerConnectionInfo>> asked = deps_.peerConnections(peerId_);
      answer = co_await asked;
    } catch (const std::exception&) {
      // A failed query reads as no answer.
      answer.reset();
    }
  }
  auto flag = stopped.lock();
  if (!life.alive() || !flag || *flag) co_return;
  info_ = std::move(answer);
  loaded_ = true;
  notifyListeners();
}

PeerLinkHeadline PeerLinkModel::headline() const {
  const l10n::AppLocalizations t(deps_.formats().words());
  if (!loaded_) return {t.peerLinkChecking(), "", PeerLinkTone::muted, "more-horizontal"};
  if (!info_) return {t.peerLinkUnknown(), t.peerLinkUnknownHint(), PeerLinkTone::muted, "help"};
  switch (info_->kind()) {
    case PeerLinkKind::none: return {t.peerLinkNone(), t.peerLinkNoneHint(), PeerLinkTone::muted, "link-off"};
    case PeerLinkKind::relayed:
      return {t.peerLinkRelayed(), t.peerLinkRelayedHint(), PeerLinkTone::relayed, "alt-route"};
    case PeerLinkKind::direct: break;
  }
  // The catalogue has no word of its own for the headline's "Direct".
  std::string label = t.peerLinkConnectionDirect();
  for (const PeerConnection& connection : info_->ordered()) {
    if (connection.relayed) continue;
    label += " \u00B7 " + connection.transport();
    if (auto family = connection.ipFamily()) label += " \u00B7 " + *family;
    break;
  }
  return {label, info_->relayStillOpen() ? t.peerLinkDirectRelayOpenHint() : t.peerLinkDirectHint(),
          PeerLinkTone::direct, "bolt"};
}

std::string PeerLinkModel::shortRelayId(const std::string& id, bool rightToLeft) {
  if (id.size() <= kLongRelayId) return l10n::ltrIsolate(rightToLeft, id);
  return l10n::idTailArgument(rightToLeft, std::string_view(id).substr(id.size() - kRelayTail));
}

std::vector<PeerConnectionRow> PeerLinkModel::rows() const {
  std::vector<PeerConnectionRow> rows;
  if (!info_) return rows;
  const l10n::Formats formats = deps_.formats();
  const l10n::AppLocalizations t(formats.words());
  for (const PeerConnection& connection : info_->ordered()) {
    PeerConnectionRow row;
    row.relayed = connection.relayed;
    std::string summary = connection.relayed ? t.peerLinkConnectionRelayed() : t.peerLinkConnectionDirect();
    summary += " \u00B7 " + connection.transport();
    std::string direction = connection.direction;
    if (direction == "outbound") direction = t.peerLinkWeDialled();
    else if (direction == "inbound") direction = t.peerLinkTheyDialled();
    summary += " \u00B7 " + direction;
    if (connection.openedAt) summary += " \u00B7 " + t.peerLinkOpenFor(formats.ago(*connection.openedAt));
    summary += " \u00B7 " + t.peerLinkStreams(connection.streams);
    row.summary = std::move(summary);
    if (connection.relayed) {
      if (auto relay = connection.relayPeerId()) {
        row.relay = t.peerLinkRelay(shortRelayId(*relay, l10n::isRightToLeft(formats.words())));
      }
    }
    row.address = connection.remoteAddress;
    std::string protocols;
    for (const auto& part : {connection.security, connection.muxer}) {
      if (!part) continue;
      if (!protocols.empty()) protocols += " \u00B7 ";
      protocols += *part;
    }
    if (!protocols.empty()) row.protocols = std::move(protocols);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<std::string> PeerLinkModel::checkedLine() const {
  if (!info_) return std::nullopt;
  const l10n::Formats formats = deps_.formats();
  const l10n::AppLocalizations t(formats.words());
  return t.peerLinkChecked(formats.ago(info_->answeredAt), interval_.inSeconds());
}

}  // namespace qm::ui
