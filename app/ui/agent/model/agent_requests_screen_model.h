#pragma once

// The agent requests screen's Qt-free half: what the owner is asked to
// decide (approvals held in memory, drafts waiting in the configuration
// database) and the payment requests agents gave out, as a board or as a
// list beside one opened item; the loads that keep them current; and the
// owner's actions (answer an approval, send or decline a draft, copy,
// cancel or follow a payment request).
//
// State and start: no drafts, requests or transactions, nothing loaded, the
// `all` tab, show all off, the `all` list filter, nothing opened. At start
// the drafts load, the screen follows the drafts' and the requests' change
// counters and the incoming-payment tracker (when there is one), the
// requests are refreshed against every wallet's transactions, and a
// one-second tick redraws, but only while an approval waits. Until both
// the drafts and the requests have loaded the screen shows its progress
// indicator. Only the identity of the opened item is kept; it is looked up
// again at every drawing, so an item answered, sent, declined or expired
// elsewhere returns the screen to its board by itself.
//
// Every result that arrives after the screen has gone is dropped (its
// `Lifetime`). A send is refused at once while the same draft's send runs,
// so a second press that comes before the redraw pays nothing. A failed
// decline shows the error and leaves the draft as it was.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/agent/agent_approvals.h"
#include "app/agent/agent_request_board.h"
#include "app/agent/agent_timelines.h"
#include "app/l10n/formats.h"
#include "app/models/agent_draft.h"
#include "app/models/payment_request.h"
#include "app/services/listenable_service.h"
#include "app/services/wallet_query_service.h"
#include "app/ui/agent/model/agent_widget_rules.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/core/snack_queue.h"
#include "platform/async/future.h"
#include "platform/async/timer.h"

namespace qm::ui {

// What the screen reads of the agent access service at each drawing.
struct AgentAccessFacts {
  bool enabled = false;
  bool paused = false;
  std::int64_t agents = 0;
};

struct AgentRequestsDeps {
  std::shared_ptr<app::agent::AgentApprovals> approvals;
  // Notifies when the access facts change; may be null.
  std::shared_ptr<app::ListenableService> access;
  std::function<AgentAccessFacts()> accessFacts;
  std::function<l10n::Formats()> formats;
  // The current local time; the loop's wall clock when none.
  std::function<DateTime()> now;

  std::function<Future<std::vector<app::AgentDraft>>()> loadDrafts;
  std::function<Future<std::vector<app::PaymentRequest>>()> loadRequests;
  std::function<Future<std::vector<app::WalletInfo>>()> wallets;
  std::function<Future<std::vector<app::TransactionInfo>>(std::string walletId)>
      transactions;
  // Matches one wallet's transactions with the requests and stores what
  // changed (which moves the requests' change counter).
  std::function<Future<void>(std::vector<app::TransactionInfo> transactions)>
      refreshRequests;
  // The incoming-payment tracker; may be null.
  std::shared_ptr<app::ListenableService> tracker;

