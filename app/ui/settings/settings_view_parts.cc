#include "app/ui/settings/settings_view_parts.h"

#include <QtCore/QEvent>
#include <QtCore/QLocale>
#include <QtCore/QSignalBlocker>
#include <QtGui/QGuiApplication>
#include <QtGui/QRegularExpressionValidator>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QSlider>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "app/l10n/app_localizations.h"
#include "app/ui/core/services.h"
#include "app/ui/kit/adaptive_sheet.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/text_sides.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/widgets/desktop_widgets.h"
#include "app/ui/widgets/dialog_card.h"
#include "app/ui/widgets/error_message.h"
#include "app/ui/widgets/text_look.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

namespace settings_view_parts {

constexpr int kMaxColumnWidth = 720;

}  // namespace settings_view_parts

SettingsPage::SettingsPage(const QString& title, QWidget* parent) : QWidget(parent) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  bar_ = new QWidget(this);
  bar_->setObjectName("settings-bar");
  auto* barRow = new QHBoxLayout(bar_);
  barRow->setContentsMargins(24, 12, 24, 12);
  title_ = roleLabel(title, TextRole::titleLarge, bar_);
  title_->setAccessibleName(title);
  barRow->addWidget(title_, 1);
  outer->addWidget(bar_);

  auto* scroll = new QScrollArea(this);
  scroll->setAccessibleName(title);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* holder = new QWidget(scroll);
  auto* centre = new QHBoxLayout(holder);
  centre->setContentsMargins(24, 8, 24, 24);
  auto* columnWidget = new QWidget(holder);
  columnWidget->setMaximumWidth(settings_view_parts::kMaxColumnWidth);
  column_ = new QVBoxLayout(columnWidget);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(8);
  centre->addWidget(columnWidget, 1);
  scroll->setWidget(holder);
  outer->addWidget(scroll, 1);
}

void SettingsPage::addBarWidget(QWidget* widget) { bar_->layout()->addWidget(widget); }

SaveAction::SaveAction(SettingsEditGuard& guard, QWidget* parent) : QWidget(parent), guard_(guard) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  stack_ = new QStackedWidget(this);
  button_ = new QPushButton(settingsButtonText(guard_.saveLabel()), stack_);
  button_->setAccessibleName(fromUtf8(guard_.saveLabel()));
  button_->setObjectName("settings-save");
  setButtonKind(button_, ButtonKind::text);
  progress_ = new ProgressCircle(16, 2, stack_);
  progress_->setFixedSize(16, 16);
  progress_->setAccessibleName(fromUtf8(guard_.saveLabel()));
  stack_->addWidget(button_);
  stack_->addWidget(progress_);
  row->addWidget(stack_);
  QObject::connect(button_, &QPushButton::clicked, this, [this] {
    Future<void> saving = guard_.save();
    saving.onComplete([](const Future<void>&) {});
    sync();
  });
  sync();
}

void SaveAction::sync() {
  setVisible(guard_.saveShown());
  stack_->setCurrentWidget(guard_.saving() ? static_cast<QWidget*>(progress_) : button_);
  button_->setEnabled(guard_.savePressable());
}

bool SaveAction::showsProgress() const { return stack_->currentWidget() == progress_; }

namespace settings_view_parts {

// Marks a label this side-setting placed, so a later change of direction
// moves it again although its alignment is absolute by then.
constexpr const char* kLeadingText = "qmSettingsLeadingText";

void alignTexts(QWidget* root) {
  const Qt::LayoutDirection direction = QGuiApplication::layoutDirection();
  for (QLabel* label : root->findChildren<QLabel*>()) {
    const Qt::Alignment current = label->alignment();
    const bool placed = label->property(kLeadingText).toBool();
    if (!placed && (current.testFlag(Qt::AlignAbsolute) || current.testFlag(Qt::AlignHCenter))) continue;
    label->setProperty(kLeadingText, true);
    label->setAlignment(
        textSide(direction, (current & Qt::AlignVertical_Mask) | Qt::AlignLeading));
  }
}

// Places the labels again when the window turns to the other direction or
// the texts change with the language.
class TextSideFollower final : public QObject {
 public:
  explicit TextSideFollower(QWidget* root) : QObject(root) { root->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type == QEvent::LayoutDirectionChange || type == QEvent::LanguageChange) {
      alignTexts(static_cast<QWidget*>(watched));
    }
    return false;
  }
};

}  // namespace settings_view_parts

