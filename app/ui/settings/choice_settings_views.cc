/*
 * Builds the language, theme and update pages from their models and keeps them in step with them.
 * Each page's constructor lays out the widgets, registers a listener on the model, fills in the
 * first state by hand and aligns the texts last; its destructor takes the listener away again. A
 * click goes to the model only, and the page changes when the model calls the listener. The
 * language and update pages keep their widgets and refresh them in sync(), while the theme page
 * throws its rows away and makes them anew in build().
 */
#include "app/ui/settings/choice_settings_views.h"

#include <QtCore/QSignalBlocker>
#include <QtWidgets/QApplication>
#include <QtGui/QPainter>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include "app/l10n/app_localizations.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/settings/settings_view_parts.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/desktop_tokens.h"
#include "app/ui/widgets/desktop_widgets.h"
#include "app/ui/widgets/text_look.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

namespace choice_settings_views {

// Points at a member of the colour scheme and holds no colour itself, so the colour depends on the
// scheme it is later applied to.
ThemeColour primaryOf() { return &ColorScheme::primary; }

// A row button: the content laid out inside, the whole row pressable.
QPushButton* rowButton(const QString& name, int height) {
  // Returned without a parent: the caller adds it to a layout, which gives it one. The button has
  // no text of its own, as its labels are laid out inside it, so the accessible name is what a
  // screen reader has to go by.
  auto* button = new QPushButton();
  button->setFlat(true);
  button->setAccessibleName(name);
  button->setMinimumHeight(height);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

}  // namespace choice_settings_views

using choice_settings_views::primaryOf;
using choice_settings_views::rowButton;

// ---- language ----

LanguageView::LanguageView(l10n::AppLocale& locale, std::function<l10n::Formats()> formats, QWidget* parent)
    : QWidget(parent), model_(std::make_unique<LanguageScreen>(locale, std::move(formats))) {
  setObjectName("language-settings");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* page = new SettingsPage(fromUtf8(model_->title()), this);
  outer->addWidget(page);
  // Above the list, where it is seen whichever row was chosen (the page
  // scrolls to it).
  failure_ = colouredLabel(QString(), TextRole::bodyMedium, &ColorScheme::error, nullptr, true);
  failure_->setObjectName("language-not-saved");
  failure_->hide();
  page->column()->addWidget(failure_);
  // Filled in by settingsCard() with the layout inside the card; the rows go there and not into
  // the page's column.
  QVBoxLayout* rows = nullptr;
  page->column()->addWidget(settingsCard(&rows));
  // The rows are built once from this list. Later refreshes match the model's rows to the widgets
  // by index alone, so the model must keep their order.
  const std::vector<LanguageRow> entries = model_->rows();
  const ThemeColour primary = primaryOf();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const LanguageRow& entry = entries[i];
    QPushButton* button = rowButton(fromUtf8(entry.title), entry.subtitle.empty() ? 40 : 52);
    // The device's row has no locale and gets the fixed name; a row for the tag "ja" is called
    // "language-ja".
    button->setObjectName(entry.locale ? QString::fromStdString("language-" + entry.locale->tag())
                                       : QString("language-device"));
    auto* line = new QHBoxLayout(button);
    line->setContentsMargins(8, 4, 8, 4);
    auto* texts = new QVBoxLayout();
    texts->addWidget(roleLabel(fromUtf8(entry.title), TextRole::bodyLarge, button));
    if (!entry.subtitle.empty()) {
      QLabel* subtitle = roleLabel(fromUtf8(entry.subtitle), TextRole::bodySmall, button);
      subtitle->setForegroundRole(QPalette::PlaceholderText);
      texts->addWidget(subtitle);
    }
    line->addLayout(texts, 1);
    auto* check = new QLabel(button);
    IconProvider::setPixmap(check, "check-circle", 20, primary);
    line->addWidget(check);
    // Pushed in the same pass as its button below, so checks_[i] and rows_[i] belong to the same
    // language.
    checks_.push_back(check);
    // Copied for the click handler, which outlives this constructor and the local list that entry
    // refers into.
    const std::optional<l10n::Locale> choice = entry.locale;
    QObject::connect(button, &QPushButton::clicked, this, [this, choice] {
      // Once the click is over: the window may be rebuilt in the new
      // language, this page with it, and nothing of the page is touched
      // after the choice is applied.
      QMetaObject::invokeMethod(
          this,
          [this, choice] {
            // Nothing is read from the future, and its handler captures nothing, so it may
            // complete after the page is gone. A failure's text reaches the page through failure()
            // in sync() instead. The queued call itself has the page as its context, so Qt drops
            // it if the page is destroyed first.
            Future<void> choosing = model_->choose(choice);
            choosing.onComplete([](const Future<void>&) {});
          },
          Qt::QueuedConnection);
    });
    rows->addWidget(button);
    rows_.push_back(button);
    // Only the first row is followed by a line, which sets the device's choice apart from the list
    // of languages.
    if (i == 0) {
      auto* divider = new QFrame();
      divider->setFrameShape(QFrame::HLine);
      rows->addWidget(divider);
    }
  }
  QLabel* note = roleLabel(fromUtf8(model_->note()), TextRole::bodySmall, nullptr, true);
  note->setForegroundRole(QPalette::PlaceholderText);
  note->setContentsMargins(4, 8, 4, 0);
  page->column()->addWidget(note);
  page->column()->addStretch(1);
  // Registered once the labels and both lists exist, because sync() uses them all. The call that
  // follows sets the first check mark.
  listener_ = model_->addListener([this] { sync(); });
  sync();
  settingsAlignTexts(this);
}

