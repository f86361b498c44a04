/*
 * Builds a settings page once and then keeps it in step with its model. The constructor creates
 * the widgets and wires each input to a call on the model; the model reports changes to one
 * listener, which runs sync() to write the state back into the widgets. The wallet and agent lists
 * vary in shape, so sync() hands them to two rebuild methods that compare a text key with the last
 * one and leave the widgets alone when nothing changed. The add dialog at the end is separate from
 * the page: it keeps its own choice and hands it back through the navigator.
 */
#include "app/ui/agent/agent_access_view.h"

#include <algorithm>

#include <QtCore/QSignalBlocker>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "app/agent/agent_text.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/agent/agent_widgets.h"
#include "app/ui/kit/adaptive_sheet.h"
#include "app/ui/kit/combo_items.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/settings/settings_view_parts.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/desktop_tokens.h"
#include "app/ui/widgets/dialog_card.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

namespace agent_access_view_impl {

// Names a theme token rather than a fixed colour, so the shade is looked up from the theme in use.
ThemeColour mutedOf() { return &DesktopTokens::mutedText; }

// Empties a layout but keeps the layout itself, so a rebuild can fill the same one again.
// takeAt(0) gives null once nothing is left, which ends the loop; an empty layout is fine.
void clearLayout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    // A rebuild can start inside a signal of a widget that is being removed, such as the wallet
    // list's own choice when the model then notifies the view. Deleting it at once would pull it
    // away under its running handler, so deletion waits for the event loop.
    if (QWidget* widget = item->widget()) widget->deleteLater();
    // Widgets in a nested layout are children of the surrounding widget, not of that layout.
    // Without this step, deleting the row that holds the wallet buttons would leave the buttons
    // themselves behind on the page.
    if (QLayout* inner = item->layout()) clearLayout(inner);
    delete item;
  }
}

QLabel* mutedLabel(const QString& text, QWidget* parent) {
  return colouredLabel(text, TextRole::bodySmall, mutedOf(), parent, true);
}

// A button of the tonal kind: filled in the secondary container colours.
void markTonal(QPushButton* button) {
  setButtonKind(button, ButtonKind::filled);
  setButtonColour(button, &ColorScheme::secondaryContainer, &ColorScheme::onSecondaryContainer);
}

// A card in the given colours holding a title and a text.
QWidget* messageCard(const QString& title, const QString& text, const ThemeColour& fill, const ThemeColour& ink,
                     QLabel** titleOut, QWidget* extra = nullptr, std::optional<ThemeColour> border = std::nullopt) {
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  QLabel* titleLabel = new QLabel(body);
  setPlainText(*titleLabel, title);
  titleLabel->setWordWrap(true);
  setTextRole(titleLabel, TextRole::titleSmall);
  setTextColour(titleLabel, ink);
  column->addWidget(titleLabel);
  QLabel* textLabel = new QLabel(body);
  setPlainText(*textLabel, text);
  textLabel->setWordWrap(true);
  setTextRole(textLabel, TextRole::bodySmall);
  setTextColour(textLabel, ink);
  column->addWidget(textLabel);
  // The extra widget may come without a parent; adding it to this column gives it to the card.
  // Aligning it to the leading side keeps a button at its own width instead of stretching it
  // across the card.
  if (extra != nullptr) column->addWidget(extra, 0, Qt::AlignLeading);
  // Lets the caller keep the title label and write it later, as the problem card does on each
  // sync; null when the title never changes.
  if (titleOut != nullptr) *titleOut = titleLabel;
  // Without a border colour the outline takes the fill's colour and so does not stand out.
  return new agent_widgets::AgentPanel(body, QMargins(16, 12, 16, 12), fill, border.value_or(fill));
}

// A card that tells of a fault: the error colour tinted over the panel, the
// title in the error colour, readable in every theme.
QWidget* errorCard(const QString& title, const QString& text, QLabel** titleOut) {
  // Gives a colour that is worked out per theme: error at the given opacity laid over the panel
  // surface. At 0.12 it makes a faint fill, at 0.45 a clearly stronger outline of the same hue.
  const auto errorOverPanel = [](double opacity) {
    return ThemeColour([opacity](const Theme& theme) {
      return qcolor(alphaBlend(theme.colors.error.withOpacity(opacity), DesktopTokens::of(theme).surface));
    });
  };
  QWidget* card = messageCard(title, text, errorOverPanel(0.12), &ColorScheme::onSurface, titleOut, nullptr,
                              errorOverPanel(0.45));
  // The search relies on messageCard creating the title before the text, so that the title is the
  // first label found. Swapping the two there would colour the wrong one here.
  if (QLabel* heading = card->findChild<QLabel*>()) setTextColour(heading, &ColorScheme::error);
  return card;
}

// A label with an ellipsis or other neutral ends kept in place inside a
// right-to-left window.
QString isolatedLabel(const std::string& text) { return isolated(fromUtf8(text)); }

