/*
 * Holds the state behind the agent access page: the wallets agents may use, the chosen wallet's
 * policy as editable form fields, and the actions on the agent access service. Changes of the
 * service redraw the page, changes of the policies run load(), and changes of the history run
 * readWallets() or a redraw. Reads of the wallets overlap, so each takes a number from
 * walletReads_ and just the latest may replace the list. The methods are coroutines on one object
 * that may be destroyed while they wait, so they test an Alive taken at the start before they
 * touch a member again.
 */
#include "app/ui/agent/model/agent_access_screen.h"

#include <algorithm>
#include <set>

#include "app/agent/agent_access_service.h"
#include "app/agent/agent_text.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/error_text.h"
#include "app/models/app_error.h"
#include "app/services/amounts.h"
#include "app/models/console_line.h"
#include "app/services/wallet_policy_service.h"
#include "app/services/wallet_query_service.h"
#include "app/ui/core/clipboard.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"

namespace qm::ui {

namespace agent_access_screen_impl {

// An amount that does not fit in 64 bits is turned into 0 rather than cut to its low bits.
std::int64_t satsOf(const BigInt& amount) { return amount.fitsInt64() ? amount.toInt64() : 0; }

// A limit field as typed: every underscore removed, then read as a whole
// number of satoshis with the locale's group marks.
std::optional<std::int64_t> readLimit(const std::string& text, std::string_view locale) {
  std::string plain = text;
  std::erase(plain, '_');
  return app::Amounts::readSats(plain, locale);
}

}  // namespace agent_access_screen_impl

// The listeners are in place before the first load(), so a change that arrives while it is under
// way is noticed and starts a newer read.
AgentAccessScreen::AgentAccessScreen(Deps deps, LifeRef life)
    : deps_(std::move(deps)), life_(std::move(life)), history_(deps_.history) {
  serviceListener_ = deps_.service->addListener([this] { changed(); });
  policiesListener_ = app::WalletPolicyService::addChangesListener([this] { unawaited(load()); });
  // A read under way may have begun before the change: the new one is the
  // one kept.
  history_.follow(deps_.historyChanges, own_.ref(), [this] { unawaited(readWallets()); }, [this] { changed(); });
  unawaited(load());
}

// Both listeners captured `this`, so they must be gone before the object is. The history is
// followed with a reference from own_ instead and needs no call here.
AgentAccessScreen::~AgentAccessScreen() {
  deps_.service->removeListener(serviceListener_);
  app::WalletPolicyService::removeChangesListener(policiesListener_);
}

// Keeps the wallets that have a policy of the agent kind and can spend from this device, in the
// order deps_.allWallets() gives them. If the screen goes away between the two reads the result is
// empty; both callers test their own Alive before using it, so that empty list is not taken for an
// answer.
Future<std::vector<app::WalletInfo>> AgentAccessScreen::qualifyingWallets() {
  const Alive life = alive();
  const app::WalletPolicyService policies = deps_.policies();
  Future<std::vector<std::string>> askingKinds = policies.walletsOfKind();
  const std::vector<std::string> agentIds = co_await askingKinds;
  // deps_ is a member and is used again just below, hence the test here. After the second wait
  // nothing of the screen is touched, so none follows it.
  if (!life.alive()) co_return std::vector<app::WalletInfo>();
  Future<std::vector<app::WalletInfo>> askingWallets = deps_.allWallets();
  const std::vector<app::WalletInfo> all = co_await askingWallets;
  const std::set<std::string> ids(agentIds.begin(), agentIds.end());
  std::vector<app::WalletInfo> qualifying;
  for (const app::WalletInfo& wallet : all) {
    // Wallets without spending keys never qualify, nor one none of whose
    // keys is on this device.
    if (ids.count(wallet.walletId) == 0 || wallet.walletType == "xpub" || wallet.walletType == "watch" ||
        !wallet.keysOnDevice) {
      continue;
    }
    qualifying.push_back(wallet);
  }
  co_return qualifying;
}

// Accepts a result if no later read has begun. With reads 3 and 4 under way, walletReads_ is 4:
// when 3 finishes it is refused, whether 4 has finished or not. A result accepted also ends the
// held state and has the history read for the wallets now listed. Pointers from agentWallet() are
// invalid after this.
bool AgentAccessScreen::takeWallets(std::uint64_t read, std::vector<app::WalletInfo> wallets) {
  if (read != walletReads_) return false;
  wallets_ = std::move(wallets);
  walletsHeld_ = false;
  std::vector<std::string> ids;
  for (const app::WalletInfo& wallet : wallets_) ids.push_back(wallet.walletId);
  history_.read(ids);
  return true;
}

// Reads the wallets and the chosen wallet's policy, and then shows both in one step. The wallets
// may be refused as outdated while the policy is still taken, so the result of takeWallets() is
// not looked at and changed() is called either way.
Future<void> AgentAccessScreen::load() {
  const Alive life = alive();
  // Numbered before the first wait, so that an older read still under way loses its claim from
  // this moment, not when this one finishes.
  const std::uint64_t read = ++walletReads_;
  try {
    const app::WalletPolicyService policies = deps_.policies();
    Future<std::vector<app::WalletInfo>> reading = qualifyingWallets();
    std::vector<app::WalletInfo> qualifying = co_await reading;
    if (!life.alive()) co_return;
    std::optional<app::WalletPolicy> policy;
    // With no wallet chosen `policy` stays empty, and saveLimits() then has nothing to save to.
    if (const std::optional<std::string> walletId = deps_.service->walletId()) {
      Future<std::optional<app::WalletPolicy>> asking = policies.policyFor(*walletId);
      policy = co_await asking;
      if (!life.alive()) co_return;
    }
    // A read of the wallets begun since is newer than this one's.
    takeWallets(read, std::move(qualifying));
    setPolicy(std::move(policy));
    changed();
  } catch (...) {
    // What was shown stays; the next change of the policies tries again.
    app::consoleLine("[AgentAccess] Loading the agent settings failed: " + qm::errorText(std::current_exception()));
    if (life.alive()) noteHold(read, std::current_exception());
  }
}

// Refreshes the wallets without the policy, so text typed into the limit fields is left alone;
// load() would fill them again from the stored policy.
Future<void> AgentAccessScreen::readWallets() {
  const Alive life = alive();
  const std::uint64_t read = ++walletReads_;
  try {
    Future<std::vector<app::WalletInfo>> reading = qualifyingWallets();
    std::vector<app::WalletInfo> qualifying = co_await reading;
    if (!life.alive()) co_return;
    if (takeWallets(read, std::move(qualifying))) changed();
  } catch (...) {
    // What was shown stays: a balance not known stays so.
    app::consoleLine("[AgentAccess] Reading the wallets failed: " + qm::errorText(std::current_exception()));
    if (life.alive()) noteHold(read, std::current_exception());
  }
}

// Decides from a failed read whether the wallet list counts as held. A failure of an outdated read
// is ignored. Any other failure sets or clears the flag by its error code, and the page is redrawn
// just when the flag changes, so repeated failures of one kind cause no further redraws.
void AgentAccessScreen::noteHold(std::uint64_t read, const std::exception_ptr& failure) {
  if (read != walletReads_) return;
  const bool held = app::WalletQueryService::heldListCode(app::AppError::of(failure).code());
  if (held == walletsHeld_) return;
  walletsHeld_ = held;
  changed();
}

// Fills the form from the policy and marks it unedited. An empty policy leaves the field texts and
// the edited mark as they were. The numbers are written as plain digits, 25000 as "25000", with no
// group marks.
void AgentAccessScreen::setPolicy(std::optional<app::WalletPolicy> policy) {
  policy_ = std::move(policy);
  if (!policy_) return;
  single_ = std::to_string(policy_->maxSingleSats);
  day_ = std::to_string(policy_->maxDaySats);
  week_ = std::to_string(policy_->maxWeekSats);
  hour_ = std::to_string(policy_->maxPaymentsPerHour);
  askAboveOn_ = policy_->askAboveSats.has_value();
  // Without an ask-above amount the switch is off but the field still gets a number, so turning
  // the switch on does not start from an empty field.
  askAbove_ = std::to_string(policy_->askAboveSats.value_or(kShownAskAbove));
  rule_ = app::agentRecipientsByName(policy_->recipients);
  askFirstOn_ = policy_->askFirstPayment;
  dirty_ = false;
}

const std::string& AgentAccessScreen::fieldText(Field field) const {
  switch (field) {
    case Field::single: return single_;
    case Field::day: return day_;
    case Field::week: return week_;
    case Field::hour: return hour_;
    case Field::askAbove: return askAbove_;
  }
  // Reached just for a value outside the enumeration; the switch covers the named fields.
  return single_;
}

bool AgentAccessScreen::enabled() const { return deps_.service->enabled(); }
bool AgentAccessScreen::paused() const { return deps_.service->paused(); }

std::optional<std::string> AgentAccessScreen::problemTitle() const {
  const auto& error = deps_.service->startError();
  if (!error) return std::nullopt;
  return l10n::appErrorText(formats().words(), *error);
}

// Finds the service's chosen wallet among the qualifying ones; null if none is chosen or the
// chosen one does not qualify. The pointer leads into wallets_ and lasts until the next accepted
// read, so do not keep it across a wait.
const app::WalletInfo* AgentAccessScreen::agentWallet() const {
  const std::optional<std::string>& id = deps_.service->walletId();
  if (!id) return nullptr;
  for (const app::WalletInfo& wallet : wallets_) {
    if (wallet.walletId == *id) return &wallet;
  }
  return nullptr;
}

std::string AgentAccessScreen::walletText(const app::WalletInfo& wallet) const {
  const l10n::Formats f = formats();
  return l10n::AppLocalizations(f.words()).agentAccessWalletLine(wallet.name, balanceText(wallet));
}

std::string AgentAccessScreen::balanceText(const app::WalletInfo& wallet) const {
  const l10n::Formats f = formats();
  return walletBalanceText(f, history_.of(wallet.walletId), wallet, [&f](const BigInt& sats) {
    return app::Amounts::withUnit(f, agent_access_screen_impl::satsOf(sats), app::AmountUnit::sats);
  });
}

std::optional<std::string> AgentAccessScreen::agentsUseLine() const {
  const app::WalletInfo* wallet = agentWallet();
  if (wallet == nullptr) return std::nullopt;
  const l10n::Formats f = formats();
  return l10n::AppLocalizations(f.words()).agentAccessAgentsUse(wallet->name, balanceText(*wallet));
}

// A wallet is chosen in the service but is not in the qualifying list, for instance because its
// keys are not on this device.
bool AgentAccessScreen::showsNotAgentWalletCard() const {
  return deps_.service->walletId().has_value() && agentWallet() == nullptr;
}

std::vector<AgentWalletOption> AgentAccessScreen::walletOptions() const {
  std::vector<AgentWalletOption> options;
  for (const app::WalletInfo& wallet : wallets_) options.push_back({wallet.walletId, walletText(wallet)});
  return options;
}

std::optional<std::size_t> AgentAccessScreen::preselectedWallet() const {
  const app::WalletInfo* wallet = agentWallet();
  if (wallet == nullptr) return std::nullopt;
  // agentWallet() points into wallets_, so the distance from its first element is the index: the
  // third wallet gives 2. walletOptions() keeps the same order, so the index fits its list too.
  return static_cast<std::size_t>(wallet - wallets_.data());
}

// Differs for each chosen wallet; with none chosen it is the bare prefix.
std::string AgentAccessScreen::walletChoiceKey() const {
  return "agent-wallet-" + deps_.service->walletId().value_or("");
}

std::string AgentAccessScreen::endpoint() const { return deps_.service->endpoint(); }

std::string AgentAccessScreen::endpointLine() const {
  const l10n::AppLocalizations t(formats().words());
  return deps_.service->isRunning() ? t.agentAccessListening(deps_.service->endpoint()) : t.agentAccessNotListening();
}

bool AgentAccessScreen::isRecent(const app::agent::AgentClientRecord& client, DateTime now) {
  if (!client.lastSeen) return false;
  // Whole minutes, cut: 9 minutes 59 seconds is still recent.
  return (now - *client.lastSeen).inSeconds() / 60 < kRecentCall.inSeconds() / 60;
}

std::vector<AgentClientLine> AgentAccessScreen::clientLines() const {
  const l10n::Formats f = formats();
  const l10n::AppLocalizations t(f.words());
  // One time for the whole list, so that the "ago" text and the recent mark of a line are worked
  // out from the same moment.
  const DateTime now = loopNow();
  std::vector<AgentClientLine> lines;
  for (const app::agent::AgentClientRecord& client : deps_.service->clients()) {
    AgentClientLine line;
    line.id = client.id;
    line.name = client.name;
    std::vector<std::string> parts;
    // An agent that reported no name, or an empty one, gets a subtitle of one part, without the
    // separator.
    if (client.reportedName && !client.reportedName->empty()) parts.push_back(t.agentAccessConnectsAs(*client.reportedName));
    parts.push_back(client.lastSeen ? t.agentAccessLastCall(f.ago(*client.lastSeen, false, now)) : t.agentAccessNotConnected());
    for (std::size_t i = 0; i < parts.size(); ++i) line.subtitle += (i == 0 ? "" : " · ") + parts[i];
    line.access = client.access;
    line.accessHint = app::agent::agentAccessText(f, client.access, true);
    line.recent = isRecent(client, now);
    lines.push_back(std::move(line));
  }
  return lines;
}

// The first edit redraws the page; further typing finds dirty_ set and returns, so keystrokes
// after the first cause no redraw from here. saveLimits() and setPolicy() clear the mark.
void AgentAccessScreen::changedField() {
  if (dirty_) return;
  dirty_ = true;
  changed();
}

// Keeps the text just as typed, valid or not; it is read as a number when saveLimits() runs.
void AgentAccessScreen::setFieldText(Field field, const std::string& text) {
  switch (field) {
    case Field::single: single_ = text; break;
    case Field::day: day_ = text; break;
    case Field::week: week_ = text; break;
    case Field::hour: hour_ = text; break;
    case Field::askAbove: askAbove_ = text; break;
  }
  changedField();
}

// Unlike a text field, a choice redraws the page even when the form is already edited, because the
// selection shown has to move. The two switches below do the same.
void AgentAccessScreen::chooseRule(app::AgentRecipients rule) {
  rule_ = rule;
  dirty_ = true;
  changed();
}

// An empty value counts as off.
void AgentAccessScreen::setAskAboveOn(std::optional<bool> on) {
  askAboveOn_ = on.value_or(false);
  dirty_ = true;
  changed();
}

void AgentAccessScreen::setAskFirstOn(std::optional<bool> on) {
  askFirstOn_ = on.value_or(false);
  dirty_ = true;
  changed();
}

void AgentAccessScreen::say(std::string text) {
  SnackMessage snack;
  snack.text = std::move(text);
  deps_.snacks.show(std::move(snack));
}

// Nothing of the screen is used after the wait, so no Alive is needed. The redraw does not come
// from here but from the service listener added in the constructor; pause(), resume(), setAccess()
// and revoke() work the same way.
Future<void> AgentAccessScreen::setEnabled(bool on) {
  auto service = deps_.service;
  Future<void> setting = service->setEnabled(on);
  co_await setting;
}

Future<void> AgentAccessScreen::pause() {
  auto service = deps_.service;
  Future<void> pausing = service->pause();
  co_await pausing;
}

Future<void> AgentAccessScreen::resume() {
  auto service = deps_.service;
  Future<void> resuming = service->resume();
  co_await resuming;
}

// Checks the whole form first and saves it as one policy: a single bad field gives one message and
// nothing is stored. "25_000" is read as 25000 and accepted; an empty field or 0 is refused as a
// limit.
Future<void> AgentAccessScreen::saveLimits() {
  const Alive life = alive();
  if (!policy_) co_return;
  const l10n::Formats f = formats();
  const std::string& locale = f.formattingLocale();
  using agent_access_screen_impl::readLimit;
  const std::optional<std::int64_t> single = readLimit(single_, locale);
  const std::optional<std::int64_t> day = readLimit(day_, locale);
  const std::optional<std::int64_t> week = readLimit(week_, locale);
  const std::optional<std::int64_t> hour = readLimit(hour_, locale);
  const std::optional<std::int64_t> askAbove = readLimit(askAbove_, locale);
  const auto bad = [](const std::optional<std::int64_t>& limit) { return !limit || *limit < 1; };
  // The ask-above amount may be 0, unlike the limits, and is checked just while its switch is on,
  // so unusable text in a switched-off field does not block saving.
  if (bad(single) || bad(day) || bad(week) || bad(hour) || (askAboveOn_ && (!askAbove || *askAbove < 0))) {
    say(l10n::AppLocalizations(f.words()).agentAccessLimitsInvalid());
    co_return;
  }
  // Starts from the loaded policy so that what the form does not show, such as the wallet id and
  // the kind, is carried over.
  app::WalletPolicy policy = *policy_;
  policy.maxSingleSats = *single;
  policy.maxDaySats = *day;
  policy.maxWeekSats = *week;
  policy.maxPaymentsPerHour = *hour;
  // With the switch off no amount is stored, whatever number is still in the field.
  policy.askAboveSats = askAboveOn_ ? askAbove : std::nullopt;
  policy.recipients = std::string(wallet::enumName(rule_));
  policy.askFirstPayment = askFirstOn_;
  SnackHandle snacks = deps_.snacks;
  const app::WalletPolicyService policies = deps_.policies();
  Future<app::WalletPolicy> saving = policies.save(std::move(policy));
  // If saving throws, the lines below do not run: the form stays marked as edited and the error
  // goes to the caller.
  co_await saving;
  if (!life.alive()) co_return;
  dirty_ = false;
  changed();
  say(l10n::AppLocalizations(formats().words()).agentAccessLimitsSaved());
}

// Makes the wallet the agents' one and then shows its policy. The wallet list is not read again on
// success, since the choice does not change which wallets qualify.
Future<void> AgentAccessScreen::chooseWallet(std::optional<std::string> walletId) {
  const Alive life = alive();
  if (!walletId) co_return;
  auto service = deps_.service;
  // The refusal is carried out of the handler because C++ does not allow co_await inside a catch
  // block, and load() has to be awaited afterwards. Errors of other types pass on to the caller.
  std::optional<app::AppError> refused;
  try {
    Future<void> setting = service->setWallet(*walletId);
    co_await setting;
  } catch (const app::AppError& error) {
    refused = error;
  }
  if (!life.alive()) co_return;
  if (refused) {
    say(l10n::appErrorText(formats().words(), *refused));
    // Reads everything again, so the page goes back to the choice the service holds.
    Future<void> loading = load();
    co_await loading;
    co_return;
  }
  const app::WalletPolicyService policies = deps_.policies();
  Future<std::optional<app::WalletPolicy>> reading = policies.policyFor(*walletId);
  std::optional<app::WalletPolicy> policy = co_await reading;
  if (!life.alive()) co_return;
  setPolicy(std::move(policy));
  changed();
}

Future<void> AgentAccessScreen::createAgentWallet() {
  const Alive life = alive();
  if (!offersCreateWallet()) co_return;
  Future<bool> creating = deps_.createAgentWallet();
  const bool created = co_await creating;
  // A wallet not created leaves the page as it was, without a message from here.
  if (!created || !life.alive()) co_return;
  Future<void> loading = load();
  co_await loading;
}

// Asks for a name and an access level, adds the agent, then shows how to connect it with its new
// token. An empty answer ends it before anything is added. Once addClient() has finished the agent
// exists, even if the screen is gone and the connection is not shown.
Future<void> AgentAccessScreen::addAgent() {
  const Alive life = alive();
  if (!deps_.askAddAgent) co_return;
  Future<std::optional<AgentAccessAddAnswer>> asking = deps_.askAddAgent();
  const std::optional<AgentAccessAddAnswer> answer = co_await asking;
  if (!answer || !life.alive()) co_return;
  auto service = deps_.service;
  Future<std::string> adding = service->addClient(answer->name, answer->access);
  const std::string token = co_await adding;
  if (!life.alive()) co_return;
  const std::vector<app::agent::AgentClientRecord> clients = service->clients();
  if (clients.empty() || !deps_.connect) co_return;
  // The new agent is taken to be the last in the service's list, so this depends on the service
  // adding at the end.
  Future<void> showing = deps_.connect(clients.back(), token);
  co_await showing;
}

// Shows the connection of an existing agent again, with the token the service has for it. With no
// token, or no agent of that id in the list, nothing is shown.
Future<void> AgentAccessScreen::connect(const std::string& clientId) {
  const Alive life = alive();
  auto service = deps_.service;
  Future<std::optional<std::string>> reading = service->tokenOf(clientId);
  const std::optional<std::string> token = co_await reading;
  if (!token || !life.alive() || !deps_.connect) co_return;
  for (const app::agent::AgentClientRecord& client : service->clients()) {
    if (client.id != clientId) continue;
    Future<void> showing = deps_.connect(client, *token);
    co_await showing;
    co_return;
  }
}

Future<void> AgentAccessScreen::setAccess(const std::string& clientId, app::agent::AgentAccess access) {
  auto service = deps_.service;
  Future<void> setting = service->setAccess(clientId, access);
  co_await setting;
}

Future<void> AgentAccessScreen::revoke(const std::string& clientId) {
  auto service = deps_.service;
  Future<void> revoking = service->revoke(clientId);
  co_await revoking;
}

void AgentAccessScreen::copyEndpoint() {
  // The address holds no secret: a plain copy, and no message.
  if (deps_.clipboard != nullptr) deps_.clipboard->writeText(deps_.service->endpoint());
}

void AgentAccessScreen::moveMoneyIn() {
  const app::WalletInfo* wallet = agentWallet();
  if (wallet == nullptr || !deps_.moveMoney) return;
  // The source wallet may be left empty, when no callback for the current wallet is given or it
  // has none to name; the target is the agent wallet. No wait comes between finding the wallet and
  // using it, so the pointer is still valid.
  deps_.moveMoney(deps_.currentWalletId ? deps_.currentWalletId() : std::nullopt, wallet->walletId);
}

void AgentAccessScreen::getPaid() {
  const app::WalletInfo* wallet = agentWallet();
  if (wallet == nullptr || !deps_.getPaidCode) return;
  deps_.getPaidCode(wallet->walletId, wallet->name);
}

void AgentAccessScreen::openActivity() {
  // Passes the chosen wallet's id as the service has it, which may be empty, and does not require
  // the wallet to qualify as the two methods above do.
  if (deps_.openActivity) deps_.openActivity(deps_.service->walletId());
}

}  // namespace qm::ui