  std::function<Future<bool>(std::int64_t amountSats)> confirmSend;
  // Fails as sendDraft would refuse the draft before it pays (its amount
  // judged against its wallet), changing nothing; asked before confirmSend.
  // May be empty.
  std::function<Future<void>(std::string draftId)> checkDraft;
  std::function<Future<app::AgentDraft>(std::string draftId)> sendDraft;
  std::function<Future<app::AgentDraft>(std::string draftId)> declineDraft;
  std::function<Future<void>(app::PaymentRequest request)> cancelRequest;
  std::function<void(const std::string &text)> copy;
  std::function<void(std::string txid, std::string walletId)> openTransaction;
  // The error notice with its lead sentence (and details action).
  std::function<SnackMessage(std::exception_ptr error, const std::string &lead)>
      errorSnack;
  SnackHandle snacks;
};

struct RequestRowTexts {
  std::string id;
  std::string amount; // grouped, or "Any"
  bool anyAmount = false;
  std::string forText; // the note, or "—"
  std::string ref;
  std::string agent;
  std::string pill;
  agent_widgets::PillTone tone = agent_widgets::PillTone::attention;
  // Only for an open request with an amount and something paid.
  std::optional<double> progress;
  std::optional<std::string> paidOfWanted;
  std::optional<std::string> paidInto;
  std::string when;
  std::string whenDetail;
  // Expired or cancelled: drawn muted.
  bool muted = false;
  bool copyLink = false;
  bool viewPayment = false;
  bool cancel = false;
};

struct SummaryTileTexts {
  std::string label;
  std::string value;
  std::string caption;
  bool highlighted = false;
};

struct NeedsYouCard {
  std::string id;
  app::agent::BoardItem::Kind kind = app::agent::BoardItem::Kind::approval;
  std::string line;
  std::string detail;
  // The answer-by line of an approval (accent colour), or the draft's dates.
  std::string note;
  std::string amount;
  std::string unit;
  std::string secondary; // "Decline"
  std::string primary;   // "Approve & pay", "Review & send" or "Sending…"
  bool enabled = true;
};

struct ListRowTexts {
  std::string id;
  app::agent::BoardItem::Kind kind = app::agent::BoardItem::Kind::request;
  std::string title;
  std::string subtitle;
  std::string amount;
  std::optional<std::string> pill;
  agent_widgets::PillTone tone = agent_widgets::PillTone::attention;
  bool selected = false;
};

struct RequestDetailFact {
  std::string label;
  std::string value;
  bool mono = false;
};

enum class DetailAction {
  approve,
  decline,
  declineAndPause,
  send,
  declineDraft,
  copyLink,
  cancelRequest,
  viewPayment,
};

enum class ActionLook { filled, outlined, text, danger, dangerOutlined };

struct DetailButton {
  DetailAction action;
  std::string label;
  ActionLook look = ActionLook::filled;
  bool enabled = true;
};

struct DetailTexts {
  std::string id;
  app::agent::BoardItem::Kind kind = app::agent::BoardItem::Kind::request;
  std::string kindLabel;
  std::string pill;
  agent_widgets::PillTone tone = agent_widgets::PillTone::attention;
  std::string amount; // grouped, or "Any amount"
  std::optional<std::string> unit;
  std::string title;
  std::string subtitle;
  // A payment request's link, for its QR code and copy.
  std::optional<std::string> link;
  std::vector<app::agent::TimelineStep> timeline;
  std::vector<RequestDetailFact> facts;
  std::vector<DetailButton> actions;
};

class AgentRequestsScreenModel {
public:
  enum class Face { loading, empty, board, split };

  // Widths at which the board's tiles stand side by side and the list
  // stands beside the detail; the table's own width.
  static constexpr int kTilesInRowWidth = 640;
  static constexpr int kListBesideWidth = 900;
  static constexpr int kListWidth = 380;
  static constexpr int kTableWidth = 960;
  static constexpr int kDetailMaxWidth = 760;
  static bool tilesInRow(int width) { return width >= kTilesInRowWidth; }
  static bool listBeside(int width) { return width >= kListBesideWidth; }
  // The width the table is laid out in: at least 960, scrolling below.
  static int tableWidth(int available) {
    return available < kTableWidth ? kTableWidth : available;
  }

  explicit AgentRequestsScreenModel(AgentRequestsDeps deps);
  ~AgentRequestsScreenModel();
  AgentRequestsScreenModel(const AgentRequestsScreenModel &) = delete;
  AgentRequestsScreenModel &
  operator=(const AgentRequestsScreenModel &) = delete;

  // Loads and starts following; call once.
  void start();
  // Stops following and drops every later result.
  void end();

  // Told after every change worth a redraw.
  std::function<void()> onChanged;
  // How many redraws the model asked for (the tick's included).
  std::int64_t redraws() const { return redraws_; }