// The listener captures this page. It is removed while the model is still alive, as members are
// destroyed only after the destructor's body.
LanguageView::~LanguageView() { model_->removeListener(listener_); }

void LanguageView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Only the first showing scrolls; when the page is hidden and shown again, the reader's place is
  // left alone.
  if (shown_) return;
  shown_ = true;
  // After the layouts the show set off have placed the rows.
  QMetaObject::invokeMethod(this, [this] { showChecked(); }, Qt::QueuedConnection);
}

void LanguageView::showChecked() {
  auto* scroll = findChild<QScrollArea*>();
  if (scroll == nullptr) return;
  // The rows placed where they stand, before the scroll is worked out.
  if (layout() != nullptr) layout()->activate();
  // The outer layout has just given the page its size; this one then places the rows inside the
  // scrolled widget. With a layout still pending, the row's position could be out of date and the
  // scroll would go to the wrong place.
  if (scroll->widget() != nullptr && scroll->widget()->layout() != nullptr) scroll->widget()->layout()->activate();
  const std::vector<LanguageRow> entries = model_->rows();
  // Bounded by both lists, since the entries are asked from the model afresh and the buttons date
  // from the constructor.
  for (std::size_t i = 0; i < entries.size() && i < rows_.size(); ++i) {
    if (entries[i].checked) {
      // Leaves 24 pixels above or below the row, so it does not sit right at the edge of the view.
      scroll->ensureWidgetVisible(rows_[i], 0, 24);
      return;
    }
  }
}

void LanguageView::sync() {
  const std::optional<std::string> failure = model_->failure();
  // Read before the visibility changes below. isHidden() tells whether the label itself was
  // hidden, while isVisible() would also be false whenever the page is off screen.
  const bool shownBefore = !failure_->isHidden();
  failure_->setText(fromUtf8(failure.value_or(std::string())));
  failure_->setVisible(failure.has_value());
  // Scrolls only when a failure first appears. A refresh with the same failure still showing does
  // not pull the reader back to the top.
  if (failure && !shownBefore) {
    if (auto* scroll = findChild<QScrollArea*>()) scroll->ensureWidgetVisible(failure_, 0, 24);
  }
  const std::vector<LanguageRow> entries = model_->rows();
  for (std::size_t i = 0; i < entries.size() && i < checks_.size(); ++i) {
    // Hidden but kept in place, so the rows do not move.
    QSizePolicy policy = checks_[i]->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    checks_[i]->setSizePolicy(policy);
    checks_[i]->setVisible(entries[i].checked);
    // The mark is an image, so its state is repeated as text for screen readers. The other rows
    // get an empty string, which clears a mark left from an earlier choice.
    rows_[i]->setAccessibleDescription(entries[i].checked ? QStringLiteral("✓") : QString());
  }
}