void settingsAlignTexts(QWidget* root) {
  settings_view_parts::alignTexts(root);
  constexpr const char* kFollowed = "qmSettingsTextSidesFollowed";
  if (!root->property(kFollowed).toBool()) {
    root->setProperty(kFollowed, true);
    new settings_view_parts::TextSideFollower(root);
  }
}

void settingsWriteAgain(QWidget* view, SettingsPage*& page, const std::function<void()>& build,
                        const std::function<void()>& sync) {
  // The page is made the same way each time, so its fields and cards come
  // in the same order and are matched by their place.
  QStringList typed;
  int focused = -1;
  for (QLineEdit* field : page->findChildren<QLineEdit*>()) {
    if (field->hasFocus()) focused = static_cast<int>(typed.size());
    typed.push_back(field->text());
  }
  // The card declares no meta-object of its own, so it is found by its C++
  // type rather than by findChildren.
  const auto cardsOf = [](QWidget* root) {
    std::vector<ExpandableCard*> cards;
    for (QFrame* frame : root->findChildren<QFrame*>()) {
      if (auto* card = dynamic_cast<ExpandableCard*>(frame)) cards.push_back(card);
    }
    return cards;
  };
  std::vector<bool> open;
  for (ExpandableCard* card : cardsOf(page)) open.push_back(card->expanded());
  auto* scroll = page->findChild<QScrollArea*>();
  const int scrolled = scroll != nullptr ? scroll->verticalScrollBar()->value() : 0;
  delete view->layout();
  delete page;
  page = nullptr;
  build();
  const std::vector<ExpandableCard*> cards = cardsOf(page);
  for (std::size_t i = 0; i < cards.size() && i < open.size(); ++i) cards[i]->setExpanded(open[i]);
  sync();
  const QList<QLineEdit*> fields = page->findChildren<QLineEdit*>();
  if (fields.size() == typed.size()) {
    for (qsizetype i = 0; i < fields.size(); ++i) {
      const QSignalBlocker quiet(fields[i]);
      fields[i]->setText(typed[i]);
    }
    if (focused >= 0) fields[focused]->setFocus(Qt::OtherFocusReason);
  }
  settingsAlignTexts(view);
  if (auto* again = page->findChild<QScrollArea*>(); again != nullptr && again->widget() != nullptr) {
    again->widget()->adjustSize();
    again->verticalScrollBar()->setValue(scrolled);
  }
}

void settingsFollowLanguage(QWidget* view, SettingsPage*& page, std::function<void()> reset,
                            std::function<void()> build, std::function<void()> sync) {
  followLanguage(view, [view, &page, reset = std::move(reset), build = std::move(build), sync = std::move(sync)] {
    settingsWriteAgain(view, page, [&] {
      if (reset) reset();
      build();
    }, sync);
  });
}

QString settingsButtonText(const std::string& text) { return fromUtf8(text).replace('&', QStringLiteral("&&")); }

QWidget* settingsSectionHeader(const std::string& text, QWidget* parent) {
  auto* label = new SectionLabel(QLocale().toUpper(fromUtf8(text)), parent);
  label->setContentsMargins(4, 12, 4, 0);
  return label;
}

QFrame* settingsCard(QVBoxLayout** layout, QWidget* parent) {
  auto* body = new QWidget();
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(16, 8, 16, 8);
  column->setSpacing(6);
  if (layout != nullptr) *layout = column;
  DesktopPanel::Options options;
  return new DesktopPanel(options, body, parent);
}

ExpandableCard::ExpandableCard(const QString& title, QWidget* parent) : QFrame(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  header_ = new QPushButton(QString(title).replace('&', QStringLiteral("&&")), this);
  header_->setObjectName("settings-expand");
  header_->setCheckable(true);
  header_->setFlat(true);
  header_->setAccessibleName(title);
  header_->setIcon(IconProvider::icon("chevron-down"));
  header_->setLayoutDirection(layoutDirection());
  setButtonKind(header_, ButtonKind::text);
  column->addWidget(header_);
  body_ = new QWidget(this);
  bodyLayout_ = new QVBoxLayout(body_);
  bodyLayout_->setContentsMargins(16, 4, 16, 12);
  bodyLayout_->setSpacing(6);
  column->addWidget(body_);
  body_->setVisible(false);
  QObject::connect(header_, &QPushButton::toggled, this, [this](bool on) { setExpanded(on); });
  setFrameShape(QFrame::StyledPanel);
}