// Three joined chips of the access levels.
QWidget* levelChoice(app::agent::AgentAccess chosen, const l10n::Formats& formats,
                     std::function<void(app::agent::AgentAccess)> picked, QWidget* parent) {
  auto* holder = new QWidget(parent);
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  // The exclusive group keeps exactly one chip down: pressing another releases the old one, and
  // pressing the chosen one again does not release it.
  auto* group = new QButtonGroup(holder);
  group->setExclusive(true);
  const app::agent::AgentAccess levels[] = {app::agent::AgentAccess::read, app::agent::AgentAccess::prepare,
                                            app::agent::AgentAccess::pay};
  for (std::size_t i = 0; i < 3; ++i) {
    const app::agent::AgentAccess level = levels[i];
    auto* button = new QPushButton(fromUtf8(app::agent::agentAccessText(formats, level)), holder);
    // The name ends in the level's own name, not its translated text, so writeLevelChoice() can
    // find the chip in any language. Both places must build the same string.
    button->setObjectName(QString::fromUtf8("agent-level-") + fromUtf8(app::agent::agentAccessName(level)));
    button->setCheckable(true);
    button->setChecked(level == chosen);
    markChip(button);
    // Index 0 is the start of the strip, 2 the end and 1 the middle, so the three chips look like
    // one control.
    setButtonJoin(button, i == 0 ? ButtonJoin::start : i == 2 ? ButtonJoin::end : ButtonJoin::middle);
    group->addButton(button);
    row->addWidget(button);
    // clicked comes from the user and not from setChecked(), so marking the first choice above
    // calls nothing. It also comes when the chosen chip is pressed again, so `picked` must cope
    // with the level it already has.
    QObject::connect(button, &QPushButton::clicked, holder, [picked, level] { picked(level); });
  }
  return holder;
}

// The chips' names of a level choice in the language of `formats`; the
// chosen chip stays chosen.
void writeLevelChoice(QWidget* choice, const l10n::Formats& formats) {
  for (const app::agent::AgentAccess level :
       {app::agent::AgentAccess::read, app::agent::AgentAccess::prepare, app::agent::AgentAccess::pay}) {
    // Must match the names given in levelChoice(); a chip that is not found is passed over. Only
    // the text is written, which is why the checked state survives.
    const QString name = QString::fromUtf8("agent-level-") + fromUtf8(app::agent::agentAccessName(level));
    if (auto* button = choice->findChild<QPushButton*>(name)) {
      button->setText(fromUtf8(app::agent::agentAccessText(formats, level)));
    }
  }
}

}  // namespace agent_access_view_impl

namespace agent_access {

using agent_access_view_impl::mutedOf;

// Stacks the title line and an empty body layout inside a panel. Callers fill the section through
// body(), so their rows land under the title without touching it.
Section::Section(const QString& title, QWidget* trailing, QWidget* parent) : QWidget(parent), title_(title) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* inner = new QWidget;
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  column->addWidget(new agent_widgets::SectionLabel(title, std::nullopt, trailing, inner));
  body_ = new QVBoxLayout();
  body_->setSpacing(8);
  // body_ is made without a parent and becomes owned here, when it is nested in the column.
  column->addLayout(body_);
  outer->addWidget(new agent_widgets::AgentPanel(inner, QMargins(16, 12, 16, 14)));
}

LimitRow::LimitRow(const QString& label, const QString& suffix, const QString& suffixRoom, const QString& hint,
                   std::function<void(const std::string&)> edited, QWidget* parent)
    : QWidget(parent), edited_(std::move(edited)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  QLabel* name = roleLabel(label, TextRole::bodyMedium, this, true);
  // The label and field widths are fixed so that fields and hints of separate rows form columns,
  // although no shared grid holds them.
  name->setFixedWidth(kLabelWidth);
  row->addWidget(name);
  field_ = new QLineEdit(this);
  field_->setFixedWidth(kFieldWidth);
  field_->setAccessibleName(label);
  // A number keyboard where the platform has one; any text is taken and
  // judged on save.
  field_->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
  row->addWidget(field_);
  // The suffix's place is kept empty without one, so the hints line up.
  QLabel* unit = colouredLabel(suffix, TextRole::bodySmall, mutedOf(), this);
  // Measured on `suffixRoom`, not on this row's own suffix, so a row without a unit reserves the
  // same room as the others. If that text is 50 pixels wide the place is max(40, 52) = 52; if it
  // is 30 wide, max(40, 32) = 40.
  unit->setFixedWidth(std::max(kSuffixWidth, unit->fontMetrics().horizontalAdvance(suffixRoom) + 2));
  row->addWidget(unit);
  row->addWidget(colouredLabel(hint, TextRole::bodySmall, mutedOf(), this, true), 1);
  // textEdited comes only from the user's input, not from setText(), so what show() writes is not
  // sent back to the model as an edit.
  QObject::connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
    // An empty callback is allowed; calling one would throw.
    if (edited_) edited_(text.toStdString());
  });
}

// This name hides QWidget::show() for a LimitRow, so to make a row visible use setVisible().
void LimitRow::show(const std::string& text) {
  // While the user types, the model may notify after each key; writing the field then would move
  // the cursor or replace half-typed text. The model's text is taken at the next sync after the
  // focus has left.
  if (field_->hasFocus()) return;
  const QString shown = fromUtf8(text);
  // setText() moves the cursor and drops the undo history, so it is called only for a real
  // difference.
  if (field_->text() != shown) field_->setText(shown);
}

}  // namespace agent_access

using agent_access::LimitRow;
using agent_access::Section;
using agent_access_view_impl::markTonal;
using agent_access_view_impl::mutedLabel;

