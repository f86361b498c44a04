/*
 * Builds the import result page once from the model, then keeps it current without building it
 * again. The constructor lays out the badge, texts, cards and buttons from top to bottom, and the
 * model's state at that moment decides which of the optional ones exist. A text that depends on
 * the language goes in through the local `write`, which fills it at once and stores the same
 * closure in `writes_`. A model change and a language change both replay `writes_` and then call
 * `render()`, which handles just the busy state of the buttons. Clicks go back to the model as
 * actions.
 */
#include "app/ui/wallet/import_result_view.h"

#include <QtCore/QEasingCurve>
#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/motion.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/theme.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {
namespace {

// The fixed side of the badge; `sizeHint` in the header repeats 110 as a literal, so the two must
// change together.
constexpr int kBadgeSize = 110;
constexpr int kBadgeIcon = 72;
constexpr int kGrowthMs = 600;
// QRgb is 0xAARRGGBB: the leading FF makes this and the next two colours opaque, and
// `QColor::fromRgba` keeps that byte.
constexpr QRgb kAttentionOrange = 0xFFFF9800;
constexpr QRgb kExplanationCard = 0xFFFFF3E0;
constexpr QRgb kExplanationInk = 0xFFE65100;

// `QEasingCurve::setCustomType` takes a plain function pointer of exactly this signature, so a
// capturing lambda would not do.
qreal elasticOutEasing(qreal t) { return elasticOut(t); }

QLabel* centredLine(QLabel* label) {
  label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  return label;
}

// The style rule is tied to the object name because a QLabel is a QFrame too: a bare `QFrame`
// selector would also give the labels inside the card its background and rounded corners.
QFrame* colouredCard(QWidget* parent, const char* name, const ThemeColour& background) {
  auto* frame = new QFrame(parent);
  frame->setObjectName(name);
  // `arg` fills the lowest marker, %1, with the name and leaves %2 for the colour.
  // "importBalanceCard" gives the selector `QFrame#importBalanceCard`, so the name must be a valid
  // style sheet identifier.
  setThemedStyleSheet(frame,
                      QStringLiteral("QFrame#%1 { background: %2; border-radius: 12px; }").arg(QString::fromLatin1(name)),
                      {background});
  return frame;
}

}  // namespace

// The icon is rendered to a pixmap once, in the fixed outcome colour, so painting only scales an
// image and a later change of theme does not recolour it.
ImportOutcomeBadge::ImportOutcomeBadge(QColor colour, std::string_view icon, QWidget* parent)
    : QWidget(parent),
      colour_(colour),
      icon_(IconProvider::icon(icon, ThemeColour::fixed(colour)).pixmap(kBadgeIcon, kBadgeIcon)) {
  setObjectName("importOutcomeBadge");
  setFixedSize(kBadgeSize, kBadgeSize);
}

// The value is not clamped. `update()` only queues a repaint, so several calls before the next
// paint draw the badge once, at the last scale.
void ImportOutcomeBadge::setScale(double scale) {
  scale_ = scale;
  update();
}

void ImportOutcomeBadge::paintEvent(QPaintEvent*) {
  // Zero is where the growth starts and leaves nothing to draw; a negative scale, which would
  // mirror the icon, stops here too.
  if (scale_ <= 0) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // The origin moves to the middle before the scaling, so the badge grows from its centre and not
  // from its corner. At 0.5 the circle of 110 is 55 across and the icon of 72 is 36; whatever a
  // scale above 1 pushes past the widget's edges is clipped.
  painter.translate(width() / 2.0, height() / 2.0);
  painter.scale(scale_, scale_);
  painter.setPen(Qt::NoPen);
  painter.setBrush(withOpacity(colour_, 0.15));
  painter.drawEllipse(QPointF(0, 0), kBadgeSize / 2.0, kBadgeSize / 2.0);
  // The source rect is counted in the pixmap's own pixels and the target in logical ones, so a
  // pixmap made larger for a dense screen still fills exactly 72 by 72.
  painter.drawPixmap(QRectF(-kBadgeIcon / 2.0, -kBadgeIcon / 2.0, kBadgeIcon, kBadgeIcon), icon_, icon_.rect());
}

