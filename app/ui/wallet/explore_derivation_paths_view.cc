/*
 * Shows a page for exploring derivation paths and passes what the user does there to the model.
 * The page is a stack of loading, message and content; the content is built the first time the
 * model has neither of the others to show. Each change the model reports runs `render()`, which
 * picks the page, brings the controls in line with the model and makes the tiles anew. The
 * handlers keep no state of their own: typing, slider moves, ticks and scans go to the model.
 * While a scan runs, the inputs are locked and the scan button asks it to stop.
 */
#include "app/ui/wallet/explore_derivation_paths_view.h"

#include <QtCore/QSignalBlocker>
#include <QtGui/QFontDatabase>
#include <QtWidgets/QStyle>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QSlider>
#include <QtWidgets/QStackedWidget>

#include "app/l10n/app_localizations.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/theme.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

namespace {

// The widest the content column gets; beyond it the page grows at the sides.
constexpr int kExplorerWidth = 720;

QString qs(const std::string& text) { return fromUtf8(text); }

using T = const l10n::AppLocalizations&;

}  // namespace

// Adds the loading and message pages as 0 and 1, before the listener and the first render, which
// may already add the content as page 2. `said_` is made from the member `formats_`, since the
// parameter has been moved from by then.
ExploreDerivationPathsView::ExploreDerivationPathsView(std::unique_ptr<ExploreDerivationPathsModel> model,
                                                       ImportBannerFactory banner,
                                                       std::function<l10n::Formats()> formats, QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      bannerFactory_(std::move(banner)),
      formats_(std::move(formats)),
      said_(formats_) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(24, 20, 24, 0);
  outer->setSpacing(12);
  QLabel* title = roleLabel(QString(), TextRole::headlineSmall, this, true);
  said_.label(title, [](T t) { return t.derivationExplorerTitle(); });
  outer->addWidget(title);
  stack_ = new QStackedWidget(this);
  outer->addWidget(stack_, 1);
  auto* loading = new QWidget(stack_);
  auto* centre = new QVBoxLayout(loading);
  centre->addStretch(1);
  centre->addWidget(new ProgressCircle(32, 3.0, loading), 0, Qt::AlignCenter);
  centre->addStretch(1);
  stack_->addWidget(loading);
  message_ = roleLabel(QString(), TextRole::bodyLarge, stack_, true, Qt::AlignCenter);
  stack_->addWidget(message_);
  listener_ = model_->addListener([this] { render(); });
  // The content's texts join the page's when it is made.
  said_.follow(this, [this] {
    banner_.forget();
    render();
  });
  render();
}

// The model is still alive here, as members are destroyed after the body. A listener left behind
// would hold a pointer to a view that is gone.
ExploreDerivationPathsView::~ExploreDerivationPathsView() { model_->removeListener(listener_); }

