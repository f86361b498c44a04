/*
 * Shows the backup page: what a backup holds, the button that makes one, its progress and the list
 * of kept backups. The state lives in the WalletBackupScreen model; the view draws it and passes
 * presses on. build creates the widgets with their fixed words and must run before render, which
 * writes the changing parts through the pointers build has set. A change in the model calls
 * render, and render ends with renderList, which rebuilds the rows when their key differs. A new
 * language or palette discards the whole widget tree and runs build and render again.
 */
#include "app/ui/wallet/vault_backup_view.h"

#include <QtCore/QEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include "app/l10n/app_localizations.h"
#include "app/ui/kit/adaptive_sheet.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/theme.h"
#include "app/ui/widgets/dialog_card.h"
#include "app/ui/widgets/tour_callout.h"
#include "app/ui/widgets/widget_parts.h"
#include "platform/async/event_loop.h"

namespace qm::ui {

namespace {

// A frame that paints itself as a rounded box of one colour.
class BackupTintFrame final : public QFrame {
 public:
  // The colour is kept as a theme colour and looked up at every paint, so the box holds no fixed
  // value that a change of theme would leave behind.
  BackupTintFrame(ThemeColour fill, QWidget* parent) : QFrame(parent), fill_(std::move(fill)) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill_.in(this));
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
  }

 private:
  ThemeColour fill_;
};

// Hands the text's label back through label when a caller has to rewrite it later, as build does
// for the wallets' point; the other rows keep the text they are made with.
QWidget* backupPointRow(std::string_view icon, const std::string& text, QWidget* parent, QLabel** label = nullptr) {
  auto* row = new QWidget(parent);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 2, 0, 2);
  line->setSpacing(12);
  auto* mark = new QLabel(row);
  IconProvider::setPixmap(mark, icon, 20);
  mark->setFixedSize(20, 20);
  line->addWidget(mark, 0, Qt::AlignTop);
  QLabel* said = roleLabel(fromUtf8(text), TextRole::bodyMedium, row, true);
  line->addWidget(said, 1);
  if (label != nullptr) *label = said;
  return row;
}

// Empties the layout from the front until takeAt gives null. An item taken out belongs to the
// caller and does not own its widget, so the two are disposed of separately.
void backupClearLayout(QVBoxLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->setParent(nullptr);
      // Deleted later, not now: a rebuild can be set off by a press on one of these very buttons,
      // whose signal is then still being delivered.
      w->deleteLater();
    }
    delete item;
  }
}

}  // namespace

// Callers get a plain QFrame, so the painting class can stay local to this code.
QFrame* backupTintedBox(const ThemeColour& fill, QWidget* parent) { return new BackupTintFrame(fill, parent); }

// Returns a function that shows the question on the given navigator and completes with the answer.
// The navigator is held as a plain pointer, so it must outlive the returned function.
std::function<Future<bool>(BackupDeleteQuestion)> backupDeleteDialogOn(Navigator& navigator) {
  Navigator* pane = &navigator;
  return [pane](BackupDeleteQuestion question) -> Future<bool> {
    // The builder takes its own copy of the question. The coroutine's one is therefore still whole
    // when its title is read below, after the builder has been moved away.
    SheetBuilder builder = [question](const PageContext& context) -> QWidget* {
      auto* body = roleLabel(fromUtf8(question.body), TextRole::bodyMedium, nullptr, true);
      auto* card = new DialogCard("", fromUtf8(question.title), body);
      card->setObjectName("backupDeleteDialog");
      // The buttons answer through the navigator of the sheet's own context. The bool they pop is
      // the value that the awaited future carries.
      Navigator* nav = &context.navigator;
      QPushButton* no = card->addButton(fromUtf8(question.cancel));
      QObject::connect(no, &QPushButton::clicked, card, [nav] { nav->pop(false); });
      QPushButton* yes = card->addButton(fromUtf8(question.confirm));
      yes->setObjectName("backupDeleteConfirm");
      setButtonColour(yes, &ColorScheme::error, &ColorScheme::onError);
      QObject::connect(yes, &QPushButton::clicked, card, [nav] { nav->pop(true); });
      if (question.again) followQuestionTexts(card, body, no, yes, question.again);
      return card;
    };
    Future<std::optional<bool>> shown =
        showAdaptiveSheet<bool>(std::move(builder), *pane, std::nullopt, QString(), fromUtf8(question.title));
    std::optional<bool> answer = co_await shown;
    // Delete gives true and Cancel gives false. An empty answer, from a sheet that closed with
    // neither, also counts as false, so nothing is deleted without a press on the confirming
    // button.
    co_return answer.value_or(false);
  };
}