// ---- theme ----

ThemeSwatch::ThemeSwatch(std::shared_ptr<const Theme> theme, QWidget* parent)
    : QWidget(parent), theme_(std::move(theme)) {
  // The size is fixed because paintEvent() places its shapes by absolute coordinates within 64 by
  // 40.
  setFixedSize(64, 40);
}

void ThemeSwatch::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Pulled in by half a pixel on each side, to run from 0.5 to 63.5 across and 0.5 to 39.5 down.
  // The outline, one pixel wide and centred on that path, then fills whole pixels and is not cut
  // off at the edge.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QColor background = palette().color(QPalette::Base);
  if (theme_) background = qcolor(theme_->colors.background);
  painter.setPen(QPen(palette().color(QPalette::Mid), 1));
  painter.setBrush(background);
  painter.drawRoundedRect(box, 6, 6);
  if (!theme_) return;
  painter.setPen(Qt::NoPen);
  painter.setBrush(qcolor(theme_->colors.surface));
  // Spans 4 to 18 across and 4 to 36 down, which leaves 4 pixels above and below it. The text bar
  // and the dots start at 24, clear of the strip.
  painter.drawRoundedRect(QRectF(4, 4, 14, 32), 3, 3);
  painter.setBrush(qcolor(theme_->colors.onBackground));
  painter.drawRoundedRect(QRectF(24, 8, 32, 5), 2, 2);
  painter.setBrush(qcolor(theme_->colors.primary));
  painter.drawEllipse(QRectF(24, 24, 9, 9));
  painter.setBrush(qcolor(theme_->colors.secondary));
  painter.drawEllipse(QRectF(37, 24, 9, 9));
}

ThemeSelectionView::ThemeSelectionView(std::unique_ptr<ThemeSelectionScreen> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
  setObjectName("theme-settings");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* page = new SettingsPage(fromUtf8(model_->title()), this);
  outer->addWidget(page);
  page->column()->addWidget(new SectionLabel(fromUtf8(model_->builtInLabel())));
  auto* builtInBody = new QWidget();
  // The two body layouts are made once and stay for the life of the page; build() only empties and
  // refills them.
  builtIn_ = new QVBoxLayout(builtInBody);
  builtIn_->setContentsMargins(0, 0, 0, 0);
  builtIn_->setSpacing(0);
  page->column()->addWidget(new DesktopPanel(DesktopPanel::Options{}, builtInBody));
  page->column()->addWidget(new SectionLabel(fromUtf8(model_->customLabel())));
  auto* customBody = new QWidget();
  custom_ = new QVBoxLayout(customBody);
  custom_->setContentsMargins(0, 0, 0, 0);
  custom_->setSpacing(0);
  page->column()->addWidget(new DesktopPanel(DesktopPanel::Options{}, customBody));
  page->column()->addStretch(1);
  listener_ = model_->addListener([this] { build(); });
  build();
}

ThemeSelectionView::~ThemeSelectionView() { model_->removeListener(listener_); }