// Creates the fixed part of the page and leaves the changing state to sync(). Section titles and
// captions are written here alone; sync() does not write them again.
AgentAccessView::AgentAccessView(std::unique_ptr<AgentAccessScreen> model, std::function<l10n::Formats()> formats,
                                 QWidget* parent)
    : QWidget(parent), model_(std::move(model)), formats_(std::move(formats)) {
  setObjectName("agent-access");
  const l10n::Formats f = formats_();
  const l10n::AppLocalizations t(f.words());
  // The handlers below capture this plain pointer. The view owns the model through model_, so the
  // pointer stays the same for the view's whole life.
  AgentAccessScreen* m = model_.get();
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  page_ = new SettingsPage(fromUtf8(t.agentAccessTitle()), this);
  outer->addWidget(page_);
  QVBoxLayout* column = page_->column();
  column->setSpacing(14);

  // The intro and the switch.
  auto* intro = new QWidget;
  auto* introRow = new QHBoxLayout(intro);
  introRow->setContentsMargins(0, 0, 0, 0);
  introRow->setSpacing(16);
  introRow->addWidget(roleLabel(fromUtf8(t.agentAccessIntro()), TextRole::bodyMedium, intro, true), 1);
  switch_ = new QCheckBox(intro);
  switch_->setObjectName("agent-access-switch");
  switch_->setAccessibleName(fromUtf8(t.agentAccessTitle()));
  introRow->addWidget(switch_, 0, Qt::AlignTop);
  // Wired to toggled, which setChecked() also raises. sync() therefore has to block the switch's
  // signals when it shows the model's state.
  QObject::connect(switch_, &QCheckBox::toggled, this, [m](bool on) { unawaited(m->setEnabled(on)); });
  column->addWidget(intro);

  // Off.
  auto* off = new Section(fromUtf8(t.agentAccessOffTitle()), nullptr);
  off->body()->addWidget(mutedLabel(fromUtf8(t.agentAccessOffText()), off));
  offCard_ = off;
  column->addWidget(offCard_);

  // On.
  on_ = new QWidget;
  auto* onColumn = new QVBoxLayout(on_);
  onColumn->setContentsMargins(0, 0, 0, 0);
  onColumn->setSpacing(14);
  // The title starts empty and is filled by sync() through problemTitle_; the text beneath it is
  // fixed.
  problem_ = agent_access_view_impl::errorCard(QString(), fromUtf8(t.agentAccessProblemHint()), &problemTitle_);
  problem_->setObjectName("agent-access-problem");
  onColumn->addWidget(problem_);
  auto* resume = new QPushButton(fromUtf8(t.agentAccessResume()));
  resume->setObjectName("agent-access-resume");
  setButtonKind(resume, ButtonKind::filled);
  QObject::connect(resume, &QPushButton::clicked, this, [m] { unawaited(m->resume()); });
  paused_ = agent_access_view_impl::messageCard(fromUtf8(t.agentAccessPausedTitle()), fromUtf8(t.agentAccessPausedText()),
                                                &ColorScheme::tertiaryContainer,
                                                &ColorScheme::onTertiaryContainer, nullptr, resume);
  paused_->setObjectName("agent-access-paused");
  onColumn->addWidget(paused_);

  wallet_ = new Section(fromUtf8(t.agentAccessWalletSection()), nullptr);
  // The changing content has a widget of its own inside the section, so rebuildWallet() can clear
  // that layout without touching the section's title line.
  walletBody_ = new QWidget(wallet_);
  auto* walletColumn = new QVBoxLayout(walletBody_);
  walletColumn->setContentsMargins(0, 0, 0, 0);
  walletColumn->setSpacing(8);
  wallet_->body()->addWidget(walletBody_);
  onColumn->addWidget(wallet_);

  // Agents, with Activity and the pause at the end of the title line.
  auto* trailing = new QWidget;
  auto* trailingRow = new QHBoxLayout(trailing);
  trailingRow->setContentsMargins(0, 0, 0, 0);
  auto* activity = new QPushButton(fromUtf8(t.agentAccessActivity()), trailing);
  activity->setObjectName("agent-access-activity");
  setButtonKind(activity, ButtonKind::text);
  QObject::connect(activity, &QPushButton::clicked, this, [m] { m->openActivity(); });
  // Asked once, while the page is built; sync() does not look at it again.
  activity->setVisible(m->offersActivity());
  trailingRow->addWidget(activity);
  pauseAll_ = new QPushButton(trailing);
  pauseAll_->setObjectName("agent-access-pause-all");
  setButtonKind(pauseAll_, ButtonKind::text);
  // Whether to pause or resume is asked of the model at the click, not remembered from the time of
  // wiring, so this single connection serves both captions.
  QObject::connect(pauseAll_, &QPushButton::clicked, this, [m] { unawaited(m->paused() ? m->resume() : m->pause()); });
  trailingRow->addWidget(pauseAll_);
  agents_ = new Section(fromUtf8(t.agentAccessAgentsSection()), trailing);
  auto* endpointRow = new QHBoxLayout();
  endpoint_ = new QLabel;
  endpoint_->setObjectName("agent-access-endpoint");
  // Shown as plain text, so characters in the line that look like markup are not interpreted.
  endpoint_->setTextFormat(Qt::PlainText);
  endpoint_->setWordWrap(true);
  setTextRole(endpoint_, TextRole::bodySmall);
  endpointRow->addWidget(endpoint_, 1);
  auto* copy = new QToolButton;
  copy->setObjectName("agent-access-copy-address");
  copy->setIcon(IconProvider::icon("copy", &ColorScheme::onSurfaceVariant));
  copy->setToolTip(fromUtf8(t.agentAccessCopyAddress()));
  copy->setAccessibleName(fromUtf8(t.agentAccessCopyAddress()));
  copy->setAutoRaise(true);
  QObject::connect(copy, &QToolButton::clicked, this, [m] { m->copyEndpoint(); });
  endpointRow->addWidget(copy);
  agents_->body()->addLayout(endpointRow);
  // Holds just the agent rows, so rebuildClients() can clear them while the address line above and
  // the add button below stay.
  clients_ = new QWidget(agents_);
  auto* clientsColumn = new QVBoxLayout(clients_);
  clientsColumn->setContentsMargins(0, 0, 0, 0);
  clientsColumn->setSpacing(4);
  agents_->body()->addWidget(clients_);
  addAgent_ = new QPushButton(IconProvider::icon("add"), agent_access_view_impl::isolatedLabel(t.agentAccessAddAgent()));
  addAgent_->setObjectName("agent-access-add-agent");
  // The visible caption is wrapped for right-to-left windows; a screen reader gets the words
  // without that wrapping.
  addAgent_->setAccessibleName(fromUtf8(t.agentAccessAddAgent()));
  markTonal(addAgent_);
  QObject::connect(addAgent_, &QPushButton::clicked, this, [m] { unawaited(m->addAgent()); });
  agents_->body()->addWidget(addAgent_, 0, Qt::AlignLeading);
  onColumn->addWidget(agents_);

  // Limits.
  limits_ = new Section(fromUtf8(t.agentAccessLimitsSection()), nullptr);
  using Field = AgentAccessScreen::Field;
  // `sats` is false for the hourly limit, whose row then gets an empty suffix but keeps the room
  // for one.
  struct RowText {
    Field field;
    std::string label;
    std::string hint;
    bool sats;
  };
  const RowText rows[] = {
      {Field::single, t.agentAccessLimitSingle(), t.agentAccessLimitSingleHint(), true},
      {Field::day, t.agentAccessLimitDay(), t.agentAccessLimitDayHint(), true},
      {Field::week, t.agentAccessLimitWeek(), t.agentAccessLimitWeekHint(), true},
      {Field::hour, t.agentAccessLimitHour(), t.agentAccessLimitHourHint(), false},
  };
  for (const RowText& r : rows) {
    // Copied to a local so the handler holds the value itself: `rows` and `r` are gone when the
    // constructor returns, long before anyone types.
    const Field field = r.field;
    auto* row = new LimitRow(fromUtf8(r.label), r.sats ? fromUtf8(t.agentAccessSatsSuffix()) : QString(),
                             fromUtf8(t.agentAccessSatsSuffix()), fromUtf8(r.hint),
                             [m, field](const std::string& text) { m->setFieldText(field, text); });
    limits_->body()->addWidget(row);
    // sync() and limitRow() find the rows through this list, so a row left out of it would never
    // be filled from the model.
    rows_.emplace_back(field, row);
  }
  limits_->body()->addSpacing(6);
  limits_->body()->addWidget(roleLabel(fromUtf8(t.agentAccessWhoMayPay()), TextRole::titleSmall, limits_));
  auto* tiles = new QButtonGroup(limits_);
  const std::pair<app::AgentRecipients, std::string> rules[] = {
      {app::AgentRecipients::contacts, t.agentAccessRecipientsContacts()},
      {app::AgentRecipients::contactsAndApproved, t.agentAccessRecipientsContactsAndApproved()},
      {app::AgentRecipients::anyone, t.agentAccessRecipientsAnyone()},
  };
  for (const auto& [rule, label] : rules) {
    auto* tile = new QRadioButton(fromUtf8(label), limits_);
    tiles->addButton(tile);
    // A plain copy, because a lambda cannot capture a structured binding before C++20.
    const app::AgentRecipients chosen = rule;
    // Uses clicked rather than toggled, so choosing one tile does not also report the tile that it
    // releases, and sync() can set the tiles without calling the model.
    QObject::connect(tile, &QRadioButton::clicked, this, [m, chosen] { m->chooseRule(chosen); });
    limits_->body()->addWidget(tile);
    tiles_.emplace_back(rule, tile);
  }
  limits_->body()->addSpacing(6);
  limits_->body()->addWidget(roleLabel(fromUtf8(t.agentAccessAskFirst()), TextRole::titleSmall, limits_));
  auto* aboveRow = new QHBoxLayout();
  askAboveOn_ = new QCheckBox(fromUtf8(t.agentAccessAskAbove()), limits_);
  askAboveOn_->setObjectName("agent-access-ask-above-on");
  QObject::connect(askAboveOn_, &QCheckBox::toggled, this, [m](bool on) { m->setAskAboveOn(on); });
  aboveRow->addWidget(askAboveOn_);
  askAbove_ = new QLineEdit(limits_);
  askAbove_->setObjectName("agent-access-ask-above");
  askAbove_->setFixedWidth(120);
  askAbove_->setAccessibleName(fromUtf8(t.agentAccessAskAbove()));
  askAbove_->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
  // Goes through the same setFieldText() as the four limit rows, but this field is not in rows_,
  // so sync() writes it separately.
  QObject::connect(askAbove_, &QLineEdit::textEdited, this,
                   [m](const QString& text) { m->setFieldText(Field::askAbove, text.toStdString()); });
  aboveRow->addWidget(askAbove_);
  aboveRow->addWidget(colouredLabel(fromUtf8(t.agentAccessSatsSuffix()), TextRole::bodySmall,
                                    agent_access_view_impl::mutedOf(), limits_));
  aboveRow->addStretch(1);
  limits_->body()->addLayout(aboveRow);
  askFirstOn_ = new QCheckBox(fromUtf8(t.agentAccessAskFirstPayment()), limits_);
  askFirstOn_->setObjectName("agent-access-ask-first");
  QObject::connect(askFirstOn_, &QCheckBox::toggled, this, [m](bool on) { m->setAskFirstOn(on); });
  limits_->body()->addWidget(askFirstOn_);
  limits_->body()->addWidget(mutedLabel(fromUtf8(t.agentAccessAskNote()), limits_));
  save_ = new QPushButton(fromUtf8(t.agentAccessSaveLimits()), limits_);
  save_->setObjectName("agent-access-save-limits");
  setButtonKind(save_, ButtonKind::filled);
  QObject::connect(save_, &QPushButton::clicked, this, [m] { unawaited(m->saveLimits()); });
  limits_->body()->addWidget(save_, 0, Qt::AlignLeading);
  onColumn->addWidget(limits_);

  column->addWidget(on_);
  column->addStretch(1);
  // Registered only after the widgets exist, because sync() uses them without null checks. The id
  // is kept so that the destructor can take the listener out.
  listener_ = model_->addListener([this] { sync(); });
  // Shows the model's present state at once; otherwise the page would stay unfilled until the
  // first change.
  sync();
  settingsAlignTexts(this);
}