bool ExpandableCard::expanded() const { return !body_->isHidden(); }

void ExpandableCard::setExpanded(bool expanded) {
  body_->setVisible(expanded);
  header_->setIcon(IconProvider::icon(expanded ? "chevron-up" : "chevron-down"));
  if (header_->isChecked() != expanded) header_->setChecked(expanded);
}

QCheckBox* settingsSwitchRow(QVBoxLayout* layout, const std::string& title, const std::string& subtitle, bool on,
                             std::function<void(bool)> changed) {
  auto* row = new QWidget();
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 4, 0, 4);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  texts->addWidget(roleLabel(fromUtf8(title), TextRole::bodyLarge, row, true));
  if (!subtitle.empty()) {
    QLabel* hint = roleLabel(fromUtf8(subtitle), TextRole::bodySmall, row, true);
    hint->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(hint);
  }
  line->addLayout(texts, 1);
  auto* toggle = new QCheckBox(row);
  toggle->setChecked(on);
  toggle->setAccessibleName(fromUtf8(title));
  line->addWidget(toggle, 0, Qt::AlignVCenter);
  QObject::connect(toggle, &QCheckBox::toggled, row, [changed](bool value) {
    if (changed) changed(value);
  });
  layout->addWidget(row);
  return toggle;
}

QLabel* settingsValueRow(QVBoxLayout* layout, const std::string& label, const std::string& value) {
  auto* row = new QWidget();
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 4, 0, 0);
  line->addWidget(roleLabel(fromUtf8(label), TextRole::bodyLarge, row), 1);
  QLabel* shown = roleLabel(fromUtf8(value), TextRole::bodyLarge, row);
  QFont bold = shown->font();
  bold.setBold(true);
  shown->setFont(bold);
  line->addWidget(shown);
  layout->addWidget(row);
  return shown;
}

QSlider* settingsSlider(QVBoxLayout* layout, int minimum, int maximum, int step, int value,
                        std::function<void(int)> changed) {
  auto* slider = new QSlider(Qt::Horizontal);
  slider->setRange(minimum, maximum);
  slider->setSingleStep(step);
  slider->setPageStep(step);
  slider->setTickInterval(step);
  slider->setValue(value);
  QObject::connect(slider, &QSlider::valueChanged, slider, [slider, step, minimum, changed](int raw) {
    // The steps of the slider: a value between two is taken to the nearer.
    const int stepped = minimum + ((raw - minimum + step / 2) / step) * step;
    if (stepped != raw) {
      slider->setValue(stepped);
      return;
    }
    if (changed) changed(stepped);
  });
  layout->addWidget(slider);
  return slider;
}

QLineEdit* settingsDigitField(const std::string& label, const std::string& text, const std::string& suffix,
                              const std::string& hint, std::function<void(const std::string&)> edited,
                              QWidget** row) {
  auto* holder = new QWidget();
  auto* column = new QVBoxLayout(holder);
  column->setContentsMargins(0, 4, 0, 4);
  column->setSpacing(2);
  column->addWidget(roleLabel(fromUtf8(label), TextRole::labelMedium, holder));
  auto* line = new QHBoxLayout();
  auto* field = new QLineEdit(fromUtf8(text), holder);
  field->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), field));
  field->setAccessibleName(fromUtf8(label));
  field->setInputMethodHints(Qt::ImhDigitsOnly);
  if (!hint.empty()) field->setPlaceholderText(fromUtf8(hint));
  line->addWidget(field, 1);
  if (!suffix.empty()) line->addWidget(roleLabel(fromUtf8(suffix), TextRole::bodyMedium, holder));
  column->addLayout(line);
  QObject::connect(field, &QLineEdit::textEdited, field, [edited](const QString& typed) {
    if (edited) edited(typed.toStdString());
  });
  if (row != nullptr) *row = holder;
  return field;
}

QWidget* settingsBanner(const std::string& text, QLabel** label, QWidget* parent) {
  auto* box = new QFrame(parent);
  box->setObjectName("settings-banner");
  box->setAutoFillBackground(true);
  setThemedPalette(box, {{QPalette::Window, ThemeColour(&ColorScheme::primary).atOpacity(0.12)}});
  auto* line = new QHBoxLayout(box);
  line->setContentsMargins(12, 10, 12, 10);
  auto* icon = new QLabel(box);
  IconProvider::setPixmap(icon, "info", 18);
  line->addWidget(icon, 0, Qt::AlignTop);
  QLabel* words = roleLabel(fromUtf8(text), TextRole::bodyMedium, box, true);
  line->addWidget(words, 1);
  if (label != nullptr) *label = words;
  return box;
}