void ThemeSelectionView::build() {
  for (QVBoxLayout* layout : {builtIn_, custom_}) {
    // takeAt() hands the item over, so it is deleted here, but a layout item does not own its
    // widget, which needs its own deletion. That one is put off with deleteLater() because a click
    // on one of these rows can lead through the model back into build(), while that button is
    // still emitting its signal.
    while (QLayoutItem* item = layout->takeAt(0)) {
      // Hidden now: until it is deleted, an old row (the last theme's check
      // mark) would show under the new one.
      if (QWidget* w = item->widget()) {
        w->hide();
        w->deleteLater();
      }
      delete item;
    }
  }
  // The old buttons are on their way to deletion, so no pointer to them may stay in the list.
  rows_.clear();
  const ThemeColour primary = primaryOf();
  ThemeSelectionScreen* m = model_.get();
  // Captures by reference, which holds because it is called only within build(). What the click
  // handler needs is copied into the handler instead.
  auto addRow = [&](QVBoxLayout* layout, const ThemeRow& row, bool divider, std::function<void()> choose,
                    const QString& id) {
    if (divider) {
      auto* line = new QFrame();
      line->setFrameShape(QFrame::HLine);
      layout->addWidget(line);
    }
    QPushButton* button = rowButton(fromUtf8(row.name), 56);
    button->setObjectName(id);
    auto* line = new QHBoxLayout(button);
    line->setContentsMargins(12, 8, 12, 8);
    line->addWidget(new ThemeSwatch(row.theme, button));
    auto* texts = new QVBoxLayout();
    QLabel* name = roleLabel(fromUtf8(row.name), TextRole::bodyLarge, button);
    // Works on a copy of the label's font, so the size and family set by the text role are kept
    // and only the weight changes.
    QFont medium = name->font();
    medium.setWeight(QFont::Medium);
    name->setFont(medium);
    texts->addWidget(name);
    // A row without a theme has no brightness line, and its swatch shows the palette's base colour
    // alone.
    if (row.theme) {
      QLabel* brightness = roleLabel(fromUtf8(row.brightness), TextRole::bodySmall, button);
      brightness->setForegroundRole(QPalette::PlaceholderText);
      texts->addWidget(brightness);
    }
    line->addLayout(texts, 1);
    // Unlike the language rows, no room is reserved for a missing mark: a change of choice makes
    // the rows again.
    if (row.selected) {
      auto* check = new QLabel(button);
      IconProvider::setPixmap(check, "check-circle", 20, primary);
      line->addWidget(check);
      button->setAccessibleDescription(QStringLiteral("✓"));
    }
    // Fixed at the time the row is made, which is enough because a change in the model replaces
    // the row and its handler.
    const bool selected = row.selected;
    QObject::connect(button, &QPushButton::clicked, this, [selected, choose] {
      // The selected row does nothing.
      if (!selected) choose();
    });
    layout->addWidget(button);
    rows_.push_back(button);
  };
  const std::vector<ThemeRow> rows = m->builtInRows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Read without a check: every row from builtInRows() must carry its built-in theme. It is
    // copied because the list is gone when the click comes.
    const BuiltInTheme theme = *rows[i].builtIn;
    // A divider goes above each row but the first. The object name is made from the theme name's
    // data and length, so the name needs no closing zero.
    addRow(builtIn_, rows[i], i > 0, [m, theme] { m->chooseBuiltIn(theme); },
           QString::fromLatin1(builtInThemeName(theme).data(), static_cast<qsizetype>(builtInThemeName(theme).size())));
  }
  // Added after the built-in rows, so the pack's button is the last in rows_.
  addRow(custom_, m->packRow(), false,
         [m] {
           Future<void> applied = m->choosePack();
           applied.onComplete([](const Future<void>&) {});
         },
         QStringLiteral("theme-pack"));
  settingsAlignTexts(this);
}

// ---- updates ----