  // The formats of the language shown now.
  l10n::Formats formatsNow() const { return deps_.formats(); }

  // ---- state ----
  const std::vector<app::AgentDraft> &drafts() const { return drafts_; }
  const std::vector<app::PaymentRequest> &requests() const { return requests_; }
  const std::vector<app::TransactionInfo> &transactions() const {
    return transactions_;
  }
  const std::map<std::string, std::string> &walletNames() const {
    return walletNames_;
  }
  bool draftsLoaded() const { return draftsLoaded_; }
  bool requestsLoaded() const { return requestsLoaded_; }
  const std::set<std::string> &sending() const { return sending_; }
  app::agent::RequestTab tab() const { return tab_; }
  bool showAll() const { return showAll_; }
  app::agent::ListFilter listFilter() const { return listFilter_; }
  const std::optional<std::string> &openItem() const { return openItem_; }

  // ---- commands ----
  void setTab(app::agent::RequestTab tab);
  void toggleShowAll();
  void setListFilter(app::agent::ListFilter filter);
  void open(std::string id);
  // Back to the board; the tab, the filter and show all stay.
  void back();
  void answer(const std::string &approvalId,
              app::agent::AgentApprovalAnswer answer);
  // "Approve & pay": a send like any other, so the app lock's send
  // confirmation with the request's amount comes first; a refused one
  // answers nothing.
  Future<void> approve(std::string approvalId);
  Future<void> send(std::string draftId);
  Future<void> decline(std::string draftId);
  void copyLink(const app::PaymentRequest &request);
  // The owner confirmed the cancel dialog.
  Future<void> cancelConfirmed(app::PaymentRequest request);
  void openPayment(const app::PaymentRequest &request);
  // Runs one of the detail's buttons for the open item.
  void act(DetailAction action);

  // ---- what a drawing shows ----
  Face face() const;
  // The empty view's form: the service has no agents.
  bool noAgents() const;
  std::vector<app::agent::BoardItem> needsYou() const;
  std::optional<app::agent::BoardItem> openedItem() const;

  std::string heading() const;
  std::string intro() const;
  std::string accessPill() const;
  agent_widgets::PillTone accessTone() const;
  std::vector<SummaryTileTexts> tiles() const;
  std::vector<NeedsYouCard> needsYouCards() const;
  std::vector<const app::PaymentRequest *> tableRequests() const;
  // Shared with the model's cache of row texts: a row the redraw did not
  // change is the same object as before.
  std::vector<std::shared_ptr<const RequestRowTexts>> tableRows() const;
  // The table's one message row when it lists nothing.
  std::optional<std::string> tableMessage() const;
  std::string footerText() const;
  std::string showAllLabel() const;
  std::vector<std::string> tabLabels() const;

  std::vector<std::string> filterLabels() const;
  // The list beside the detail: needs-you rows, then request rows.
  std::vector<ListRowTexts> listRows() const;
  std::optional<DetailTexts> detail() const;

  RequestRowTexts requestRow(const app::PaymentRequest &request) const;
  std::string qrCaption(const app::PaymentRequest &request) const;
  std::string walletName(const std::string &walletId) const;
  std::string otherWallets(const app::PaymentRequest &request) const;
  std::pair<std::string, agent_widgets::PillTone>
  requestPill(const app::PaymentRequest &request) const;
  std::string cancelTitle(const app::PaymentRequest &request) const;

private:
  DateTime now() const;
  l10n::Formats formats() const { return deps_.formats(); }
  void changed();
  Future<void> loadDrafts();
  Future<void> loadRequests();
  Future<void> refresh();
  void tick();
  std::shared_ptr<app::agent::AgentApprovalRequest>
  approvalById(const std::string &id) const;
  const app::AgentDraft *draftById(const std::string &draftId) const;
  RequestRowTexts requestRow(const app::PaymentRequest &request,
                             const l10n::Formats &f, DateTime at) const;
  std::pair<std::string, agent_widgets::PillTone>
  requestPillIn(const l10n::Catalogue &words,
                const app::PaymentRequest &request) const;
  DetailTexts approvalDetail(const app::agent::AgentApprovalRequest &request,
                             const std::string &id) const;
  DetailTexts draftDetail(const app::AgentDraft &draft,
                          const std::string &id) const;
  DetailTexts requestDetail(const app::PaymentRequest &request,
                            const std::string &id) const;