// Runs once, guarded by `built_`, because it registers texts and connects signals that must not be
// doubled. Texts that depend on the model's state, such as the gap line and the scan button, are
// left for `render()`.
void ExploreDerivationPathsView::buildContent() {
  // The view owns the model, and the handlers below hold this plain pointer to it.
  ExploreDerivationPathsModel* m = model_.get();
  auto* scroller = new QScrollArea(stack_);
  scroller->setWidgetResizable(true);
  said_.add([scroller](T t) { scroller->setAccessibleName(qs(t.derivationExplorerTitle())); });
  scroller->setFrameShape(QFrame::NoFrame);
  auto* page = new QWidget(scroller);
  auto* centring = new QHBoxLayout(page);
  centring->setContentsMargins(0, 0, 0, 24);
  column_ = new QWidget(page);
  column_->setMaximumWidth(kExplorerWidth);
  auto* layout = new QVBoxLayout(column_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(14);
  // Stretches either side centre the column; no alignment, so that wrapped
  // lines get the height they need at the column's width.
  centring->addStretch(1);
  // With 100 against 1 on either side the column takes nearly all the width until it reaches its
  // maximum, then the sides share the rest. A page of 510 gives 5, 500 and 5; one of 1000 gives
  // 140, 720 and 140.
  centring->addWidget(column_, 100);
  centring->addStretch(1);
  scroller->setWidget(page);
  stack_->addWidget(scroller);

  banner_.place(bannerFactory_, m->networkName(), [m] { return m->bannerDetail(); }, column_);
  auto* card = new QFrame(column_);
  markCard(card);
  auto* cardLayout = new QVBoxLayout(card);
  cardLayout->setContentsMargins(16, 14, 16, 14);
  keyCard_ = roleLabel(QString(), TextRole::bodyMedium, card, true);
  said_.label(keyCard_, [m](T) { return m->keyCard(); });
  cardLayout->addWidget(keyCard_);
  layout->addWidget(card);
  QLabel* toCheck = roleLabel(QString(), TextRole::titleSmall, column_, true);
  said_.label(toCheck, [](T t) { return t.derivationExplorerPathsToCheck(); });
  layout->addWidget(toCheck);
  tiles_ = new QWidget(column_);
  tilesLayout_ = new QVBoxLayout(tiles_);
  tilesLayout_->setContentsMargins(0, 0, 0, 0);
  tilesLayout_->setSpacing(8);
  layout->addWidget(tiles_);

  pathLabel_ = colouredLabel(QString(), TextRole::labelLarge, &ColorScheme::onSurfaceVariant, column_, true);
  layout->addWidget(pathLabel_);
  auto* row = new QWidget(column_);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  path_ = new QLineEdit(row);
  // Added after both the label and the field exist, since the callback writes to both. The
  // placeholder and the accessible name change together with the visible label.
  said_.add([this, m](T) {
    setPlainText(*pathLabel_, qs(m->customPathLabel()));
    path_->setPlaceholderText(qs(m->customPathHint()));
    path_->setAccessibleName(qs(m->customPathLabel()));
  });
  path_->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
  // `textEdited` reports typing but not `setText()`, so the text written by `render()` isn't sent
  // back to the model.
  QObject::connect(path_, &QLineEdit::textEdited, this, [m](const QString& text) { m->setPathText(text.toStdString()); });
  // Enter and the Add button do the same. `addCustomPath()` is given no text: it depends on the
  // model having received each edit through `setPathText()`.
  QObject::connect(path_, &QLineEdit::returnPressed, this, [m] { m->addCustomPath(); });
  line->addWidget(path_, 1);
  add_ = new QPushButton(row);
  said_.button(add_, [](T t) { return t.derivationExplorerAdd(); });
  setButtonKind(add_, ButtonKind::elevated);
  QObject::connect(add_, &QPushButton::clicked, this, [m] { m->addCustomPath(); });
  line->addWidget(add_);
  layout->addWidget(row);

  gapLine_ = roleLabel(QString(), TextRole::titleSmall, column_, true);
  layout->addWidget(gapLine_);
  slider_ = new QSlider(Qt::Horizontal, column_);
  // The slider holds a position in `kGapSteps`, not a gap limit. With five steps it would run from
  // 0 to 4.
  slider_->setRange(0, static_cast<int>(ExploreDerivationPathsModel::kGapSteps.size()) - 1);
  // Qt's default page step is 10, which would jump over several steps at a click beside the
  // handle.
  slider_->setPageStep(1);
  slider_->setTickPosition(QSlider::TicksBelow);
  slider_->setTickInterval(1);
  // Set before the signal is connected, so building the page doesn't report a change to the model.
  slider_->setValue(m->gapPosition());
  said_.add([this](T t) { slider_->setAccessibleName(qs(t.walletFormGapLimit())); });
  QObject::connect(slider_, &QSlider::valueChanged, this, [m](int position) { m->setGapPosition(position); });
  layout->addWidget(slider_);
  QLabel* gapHelp = colouredLabel(QString(), TextRole::bodySmall, &ColorScheme::onSurfaceVariant, column_, true);
  said_.label(gapHelp, [](T t) { return t.derivationExplorerGapHelp(); });
  layout->addWidget(gapHelp);
  scan_ = new QPushButton(column_);
  scan_->setMinimumHeight(40);
  // One button starts and stops. The state is asked at the moment of the click, so the connection
  // needn't change with the label.
  QObject::connect(scan_, &QPushButton::clicked, this, [m] {
    if (m->scanning()) {
      m->requestStop();
    } else {
      m->scan();
    }
  });
  layout->addWidget(scan_);
  layout->addStretch(1);
  built_ = true;
}

// Loading comes before a message, and a message before the content. The early returns leave a
// built content page untouched behind the others.
void ExploreDerivationPathsView::render() {
  const ExploreDerivationPathsModel& m = *model_;
  if (m.loading()) {
    stack_->setCurrentIndex(0);
    return;
  }
  if (m.message()) {
    setPlainText(*message_, qs(*m.message()));
    stack_->setCurrentWidget(message_);
    return;
  }
  if (!built_) buildContent();
  banner_.refresh();
  // The content is the third page because the constructor added the other two first.
  stack_->setCurrentIndex(2);
  const bool scanning = m.scanning();
  // The inputs are locked during a scan. The scan button isn't among them, as it then serves to
  // stop; its own state comes from `scanEnabled()` below.
  path_->setEnabled(!scanning);
  add_->setEnabled(!scanning);
  slider_->setEnabled(!scanning);
  // Written only when it differs: `setText()` moves the cursor to the end, which would disturb
  // someone typing in the middle of a path.
  if (path_->text().toStdString() != m.pathText()) path_->setText(qs(m.pathText()));
  if (slider_->value() != m.gapPosition()) {
    // `valueChanged` also fires for changes made in code, unlike `textEdited`. Without the blocker
    // this line would call `setGapPosition()` from within a render.
    const QSignalBlocker quiet(slider_);
    slider_->setValue(m.gapPosition());
  }
  setPlainText(*gapLine_, qs(m.gapLimitText()));
  slider_->setToolTip(qs(formats_().integer(m.gapLimit())));
  scan_->setText(qs(m.scanButtonText()));
  // The stop button is tonal (primary ink), the scan button filled.
  scan_->setIcon(IconProvider::icon(scanning ? "stop" : "explore",
                                    scanning ? &ColorScheme::primary : &ColorScheme::onPrimary));
  const ButtonKind kind = scanning ? ButtonKind::elevated : ButtonKind::filled;
  // The property remembers the kind last applied, plus one. An unset property reads as 0, so the
  // first render differs from any kind, even one whose value is 0, and applies it.
  if (scan_->property("qm-scan-kind").toInt() != static_cast<int>(kind) + 1) {
    scan_->setProperty("qm-scan-kind", static_cast<int>(kind) + 1);
    setButtonKind(scan_, kind);
    // The style sets a widget up when it polishes it, so a changed kind needs another round. The
    // check above spares the renders that change nothing.
    scan_->style()->unpolish(scan_);
    scan_->style()->polish(scan_);
    scan_->update();
  }
  scan_->setEnabled(m.scanEnabled());
  renderTiles();
}

void ExploreDerivationPathsView::renderTiles() {
  const l10n::AppLocalizations t(formats_().words());
  // `takeAt()` gives up the layout item, which is deleted here, while its widget belongs to
  // `tiles_` and has to be removed separately. `deleteLater()` matters because this render may
  // have been started by a click on a check box or button inside one of these tiles.
  while (QLayoutItem* item = tilesLayout_->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  // Both lists point into the tiles just given up, so they are emptied before the new ones are
  // added.
  checks_.clear();
  imports_.clear();
  ExploreDerivationPathsModel* m = model_.get();
  const ThemeColour muted = &ColorScheme::onSurfaceVariant;
  for (const CandidateTile& tile : m->tiles()) {
    auto* frame = new QFrame(tiles_);
    markCard(frame);
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    auto* check = new QCheckBox(frame);
    check->setChecked(tile.checked);
    check->setEnabled(tile.checkEnabled);
    check->setAccessibleName(qs(tile.label));
    // Copied for the handlers, which outlive the loop and its `tile`.
    const std::string path = tile.candidate.path;
    // The box's new state is ignored: the model flips the path itself, and the next render sets
    // the box from `tile.checked`. `setChecked()` above doesn't emit `clicked`, so making a tile
    // toggles nothing.
    QObject::connect(check, &QCheckBox::clicked, this, [m, path](bool) { m->toggle(path); });
    row->addWidget(check, 0, Qt::AlignTop);
    checks_.push_back(check);
    auto* column = new QVBoxLayout();
    column->setSpacing(3);
    auto* title = new QHBoxLayout();
    title->setSpacing(8);
    title->addWidget(roleLabel(qs(tile.label), TextRole::titleSmall, frame, true));
    if (tile.own) {
      auto* badge = colouredLabel(qs(t.derivationExplorerThisWallet()), TextRole::labelSmall,
                                  &ColorScheme::onSecondaryContainer, frame);
      // A label paints no background by default, so the palette's window colour needs this to
      // show.
      badge->setAutoFillBackground(true);
      setThemedPalette(badge, {{QPalette::Window, &ColorScheme::secondaryContainer}});
      badge->setContentsMargins(8, 2, 8, 2);
      title->addWidget(badge);
    }
    if (tile.scanning) title->addWidget(new ProgressCircle(14, 2.0, frame));
    title->addStretch(1);
    column->addLayout(title);
    // A mark of the page's direction first: a hint that starts with a name
    // in Latin letters must not turn a right-to-left line around.
    const QChar mark(layoutDirection() == Qt::RightToLeft ? 0x200F : 0x200E);
    column->addWidget(colouredLabel(QString(mark) + qs(tile.pathLine), TextRole::bodySmall, muted, frame, true));
    if (!tile.firstAddress.empty()) {
      auto* address = new ElidedLabel(frame);
      address->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
      address->setText(qs(tile.firstAddress));
      column->addWidget(address);
    }
    QPushButton* importButton = nullptr;
    switch (tile.result) {
      case CandidateTile::Result::none: break;
      case CandidateTile::Result::error:
        column->addWidget(colouredLabel(qs(tile.resultText), TextRole::bodySmall, &ColorScheme::error, frame,
                                        true));
        break;
      case CandidateTile::Result::history:
        column->addWidget(colouredLabel(qs(tile.resultText), TextRole::bodyMedium, historyGreen(), frame, true));
        if (tile.offersImport) {
          importButton = new QPushButton(IconProvider::icon("add"), qs(t.derivationExplorerImport()), frame);
          setButtonKind(importButton, ButtonKind::text);
          importButton->setEnabled(tile.importEnabled);
          QObject::connect(importButton, &QPushButton::clicked, this, [m, path] { m->importAsWallet(path); });
          // Leading follows the layout direction, so the button stands at the right under a
          // right-to-left language.
          column->addWidget(importButton, 0, Qt::AlignLeading);
        }
        break;
      case CandidateTile::Result::noHistory:
        column->addWidget(colouredLabel(qs(tile.resultText), TextRole::bodySmall, muted, frame, true));
        break;
    }
    // Null is stored too when there is no button. `checks_` and `imports_` thus stay equally long,
    // and the same index means the same tile in both.
    imports_.push_back(importButton);
    row->addLayout(column, 1);
    tilesLayout_->addWidget(frame);
  }
}

}  // namespace qm::ui