// The listener holds `this`. It is removed in the destructor's body, which runs before the members
// are destroyed, while the model still exists to take the call.
AgentAccessView::~AgentAccessView() { model_->removeListener(listener_); }

// Gives null for a field without a row of its own, such as Field::askAbove, which is edited in
// askAbove_. Callers must allow for that.
agent_access::LimitRow* AgentAccessView::limitRow(AgentAccessScreen::Field field) const {
  for (const auto& [f, row] : rows_) {
    if (f == field) return row;
  }
  return nullptr;
}

// Writes the whole state on every notification instead of tracking what changed. It must not act
// as user input, so each widget here is written either with its signals blocked or through a call
// that does not raise the signal it is wired to.
void AgentAccessView::sync() {
  const l10n::AppLocalizations t(formats_().words());
  AgentAccessScreen& m = *model_;
  {
    // A changed check state raises toggled, which calls setEnabled(). Without the blocker, showing
    // the model's state would send it back as a new request. The braces end the block right after
    // the write.
    const QSignalBlocker block(switch_);
    switch_->setChecked(m.enabled());
  }
  offCard_->setVisible(!m.enabled());
  on_->setVisible(m.enabled());
  const std::optional<std::string> problem = m.problemTitle();
  problem_->setVisible(problem.has_value());
  // Written even without a problem: the title is then empty and the card hidden, so no old title
  // lingers in it.
  setPlainText(*problemTitle_, fromUtf8(problem.value_or("")));
  paused_->setVisible(m.paused());
  rebuildWallet();

  pauseAll_->setText(fromUtf8(m.paused() ? t.agentAccessResumeAgents() : t.agentAccessPauseAll()));
  // The button turns with its meaning: the primary colour when it would resume, the error colour
  // when it would pause.
  if (m.paused()) {
    setButtonColour(pauseAll_, &ColorScheme::primary, &ColorScheme::onPrimary);
  } else {
    setButtonColour(pauseAll_, &ColorScheme::error, &ColorScheme::onError);
  }
  setPlainText(*endpoint_, fromUtf8(m.endpointLine()));
  rebuildClients();

  // Without a policy there is nothing to edit, so the section is hidden; the fields below are
  // still written.
  limits_->setVisible(m.policy().has_value());
  for (const auto& [field, row] : rows_) row->show(m.fieldText(field));
  // The same rule as in LimitRow::show(): never write under the user's cursor, and only on a
  // difference.
  if (!askAbove_->hasFocus() && askAbove_->text() != fromUtf8(m.fieldText(AgentAccessScreen::Field::askAbove))) {
    askAbove_->setText(fromUtf8(m.fieldText(AgentAccessScreen::Field::askAbove)));
  }
  // In an exclusive group, unchecking the checked tile has no effect; checking another releases
  // it. Going from contacts to anyone, the first call is ignored and the last one moves the mark,
  // so the order of the tiles does not matter.
  for (const auto& [rule, tile] : tiles_) tile->setChecked(rule == m.rule());
  {
    // Both boxes are wired through toggled, so they need the same blocking as the switch.
    const QSignalBlocker a(askAboveOn_), b(askFirstOn_);
    askAboveOn_->setChecked(m.askAboveOn());
    askFirstOn_->setChecked(m.askFirstOn());
  }
  askAbove_->setEnabled(m.askAboveOn());
  save_->setEnabled(m.canSave());
}

