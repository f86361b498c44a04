/*
 * Loads the agent calls, the wallet's policy and its recent spends, and derives from them all that
 * the screen shows. load() replaces the loaded data in one step, while the setters store only a
 * filter or selection; both then call changed(). The view functions are const and work everything
 * out afresh from those fields and a given time, so no derived state can go stale between calls.
 * start() ties loading to changes of the call log, and the actions at the end pass work on to
 * optional callbacks and services.
 */
#include "app/ui/agent/model/agent_activity_screen.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "app/agent/agent_access_service.h"
#include "app/agent/agent_call_log.h"
#include "app/agent/agent_text.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/error_text.h"
#include "app/models/console_line.h"
#include "app/services/amounts.h"
#include "app/services/wallet_policy_service.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/file_panels.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/bytes.h"
#include "platform/host/atomic_file.h"
#include "platform/log/errors.h"

namespace qm::ui {

using app::AgentCall;
using app::AgentCallResult;
using app::agent::ActivityEntry;
using app::agent::ActivityKind;
using agent_widgets::PillTone;

// Money that went out is good, and a refusal or failure is bad. A payment still under way shares
// the attention tone with entries that wait for the owner, and so does an unknown outcome.
agent_widgets::PillTone activityTone(ActivityKind kind) {
  switch (kind) {
    case ActivityKind::paid:
    case ActivityKind::approved:
    case ActivityKind::ownerSent: return PillTone::good;
    case ActivityKind::paying:
    case ActivityKind::waiting:
    case ActivityKind::draft:
    case ActivityKind::unknown: return PillTone::attention;
    case ActivityKind::refused:
    case ActivityKind::denied:
    case ActivityKind::noAnswer:
    case ActivityKind::failed: return PillTone::bad;
    case ActivityKind::requested: return PillTone::info;
    case ActivityKind::requestCancelled:
    case ActivityKind::read: return PillTone::quiet;
  }
  // Reached only by a value outside the listed kinds. The switch has no default, which lets a
  // compiler warn when a new kind is not handled.
  return PillTone::quiet;
}

bool activityShowKeeps(AgentActivityShow show, ActivityKind kind) {
  switch (show) {
    case AgentActivityShow::all: return true;
    // Keeps everything except reads, so refused and failed payments and payment requests appear
    // here too, not just money that moved.
    case AgentActivityShow::money: return kind != ActivityKind::read;
    case AgentActivityShow::needsYou: return kind == ActivityKind::waiting || kind == ActivityKind::draft;
    case AgentActivityShow::refused:
      // A failed payment is not among these: it was stopped by an error and not by a rule or the
      // owner.
      return kind == ActivityKind::refused || kind == ActivityKind::denied || kind == ActivityKind::noAnswer;
  }
  return true;
}

// The windows are rolling lengths and not calendar periods: a day is the last 24 hours, a month
// the last 720. An empty result means no lower bound.
std::optional<Duration> activityPeriodWindow(AgentActivityPeriod period) {
  switch (period) {
    case AgentActivityPeriod::day: return Duration::hours(24);
    case AgentActivityPeriod::week: return Duration::hours(7 * 24);
    case AgentActivityPeriod::month: return Duration::hours(30 * 24);
    case AgentActivityPeriod::all: return std::nullopt;
  }
  return std::nullopt;
}

std::vector<ActivityEntry> activityEntries(const std::vector<AgentCall>& calls, bool groupReads) {
  return app::agent::AgentActivityFeed::build(calls, groupReads);
}

namespace agent_activity_screen_detail {

constexpr const char* kMinus = "\xE2\x88\x92";
constexpr const char* kEllipsis = "\xE2\x80\xA6";

// Ids of up to 16 characters stay whole. A longer one keeps its first 8 and last 6, so the demo's
// first id becomes 741eb852, an ellipsis and 9630da.
std::string shortTxid(const std::string& txid) {
  if (txid.size() <= 16) return txid;
  return txid.substr(0, 8) + kEllipsis + txid.substr(txid.size() - 6);
}

// The id is what the agent filter compares; the name is only for the menu.
struct AgentItem {
  std::string id;
  std::string name;
};

// One item per client among all loaded calls, in the order the ids first
// occur, each named as in that client's oldest loaded call.
std::vector<AgentItem> agentList(const std::vector<AgentCall>& calls) {
  std::vector<AgentItem> items;
  for (const AgentCall& call : calls) {
    auto it = std::find_if(items.begin(), items.end(), [&](const AgentItem& i) { return i.id == call.clientId; });
    if (it == items.end()) {
      items.push_back({call.clientId, call.clientName});
    } else {
      it->name = call.clientName;
    }
  }
  return items;
}

// A limit of zero or below skips the division and leaves fill and level at their initial values.
// Otherwise 8500 of 10000 gives 0.85 and the near level, while 22000 of 20000 gives 1.1, which
// fills the bar to 1.0 and counts as reached.
AgentSpendBar bar(std::string label, std::string usage, std::int64_t used, std::int64_t limit) {
  AgentSpendBar b;
  b.label = std::move(label);
  b.usage = std::move(usage);
  if (limit > 0) {
    const double ratio = static_cast<double>(used) / static_cast<double>(limit);
    b.fill = std::clamp(ratio, 0.0, 1.0);
    b.level = ratio >= 1.0 ? AgentSpendLevel::reached : ratio >= 0.8 ? AgentSpendLevel::near : AgentSpendLevel::below;
  }
  return b;
}

}  // namespace agent_activity_screen_detail

namespace detail = agent_activity_screen_detail;

AgentActivityScreen::AgentActivityScreen(Config config, Deps deps, LifeRef life)
    : config_(std::move(config)), deps_(std::move(deps)), life_(std::move(life)) {
  // A writer passed in by the caller is kept. With this default in place, exportCsv() can call
  // writeFile without testing for it.
  if (!deps_.writeFile) {
    // Whole or not at all: a failed write leaves a file there as it was. The
    // mode is an ordinary document's, as a save panel's file is expected to
    // be.
    deps_.writeFile = [](const std::string& path, const std::string& text) {
      host::writeFileAtomically(path, crypto::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                                0644);
    };
  }
}

// Clearing the shared flag comes first, so that a load() still waiting for the database sees it on
// resuming and returns without using the members.
AgentActivityScreen::~AgentActivityScreen() {
  *alive_ = false;
  // The change source belongs to the class and not to one log object, so a listener left there
  // would remain registered after the screen is gone.
  if (changesListener_) app::agent::AgentCallLog::changes().removeListener(*changesListener_);
  if (accessListener_ && deps_.access) deps_.access->removeListener(*accessListener_);
}

DateTime AgentActivityScreen::now() const { return deps_.now ? deps_.now() : loopNow(); }

// Call this once: a second call would overwrite the stored listener ids, and the destructor could
// then remove only the later pair.
void AgentActivityScreen::start() {
  unawaited(load());
  const std::weak_ptr<bool> alive = alive_;
  changesListener_ = app::agent::AgentCallLog::changes().addListener([this, alive] {
    // Both tests are needed. The lock fails once nobody holds the flag, but a suspended load() may
    // still hold it after the screen is destroyed, and then its value is what tells.
    if (const auto held = alive.lock(); held && *held) unawaited(load());
  });
  if (deps_.access) {
    accessListener_ = deps_.access->addListener([this, alive] {
      // A change of access needs no reload, because viewAt() asks the service for the paused state
      // each time.
      if (const auto held = alive.lock(); held && *held) changed();
    });
  }
}

// Results gather in local variables across the waits, so a view taken meanwhile shows the previous
// data whole, and an exception halfway leaves the members untouched. The copies of life and alive
// live in the coroutine's frame and can be tested even when the screen no longer exists.
Future<void> AgentActivityScreen::load() {
  const LifeRef life = life_;
  const std::shared_ptr<bool> alive = alive_;
  try {
    std::shared_ptr<db::Database> database = deps_.configDb ? deps_.configDb() : nullptr;
    app::agent::AgentCallLog log(database);
    Future<std::vector<AgentCall>> reading = log.recent(kLoadLimit, config_.walletId);
    std::vector<AgentCall> calls = co_await reading;
    if (!life.alive() || !*alive) co_return;
    // The configured wallet has precedence over the access service's. With neither, policy and
    // spends stay empty and the spend card shows its text for no wallet.
    std::optional<std::string> wallet = config_.walletId;
    if (!wallet && deps_.access) wallet = deps_.access->walletId();
    std::optional<app::WalletPolicy> policy;
    std::vector<app::PastSpend> spends;
    if (wallet) {
      const app::WalletPolicyService policies(database);
      Future<std::optional<app::WalletPolicy>> asking = policies.policyFor(*wallet);
      policy = co_await asking;
      if (!life.alive() || !*alive) co_return;
      // 604,800 seconds are 7 days, the longest span a bar shows. The day and hour sums are picked
      // out of these same spends later.
      Future<std::vector<app::PastSpend>> spending = log.spendsSince(*wallet, now() - Duration::seconds(604'800));
      spends = co_await spending;
      if (!life.alive() || !*alive) co_return;
    }
    calls_ = std::move(calls);
    // Limits of a wallet that is not an agent's are treated as no policy at all, so the card does
    // not measure agents against them.
    policy_ = policy && policy->walletKind() == app::WalletKind::agent ? std::move(policy) : std::nullopt;
    spends_ = std::move(spends);
    // Set only here, after a complete load, so a failed first load does not count as loaded.
    loaded_ = true;
    ++loads_;
    changed();
  } catch (...) {
    // The screen stays as it was (at first loading); the next raise of the
    // call log tries again.
    app::consoleLine("[AgentActivityScreen] Loading failed: " + qm::errorText(std::current_exception()));
  }
}

// Like the other setters, this does not read the database again; the filter takes effect on the
// loaded calls when the view is next derived.
void AgentActivityScreen::setShow(AgentActivityShow show) {
  show_ = show;
  changed();
}

void AgentActivityScreen::setPeriod(AgentActivityPeriod period) {
  period_ = period;
  changed();
}

// An empty value means all agents. An id that no loaded call has is accepted; it gives an empty
// feed and the unknown agent label.
void AgentActivityScreen::setAgent(std::optional<std::string> clientId) {
  agent_ = std::move(clientId);
  changed();
}

void AgentActivityScreen::setShowEachRead(bool on) {
  showEachRead_ = on;
  changed();
}

// The key is not checked against the feed. If a filter hides its entry, viewAt() falls back to the
// first one, and the stored key applies again once the entry returns.
void AgentActivityScreen::select(std::int64_t key) {
  selected_ = key;
  changed();
}

// Applies period and agent only. The show filter is left to the callers, since it needs the kind
// that an entry gets when the feed is built.
std::vector<AgentCall> AgentActivityScreen::inScope(const DateTime& now) const {
  const std::optional<Duration> window = activityPeriodWindow(period_);
  const std::optional<DateTime> after = window ? std::optional<DateTime>(now - *window) : std::nullopt;
  std::vector<AgentCall> kept;
  for (const AgentCall& call : calls_) {
    // The bound is exclusive: with the day period, a call made exactly 24 hours ago is dropped.
    if (after && !call.at.isAfter(*after)) continue;
    if (agent_ && call.clientId != *agent_) continue;
    kept.push_back(call);
  }
  return kept;
}

// Grouping comes before the show filter, in the same order as in viewAt(). The two must stay
// alike, or this list would differ from the rows on screen.
std::vector<ActivityEntry> AgentActivityScreen::entries(const DateTime& now) const {
  std::vector<ActivityEntry> all = activityEntries(inScope(now), !showEachRead_);
  std::vector<ActivityEntry> kept;
  kept.reserve(all.size());
  for (ActivityEntry& entry : all) {
    if (activityShowKeeps(show_, entry.kind)) kept.push_back(std::move(entry));
  }
  return kept;
}

AgentActivityView AgentActivityScreen::view(bool wide) const { return viewAt(now(), wide); }

// One moment is passed in for all windows and day labels, so the parts of a view cannot disagree
// about the time. The wide flag affects only which row is marked as selected; the detail is filled
// either way.
AgentActivityView AgentActivityScreen::viewAt(const DateTime& now, bool wide) const {
  const l10n::Formats f = formats();
  const l10n::AppLocalizations t(f.words());
  AgentActivityView v;
  v.loaded = loaded_;
  v.title = t.agentActivityTitle();
  v.heading = t.agentActivityHeading();
  v.intro = t.agentActivityIntro();
  v.exportLabel = t.agentActivityExportCsv();
  if (deps_.access) {
    v.paused = deps_.access->paused();
    v.pauseLabel = v.paused ? t.agentActivityResumeAgents() : t.agentActivityPauseAll();
  }
  v.show = show_;
  v.showEachRead = showEachRead_;
  v.showEachReadLabel = t.agentActivityShowEachRead();
  v.chips = {t.agentActivityShowAll(), t.agentActivityShowMoney(), t.agentActivityShowNeedsYou(),
             t.agentActivityShowRefused()};
  const std::string periods[] = {t.agentActivityPeriodDay(), t.agentActivityPeriodWeek(),
                                 t.agentActivityPeriodMonth(), t.agentActivityPeriodAll()};
  v.periodMenu.assign(std::begin(periods), std::end(periods));
  // The enum's value is the index, so the labels above must stand in the enum's order, and a new
  // period needs a label there.
  v.periodMenuLabel = periods[static_cast<int>(period_)];

  // The agent menu, from every loaded call.
  const std::vector<detail::AgentItem> agents = detail::agentList(calls_);
  // The empty id stands for no agent filter, the same meaning it has in setAgent().
  v.agentMenu.push_back({t.agentActivityAllAgents(), std::nullopt});
  for (const detail::AgentItem& item : agents) v.agentMenu.push_back({item.name, item.id});
  v.agentMenuLabel = t.agentActivityAllAgents();
  if (agent_) {
    auto it = std::find_if(agents.begin(), agents.end(), [&](const detail::AgentItem& i) { return i.id == *agent_; });
    v.agentMenuLabel = it != agents.end() ? it->name : t.agentActivityUnknownAgent();
  }

  const std::vector<AgentCall> scope = inScope(now);
  v.inScopeCalls = scope.size();
  // Depends on the calls in scope and not on the visible rows, because exportCsv() writes the
  // former. Calls hidden by the show filter are exported too.
  v.exportEnabled = !scope.empty();
  std::vector<ActivityEntry> feed = activityEntries(scope, !showEachRead_);
  std::erase_if(feed, [this](const ActivityEntry& e) { return !activityShowKeeps(show_, e.kind); });

  // The spend card.
  AgentSpendCard& card = v.spend;
  card.heading = t.agentActivitySpendingVsLimits();
  if (deps_.openLimits) card.editLimits = t.agentActivityEditLimits();
  // These counts follow the chosen period and agent. The bars further down do not: they cover the
  // wallet's spends in fixed windows, whatever is filtered.
  for (const AgentCall& call : scope) {
    switch (call.callResult()) {
      case AgentCallResult::paid:
      case AgentCallResult::approved:
      // A payment still pending already counts as paid here.
      case AgentCallResult::pending:
      case AgentCallResult::ownerSent: ++card.paid; break;
      case AgentCallResult::refused:
      case AgentCallResult::denied:
      case AgentCallResult::expired: ++card.refused; break;
      case AgentCallResult::read: ++card.reads; break;
      // Calls that failed, wait for the owner, are drafts or concern requests appear in none of
      // the three counts.
      default: break;
    }
  }
  if (!policy_) {
    card.noWallet = t.agentActivityNoWallet();
  } else {
    std::int64_t today = 0;
    std::int64_t week = 0;
    std::int64_t hour = 0;
    const DateTime dayStart = now - Duration::hours(24);
    const DateTime hourStart = now - Duration::hours(1);
    for (const app::PastSpend& spend : spends_) {
      // No date test is needed for the week, as load() asked only for the last 7 days. The windows
      // nest: a spend 40 minutes old counts in all three, one 95 minutes old only in day and week.
      week += spend.sats;
      if (spend.paidAt.isAfter(dayStart)) today += spend.sats;
      // Counts payments and not sats, to match the hourly limit.
      if (spend.paidAt.isAfter(hourStart)) ++hour;
    }
    const app::WalletPolicy& p = *policy_;
    card.bars.push_back(detail::bar(t.agentActivityLast24h(), t.agentActivityUsedOfLimit(f.integer(today), f.integer(p.maxDaySats)),
                                    today, p.maxDaySats));
    card.bars.push_back(detail::bar(t.agentActivityLast7Days(), t.agentActivityUsedOfLimit(f.integer(week), f.integer(p.maxWeekSats)),
                                    week, p.maxWeekSats));
    card.bars.push_back(detail::bar(t.agentActivityThisHour(),
                                    t.agentActivityUsedOfLimitPayments(p.maxPaymentsPerHour, f.integer(hour),
                                                                       f.integer(p.maxPaymentsPerHour)),
                                    hour, p.maxPaymentsPerHour));
  }
  // Only the refused tile can have its flag set, and only when there is something to count.
  card.tiles = {{t.agentActivityCountPaid(), f.integer(card.paid), false},
                {t.agentActivityCountRefused(), f.integer(card.refused), card.refused > 0},
                {t.agentActivityCountReads(), f.integer(card.reads), false}};

  // The selected entry: the one of the stored id, else the first.
  const ActivityEntry* chosen = nullptr;
  // The pointer found here refers into the feed, so the feed must not be changed or resized from
  // here on.
  if (selected_) {
    for (const ActivityEntry& entry : feed) {
      if (entry.key() == *selected_) {
        chosen = &entry;
        break;
      }
    }
  }
  if (!chosen && !feed.empty()) chosen = &feed.front();

  // The feed's rows with their day labels.
  const DateTime localNow = now.toLocal();
  std::optional<std::string> previousDay;
  v.rows.reserve(feed.size());
  for (const ActivityEntry& entry : feed) {
    const AgentCall& call = entry.call();
    const DateTime at = call.at.toLocal();
    AgentActivityRow row;
    row.key = entry.key();
    std::string day = f.day(at, localNow);
    // A label goes only on the first row of each run of equal days; the empty start value differs
    // from any text, so the first row gets one. This relies on the feed being in time order, else
    // a day's label would appear twice.
    if (day != previousDay) {
      row.dayLabel = day;
      previousDay = std::move(day);
    }
    row.time = f.time(at);
    row.clientId = call.clientId;
    row.clientName = call.clientName;
    row.title = app::agent::activityText(f, entry);
    row.sub = app::agent::activitySub(f, entry);
    row.quiet = entry.kind == ActivityKind::read;
    row.pill = app::agent::activityPillText(f, entry.kind);
    row.tone = activityTone(entry.kind);
    if (const std::optional<std::int64_t> out = entry.amountOut()) {
      row.struck = entry.amountStruck();
      // A struck amount is written as the bare number, any other with a minus before it.
      row.amount = f.ltr(row.struck ? f.integer(*out) : std::string(detail::kMinus) + f.integer(*out));
    }
    // Compares addresses, which marks exactly one entry. A narrow layout marks none.
    row.selected = wide && chosen == &entry;
    v.rows.push_back(std::move(row));
  }
  // Tells an empty log apart from filters that match nothing. Before the first load the calls are
  // empty as well, which the loaded field makes clear.
  if (feed.empty()) v.emptyText = calls_.empty() ? t.agentActivityNoCalls() : t.agentActivityNoMatch();

  // The detail of the selected entry.
  if (chosen) {
    const ActivityEntry& e = *chosen;
    const AgentCall& c = e.call();
    AgentActivityDetail d;
    d.key = e.key();
    d.clientId = c.clientId;
    d.clientName = c.clientName;
    d.pill = app::agent::activityPillText(f, e.kind);
    d.tone = activityTone(e.kind);
    d.title = app::agent::activityText(f, e);
    d.sub = app::agent::activitySub(f, e);
    d.reasonLabel = t.agentActivityReasonLabel();
    // A group has no single reason to quote, so only an entry of one call shows it.
    if (c.agentReason && e.calls.size() == 1) d.reasonQuoted = t.agentActivityReasonQuoted(*c.agentReason);
    if (e.calls.size() == 1) {
      d.facts.push_back({t.agentActivityFactTool(), c.tool, true});
      d.facts.push_back({t.agentActivityFactWhen(), agent_widgets::agentWhen(f, c.at, now), false});
      if (c.amountSats) {
        d.facts.push_back({t.agentActivityFactAmount(), app::Amounts::withUnit(f, *c.amountSats, app::AmountUnit::sats), true});
      }
      // For these two tools the name can hold a request's code, as in the demo data, and would be
      // misleading as a payee.
      if (c.payeeName && c.tool != "request_payment" && c.tool != "cancel_payment_request") {
        d.facts.push_back({t.agentActivityFactPayee(), app::agent::agentCallPayee(f, c).value_or(""), false});
      }
      if (c.requestId) d.facts.push_back({t.agentActivityFactRequestId(), *c.requestId, true});
      if (c.txid) d.facts.push_back({t.agentActivityFactTxid(), detail::shortTxid(*c.txid), true});
    } else {
      std::vector<std::string> tools;
      for (const AgentCall& each : e.calls) {
        // Each tool is listed once, in order of first appearance: get_balance, get_balance,
        // list_contacts becomes "get_balance, list_contacts".
        if (std::find(tools.begin(), tools.end(), each.tool) == tools.end()) tools.push_back(each.tool);
      }
      std::string joined;
      for (const std::string& tool : tools) joined += (joined.empty() ? "" : ", ") + tool;
      d.facts.push_back({t.agentActivityFactCalls(), f.integer(static_cast<std::int64_t>(e.calls.size())), false});
      // The calls of a group are newest first, so the last one is the start of the span and the
      // first one its end.
      d.facts.push_back({t.agentActivityFactFrom(), agent_widgets::agentWhen(f, e.calls.back().at, now), false});
      d.facts.push_back({t.agentActivityFactTo(), agent_widgets::agentWhen(f, e.calls.front().at, now), false});
      d.facts.push_back({t.agentActivityFactTools(), joined, true});
    }
    d.ruleCheckLabel = t.agentActivityRuleCheck();
    if (e.kind != ActivityKind::read) d.ruleCheck = app::agent::agentRuleCheck(f, c);
    if ((e.kind == ActivityKind::waiting || e.kind == ActivityKind::draft) && config_.onOpenRequests) {
      d.openInRequests = t.agentActivityOpenInRequests();
    }
    if (c.txid) {
      // The full id is kept for copying and opening; the fact above holds only the shortened form.
      d.txid = c.txid;
      if (deps_.openPayment) d.openPayment = t.agentActivityOpenPayment();
      d.copyTxid = t.agentActivityCopyTxid();
    }
    if (e.kind == ActivityKind::refused && deps_.openLimits) d.changeLimits = t.agentActivityChangeLimits();
    d.walletId = c.walletId;
    v.detail = std::move(d);
  }
  return v;
}

Future<void> AgentActivityScreen::exportCsv() {
  const LifeRef life = life_;
  const std::shared_ptr<bool> alive = alive_;
  // Taken before the panel opens, so the file's texts and the messages keep the language of the
  // press. The lambdas below refer to this object, which the coroutine's frame keeps.
  const l10n::Formats f = formats();
  const l10n::AppLocalizations t(f.words());
  // The calls of the moment of the press, whatever happens while the panel
  // is open.
  const std::vector<AgentCall> calls = inScope(now());
  try {
    // Thrown inside the try, so missing panels are reported the same way as a failed save.
    if (!deps_.files) throw StateError("No file panels");
    Future<std::optional<std::string>> asking = deps_.files->saveFile(t.agentActivityExportTitle(), "agent-activity.csv");
    const std::optional<std::string> path = co_await asking;
    // Closing the panel without a choice is not an error, so nothing is written or shown.
    if (!path) co_return;
    const std::string text = app::agent::AgentActivityFeed::csv(
        calls, [&f](const AgentCall& call) { return app::agent::agentCallPayee(f, call).value_or(""); },
        [&f](const AgentCall& call) { return app::agent::agentRuleCheck(f, call).value_or(""); });
    deps_.writeFile(*path, text);
    if (!life.alive() || !*alive) co_return;
    SnackMessage snack;
    snack.text = t.agentActivitySavedCalls(static_cast<std::int64_t>(calls.size()), f.ltrFilePath(*path));
    deps_.snacks.show(std::move(snack));
  } catch (...) {
    if (!life.alive() || !*alive) co_return;
    if (deps_.showError) deps_.showError(std::current_exception(), t.failedSaveFile());
  }
}

// The local copy keeps the service in existence during the wait, and no member is used afterwards.
// There is no catch, so a failure reaches whoever awaits the future.
Future<void> AgentActivityScreen::pauseOrResume() {
  if (!deps_.access) co_return;
  const std::shared_ptr<app::agent::AgentAccessService> access = deps_.access;
  Future<void> changing = access->paused() ? access->resume() : access->pause();
  co_await changing;
}

// Without a clipboard nothing happens, not even the message, which would claim a copy that was not
// made.
void AgentActivityScreen::copyTxid(const std::string& txid) {
  if (!deps_.clipboard) return;
  deps_.clipboard->writeText(txid);
  SnackMessage snack;
  snack.text = l10n::AppLocalizations(formats().words()).agentActivityTxidCopied();
  snack.duration = Duration::seconds(2);
  deps_.snacks.show(std::move(snack));
}

// Needs both the callback and an id, the same conditions under which viewAt() offers the button's
// text.
void AgentActivityScreen::openPayment(const AgentActivityDetail& d) {
  if (deps_.openPayment && d.txid) deps_.openPayment(*d.txid, d.walletId);
}

void AgentActivityScreen::openRequests() {
  if (config_.onOpenRequests) config_.onOpenRequests();
}

void AgentActivityScreen::openLimits() {
  if (deps_.openLimits) deps_.openLimits();
}

}  // namespace qm::ui
