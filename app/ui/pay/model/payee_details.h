#pragma once

// What the payee details sheet knows about the payee of a payment link, fact
// by fact, and how sure each fact is. The pay link screen builds the facts
// from its state (`PayeeFacts`) and the sheet turns them into rows: whether
// the payee is a contact, whether a web site vouches for them, whether the
// link is signed and unchanged, where their name and picture come from,
// their identifiers and network. The sheet's own state is one flag,
// refreshing, set while its refresh of the profile runs.
//
// Use on the user-interface loop's thread.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/services/listenable_service.h"
#include "app/services/payee_domain.h"
#include "app/services/profile_sync_service.h"
#include "app/ui/core/lifetime.h"
#include "platform/async/future.h"
#include "platform/crypto/bytes.h"

namespace qm::ui {

struct PayeeFacts {
  // The name shown for the payee.
  std::string name;
  std::optional<crypto::Bytes> picture;
  bool inContacts = false;
  std::optional<std::string> domain;
  // None while no check of the domain has finished.
  std::optional<app::DomainCheck> domainCheck;
  // None for a link without a signature, and while its check runs.
  std::optional<bool> signature;
  bool signatureChecking = false;
  // None for a link without a peer id, and while a fetch runs.
  std::optional<app::ProfileFetchStatus> profileStatus;
  bool profileLoading = false;
  std::optional<std::string> peerId;
  std::optional<std::string> paymentKey;
  // The link's network ("main", "test"), named in the language of the
  // moment the sheet writes it.
  std::string network;
};

// A fact row's leading mark: good, caution, bad, absent, under way.
enum class FactMark { good, caution, bad, absent, busy };

struct FactRow {
  // "contact", "website", "signature" or "profile".
  std::string key;
  FactMark mark = FactMark::absent;
  std::string text;
  bool operator==(const FactRow&) const = default;
};

// An identifier that can be copied: its label and value.
struct IdentifierRow {
  std::string label;
  std::string value;
  bool operator==(const IdentifierRow&) const = default;
};

// The fact rows in order; `refreshing` shows the profile as being read.
std::vector<FactRow> payeeFactRows(const l10n::Catalogue& words, const PayeeFacts& facts, bool refreshing);
// The peer id and payment key rows, those the link has.
std::vector<IdentifierRow> payeeIdentifierRows(const l10n::Catalogue& words, const PayeeFacts& facts);
// The avatar's letter: the first character of the name in upper case, "#"
// for an empty name.
std::string payeeLetter(const std::string& name);

class PayeeDetailsSheetModel : public app::ListenableService {
 public:
  struct Deps {
    // The pay link screen's profile fetch.
    std::function<Future<void>()> refresh;
    std::function<void(const std::string& text)> copyToClipboard;
    // Shows the short "Copied" message; empty when no snack bars can be
    // shown above the sheet.
    std::function<void(const std::string& text)> showCopied;
  };

  PayeeDetailsSheetModel(PayeeFacts facts, Deps deps, LifeRef life);

  const PayeeFacts& facts() const { return facts_; }
  // A new set of facts (the screen's revision moved); refreshing stays.
  void setFacts(PayeeFacts facts);
  bool refreshing() const { return refreshing_; }
  // The refresh button is shown only for a link with a peer id, and is
  // enabled while the profile is neither loading nor refreshing.
  bool offersRefresh() const { return facts_.peerId.has_value(); }
  bool refreshEnabled() const { return !facts_.profileLoading && !refreshing_; }

  Future<void> refresh();
  void copy(const std::string& value, const l10n::Catalogue& words);

 private:
  PayeeFacts facts_;
  Deps deps_;
  LifeRef life_;
  bool refreshing_ = false;
};

}  // namespace qm::ui