// Works on two levels. `state` tells which widgets are needed and for which wallets; `written`
// holds the texts that may change on their own. A new `state` rebuilds the section, a new
// `written` alone changes texts in place, and when both are the same nothing is touched.
void AgentAccessView::rebuildWallet() {
  AgentAccessScreen& m = *model_;
  const std::vector<AgentWalletOption> options = m.walletOptions();
  const std::optional<std::string> usesLine = m.agentsUseLine();
  // With the choice key "k", a uses line, no lost card, locale "en" and wallets w1 and w2 this
  // gives "k|uses||en|w1|w2". The separators are there even when a part is empty, so the key never
  // equals the initial empty walletBuiltFor_ and the first call always builds.
  std::string state = m.walletChoiceKey() + "|" + (usesLine ? "uses" : "") + "|" +
                      (m.showsNotAgentWalletCard() ? "lost" : "") + "|" + formats_().formattingLocale();
  // Only the ids go in, in their order: adding, removing or reordering a wallet rebuilds the
  // section, while a new balance does not.
  for (const AgentWalletOption& option : options) state += "|" + option.walletId;
  std::string written = usesLine.value_or("");
  for (const AgentWalletOption& option : options) written += "|" + option.text;
  if (state == walletBuiltFor_) {
    // The same wallets with other balances: the line and the entries are
    // written again where they are, so an open list stays open.
    if (written == walletWritten_) return;
    walletWritten_ = written;
    if (walletUses_ != nullptr && usesLine) walletUses_->setText(outsideText(*usesLine));
    // Null when the section was built for the case without a wallet, which has no list.
    if (walletChoice_ != nullptr) {
      std::vector<ComboItem> items;
      for (const AgentWalletOption& option : options) {
        items.push_back({outsideText(option.text), fromUtf8(option.walletId)});
      }
      // The choice is passed along with the new entries, so that the list and its selection are
      // written together.
      const std::optional<std::size_t> chosen = m.preselectedWallet();
      setComboItems(*walletChoice_, items,
                    chosen ? std::optional<int>(static_cast<int>(*chosen)) : std::optional<int>());
    }
    return;
  }
  walletBuiltFor_ = state;
  walletWritten_ = written;
  // Cleared before the old widgets go. The new build may have no uses line or no list, and the
  // in-place branch above would otherwise write to a deleted widget.
  walletUses_ = nullptr;
  walletChoice_ = nullptr;
  const l10n::AppLocalizations t(formats_().words());
  QLayout* column = walletBody_->layout();
  agent_access_view_impl::clearLayout(column);
  // Holds because the constructor puts a QVBoxLayout on walletBody_; changing that layout's type
  // means changing this cast too.
  auto* box = static_cast<QVBoxLayout*>(column);
  if (usesLine) {
    QLabel* uses = roleLabel(outsideText(*usesLine), TextRole::bodyMedium, walletBody_, true);
    uses->setObjectName("agent-access-agents-use");
    box->addWidget(uses);
    walletUses_ = uses;
  }
  if (m.showsNotAgentWalletCard()) {
    QWidget* card = agent_access_view_impl::errorCard(fromUtf8(t.agentAccessNotAgentWalletTitle()),
                                                      fromUtf8(t.agentAccessNotAgentWalletText()), nullptr);
    card->setObjectName("agent-access-not-agent-wallet");
    box->addWidget(card);
  }
  // The handlers need a pointer: capturing the reference `m` by value would copy the screen
  // instead of pointing to it.
  AgentAccessScreen* model = &m;
  if (m.showsNoWallet()) {
    box->addWidget(mutedLabel(fromUtf8(t.agentAccessNoWallet()), walletBody_));
    auto* create = new QPushButton(IconProvider::icon("add"), agent_access_view_impl::isolatedLabel(t.agentAccessCreateWallet()), walletBody_);
    create->setObjectName("agent-access-create-wallet");
    create->setAccessibleName(fromUtf8(t.agentAccessCreateWallet()));
    markTonal(create);
    // The button already has a parent here. Making a parentless widget visible would open it as a
    // window of its own.
    create->setVisible(m.offersCreateWallet());
    QObject::connect(create, &QPushButton::clicked, walletBody_, [model] { unawaited(model->createAgentWallet()); });
    box->addWidget(create, 0, Qt::AlignLeading);
  } else {
    box->addWidget(roleLabel(fromUtf8(t.agentAccessMayUse()), TextRole::titleSmall, walletBody_));
    auto* choice = new QComboBox(walletBody_);
    // The name comes from the model's choice key, which is also part of `state`, so a new key
    // always leads to a new list under the new name.
    choice->setObjectName(fromUtf8(m.walletChoiceKey()));
    choice->setAccessibleName(fromUtf8(t.agentAccessMayUse()));
    choice->setPlaceholderText(fromUtf8(t.agentAccessChooseWallet()));
    for (const AgentWalletOption& option : options) choice->addItem(outsideText(option.text), fromUtf8(option.walletId));
    // Index -1 means that no wallet is chosen, and the list then shows its placeholder text.
    choice->setCurrentIndex(m.preselectedWallet() ? static_cast<int>(*m.preselectedWallet()) : -1);
    walletChoice_ = choice;
    // activated is raised by the user's choice and not by setCurrentIndex() or other changes from
    // code, so filling the list does not choose a wallet.
    QObject::connect(choice, &QComboBox::activated, walletBody_, [model, choice](int index) {
      if (index < 0) return;
      // The id is read from the entry at the moment of choice instead of being captured, because
      // the entries can be written again after this connection is made.
      unawaited(model->chooseWallet(choice->itemData(index).toString().toStdString()));
    });
    box->addWidget(choice);
    box->addWidget(mutedLabel(fromUtf8(t.agentAccessWalletNote()), walletBody_));
  }
  if (m.showsWalletButtons()) {
    // The buttons belong to walletBody_ while this row is only a nested layout; clearLayout() goes
    // into it to remove them on the next rebuild.
    auto* buttons = new QHBoxLayout();
    auto* move = new QPushButton(agent_access_view_impl::isolatedLabel(t.agentAccessMoveMoney()), walletBody_);
    move->setObjectName("agent-access-move-money");
    move->setAccessibleName(fromUtf8(t.agentAccessMoveMoney()));
    setButtonKind(move, ButtonKind::outlined);
    QObject::connect(move, &QPushButton::clicked, walletBody_, [model] { model->moveMoneyIn(); });
    move->setVisible(m.offersMoveMoney());
    auto* paid = new QPushButton(agent_access_view_impl::isolatedLabel(t.agentAccessGetPaid()), walletBody_);
    paid->setObjectName("agent-access-get-paid");
    paid->setAccessibleName(fromUtf8(t.agentAccessGetPaid()));
    setButtonKind(paid, ButtonKind::outlined);
    QObject::connect(paid, &QPushButton::clicked, walletBody_, [model] { model->getPaid(); });
    paid->setVisible(m.offersGetPaid());
    buttons->addWidget(move);
    buttons->addWidget(paid);
    buttons->addStretch(1);
    box->addLayout(buttons);
  }
  settingsAlignTexts(walletBody_);
}

