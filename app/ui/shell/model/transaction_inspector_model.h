#pragma once

// `TransactionInspectorModel`: the side panel that shows one transaction of
// a list beside it. What the list already knows (amount, direction, the
// counterparty's text, time, status, wallet name) shows at once; the stored
// detail (block, confirmations, fee, first seen) and the payment note are
// loaded once, when the inspector opens, and never again while it stays: a
// list that selects another transaction makes a new inspector.
//
// A transaction not stored for the wallet, a failed load and a failed note
// lookup show a problem line instead of the detail (and no note). Work that
// waits checks the inspector's lifetime afterwards. Use on the
// user-interface loop's thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/formats.h"
#include "app/services/payment_notes.h"
#include "app/services/transaction_detail_info.h"
#include "app/services/listenable_service.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/core/navigator.h"
#include "app/ui/shell/model/transaction_actions.h"
#include "app/ui/shell/model/transaction_status.h"
#include "platform/async/future.h"
#include "platform/log/datetime.h"
#include "platform/value/bigint.h"

namespace qm::ui {

// What the list passes.
struct InspectedTransaction {
  std::string txid;
  std::string walletId;
  // The amount shown (a list passes the output total for a move to self).
  BigInt amount;
  // Incoming and not outgoing.
  bool incoming = false;
  bool toSelf = false;
  // The counterparty's display text.
  std::string counterparty;
  DateTime time;
  StatusPillSpec status;
  // None leaves the wallet line out.
  std::optional<std::string> walletName;
};

// The note under the amount.
struct InspectorNote {
  std::string text;
  // The payer's peer id, when the note has one that can be blocked or
  // reported.
  std::optional<std::string> payer;
  std::string counterparty;
  std::string txid;
};

// One fact line: a label and its value (a pill, the selectable id, or text).
struct InspectorFact {
  enum class Kind { pill, text, txid };
  std::string label;
  Kind kind = Kind::text;
  std::string value;
  bool operator==(const InspectorFact&) const = default;
};

class TransactionInspectorModel : public app::ListenableService {
 public:
  struct Deps {
    // The stored detail of a wallet's transaction, or none when it is not
    // stored for that wallet.
    std::function<Future<std::optional<app::TransactionDetailInfo>>(std::string txid, std::string walletId)> detail;
    std::shared_ptr<app::PaymentNoteLookup> notes;
    // The current language's formats and words.
    std::function<l10n::Formats()> formats;
    TransactionActionPorts actions;
  };

  TransactionInspectorModel(Deps deps, InspectedTransaction input, std::function<void()> onClose,
                            Navigator* navigator = nullptr);
  ~TransactionInspectorModel() override;
  TransactionInspectorModel(const TransactionInspectorModel&) = delete;
  TransactionInspectorModel& operator=(const TransactionInspectorModel&) = delete;

  // Starts the one load; later calls do nothing.
  void load();

  const InspectedTransaction& input() const { return input_; }
  // The list's own reloads pass fresh inputs (the same transaction).
  void setInput(InspectedTransaction input);

  const std::optional<app::TransactionDetailInfo>& detail() const { return detail_; }
  const std::optional<std::string>& note() const { return note_; }
  const std::optional<std::string>& problem() const { return problem_; }
  bool loaded() const { return loaded_; }

  // ---- what the view shows ----
  l10n::Catalogue words() const { return deps_.formats().words(); }
  std::string title() const;
  std::string closeTooltip() const;
  // The amount with its sign ("+"/"−"; none for a move to self) and unit.
  std::string amountText() const;
  // Whether the amount shows in the incoming green.
  bool amountIncoming() const { return input_.incoming; }
  // The line under the amount: the amount in BSV and to whom or from whom.
  std::string amountLine() const;
  std::optional<InspectorNote> notePanel() const;
  std::vector<InspectorFact> facts() const;
  std::string copyLabel() const;
  // Empty while the whole detail cannot be opened.
  std::string fullDetailLabel() const;
  std::string keysHint() const;

  // ---- actions ----
  void close();
  void copyTxid();
  void openFullDetail();

 private:
  Future<void> run();

  Deps deps_;
  InspectedTransaction input_;
  std::function<void()> onClose_;
  Navigator* navigator_;
  std::optional<app::TransactionDetailInfo> detail_;
  std::optional<std::string> note_;
  std::optional<std::string> problem_;
  bool started_ = false;
  bool loaded_ = false;
  Lifetime life_;
};

}  // namespace qm::ui