WalletBackupView::WalletBackupView(WalletBackupScreen::Deps deps, QWidget* parent)
    : QWidget(parent), model_(std::make_unique<WalletBackupScreen>(std::move(deps), life_.ref())) {
  setObjectName("walletBackup");
  // The order matters: render writes through pointers that build sets, so the listener is added
  // after build. The load starts last, so that what it changes finds the listener in place. The
  // first render draws the state before the load.
  build();
  listener_ = model_->addListener([this] { render(); });
  render();
  Future<void> loading = model_->load();
  loading.onComplete([](const Future<void>&) {});
}

WalletBackupView::~WalletBackupView() {
  // Ended first, so that the model's work, which was given a ref to this life, can see that the
  // view is going. The listener goes next, so no change in the model calls render on widgets that
  // are being deleted.
  life_.end();
  model_->removeListener(listener_);
  // The page's widgets read the model (the tour's callout its words, also
  // while the window closes around it): they go before it does.
  delete scroller_;
  // changeEvent takes a null scroller_ to mean that there is nothing to rebuild.
  scroller_ = nullptr;
}

// Replaces the whole page, since the fixed words are written once, in build. The model stays as it
// is, so a running backup and its progress carry on in the new widgets.
void WalletBackupView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if ((event->type() == QEvent::LanguageChange || event->type() == QEvent::PaletteChange) && scroller_ != nullptr) {
    // Everything is drawn again in the new words and colours.
    scroller_->hide();
    // Without a parent the old page leaves the outer layout at once and makes room for the new
    // one. Its deletion waits, because the event may still be on its way through its widgets.
    scroller_->setParent(nullptr);
    scroller_->deleteLater();
    scroller_ = nullptr;
    // The new list starts empty. With the old key kept, the same backups would compare equal,
    // renderList would return early and the list would stay blank.
    shownList_.reset();
    build();
    render();
  }
}