UpdateSettingsView::UpdateSettingsView(std::unique_ptr<UpdateSettingsScreen> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
  setObjectName("update-settings");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* page = new SettingsPage(fromUtf8(model_->title()), this);
  outer->addWidget(page);
  const ThemeColour primary = primaryOf();
  UpdateSettingsScreen* m = model_.get();

  QVBoxLayout* first = nullptr;
  page->column()->addWidget(settingsCard(&first));
  auto* versionLine = new QHBoxLayout();
  auto* infoIcon = new QLabel();
  IconProvider::setPixmap(infoIcon, "info", 22, primary);
  versionLine->addWidget(infoIcon, 0, Qt::AlignTop);
  auto* versionTexts = new QVBoxLayout();
  // This label and the others made with empty text are filled by sync(), so the first showing and
  // later changes take the same path.
  versionTitle_ = roleLabel(QString(), TextRole::bodyLarge, nullptr);
  versionSubtitle_ = roleLabel(QString(), TextRole::bodySmall, nullptr);
  versionSubtitle_->setForegroundRole(QPalette::PlaceholderText);
  versionTexts->addWidget(versionTitle_);
  versionTexts->addWidget(versionSubtitle_);
  versionLine->addLayout(versionTexts, 1);
  first->addLayout(versionLine);

  auto* latestLine = new QHBoxLayout();
  latestIcon_ = new QLabel();
  latestLine->addWidget(latestIcon_, 0, Qt::AlignTop);
  auto* latestTexts = new QVBoxLayout();
  latestTitle_ = roleLabel(QString(), TextRole::bodyLarge, nullptr, true);
  latestTitle_->setObjectName("update-latest-title");
  latestSubtitle_ = roleLabel(QString(), TextRole::bodySmall, nullptr, true);
  latestSubtitle_->setObjectName("update-latest-subtitle");
  latestSubtitle_->setForegroundRole(QPalette::PlaceholderText);
  latestTexts->addWidget(latestTitle_);
  latestTexts->addWidget(latestSubtitle_);
  latestLine->addLayout(latestTexts, 1);
  getIt_ = new QPushButton(fromUtf8(m->getItLabel()));
  getIt_->setObjectName("update-get-it");
  setButtonKind(getIt_, ButtonKind::text);
  QObject::connect(getIt_, &QPushButton::clicked, this, [m] { m->getIt(); });
  latestLine->addWidget(getIt_, 0, Qt::AlignVCenter);
  first->addLayout(latestLine);

  auto* checkLine = new QHBoxLayout();
  check_ = new QPushButton(IconProvider::icon("refresh"), fromUtf8(m->checkLabel()));
  check_->setObjectName("update-check-now");
  setButtonKind(check_, ButtonKind::outlined);
  // Made along with the button and shown by sync() only while a check is running.
  checking_ = new ProgressCircle(16, 2);
  checking_->setFixedSize(16, 16);
  checkLine->addWidget(checking_);
  checkLine->addWidget(check_);
  checkLine->addStretch(1);
  QObject::connect(check_, &QPushButton::clicked, this, [m] {
    Future<void> checked = m->checkNow();
    checked.onComplete([](const Future<void>&) {});
  });
  first->addLayout(checkLine);

  QVBoxLayout* second = nullptr;
  page->column()->addWidget(settingsCard(&second));
  // The switch starts from the model's value and passes a change on to be stored. sync() then sets
  // it from the model again, so it shows what the model holds.
  auto_ = settingsSwitchRow(second, m->autoCheckTitle(), m->autoCheckHint(), m->autoCheck(), [m](bool on) {
    Future<void> stored = m->setAutoCheck(on);
    stored.onComplete([](const Future<void>&) {});
  });
  page->column()->addStretch(1);
  // Registered after the last widget is made, because sync() uses each of them without a null
  // check.
  listener_ = model_->addListener([this] { sync(); });
  sync();
  settingsAlignTexts(this);
}

UpdateSettingsView::~UpdateSettingsView() { model_->removeListener(listener_); }

void UpdateSettingsView::sync() {
  versionTitle_->setText(fromUtf8(model_->versionTitle()));
  versionSubtitle_->setText(fromUtf8(model_->versionSubtitle()));
  const ThemeColour primary = primaryOf();
  IconProvider::setPixmap(latestIcon_, model_->updateAvailable() ? "update" : "check-circle-outline", 22, primary);
  latestTitle_->setText(fromUtf8(model_->latestTitle()));
  // The failure's text comes from outside: shown as plain text.
  setPlainText(*latestSubtitle_, fromUtf8(model_->latestSubtitle()));
  getIt_->setVisible(model_->showsGetIt());
  // While a check runs the button cannot start another, and the turning circle takes the place of
  // its refresh icon.
  check_->setEnabled(!model_->checking());
  checking_->setVisible(model_->checking());
  check_->setIcon(model_->checking() ? QIcon() : IconProvider::icon("refresh"));
  // Setting the switch would otherwise emit its signal and could run the handler that stores the
  // value just read from the model. The blocker lasts to the end of the function, so it covers the
  // line below.
  const QSignalBlocker blocker(auto_);
  auto_->setChecked(model_->autoCheck());
}

}  // namespace qm::ui
