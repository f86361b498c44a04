#pragma once

// The website link: a web domain that vouches for the identity's payment
// links by publishing a small file signed by the identity's key.
//
// `WebsiteLinkCardModel` is the row on the identity's detail that names the
// linked domain; `WebsiteLinkScreenModel` the page behind it, on which the
// user types the domain and an optional name shown to payers, gets the exact
// file to publish (remade and signed again on every keystroke), copies it,
// has the website checked, and unlinks a domain. A domain is linked only
// by a passed check, and unlinked only by Unlink.
//
// Checking and storing go through `PayeeDomain` and `PayeeDomainSettings`.
// Every command checks the page's lifetime after each wait; a passed check
// is saved even when the page closed meanwhile. Use on the user-interface
// loop's thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/l10n/formats.h"
#include "app/services/listenable_service.h"
#include "app/services/payee_domain.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/core/snack_queue.h"
#include "platform/async/future.h"
#include "platform/value/value.h"

namespace qm::app {
class IdentityAccount;
}

namespace qm::ui {

class Clipboard;

// The domain's saved link, read and written per peer id.
struct WebsiteLinkStore {
  std::function<Future<std::optional<std::string>>(std::optional<std::string> peerId)> get;
  std::function<Future<void>(std::string peerId, std::optional<std::string> domain)> set;
};

// The store over the preference-backed settings.
WebsiteLinkStore websiteLinkStoreOf(std::shared_ptr<app::PayeeDomainSettings> settings);

// The signed entry and the whole file for one domain, as the page shows it:
// the entry from `PayeeDomain::entryFor` with the one network, and
// `PayeeDomain::fileText` of it.
Future<std::string> websiteFileText(std::string domain, std::shared_ptr<const app::IdentityAccount> identity,
                                    std::optional<std::string> name, std::string network,
                                    std::optional<std::string> paymentKey, std::string peerId);

class WebsiteLinkCardModel : public app::ListenableService {
 public:
  struct Deps {
    // The coordinator's peer id of the active identity, when it has one.
    std::function<std::optional<std::string>()> peerId;
    WebsiteLinkStore store;
    // Pushes the website page and completes when it closes.
    std::function<Future<void>()> openScreen;
    std::function<l10n::Formats()> formats;
  };

  WebsiteLinkCardModel(Deps deps, LifeRef life);

  // Reads the linked domain (when first shown and after the page closed).
  Future<void> load();
  // The row's click: opens the page, then reads the link again.
  Future<void> open();

  const std::optional<std::string>& linkedDomain() const { return linked_; }
  std::string title() const;
  // "Your payment links name {domain}", or the invitation when none.
  std::string line() const;

 private:
  Deps deps_;
  LifeRef life_;
  std::optional<std::string> linked_;
};

class WebsiteLinkScreenModel : public app::ListenableService {
 public:
  static constexpr int kMaxNameLength = 60;

  struct Deps {
    std::function<std::optional<std::string>()> peerId;
    // The wallet service's network ("main", "test", "regtest").
    std::function<std::optional<std::string>()> network;
    // The active identity; null when none.
    std::function<std::shared_ptr<const app::IdentityAccount>()> identity;
    // The identity's BRC-100 payment key on this network; none when the
    // service is missing, no wallet is designated or the call fails.
    std::function<Future<std::optional<std::string>>()> paymentKey;
    // The display name of the identity's shared summary; none when missing
    // or on failure.
    std::function<Future<std::optional<std::string>>(std::string publicKey)> displayName;
    WebsiteLinkStore store;
    // PayeeDomain::check with the program's fetch when empty.
    std::function<Future<app::DomainCheck>(std::string domain, std::string network,
                                           std::optional<std::string> paymentKey, std::optional<std::string> peerId)>
        check;
    // The text of a failed check (problem, domain, network word).
    std::function<std::string(app::DomainProblem problem, const std::string& domain, const std::string& network)>
        problemText;
    std::shared_ptr<Clipboard> clipboard;
    SnackHandle snacks;
    std::function<l10n::Formats()> formats;
  };

  WebsiteLinkScreenModel(Deps deps, LifeRef life);

  // Reads the peer id, network, payment key, name and linked domain, fills
  // the fields and makes the file.
  Future<void> load();
  // Field changes (each makes the file anew).
  Future<void> setDomainText(std::string text);
  Future<void> setNameText(std::string text);
  // Makes the file for the fields as they stand.
  Future<void> makeFile();
  Future<void> check();
  void copy();
  Future<void> unlink();

  // ---- State ----
  const std::string& domainText() const { return domainText_; }
  const std::string& nameText() const { return nameText_; }
  const std::optional<std::string>& peerId() const { return peerId_; }
  const std::optional<std::string>& paymentKey() const { return paymentKey_; }
  const std::optional<std::string>& network() const { return network_; }
  const std::optional<std::string>& linkedDomain() const { return linked_; }
  const std::optional<std::string>& fileText() const { return fileText_; }
  bool checking() const { return checking_; }
  const std::optional<app::DomainCheck>& lastCheck() const { return lastCheck_; }
  // The domain the field normalises to, or none.
  std::optional<std::string> domain() const;

  // ---- What the page shows ----
  // The field's error line: the invalid-domain text while the trimmed text
  // is not empty and does not normalise; "" otherwise.
  std::string domainError() const;
  // Whether the two steps (file, check) show.
  bool showsSteps() const { return domain().has_value() && fileText_.has_value(); }
  // "mainnet", "regtest" or "testnet".
  std::string networkWord() const;
  std::string fileAddress() const;
  // The last check's line (passed or its problem), "" without one.
  std::string checkText() const;
  bool checkPassed() const { return lastCheck_ && lastCheck_->ok(); }

 private:
  Deps deps_;
  LifeRef life_;
  std::string domainText_;
  std::string nameText_;
  std::optional<std::string> peerId_;
  std::optional<std::string> paymentKey_;
  std::optional<std::string> network_;
  std::optional<std::string> linked_;
  std::optional<std::string> fileText_;
  std::optional<std::string> checkedDomain_;
  bool checking_ = false;
  std::optional<app::DomainCheck> lastCheck_;
  std::uint64_t makes_ = 0;
};

}  // namespace qm::ui