// Creates the widgets from top to bottom. Texts that depend on the model are left empty for
// render, which has to follow each build. The member pointers are set anew here, so none of them
// may be kept elsewhere across a rebuild.
void WalletBackupView::build() {
  const l10n::Formats formats = model_->formats();
  const l10n::AppLocalizations t(formats.words());

  // A widget holds one layout, and the first build's outlives the page it held. Later builds find
  // it here and add their scroll area to it.
  auto* outer = qobject_cast<QVBoxLayout*>(layout());
  if (outer == nullptr) {
    outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
  }
  auto* scroller = new QScrollArea(this);
  scroller->setWidgetResizable(true);
  scroller->setFrameShape(QFrame::NoFrame);
  scroller->setAccessibleName(fromUtf8(t.walletBackupTitle()));
  outer->addWidget(scroller);
  // Everything below hangs from this widget, so deleting it removes the whole page.
  scroller_ = scroller;
  auto* page = new QWidget();
  column_ = new QVBoxLayout(page);
  column_->setContentsMargins(24, 20, 24, 24);
  column_->setSpacing(12);
  // page was made without a parent; from here on the scroll area owns it.
  scroller->setWidget(page);

  QLabel* title = roleLabel(fromUtf8(t.walletBackupTitle()), TextRole::titleLarge, page);
  title->setObjectName("backupTitle");
  column_->addWidget(title);

  // 1. What a backup brings back.
  column_->addWidget(roleLabel(fromUtf8(t.walletBackupIntro()), TextRole::bodyLarge, page, true));
  // The wallets' point and the warning follow which wallets a backup
  // leaves out (render writes them).
  column_->addWidget(backupPointRow("wallet", std::string(), page, &pointWallets_));
  pointWallets_->setObjectName("backupPointWallets");
  column_->addWidget(backupPointRow("key", t.walletBackupPointPaymentKeys(), page));
  column_->addWidget(backupPointRow("people", t.walletBackupPointContacts(), page));

  // 2. The warning.
  QFrame* warning = backupTintedBox(&ColorScheme::errorContainer, page);
  warning->setObjectName("backupWarning");
  auto* warningRow = new QHBoxLayout(warning);
  warningRow->setContentsMargins(14, 12, 14, 12);
  warningRow->setSpacing(12);
  auto* warningIcon = new QLabel(warning);
  IconProvider::setPixmap(warningIcon, "warning", 20, &ColorScheme::onErrorContainer);
  warningRow->addWidget(warningIcon, 0, Qt::AlignTop);
  warningText_ = colouredLabel(QString(), TextRole::bodyMedium, &ColorScheme::onErrorContainer, warning, true);
  warningText_->setObjectName("backupWarningText");
  warningRow->addWidget(warningText_, 1);
  column_->addWidget(warning);

  // 2a. Which phrase opens the file, and the way to see it.
  auto* phraseCard = new QFrame(page);
  phraseCard->setObjectName("backupPhraseCard");
  markCard(phraseCard);
  auto* phraseRow = new QHBoxLayout(phraseCard);
  phraseRow->setContentsMargins(14, 12, 14, 8);
  phraseRow->setSpacing(12);
  auto* phraseIcon = new QLabel(phraseCard);
  IconProvider::setPixmap(phraseIcon, "key", 20, &ColorScheme::primary);
  phraseRow->addWidget(phraseIcon, 0, Qt::AlignTop);
  auto* phraseColumn = new QVBoxLayout();
  phraseColumn->setSpacing(4);
  QLabel* phraseTitle = roleLabel(fromUtf8(t.walletBackupOpensWithTitle()), TextRole::titleSmall, phraseCard, true);
  phraseTitle->setObjectName("backupPhraseTitle");
  phraseColumn->addWidget(phraseTitle);
  phraseColumn->addWidget(roleLabel(fromUtf8(t.walletBackupOpensWithBody()), TextRole::bodyMedium, phraseCard, true));
  phraseLine_ = colouredLabel(QString(), TextRole::bodySmall, &ColorScheme::onSurfaceVariant, phraseCard, true);
  phraseLine_->setObjectName("backupPhraseLine");
  phraseColumn->addWidget(phraseLine_);
  showPhrase_ = new QPushButton(fromUtf8(t.identityPhraseShow()), phraseCard);
  showPhrase_->setObjectName("backupShowPhrase");
  setButtonKind(showPhrase_, ButtonKind::text);
  // The model does the work, and what it changes comes back through the listener. The future's own
  // outcome is not used here; the other buttons of this page follow the same pattern.
  connect(showPhrase_, &QPushButton::clicked, this, [this] {
    Future<void> showing = model_->showIdentityPhrase();
    showing.onComplete([](const Future<void>&) {});
  });
  phraseColumn->addWidget(showPhrase_, 0, Qt::AlignLeading);
  phraseRow->addLayout(phraseColumn, 1);
  phraseCard_ = phraseCard;
  column_->addWidget(phraseCard);

  // 3. The button, with the tour's callout around it.
  backUp_ = new QPushButton(page);
  backUp_->setObjectName("backupNow");
  setButtonKind(backUp_, ButtonKind::filled);
  backUp_->setFixedHeight(52);
  backUp_->setIcon(IconProvider::icon("backup", &ColorScheme::onPrimary));
  // render disables this button while the model is busy, so a press cannot start a second run once
  // that state has been drawn.
  connect(backUp_, &QPushButton::clicked, this, [this] {
    Future<void> running = model_->backUp();
    running.onComplete([](const Future<void>&) {});
  });
  auto* callout = new TourCallout(TourMark::backupButton, backUp_, TourCallout::buttonShape(backUp_), true,
                                  [model = model_.get()] { return model->formats(); }, page, model_->tour());
  // The callout is built around backUp_, so it goes into the column in the button's place; the
  // button is not added itself.
  column_->addWidget(callout);

  // 4. When a copy was last saved: the callout leaves it readable, as it
  // says what the button is for.
  saved_ = colouredLabel(QString(), TextRole::bodySmall, &ColorScheme::onSurfaceVariant, page, true,
                         Qt::AlignCenter);
  saved_->setObjectName("backupSavedLine");
  column_->addWidget(saved_);
  // Needs saved_ to exist, which is why the callout is told about the line here and not where it
  // is made.
  callout->keepClearOf(saved_);
  // The callout's card stands in the page under that line, so it covers
  // none of the page's lines at any size of the window.
  column_->addWidget(callout->cardRoom());

  // 5. The notice with its save button.
  QFrame* notice = backupTintedBox(&ColorScheme::tertiaryContainer, page);
  notice->setObjectName("backupNotice");
  auto* noticeColumn = new QVBoxLayout(notice);
  noticeColumn->setContentsMargins(14, 12, 14, 8);
  noticeColumn->addWidget(colouredLabel(fromUtf8(t.walletBackupNewestOnlyInApp()), TextRole::bodyMedium,
                                        &ColorScheme::onTertiaryContainer, notice, true));
  noticeSave_ = new QPushButton(fromUtf8(t.walletBackupSaveCopy()), notice);
  noticeSave_->setObjectName("backupNoticeSave");
  setButtonKind(noticeSave_, ButtonKind::text);
  // On the tinted box the theme's primary can be too faint to read.
  setButtonColour(noticeSave_, &ColorScheme::onTertiaryContainer, &ColorScheme::tertiaryContainer);
  connect(noticeSave_, &QPushButton::clicked, this, [this] {
    // Asked at the press, not at the build: the newest unsaved backup may have changed since. If
    // there is none any more, the press does nothing.
    if (std::optional<app::BackupInfo> newest = model_->newestUnsaved()) {
      Future<void> saving = model_->saveOffDevice(*newest);
      saving.onComplete([](const Future<void>&) {});
    }
  });
  noticeColumn->addWidget(noticeSave_, 0, Qt::AlignTrailing);
  notice_ = notice;
  column_->addWidget(notice);

  // 6. The step and its bar.
  step_ = roleLabel(QString(), TextRole::bodyMedium, page, true);
  step_->setObjectName("backupStep");
  column_->addWidget(step_);
  bar_ = new QProgressBar(page);
  bar_->setObjectName("backupProgress");
  // render multiplies the model's fraction by 1000 and cuts off the rest: 0.25 sets 250, 0.2567
  // sets 256 and 1.0 fills the bar.
  bar_->setRange(0, 1000);
  bar_->setTextVisible(false);
  bar_->setFixedHeight(6);
  column_->addWidget(bar_);

  // 7. The message line.
  message_ = colouredLabel(QString(), TextRole::bodyMedium, &ColorScheme::error, page, true);
  message_->setObjectName("backupMessage");
  column_->addWidget(message_);

  // 8. The kept backups.
  QLabel* heading = roleLabel(fromUtf8(t.walletBackupKeptInApp()), TextRole::titleMedium, page);
  column_->addSpacing(8);
  column_->addWidget(heading);
  column_->addWidget(colouredLabel(fromUtf8(t.walletBackupDeletedWithApp()), TextRole::bodySmall,
                                   &ColorScheme::onSurfaceVariant, page, true));
  // This container stays for as long as the page does; renderList exchanges just what is inside
  // it.
  list_ = new QWidget(page);
  listLayout_ = new QVBoxLayout(list_);
  listLayout_->setContentsMargins(0, 0, 0, 0);
  column_->addWidget(list_);
  // Takes up the spare height of a tall window, so the lines above keep together at the top.
  column_->addStretch(1);
}

