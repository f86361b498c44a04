#include "app/ui/shell/model/overview_panels.h"

#include <cmath>

#include "app/l10n/app_localizations.h"
#include "app/l10n/error_text.h"
#include "app/l10n/texts/desktop_text.h"
#include "app/l10n/texts/status_text.h"
#include "app/l10n/texts/wallet_screen_text.h"
#include "app/l10n/texts/wallet_text.h"
#include "app/models/error_classifier.h"
#include "app/services/network_policy.h"
#include "app/ui/shell/model/counterparty_text.h"
#include "app/ui/shell/model/wallets_pane_model.h"
#include "app/ui/widgets/model/desktop_widget_rules.h"
#include "platform/net/url.h"

namespace qm::ui {

BalancePanelTexts balancePanelTexts(const l10n::Formats& formats, bool loading, const HistoryTotal& sums,
                                    bool read) {
  const l10n::AppLocalizations t(formats.words());
  BalancePanelTexts texts;
  texts.label = t.overviewPaneAvailable();
  if (!loading && !read) {
    texts.total = t.walletDetailBalanceNotKnown();
    texts.totalKnown = false;
    return texts;
  }
  if (!loading) {
    if (auto notKnown = totalNotKnownText(formats.words(), sums)) {
      texts.total = *notKnown;
      texts.totalKnown = false;
      return texts;
    }
    texts.notChecked = totalNotCheckedMark(formats.words(), sums);
    texts.keysNotHere = totalKeysNotHereMark(formats.words(), sums);
  }
  const BigInt& available = sums.sats;
  const BigInt& onTheWay = sums.onTheWay;
  texts.total = loading ? std::string("…") : bsv4(formats, available);
  texts.unit = t.unitBsv();
  texts.spendable = onTheWay.isZero() ? t.overviewPaneSpendable(l10n::desktopSats(formats, available))
                                      : t.overviewPaneSpendableOnTheWay(l10n::desktopSats(formats, available),
                                                                        l10n::desktopSats(formats, onTheWay));
  texts.onTheWay = onTheWay;
  return texts;
}

namespace {

// What the last try found, in the state it left: what still does not
// answer, never "no answer" where something did (the block explorer, a
// header service that answers with an error or too slowly, the chain's
// sources while only the peer network is down).
std::string retryOutcomeText(const l10n::AppLocalizations& t, NetworkStateKind kind, const NetworkPanelFacts& facts,
                             const std::string& at) {
  switch (kind) {
    case NetworkStateKind::offline: return t.networkRetryFailed(at);
    case NetworkStateKind::serviceError: return t.networkRetryHeaderServiceError(at);
    case NetworkStateKind::serviceSlow: return t.networkRetryHeaderServiceSlow(at);
    default: break;
  }
  // Something was reached (the block explorer alone, or a peer): what
  // still does not answer is the chain's sources, while none of them does;
  // else the card offers the try for the peer network's start alone.
  return facts.sync.offline ? t.networkRetryNoChainSource(at) : t.networkRetryPeerNetworkDown(at);
}

// The retry button's label, and what the last try found when it ended with
// the network still not answering: a button that comes back unchanged would
// say nothing of the try it just made.
void offerRetry(const l10n::Formats& formats, NetworkStateKind kind, const NetworkPanelFacts& facts,
                NetworkPanelTexts& texts) {
  const l10n::AppLocalizations t(formats.words());
  const app::HeaderSyncFacts& sync = facts.sync;
  texts.retry = sync.retrying ? t.networkTryingAgain() : t.commonTryAgain();
  texts.retrying = sync.retrying;
  if (!sync.retrying && sync.lastRetryFailedAt) {
    texts.retryOutcome = retryOutcomeText(t, kind, facts, formats.dayTime(*sync.lastRetryFailedAt));
  }
}

}  // namespace

NetworkPanelTexts networkPanelTexts(const l10n::Formats& formats, const NetworkPanelFacts& facts) {
  const l10n::AppLocalizations t(formats.words());
  NetworkPanelTexts texts;
  texts.heading = t.overviewPaneNetwork();
  const NetworkState state = networkState(facts, formats.words());
  texts.tone = state.tone;
  texts.state = state.word;
  const app::HeaderSyncFacts& sync = facts.sync;
  // What was reached though nothing syncs: a header service that answers
  // with an error or too slowly, or the block explorer alone.
  const bool serviceReached = state.kind == NetworkStateKind::serviceError ||
                              state.kind == NetworkStateKind::serviceSlow ||
                              state.kind == NetworkStateKind::explorerOnly;
  if (sync.offline || serviceReached) {
    // One state, said once: nothing syncs, why, and a way to try again. A
    // service that was reached proves the link: the card names what
    // answered, not the link.
    texts.bar = NetworkPanelTexts::Bar::none;
    if (serviceReached) {
      texts.offlineReason = state.kind == NetworkStateKind::serviceError  ? t.networkHeaderServiceAnsweredError()
                            : state.kind == NetworkStateKind::serviceSlow ? t.networkHeaderServiceAnsweredSlowly()
                                                                          : t.networkExplorerOnlyAnswers();
      if (facts.peerNetworkFailed()) texts.reason = t.networkPeerNetworkNoRelay();
    } else {
      // The person is sent to check the connection only while nothing the
      // program asked answered (the block explorer included).
      texts.offlineReason = !facts.reached() && sync.peerNetworkDown && !facts.running
                                ? t.networkOfflineNothingAnswers()
                                : t.networkOfflineNoChainSource();
    }
    offerRetry(formats, state.kind, facts, texts);
    if (facts.readModelBehind) texts.readModelNotice = l10n::readModelBehindText(formats, *facts.readModelBehind);
    return texts;
  }
  if (sync.syncComplete) {
    texts.bar = NetworkPanelTexts::Bar::full;
    texts.progress = 1;
    texts.progressText = t.syncStatusSynced();
  } else if (sync.isIndeterminate) {
    texts.bar = NetworkPanelTexts::Bar::indeterminate;
    texts.progressText = t.overviewPaneSyncing();
  } else {
    texts.bar = NetworkPanelTexts::Bar::value;
    texts.progress = std::clamp(sync.overallProgress, 0.0, 1.0);
    // Whole per cent, cut down: 99.9 % is not yet 100 %.
    texts.progressText = formats.percent(std::floor(texts.progress * 100) / 100);
  }
  if (!sync.syncComplete) texts.headerStatus = l10n::headerStatusText(formats.words(), sync);
  texts.headerDetail = l10n::headerDetailText(formats.words(), formats, sync);
  // The network error names what failed, as the footer's word ranks it.
  if (state.kind == NetworkStateKind::error && sync.error) texts.error = *sync.error;
  // The peer network's start failed and it does not run: what stopped it,
  // and a way to start it again. A failure it met while it runs (a mailbox
  // that did not answer, a report of its worker) or before it was paused
  // is not the network's state: no line of the error colour under a word
  // that is not an error.
  if (facts.peerNetworkFailed()) {
    const std::optional<std::string> detail = l10n::errorDetail(facts.lastError);
    if (detail && app::ErrorClassifier::classify(*detail) == app::ErrorCode::chainServiceUnreachable) {
      // What stopped it, when it is the network not answering; the link is
      // only in doubt while nothing else was reached either.
      texts.reason = facts.reached() ? t.networkPeerNetworkNoRelay() : t.networkPeerNetworkUnreachable();
    } else if (!texts.error) {
      texts.error = l10n::errorText(formats.words(), facts.lastError);
    }
    offerRetry(formats, state.kind, facts, texts);
  }
  if (facts.readModelBehind) texts.readModelNotice = l10n::readModelBehindText(formats, *facts.readModelBehind);
  return texts;
}

std::string sourceHost(const std::optional<std::string>& url, const std::string& configured) {
  if (url) {
    if (auto parsed = net::Url::tryParse(*url)) return parsed->host();
  }
  return configured;
}

ChainPanelTexts chainPanelTexts(const l10n::Formats& formats, const ChainPanelFacts& facts) {
  const l10n::AppLocalizations t(formats.words());
  ChainPanelTexts texts;
  const std::string network = app::NetworkPolicy::build().resolve(facts.network);
  texts.title = t.overviewPaneChain(l10n::networkText(formats.words(), network));
  if (!facts.tip) {
    texts.noHeaders = t.overviewPaneNoHeaders();
  } else {
    texts.height = formats.integer(facts.tip->height);
    texts.tipAgo = t.overviewPaneTip(formats.ago(facts.tip->time));
    texts.hash = facts.tip->hash;
    texts.headers = formats.integer(facts.tip->stored);
  }
  texts.headersLabel = t.overviewPaneHeaders();
  texts.fromLabel = t.overviewPaneFrom();
  texts.from = sourceHost(facts.cdnBaseUrlForNetwork, facts.cdnBaseUrl);
  texts.nodeLabel = t.overviewPaneNode();
  texts.node = facts.activeNodes.empty() ? std::string("—") : facts.activeNodes.front();
  return texts;
}

std::string paymentWhen(const l10n::Formats& formats, const DateTime& time, const DateTime& now) {
  if (now - time >= Duration::hours(12)) return formats.dayAndTime(time, now);
  return formats.ago(time, false, now);
}

bool isIncomingPayment(const app::TransactionInfo& tx) { return tx.isIncoming && !tx.isOutgoing; }

std::string paymentAmount(const l10n::Formats& formats, const app::TransactionInfo& tx) {
  const bool toSelf = tx.isToSelf();
  const BigInt& amount = toSelf ? tx.totalOutput : tx.amount;
  const std::string sign = toSelf ? "" : isIncomingPayment(tx) ? "+" : "\u2212";
  return formats.ltr(sign + groupedSats(formats, amount));
}

std::string paymentCounterparty(const l10n::Catalogue& l10n, const app::TransactionInfo& tx,
                                const app::Counterparty& counterparty) {
  if (tx.isToSelf()) return l10n::AppLocalizations(l10n).desktopToThisWallet();
  return counterpartyText(counterparty, l10n);
}

std::string noPaymentsText(const l10n::Formats& formats, const WalletsView& view,
                           const WalletHistoryReader& history) {
  // Not known, not none; the wallets card beside it says why (a reason of a
  // sentence or two, where this card has a line).
  if (view.notListed) return l10n::AppLocalizations(formats.words()).activityNotKnown();
  std::vector<WalletHistoryState> histories;
  histories.reserve(view.wallets.size());
  for (const app::WalletInfo& wallet : view.wallets) histories.push_back(historyIn(history, wallet.walletId));
  return historyNotKnownLine(formats, histories)
      .value_or(l10n::AppLocalizations(formats.words()).overviewPaneNoPayments());
}

std::string meshTitle(const l10n::Catalogue& l10n, std::int64_t contacts, std::int64_t online) {
  return l10n::AppLocalizations(l10n).overviewPaneMesh(contacts, online);
}

std::optional<std::string> walletOnTheWayTip(const l10n::Catalogue& l10n, const BigInt& onTheWay) {
  if (onTheWay.sign() <= 0) return std::nullopt;
  const l10n::AppLocalizations t(l10n);
  return t.desktopOnTheWay(t.amountBsv(bsvFixed4(onTheWay)));
}

}  // namespace qm::ui