  // A table row's texts stay as they are until the requests or the wallet
  // names are loaded again, the language changes, or the moment passes at
  // which one of its times would read differently (the expiry's minute, the
  // next day); the one-second redraw then recomputes almost nothing.
  struct CachedRow {
    std::shared_ptr<const RequestRowTexts> row;
    DateTime validUntil;
  };
  static DateTime rowValidUntil(const app::PaymentRequest &request,
                                DateTime at);
  void dropRowCache() {
    rowCache_.clear();
    table_.reset();
  }
  // The table as last drawn: the same for the same tab and show-all until
  // one of its rows would read differently or a request it shows leaves the
  // seven-day window; the one-second redraw then filters and sorts nothing.
  struct CachedTable {
    app::agent::RequestTab tab;
    bool showAll = false;
    // Drawn at; a clock set back draws anew.
    DateTime drawnAt;
    DateTime validUntil;
    std::vector<std::shared_ptr<const RequestRowTexts>> rows;
  };
  // A waiting draft's card reads the same until the next day (or a reload
  // of the drafts, a change of language, or its send starting or ending).
  struct CachedCard {
    NeedsYouCard card;
    bool busy = false;
    DateTime validUntil;
  };

  // An approval's card reads the same but for its countdown while the
  // approval lives (or the language stays).
  struct CachedApprovalCard {
    std::weak_ptr<const app::agent::AgentApprovalRequest> approval;
    NeedsYouCard card;
  };
  // The tiles read the same while their figures do.
  struct CachedTiles {
    std::int64_t approvals = 0;
    std::int64_t drafts = 0;
    std::int64_t openRequests = 0;
    std::int64_t stillAskedSats = 0;
    std::int64_t receivedSats = 0;
    std::int64_t paidRequests = 0;
    std::string language;
    std::vector<SummaryTileTexts> tiles;
  };

  AgentRequestsDeps deps_;
  // By the request's place in `requests_`, which stays while the list does.
  mutable std::unordered_map<const app::PaymentRequest *, CachedRow> rowCache_;
  mutable std::string rowCacheLanguage_;
  mutable std::optional<CachedTable> table_;
  mutable std::unordered_map<const app::AgentDraft *, CachedCard> cardCache_;
  mutable std::string cardCacheLanguage_;
  mutable std::unordered_map<const app::agent::AgentApprovalRequest *,
                             CachedApprovalCard>
      approvalCardCache_;
  mutable std::optional<CachedTiles> tilesCache_;
  std::vector<app::AgentDraft> drafts_;
  std::vector<app::PaymentRequest> requests_;
  std::vector<app::TransactionInfo> transactions_;
  std::map<std::string, std::string> walletNames_;
  bool draftsLoaded_ = false;
  bool requestsLoaded_ = false;
  std::set<std::string> sending_;
  app::agent::RequestTab tab_ = app::agent::RequestTab::all;
  bool showAll_ = false;
  app::agent::ListFilter listFilter_ = app::agent::ListFilter::all;
  std::optional<std::string> openItem_;
  Timer tick_;
  std::int64_t redraws_ = 0;
  std::uint64_t draftsListener_ = 0;
  std::uint64_t requestsListener_ = 0;
  std::uint64_t trackerListener_ = 0;
  std::uint64_t approvalsListener_ = 0;
  std::uint64_t accessListener_ = 0;
  bool started_ = false;
  Lifetime life_;
};

} // namespace qm::ui