// Brings the changing parts in line with the model. It writes the full state every time and does
// not rely on what was shown before, so it can run after any change and in any number. Needs the
// widgets from build.
void WalletBackupView::render() {
  const WalletBackupScreen& m = *model_;
  const l10n::AppLocalizations t(m.formats().words());
  // Wallet names, isolated, reach these sentences.
  setSentenceText(*pointWallets_, fromUtf8(m.pointWalletsText()));
  setSentenceText(*warningText_, fromUtf8(m.warningText()));
  backUp_->setText(fromUtf8(m.busy() ? t.walletBackupWorking() : t.walletBackupNow()));
  backUp_->setEnabled(!m.busy());
  // Hides the whole card, with its title, line and button, when the model offers no way to the
  // phrase or has no use for it.
  phraseCard_->setVisible(m.showsPhraseCard());
  phraseLine_->setText(fromUtf8(m.phraseLine()));
  saved_->setText(fromUtf8(m.savedLine()));
  notice_->setVisible(m.showsNotice());
  step_->setVisible(m.busy());
  bar_->setVisible(m.busy());
  // Step and bar are hidden when idle, so their last values may stay in them unseen until the next
  // run writes new ones.
  if (m.busy()) {
    step_->setText(fromUtf8(m.stepText()));
    bar_->setValue(static_cast<int>(m.progress() * 1000));
  }
  // Without a message the line is hidden and its text emptied, so an old error does not linger.
  message_->setVisible(m.message().has_value());
  // The message can carry a file system's words: plain text.
  setOutsideText(*message_, fromUtf8(m.message().value_or(std::string())));
  renderList();
}