SettingsPage* settingsSavingPage(QWidget* view, const std::string& title, SettingsEditGuard& guard,
                                 SaveAction** save) {
  auto* outer = new QVBoxLayout(view);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* page = new SettingsPage(fromUtf8(title), view);
  outer->addWidget(page);
  *save = new SaveAction(guard, page->bar());
  page->addBarWidget(*save);
  return page;
}

void settingsResetSection(QVBoxLayout* column, const l10n::Catalogue& words, SettingsEditGuard& guard) {
  SettingsEditGuard* g = &guard;
  settingsActionsSection(column, words, [g] {
    Future<void> asked = g->confirmResetToDefaults();
    asked.onComplete([](const Future<void>&) {});
  });
}

QHBoxLayout* settingsStatusLine(StatusDot** dot, QLabel** status) {
  auto* line = new QHBoxLayout();
  *dot = new StatusDot();
  (*dot)->setFixedSize(10, 10);
  line->addWidget(*dot, 0, Qt::AlignVCenter);
  *status = roleLabel(QString(), TextRole::titleSmall, nullptr);
  line->addWidget(*status, 1);
  return line;
}

void settingsActionsSection(QVBoxLayout* column, const l10n::Catalogue& words, std::function<void()> reset) {
  const l10n::AppLocalizations t(words);
  column->addWidget(settingsSectionHeader(t.settingsSectionActions()));
  QVBoxLayout* rows = nullptr;
  QFrame* card = settingsCard(&rows);
  auto* button = new QPushButton(fromUtf8(t.settingsResetDefaults()), card);
  button->setObjectName("settings-reset");
  button->setFlat(true);
  setButtonKind(button, ButtonKind::text);
  const ThemeColour error = &ColorScheme::error;
  button->setIcon(IconProvider::icon("restore", error));
  setTextColour(button, error);
  QObject::connect(button, &QPushButton::clicked, button, [reset] {
    if (reset) reset();
  });
  rows->addWidget(button, 0, Qt::AlignLeading);
  column->addWidget(card);
}

std::function<Future<bool>(SettingsAlert)> settingsAlertsOn(Navigator& navigator) {
  Navigator* pane = &navigator;
  return [pane](SettingsAlert alert) -> Future<bool> {
    SheetBuilder builder = [alert](const PageContext& context) -> QWidget* {
      auto* body = roleLabel(fromUtf8(alert.body), TextRole::bodyMedium, nullptr, true);
      auto* card = new DialogCard("", fromUtf8(alert.title), body);
      Navigator* nav = &context.navigator;
      QPushButton* first = card->addButton(fromUtf8(alert.firstAction));
      first->setObjectName("settings-alert-first");
      QObject::connect(first, &QPushButton::clicked, card, [nav] { nav->pop(false); });
      QPushButton* second = card->addButton(fromUtf8(alert.secondAction));
      second->setObjectName("settings-alert-second");
      QObject::connect(second, &QPushButton::clicked, card, [nav] { nav->pop(true); });
      if (alert.again) {
        followDialogTexts(card, body, first, second, [again = alert.again] {
          const SettingsAlert now = again();
          return DialogCardTexts{now.title, now.body, now.firstAction, now.secondAction};
        });
      }
      return card;
    };
    Future<std::optional<bool>> shown =
        showAdaptiveSheet<bool>(std::move(builder), *pane, std::nullopt, QString(), fromUtf8(alert.title));
    const std::optional<bool> answer = co_await shown;
    co_return answer.value_or(false);
  };
}

std::function<void(const std::exception_ptr&, const std::string&)> settingsErrorsOn(
    Services& services, std::function<l10n::Formats()> formats, std::shared_ptr<QPointer<QWidget>> context) {
  Services* registry = &services;
  return [registry, formats, context](const std::exception_ptr& error, const std::string& lead) {
    QWidget* widget = context ? context->data() : nullptr;
    if (widget == nullptr) return;
    showErrorSnackBar(widget, *registry, formats, error, lead);
  };
}

}  // namespace qm::ui