WalletImportCompleteView::WalletImportCompleteView(std::unique_ptr<WalletImportCompleteModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
  setObjectName("walletImportComplete");
  const WalletImportCompleteModel& m = *model_;
  const ThemeColour muted = &ColorScheme::onSurfaceVariant;
  const QColor outcome = QColor::fromRgba(m.success() ? kImportSuccessGreen : kAttentionOrange);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  // What the page shows is written from the model, in the language in use:
  // here, and again on every change of it.
  auto write = [this](std::function<void(const WalletImportCompleteModel&)> text) {
    // The closure runs right here, so the widgets it captures must already exist. It holds them as
    // raw pointers, which stay valid because they belong to this view's widget tree and are not
    // deleted while the page lives.
    text(*model_);
    writes_.push_back(std::move(text));
  };
  auto* bar = new QHBoxLayout();
  bar->setContentsMargins(16, 12, 16, 8);
  QLabel* pageTitle = roleLabel(QString(), TextRole::titleLarge, this);
  bar->addWidget(pageTitle, 1);
  outer->addLayout(bar);

  // Made before its place in the layout because the next `write` captures the pointer and uses it
  // at once.
  auto* scroll = new QScrollArea(this);
  write([this, pageTitle, scroll](const WalletImportCompleteModel& now) {
    const QString title = fromUtf8(now.pageTitle());
    setPlainText(*pageTitle, title);
    setAccessibleName(title);
    scroll->setAccessibleName(title);
  });
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Has no parent until `setWidget` at the end hands it to the scroll area; its layout has to be
  // installed before that call.
  auto* body = new QWidget();
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(24, 8, 24, 24);
  column->setSpacing(12);

  badge_ = new ImportOutcomeBadge(outcome, m.icon(), body);
  column->addWidget(badge_, 0, Qt::AlignHCenter);
  if (motionReduced()) {
    badge_->setScale(1);
  } else {
    // `scale_` starts at 1, so without this the badge could show at full size before the first
    // step of the animation.
    badge_->setScale(0);
    growth_ = new QVariantAnimation(this);
    growth_->setStartValue(0.0);
    growth_->setEndValue(1.0);
    growth_->setDuration(kGrowthMs);
    QEasingCurve curve;
    curve.setCustomType(&elasticOutEasing);
    growth_->setEasingCurve(curve);
    connect(growth_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { badge_->setScale(value.toDouble()); });
    // Settles on exactly 1, whatever the last value of the custom curve was.
    connect(growth_, &QVariantAnimation::finished, this, [this] { badge_->setScale(1); });
    growth_->start();
  }

  QLabel* title = centredLine(roleLabel(QString(), TextRole::headlineSmall, body, true));
  title->setObjectName("importOutcomeTitle");
  write([title](const WalletImportCompleteModel& now) { setPlainText(*title, fromUtf8(now.outcomeTitle())); });
  column->addWidget(title);
  QLabel* name = centredLine(colouredLabel(QString(), TextRole::titleLarge, &ColorScheme::primary, body, true));
  // The name is the same in every language, so it is set once and stays out of `writes_`.
  setOutsideText(*name, fromUtf8(m.result().walletName));
  QFont bold = name->font();
  bold.setBold(true);
  name->setFont(bold);
  column->addWidget(name);
  QLabel* source = centredLine(colouredLabel(QString(), TextRole::bodyMedium, muted, body, true));
  write([source](const WalletImportCompleteModel& now) { setPlainText(*source, fromUtf8(now.sourceLine())); });
  column->addWidget(source);

  auto* stats = new QFrame(body);
  markCard(stats);
  auto* statsLine = new QHBoxLayout(stats);
  statsLine->setContentsMargins(8, 12, 8, 12);
  const char* icons[3] = {"search", "receipt", "wallet"};
  // Icon i belongs to entry i of `stats()`, so the two orders must match. `at(i)` throws if the
  // model gives fewer than three entries. The thin rule goes before cells 1 and 2 only, which
  // makes two rules for three cells.
  for (std::size_t i = 0; i < 3; ++i) {
    if (i > 0) {
      auto* rule = new QFrame(stats);
      rule->setFixedSize(1, 56);
      setThemedStyleSheet(rule, QStringLiteral("background: %1;"), {&ColorScheme::outlineVariant});
      statsLine->addWidget(rule, 0, Qt::AlignVCenter);
    }
    auto* cell = new QVBoxLayout();
    cell->setSpacing(2);
    auto* icon = new QLabel(stats);
    IconProvider::setPixmap(icon, icons[i], 28, &ColorScheme::primary);
    cell->addWidget(icon, 0, Qt::AlignHCenter);
    QLabel* value = centredLine(roleLabel(QString(), TextRole::titleLarge, stats));
    QFont strong = value->font();
    strong.setBold(true);
    value->setFont(strong);
    cell->addWidget(value);
    QLabel* name = centredLine(colouredLabel(QString(), TextRole::bodySmall, muted, stats, true));
    cell->addWidget(name);
    write([i, value, name](const WalletImportCompleteModel& now) {
      // In a pair the label comes first and the number second, while the cell shows the number on
      // top.
      const auto numbers = now.stats();
      setPlainText(*value, fromUtf8(numbers.at(i).second));
      setPlainText(*name, fromUtf8(numbers.at(i).first));
    });
    statsLine->addLayout(cell, 1);
  }
  column->addWidget(stats);

  // Which parts the page has is the result's; only their texts follow the
  // language.
  if (m.balanceText()) {
    QFrame* card = colouredCard(body, "importBalanceCard", &ColorScheme::primaryContainer);
    auto* line = new QVBoxLayout(card);
    line->setContentsMargins(16, 12, 16, 12);
    const ThemeColour ink = &ColorScheme::onPrimaryContainer;
    QLabel* label = centredLine(colouredLabel(QString(), TextRole::bodyMedium, ink, card));
    line->addWidget(label);
    QLabel* amount = centredLine(colouredLabel(QString(), TextRole::headlineSmall, ink, card));
    QFont strong = amount->font();
    strong.setBold(true);
    amount->setFont(strong);
    line->addWidget(amount);
    write([label, amount](const WalletImportCompleteModel& now) {
      setPlainText(*label, fromUtf8(now.balanceLabel()));
      // The card stays once it is built: if the model later has no balance, the amount goes blank
      // and the card is not removed.
      setPlainText(*amount, fromUtf8(now.balanceText().value_or("")));
    });
    column->addWidget(card);
  }
  if (m.skippedText()) {
    QLabel* skipped = centredLine(colouredLabel(QString(), TextRole::bodySmall, muted, body, true));
    write([skipped](const WalletImportCompleteModel& now) {
      setPlainText(*skipped, fromUtf8(now.skippedText().value_or("")));
    });
    column->addWidget(skipped);
  }
  if (m.explanation()) {
    QFrame* card = colouredCard(body, "importExplanation", ThemeColour::fixed(QColor::fromRgba(kExplanationCard)));
    auto* text = new QVBoxLayout(card);
    text->setContentsMargins(16, 12, 16, 12);
    text->setSpacing(6);
    // Fixed like the card's background: an ink that followed the theme could turn light on this
    // light card.
    const ThemeColour ink = ThemeColour::fixed(QColor::fromRgba(kExplanationInk));
    QLabel* heading = colouredLabel(QString(), TextRole::titleSmall, ink, card, true);
    QFont strong = heading->font();
    strong.setBold(true);
    heading->setFont(strong);
    text->addWidget(heading);
    QLabel* explained = colouredLabel(QString(), TextRole::bodySmall, ink, card, true);
    text->addWidget(explained);
    write([heading, explained](const WalletImportCompleteModel& now) {
      const ImportExplanation explanation = now.explanation().value_or(ImportExplanation{});
      setPlainText(*heading, fromUtf8(explanation.heading));
      setPlainText(*explained, fromUtf8(explanation.body));
    });
    column->addWidget(card);
  }
  if (m.refusedText()) {
    QLabel* refused = centredLine(colouredLabel(QString(), TextRole::bodySmall, &ColorScheme::error, body, true));
    write([refused](const WalletImportCompleteModel& now) {
      setPlainText(*refused, fromUtf8(now.refusedText().value_or("")));
    });
    column->addWidget(refused);
  }

  const std::vector<ImportResultButton> buttons = m.buttons();
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    const ImportResultButton& button = buttons[i];
    auto* press = new QPushButton(body);
    setButtonKind(press, button.filled ? ButtonKind::filled : ButtonKind::outlined);
    press->setIcon(IconProvider::icon(button.icon, button.filled ? &ColorScheme::onPrimary : &ColorScheme::primary));
    // Copied, because `button` refers into a vector that ends with the constructor, while the
    // click handler lives on.
    const ImportResultAction action = button.action;
    connect(press, &QPushButton::clicked, this, [this, action] { model_->press(action); });
    buttons_.push_back(press);
    if (action == ImportResultAction::remove) {
      // The button and its spinner share a row because `render()` shows one and hides the other,
      // and a hidden widget takes no room in a layout.
      auto* row = new QHBoxLayout();
      row->addWidget(press, 1);
      // While the wallet is removed a small spinner stands in its place.
      auto* spinner = new ProgressCircle(20, 2.5, body);
      spinner->setObjectName("importRemoveSpinner");
      spinner->setVisible(false);
      spinners_.push_back(spinner);
      removeButton_ = press;
      row->addWidget(spinner, 0, Qt::AlignHCenter);
      column->addLayout(row);
    } else {
      column->addWidget(press);
    }
    // For the remove action `back()` is the spinner pushed just above in this same pass; other
    // buttons have none.
    QWidget* spinner = action == ImportResultAction::remove ? spinners_.back() : nullptr;
    write([i, press, spinner](const WalletImportCompleteModel& now) {
      const std::vector<ImportResultButton> named = now.buttons();
      // Labels are matched by position, but the action of a press was fixed when the button was
      // made, so the model must keep its order. With three buttons built and two now named, the
      // third (i = 2) keeps its old label.
      if (i >= named.size()) return;
      press->setText(fromUtf8(named[i].label));
      if (spinner != nullptr) spinner->setAccessibleName(fromUtf8(named[i].label));
    });
  }
  if (m.readyText()) {
    auto* card = new QFrame(body);
    markCard(card);
    auto* line = new QHBoxLayout(card);
    line->setContentsMargins(14, 12, 14, 12);
    line->setSpacing(10);
    auto* shield = new QLabel(card);
    IconProvider::setPixmap(shield, "shield", 22, &ColorScheme::primary);
    line->addWidget(shield, 0, Qt::AlignTop);
    QLabel* ready = roleLabel(QString(), TextRole::bodyMedium, card, true);
    write([ready](const WalletImportCompleteModel& now) {
      setPlainText(*ready, fromUtf8(now.readyText().value_or("")));
    });
    line->addWidget(ready, 1);
    column->addWidget(card);
  }
  column->addStretch(1);
  scroll->setWidget(body);
  outer->addWidget(scroll, 1);
  // The balance follows the wallet's history while the page is open.
  listener_ = model_->addListener([this] {
    // Any change reported by the model rewrites all stored texts, not the balance alone, so a new
    // text needs only a `write` to stay current.
    for (const auto& text : writes_) text(*model_);
    render();
  });
  followLanguage(this, [this] {
    for (const auto& text : writes_) text(*model_);
    render();
  });
  // The texts are already in place through `write`; this sets the first busy state and has to
  // follow the loop that fills `buttons_` and `spinners_`.
  render();
}

// The listener captures `this`, so it goes first; members are destroyed after this body, so
// `model_` is still valid here.
WalletImportCompleteView::~WalletImportCompleteView() { model_->removeListener(listener_); }

// Touches no text. While busy, all the buttons are disabled, so no second action can be clicked,
// and the remove button gives way to its spinner. Without a remove action the pointer is null and
// `spinners_` is empty.
void WalletImportCompleteView::render() {
  const bool busy = model_->busy();
  for (QPushButton* button : buttons_) button->setEnabled(!busy);
  if (removeButton_ != nullptr) removeButton_->setVisible(!busy);
  for (QWidget* spinner : spinners_) spinner->setVisible(busy);
}

}  // namespace qm::ui