// Draws one of three states: a progress circle while the model has no list yet, a line of text
// when the list is empty, or a card with one row for each backup. render calls it on every change,
// so it first works out whether anything has to be redrawn.
void WalletBackupView::renderList() {
  const WalletBackupScreen& m = *model_;
  // The tiles are worked out for the present time, so their words may differ between two renders
  // of the same backups.
  const std::vector<BackupTile> tiles = m.tiles(loopNow());
  std::optional<std::vector<std::string>> key;
  // An unset key means that the list is not loaded, a set but empty one that there are no backups.
  // The two must stay apart, as they are drawn differently.
  if (m.backups()) {
    key.emplace();
    // The line breaks keep the parts apart: "ab" with "c" and "a" with "bc" would otherwise give
    // the same key.
    for (const BackupTile& tile : tiles) key->push_back(tile.backup.path + '\n' + tile.title + '\n' + tile.subtitle);
  }
  // An unchanged list keeps its widgets, so a render for mere progress does not replace a button
  // under the pointer. An unset key equals the unset shownList_ of a new page too, so the count
  // decides there: 0 items means the circle has yet to be drawn, 1 means it is there already.
  if (shownList_ == key && (key || listLayout_->count() > 0)) return;
  shownList_ = key;
  backupClearLayout(listLayout_);
  // These point at buttons that were just marked for deletion. Cleared before the early returns
  // below, they stay empty when there are no rows.
  saveButtons_.clear();
  deleteButtons_.clear();
  const l10n::AppLocalizations t(m.formats().words());
  if (!m.backups()) {
    listLayout_->addWidget(new ProgressCircle(24, 2.5, list_), 0, Qt::AlignCenter);
    return;
  }
  if (tiles.empty()) {
    listLayout_->addWidget(colouredLabel(fromUtf8(t.walletBackupNoneYet()), TextRole::bodySmall,
                                         &ColorScheme::onSurfaceVariant, list_, true));
    return;
  }
  auto* card = new QFrame(list_);
  card->setObjectName("backupList");
  markCard(card);
  auto* rows = new QVBoxLayout(card);
  rows->setContentsMargins(0, 4, 0, 4);
  rows->setSpacing(0);
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    const BackupTile& tile = tiles[i];
    // Dividers stand between rows, not around them: three backups give two, a single one gives
    // none.
    if (i > 0) {
      auto* divider = new QFrame(card);
      divider->setFrameShape(QFrame::HLine);
      divider->setFixedHeight(1);
      setThemedStyleSheet(divider, QStringLiteral("background: %1; border: none;"),
                          {ThemeColour(&ColorScheme::outlineVariant).atOpacity(0.35)});
      rows->addWidget(divider);
    }
    auto* row = new QWidget(card);
    row->setObjectName("backupTile");
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(16, 8, 8, 8);
    line->setSpacing(14);
    auto* lock = new QLabel(row);
    // The object name tells the two states apart as the icon does, so the row's state can be found
    // by name.
    lock->setObjectName(tile.sealed ? "backupLocked" : "backupUnlocked");
    IconProvider::setPixmap(lock, tile.sealed ? "lock" : "lock-open", 22);
    line->addWidget(lock);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->addWidget(roleLabel(fromUtf8(tile.title), TextRole::bodyLarge, row));
    texts->addWidget(colouredLabel(fromUtf8(tile.subtitle), TextRole::bodySmall, &ColorScheme::onSurfaceVariant,
                                   row));
    line->addLayout(texts, 1);
    auto* save = new QPushButton(row);
    save->setObjectName("backupSaveCopy");
    save->setIcon(IconProvider::icon("save"));
    save->setToolTip(fromUtf8(t.walletBackupSaveCopy()));
    save->setAccessibleName(fromUtf8(t.walletBackupSaveCopy()));
    setButtonKind(save, ButtonKind::text);
    save->setFixedSize(40, 40);
    // A copy for the handlers: tiles is local to this call and gone by the time a button is
    // pressed.
    const app::BackupInfo backup = tile.backup;
    connect(save, &QPushButton::clicked, this, [this, backup] {
      Future<void> saving = model_->saveOffDevice(backup);
      saving.onComplete([](const Future<void>&) {});
    });
    line->addWidget(save);
    auto* remove = new QPushButton(row);
    remove->setObjectName("backupDelete");
    remove->setIcon(IconProvider::icon("delete"));
    remove->setToolTip(fromUtf8(t.commonDelete()));
    remove->setAccessibleName(fromUtf8(t.commonDelete()));
    setButtonKind(remove, ButtonKind::text);
    remove->setFixedSize(40, 40);
    // No question is asked here. The dialog for it went to the model with the deps, as
    // confirmDelete.
    connect(remove, &QPushButton::clicked, this, [this, backup] {
      Future<void> deleting = model_->deleteBackup(backup);
      deleting.onComplete([](const Future<void>&) {});
    });
    line->addWidget(remove);
    rows->addWidget(row);
    // Both vectors grow once per tile, so the buttons at index i belong to the backup in tiles[i].
    saveButtons_.push_back(save);
    deleteButtons_.push_back(remove);
  }
  listLayout_->addWidget(card);
}

}  // namespace qm::ui