// Makes the agent rows anew when their key changes. Unlike the wallet section there is no writing
// in place: a new name, subtitle, level or activity mark replaces all the rows.
void AgentAccessView::rebuildClients() {
  AgentAccessScreen& m = *model_;
  const std::vector<AgentClientLine> lines = m.clientLines();
  std::string state = formats_().formattingLocale();
  for (const AgentClientLine& line : lines) {
    // For locale "en" and a recent agent with id 7, name Bot, subtitle s and a level whose number
    // is 1, the key is "en|7=Bot/s/1*". The locale is in it because the rows' captions are
    // translated.
    state += "|" + line.id + "=" + line.name + "/" + line.subtitle + "/" +
             std::to_string(static_cast<int>(line.access)) + (line.recent ? "*" : "");
  }
  // Keeps the rows, and with them the keyboard focus, through the many syncs that concern other
  // parts of the page.
  if (state == clientsBuiltFor_) return;
  clientsBuiltFor_ = state;
  const l10n::Formats f = formats_();
  const l10n::AppLocalizations t(f.words());
  auto* column = static_cast<QVBoxLayout*>(clients_->layout());
  agent_access_view_impl::clearLayout(column);
  AgentAccessScreen* model = &m;
  for (const AgentClientLine& line : lines) {
    auto* row = new QWidget(clients_);
    row->setObjectName(QString::fromUtf8("agent-client-") + fromUtf8(line.id));
    auto* rowLine = new QHBoxLayout(row);
    rowLine->setContentsMargins(0, 6, 0, 6);
    rowLine->setSpacing(10);
    auto* light = new QLabel(row);
    light->setObjectName("agent-client-light");
    // The two members belong to different classes, so their pointers have no common type; each is
    // wrapped as a ThemeColour to let the conditional compile.
    IconProvider::setPixmap(light, "agent", 22,
                            line.recent ? ThemeColour(&ColorScheme::primary) : ThemeColour(&DesktopTokens::mutedText));
    light->setProperty("recent", line.recent);
    rowLine->addWidget(light);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(1);
    texts->addWidget(roleLabel(outsideText(line.name), TextRole::bodyMedium, row));
    texts->addWidget(colouredLabel(outsideText(line.subtitle), TextRole::bodySmall,
                                   &DesktopTokens::mutedText, row, true));
    rowLine->addLayout(texts, 1);
    // The handlers keep a copy of the id, since `line` refers to a vector that ends with this
    // call.
    const std::string id = line.id;
    QWidget* levels = agent_access_view_impl::levelChoice(
        line.access, f, [model, id](app::agent::AgentAccess level) { unawaited(model->setAccess(id, level)); }, row);
    levels->setToolTip(fromUtf8(line.accessHint));
    rowLine->addWidget(levels);
    auto* connect = new QPushButton(agent_access_view_impl::isolatedLabel(t.agentAccessConnect()), row);
    connect->setObjectName("agent-client-connect");
    // The rows repeat the same captions, so the agent's name is added for a screen reader to tell
    // the buttons apart.
    connect->setAccessibleName(fromUtf8(t.agentAccessConnect()) + QString::fromUtf8(" ") + fromUtf8(line.name));
    setButtonKind(connect, ButtonKind::text);
    // Tied to `row`, so the connection ends together with the row when the list is rebuilt.
    QObject::connect(connect, &QPushButton::clicked, row, [model, id] { unawaited(model->connect(id)); });
    rowLine->addWidget(connect);
    auto* revoke = new QPushButton(fromUtf8(t.agentAccessRevoke()), row);
    revoke->setObjectName("agent-client-revoke");
    revoke->setAccessibleName(fromUtf8(t.agentAccessRevoke()) + QString::fromUtf8(" ") + fromUtf8(line.name));
    setButtonKind(revoke, ButtonKind::text);
    setButtonColour(revoke, &ColorScheme::error, &ColorScheme::onError);
    QObject::connect(revoke, &QPushButton::clicked, row, [model, id] { unawaited(model->revoke(id)); });
    rowLine->addWidget(revoke);
    column->addWidget(row);
  }
  settingsAlignTexts(clients_);
}

