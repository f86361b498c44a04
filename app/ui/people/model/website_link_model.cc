/*
 * Makes, checks and stores the link between a web domain and the active identity, for a card that
 * names the link and a page that edits it. Every edit on the page goes through `makeFile`, which
 * signs a new file and drops results that a later edit has overtaken. `check` records a link after
 * a pass and `unlink` removes it. The coroutines copy the lifetime and the ports they need before
 * waiting, and touch the model's fields afterwards only if it is still alive.
 */
#include "app/ui/people/model/website_link_model.h"

#include <utility>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/l10n/texts/wallet_text.h"
#include "app/models/console_line.h"
#include "app/services/identity_account.h"
#include "app/services/payment_key_text.h"
#include "app/ui/core/clipboard.h"
#include "platform/log/errors.h"

namespace qm::ui {

namespace website_link_model {

// Cuts blanks at both ends and keeps those inside: in " Tea Shop " the first kept index is 1 and
// the last 8, so 8 characters remain, "Tea Shop".
std::string trimmed(const std::string& text) {
  const char* blanks = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(blanks);
  // Text of blanks alone must leave here, since `substr` throws when it starts at `npos`.
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace website_link_model

WebsiteLinkStore websiteLinkStoreOf(std::shared_ptr<app::PayeeDomainSettings> settings) {
  WebsiteLinkStore store;
  store.get = [settings](std::optional<std::string> peerId) { return settings->get(std::move(peerId)); };
  store.set = [settings](std::string peerId, std::optional<std::string> domain) {
    return settings->set(std::move(peerId), std::move(domain));
  };
  return store;
}

// Takes its arguments by value so that the coroutine's frame owns them; the caller's fields may
// change while the signing is under way.
Future<std::string> websiteFileText(std::string domain, std::shared_ptr<const app::IdentityAccount> identity,
                                    std::optional<std::string> name, std::string network,
                                    std::optional<std::string> paymentKey, std::string peerId) {
  std::vector<std::string> networks{std::move(network)};
  // The identity stays held by this frame while it signs.
  Future<Value> making = app::PayeeDomain::entryFor(std::move(domain), identity.get(), std::move(name),
                                                    std::move(networks), std::move(paymentKey), std::move(peerId));
  const Value entry = co_await making;
  co_return app::PayeeDomain::fileText({entry});
}

// ---- The card ----

WebsiteLinkCardModel::WebsiteLinkCardModel(Deps deps, LifeRef life) : deps_(std::move(deps)), life_(std::move(life)) {}

Future<void> WebsiteLinkCardModel::load() {
  // Copied into the frame because the model, and `life_` with it, may be gone when the read
  // returns.
  const LifeRef life = life_;
  std::optional<std::string> peerId = deps_.peerId ? deps_.peerId() : std::nullopt;
  std::optional<std::string> linked;
  if (deps_.store.get) {
    auto get = deps_.store.get;
    linked = co_await get(std::move(peerId));
  }
  if (!life.alive()) co_return;
  linked_ = std::move(linked);
  notifyListeners();
}

Future<void> WebsiteLinkCardModel::open() {
  const LifeRef life = life_;
  if (auto push = deps_.openScreen) co_await push();
  if (!life.alive()) co_return;
  // The page may have linked or unlinked a domain, so the card reads the store again and does not
  // rely on its old value.
  co_await load();
}

std::string WebsiteLinkCardModel::title() const {
  return l10n::AppLocalizations(deps_.formats().words()).websiteCardTitle();
}

std::string WebsiteLinkCardModel::line() const {
  const l10n::AppLocalizations texts(deps_.formats().words());
  return linked_ ? texts.websiteCardLinked(*linked_) : texts.websiteCardNone();
}

// ---- The page ----

WebsiteLinkScreenModel::WebsiteLinkScreenModel(Deps deps, LifeRef life)
    : deps_(std::move(deps)), life_(std::move(life)) {}

// Worked out from the text on each call and not stored, so it cannot disagree with the field.
std::optional<std::string> WebsiteLinkScreenModel::domain() const { return app::PayeeDomain::normalize(domainText_); }

// Collects everything in locals and writes the fields in one go at the end, so listeners never see
// a half-loaded page. A payment key, name or link that fails to load counts as none and does not
// stop the rest.
Future<void> WebsiteLinkScreenModel::load() {
  const LifeRef life = life_;
  std::optional<std::string> peerId = deps_.peerId ? deps_.peerId() : std::nullopt;
  std::optional<std::string> network = deps_.network ? deps_.network() : std::nullopt;
  std::shared_ptr<const app::IdentityAccount> identity = deps_.identity ? deps_.identity() : nullptr;
  std::optional<std::string> key;
  if (auto paymentKey = deps_.paymentKey) {
    try {
      key = co_await paymentKey();
    } catch (...) {
      key.reset();
    }
  }
  std::optional<std::string> name;
  if (identity && deps_.displayName) {
    auto displayName = deps_.displayName;
    try {
      name = co_await displayName(identity->publicKey());
    } catch (...) {
      name.reset();
    }
  }
  std::optional<std::string> linked;
  if (auto get = deps_.store.get) {
    try {
      linked = co_await get(peerId);
    } catch (...) {
      linked.reset();
    }
  }
  if (!life.alive()) co_return;
  peerId_ = std::move(peerId);
  paymentKey_ = std::move(key);
  network_ = std::move(network);
  linked_ = linked;
  domainText_ = linked.value_or("");
  nameText_ = name ? website_link_model::trimmed(*name) : std::string();
  notifyListeners();
  // Runs after the listeners are told, so the filled fields can show before the signing is done.
  co_await makeFile();
}

// The text is stored before this returns; the future completes when the file for it has been made,
// dropped or has failed.
Future<void> WebsiteLinkScreenModel::setDomainText(std::string text) {
  domainText_ = std::move(text);
  notifyListeners();
  return makeFile();
}

Future<void> WebsiteLinkScreenModel::setNameText(std::string text) {
  nameText_ = std::move(text);
  notifyListeners();
  return makeFile();
}

Future<void> WebsiteLinkScreenModel::makeFile() {
  const LifeRef life = life_;
  // Numbers each attempt. If a second keystroke raises `makes_` to 2 while attempt 1 is still
  // signing, attempt 1 finds 1 != 2 and drops its file. The count goes up before the test below,
  // so clearing the field also overtakes an attempt under way.
  const std::uint64_t number = ++makes_;
  const std::optional<std::string> wanted = domain();
  std::shared_ptr<const app::IdentityAccount> identity = deps_.identity ? deps_.identity() : nullptr;
  // These four are required. The payment key may be missing and the name empty, and a file is
  // still made.
  if (!wanted || !identity || !peerId_ || !network_) {
    fileText_.reset();
    lastCheck_.reset();
    notifyListeners();
    co_return;
  }
  std::optional<std::string> text;
  try {
    Future<std::string> making = websiteFileText(*wanted, identity, nameText_, *network_, paymentKey_, *peerId_);
    text = co_await making;
  } catch (...) {
    // The file shown stays as it was.
    app::consoleLine("[WebsiteLink] file not made: " + qm::errorText(std::current_exception()));
  }
  if (!life.alive() || !text) co_return;
  // A file made for a domain typed over meanwhile, or overtaken by a newer
  // keystroke, is dropped.
  if (number != makes_ || domain() != wanted) co_return;
  fileText_ = std::move(text);
  // The last check looked for the previous file, so its result says nothing about this one.
  lastCheck_.reset();
  notifyListeners();
}

Future<void> WebsiteLinkScreenModel::check() {
  const LifeRef life = life_;
  const std::optional<std::string> wanted = domain();
  // `checking_` lets one check run at a time; a second call returns at once and leaves the first
  // undisturbed.
  if (!wanted || !peerId_ || checking_) co_return;
  checking_ = true;
  lastCheck_.reset();
  notifyListeners();
  const std::string peerId = *peerId_;
  const std::string network = network_.value_or("main");
  auto run = deps_.check;
  app::DomainCheck result;
  {
    // Declared in this block so that it outlives the wait on the check that was given it.
    const app::PayeeDomainFetchOptions options;
    Future<app::DomainCheck> checking = run ? run(*wanted, network, paymentKey_, peerId)
                                            : app::PayeeDomain::check(*wanted, network, paymentKey_, peerId, options);
    result = co_await checking;
  }
  // Comes before the lifetime test on purpose, using only locals, `deps_` aside, to save a pass. A
  // failed save is logged and the check's result still shows.
  if (result.ok() && deps_.store.set) {
    auto set = deps_.store.set;
    try {
      co_await set(peerId, *wanted);
    } catch (...) {
      app::consoleLine("[WebsiteLink] link not saved: " + qm::errorText(std::current_exception()));
    }
  }
  if (!life.alive()) co_return;
  checking_ = false;
  lastCheck_ = result;
  // The field may have changed during the check. If "shop.example" was checked and "shop.exampla"
  // is typed meanwhile, `checkText` still names "shop.example".
  checkedDomain_ = *wanted;
  if (result.ok()) linked_ = *wanted;
  notifyListeners();
}

void WebsiteLinkScreenModel::copy() {
  if (!fileText_ || !deps_.clipboard) return;
  deps_.clipboard->writeText(*fileText_);
  SnackMessage message;
  message.text = l10n::AppLocalizations(deps_.formats().words()).websiteFileCopied();
  message.tone = SnackTone::Success;
  deps_.snacks.show(std::move(message));
}

Future<void> WebsiteLinkScreenModel::unlink() {
  const LifeRef life = life_;
  if (!peerId_) co_return;
  if (auto set = deps_.store.set) {
    try {
      co_await set(*peerId_, std::nullopt);
    } catch (...) {
      app::consoleLine("[WebsiteLink] link not removed: " + qm::errorText(std::current_exception()));
      // Leaves `linked_` in place, so the page goes on showing a link that is still stored.
      co_return;
    }
  }
  if (!life.alive()) co_return;
  linked_.reset();
  notifyListeners();
}

std::string WebsiteLinkScreenModel::domainError() const {
  // An empty or blank field is not an error, so the page does not complain before anything is
  // typed.
  if (website_link_model::trimmed(domainText_).empty() || domain()) return {};
  return l10n::AppLocalizations(deps_.formats().words()).websiteDomainInvalid();
}

std::string WebsiteLinkScreenModel::networkWord() const {
  return l10n::networkText(deps_.formats().words(), network_);
}

std::string WebsiteLinkScreenModel::fileAddress() const {
  const std::optional<std::string> d = domain();
  return d ? app::PayeeDomain::fileUri(*d) : std::string();
}

std::string WebsiteLinkScreenModel::checkText() const {
  if (!lastCheck_) return {};
  const std::string d = checkedDomain_.value_or("");
  if (lastCheck_->ok()) return l10n::AppLocalizations(deps_.formats().words()).websiteCheckPassed(d);
  if (!deps_.problemText) return {};
  // The dereference relies on a check that is not `ok()` carrying a problem; passed checks have
  // returned above.
  return deps_.problemText(*lastCheck_->problem, d, networkWord());
}

}  // namespace qm::ui
