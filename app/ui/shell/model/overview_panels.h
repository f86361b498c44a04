#pragma once

// The texts and states of the overview pane's panels, without Qt: the
// balance, the network state with the header sync, the chain with its
// facts, the cells of a payment row, the mesh title and the wallets list.
// Each is a plain function of the facts the panel reads, so the view only
// lays the answers out.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/formats.h"
#include "app/models/counterparty.h"
#include "app/services/header_sync_facts.h"
#include "app/services/read_model_lag.h"
#include "app/services/wallet_query_service.h"
#include "app/ui/widgets/model/desktop_widget_rules.h"
#include "app/ui/widgets/model/network_state.h"
#include "app/ui/widgets/model/wallet_history.h"
#include "platform/log/datetime.h"
#include "platform/value/bigint.h"

namespace qm::ui {

struct WalletsView;

// ---- balance ----
struct BalancePanelTexts {
  std::string label;
  // The total of the wallets whose history is checked as bsv4, "…" while
  // the first read has not ended, or, when no wallet's history is checked,
  // what stands in place of a figure (then no unit and no spendable line).
  std::string total;
  bool totalKnown = true;
  std::string unit;
  // `overviewPaneSpendable`, or `overviewPaneSpendableOnTheWay` when
  // something is on the way (the view then shows the on-the-way link).
  std::string spendable;
  BigInt onTheWay;
  // "+ 1 wallet not checked yet" under a figure that leaves some out.
  std::optional<std::string> notChecked;
  // "+ 1 wallet whose keys are not on this device" under a figure that
  // leaves out what cannot be spent here.
  std::optional<std::string> keysNotHere;
};
// Over the wallets' figures as wallet_history.h sums them: the checked
// wallets' available and on-the-way amounts, and how many are left out.
// `read` false (no wallet could be read, WalletBalanceProvider::sumsKnown):
// no figure, the balance not known in its place, as the sums say nothing.
BalancePanelTexts balancePanelTexts(const l10n::Formats& formats, bool loading, const HistoryTotal& sums,
                                    bool read = true);

// ---- network ----
// The network's state's facts (the same every place that names the state
// reads), with what only the card shows beside them.
struct NetworkPanelFacts : NetworkStateFacts {
  // The wallet facade's report that the read model stopped at a journal
  // event (BitcoinWalletService::readModelBehind).
  std::optional<app::ReadModelLag> readModelBehind;
};
struct NetworkPanelTexts {
  std::string heading;
  // The network's state: its colour and its word.
  NetworkTone tone = NetworkTone::muted;
  std::string state;
  // The bar: full, endless, at `progress` (0 to 1), or none (offline:
  // nothing syncs).
  enum class Bar { full, indeterminate, value, none };
  Bar bar = Bar::value;
  double progress = 0;
  std::string progressText;
  // Only while the sync is not complete.
  std::optional<std::string> headerStatus;
  std::string headerDetail;
  // The card's own sentence of why the peer network does not run (shown
  // whole), when it is the network not answering.
  std::optional<std::string> reason;
  // An outside failure's text (the peer network's, or the wallet worker's
  // when the state is the network error), shown as outside text.
  std::optional<std::string> error;
  // Offline (no source of headers answers), or only a header service that
  // answers with an error reached: why, in place of the sync lines and the
  // peer network's error (`reason` beside it, in the second case, when the
  // peer network's start failed too). The retry's label ("Trying again…"
  // while one runs, then `retrying`), in those states or while the peer
  // network's start failed.
  std::optional<std::string> offlineReason;
  std::optional<std::string> retry;
  bool retrying = false;
  // Beside the retry, once one ended with the network still not answering:
  // that it did, what still does not answer in the state it left (nothing
  // at all only while the state is offline), and when the last try was (its
  // time of day, or its day and time when not today).
  std::optional<std::string> retryOutcome;
  // While the read model is behind its journal: that notice, with the kind
  // of the event it stopped at.
  std::optional<std::string> readModelNotice;
};
NetworkPanelTexts networkPanelTexts(const l10n::Formats& formats, const NetworkPanelFacts& facts);

// ---- chain ----
struct ChainPanelFacts {
  // The configured network's name as stored (resolved against the build's
  // offered networks here).
  std::optional<std::string> network;
  std::optional<app::ChainTipRecord> tip;
  // The header download base URL of the resolved network, and the one
  // configured for the current network.
  std::optional<std::string> cdnBaseUrlForNetwork;
  std::string cdnBaseUrl;
  std::vector<std::string> activeNodes;
};
struct ChainPanelTexts {
  std::string title;
  // Without a tip: `overviewPaneNoHeaders` and no tip lines.
  std::optional<std::string> noHeaders;
  std::string height;
  std::string tipAgo;
  std::string hash;
  std::string headersLabel;
  std::string headers;
  std::string fromLabel;
  std::string from;
  std::string nodeLabel;
  std::string node;
};
ChainPanelTexts chainPanelTexts(const l10n::Formats& formats, const ChainPanelFacts& facts);
// The host of a base URL, or the whole configured URL when it does not
// parse.
std::string sourceHost(const std::optional<std::string>& url, const std::string& configured);

// ---- a payment row ----
// Relative below 12 hours of age, else the day and the time.
std::string paymentWhen(const l10n::Formats& formats, const DateTime& time, const DateTime& now);
// Incoming and not outgoing.
bool isIncomingPayment(const app::TransactionInfo& tx);
// The signed amount, isolated left to right in a right-to-left language:
// no sign and the output total for a move to self, "+" when incoming,
// U+2212 otherwise.
std::string paymentAmount(const l10n::Formats& formats, const app::TransactionInfo& tx);
// "To this wallet" for a move to self, else the counterparty's text.
std::string paymentCounterparty(const l10n::Catalogue& l10n, const app::TransactionInfo& tx,
                                const app::Counterparty& counterparty);
// In place of the recent payments when none was read: "No payments yet",
// or, while a wallet of the view is not checked, what its history waits
// for (historyNotKnownLine): no payment read of a history not checked is no
// sign that there is none. While no wallet can be listed, not known (the
// wallets card says why), since no payment can be read either.
std::string noPaymentsText(const l10n::Formats& formats, const WalletsView& view,
                           const WalletHistoryReader& history);

// ---- mesh and wallets ----
std::string meshTitle(const l10n::Catalogue& l10n, std::int64_t contacts, std::int64_t online);
// `desktopOnTheWay` of `amountBsv` of the amount on the way, or none when
// nothing is on the way.
std::optional<std::string> walletOnTheWayTip(const l10n::Catalogue& l10n, const BigInt& onTheWay);

}  // namespace qm::ui