// Gives the sheet a builder that makes the dialog, and returns the future of its answer.
// Confirming pops with the name and level, cancelling pops without a value.
Future<std::optional<AgentAccessAddAnswer>> askAddAgentOn(Navigator& navigator, std::function<l10n::Formats()> formats) {
  const std::string title = l10n::AppLocalizations(formats().words()).agentAccessAddTitle();
  // `formats` is captured by value, because the builder and the handlers it makes can run after
  // this function has returned.
  SheetBuilder builder = [formats](const PageContext& context) -> QWidget* {
    const l10n::Formats f = formats();
    auto* fields = new QWidget();
    auto* column = new QVBoxLayout(fields);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    QLabel* nameLabel = roleLabel(QString(), TextRole::labelMedium, fields);
    column->addWidget(nameLabel);
    auto* name = new QLineEdit(fields);
    name->setObjectName("agent-add-name");
    column->addWidget(name);
    // The level, starting at prepare, is shared by the chips, the description and the confirm
    // button. It lives on the heap because the handlers use it after the builder has returned.
    auto chosen = std::make_shared<app::agent::AgentAccess>(app::agent::AgentAccess::prepare);
    QWidget* levels = agent_access_view_impl::levelChoice(
        *chosen, f, [chosen](app::agent::AgentAccess level) { *chosen = level; }, fields);
    column->addWidget(levels);
    QLabel* hint = roleLabel(QString(), TextRole::bodySmall, fields, true);
    hint->setObjectName("agent-add-hint");
    column->addWidget(hint);
    // The description follows the chosen level at once.
    for (QPushButton* button : levels->findChildren<QPushButton*>()) {
      // levelChoice() connected its own handler to this signal earlier, and Qt runs handlers in
      // the order they were connected. So `chosen` already holds the new level when the
      // description is written.
      QObject::connect(button, &QPushButton::clicked, hint, [hint, chosen, formats] {
        setPlainText(*hint, fromUtf8(app::agent::agentAccessText(formats(), *chosen, true)));
      });
    }
    auto* card = new DialogCard("", QString(), fields);
    card->setMinimumWidth(420);
    // `context` is only a reference given to the builder, so the handlers keep a pointer to the
    // navigator instead.
    Navigator* nav = &context.navigator;
    QPushButton* cancel = card->addButton(QString());
    cancel->setObjectName("agent-add-cancel");
    QObject::connect(cancel, &QPushButton::clicked, card, [nav] { nav->pop(); });
    QPushButton* add = card->addButton(QString());
    add->setObjectName("agent-add-confirm");
    // Both values are read at the click, so the latest input counts. The name is passed on as
    // typed; an empty one is not held back here.
    QObject::connect(add, &QPushButton::clicked, card, [nav, name, chosen] {
      nav->pop(AgentAccessAddAnswer{name->text().toStdString(), *chosen});
    });
    // The name typed and the level chosen stay through a change of language.
    const auto write = [formats, card, nameLabel, name, levels, chosen, hint, cancel, add] {
      // Asks for the formats again instead of using `f`, which stays in the language the dialog
      // was built in.
      const l10n::Formats now = formats();
      const l10n::AppLocalizations words(now.words());
      card->setTitle(fromUtf8(words.agentAccessAddTitle()));
      nameLabel->setText(fromUtf8(words.agentAccessNameLabel()));
      name->setPlaceholderText(fromUtf8(words.agentAccessNameHint()));
      name->setAccessibleName(fromUtf8(words.agentAccessNameLabel()));
      agent_access_view_impl::writeLevelChoice(levels, now);
      setPlainText(*hint, fromUtf8(app::agent::agentAccessText(now, *chosen, true)));
      cancel->setText(fromUtf8(words.commonCancel()));
      add->setText(fromUtf8(words.agentAccessAddConfirm()));
    };
    // The labels, the card's title and both buttons were created without text, so this first call
    // fills them; later language changes run the same function.
    write();
    followLanguage(card, write);
    // Lets the user type the name straight away.
    name->setFocus();
    return card;
  };
  Future<std::optional<AgentAccessAddAnswer>> shown = showAdaptiveSheet<AgentAccessAddAnswer>(
      std::move(builder), navigator, std::nullopt, QString(), fromUtf8(title));
  return shown;
}

}  // namespace qm::ui
