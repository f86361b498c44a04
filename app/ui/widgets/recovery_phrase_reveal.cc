/*
 * Builds a panel with two faces, a hidden area and a flow of word cells, and shows one of them
 * according to the model. A click or key on the hidden area asks the model to reveal; the model's
 * listener then runs render(), which deletes the old cells and builds new ones only if the phrase
 * is revealed. The Hide button goes the same way back. A change of language and a new clipboard
 * also end in render(), so it is the one place where texts, visibility and cells are set.
 */
#include "app/ui/widgets/recovery_phrase_reveal.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/services/app_lock_service.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/widgets/model/recovery_phrase_reveal_model.h"
#include "app/ui/widgets/secret_copy.h"
#include "app/ui/widgets/text_look.h"

namespace qm::ui {
namespace {

using RevealModel = RecoveryPhraseRevealModel;

// The hidden box: one area that reveals on a click, Enter or Space.
class HiddenArea : public QWidget {
 public:
  // Strong focus lets the area be reached by Tab as well as by a click, which the key handling
  // below depends on.
  HiddenArea(std::function<void()> onActivate, QWidget* parent) : QWidget(parent), onActivate_(std::move(onActivate)) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    // A press that is dragged off the area and released outside does nothing, as with a button.
    if (rect().contains(event->position().toPoint())) onActivate_();
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
      onActivate_();
      return;
    }
    // Other keys go to the base class, so that they can still reach the parent widgets.
    QWidget::keyPressEvent(event);
  }

 private:
  std::function<void()> onActivate_;
};

// The cells flow left to right (right to left in such layouts), 8 apart.
class WordFlow : public QWidget {
 public:
  using QWidget::QWidget;
  // Tells the layout above to ask heightForWidth(), because the number of rows depends on the
  // width given.
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return place(width, false); }
  QSize sizeHint() const override {
    // A width of 400 holds three columns, as (400 + 8) / (124 + 8) is 3, so the height matches the
    // three-column width returned with it.
    return QSize(RevealModel::kCellWidth * 3 + RevealModel::kGap * 2, heightForWidth(400));
  }
  // The height of the three columns the panel is laid out for: one column's
  // height as the minimum would make every layout above keep room for all
  // the words in one column and spread that room between its rows. A
  // narrower flow still gets its height through heightForWidth.
  QSize minimumSizeHint() const override {
    return QSize(RevealModel::kCellWidth, heightForWidth(RevealModel::kCellWidth * 3 + RevealModel::kGap * 2));
  }

 protected:
  void resizeEvent(QResizeEvent*) override { place(width(), true); }

 private:
  // Does both the measuring and the placing, so the two can't disagree: with `apply` false it only
  // works out the height, with `apply` true it also moves the cells. The result is the bottom edge
  // of the last cell, or 0 when there are none. Rows are spaced by each cell's own height, which
  // relies on the cells being equally high.
  int place(int width, bool apply) const {
    // The last column needs no gap after it, hence the gap added to the width: 388 gives 396 / 132
    // = 3 columns, 387 gives 2. At least one column is kept, which also keeps the divisions below
    // from dividing by zero.
    const int perRow = std::max(1, (width + RevealModel::kGap) / (RevealModel::kCellWidth + RevealModel::kGap));
    int height = 0;
    int index = 0;
    for (QObject* object : children()) {
      auto* cell = qobject_cast<QWidget*>(object);
      // Hidden cells take no place and no index, so a cell must be shown before it is laid out.
      if (!cell || cell->isHidden()) continue;
      const int row = index / perRow;
      const int column = index % perRow;
      const int h = cell->sizeHint().height();
      const int y = row * (h + RevealModel::kGap);
      int x = column * (RevealModel::kCellWidth + RevealModel::kGap);
      // Mirrored within the width: at 388 the first column moves from 0 to 388 - 0 - 124 = 264.
      if (layoutDirection() == Qt::RightToLeft) x = width - x - RevealModel::kCellWidth;
      if (apply) const_cast<QWidget*>(cell)->setGeometry(x, y, RevealModel::kCellWidth, h);
      height = y + h;
      ++index;
    }
    return height;
  }
};

QColor muted(const Theme& theme) { return qcolor(theme.colors.onSurfaceVariant); }

}  // namespace

// The phrase is moved into the model, and this widget keeps no copy of its own; the words come
// back through the model's cells while revealed.
RecoveryPhraseReveal::RecoveryPhraseReveal(crypto::SecretBytes phrase, std::function<void()> onRevealed,
                                           std::shared_ptr<app::AppLockService> lock,
                                           std::function<l10n::Formats()> formats,
                                           QWidget* parent)
    : QFrame(parent), formats_(std::move(formats)) {
  // The prompt's reason starts empty; render(), run at the end of this constructor, sets it before
  // a click can start a reveal.
  model_ = std::make_unique<RevealModel>(std::move(phrase), std::move(onRevealed), std::move(lock), std::string());
  setObjectName("recoveryPhraseReveal");
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 12);

  hidden_ = new HiddenArea(
      [this] {
        // The future is dropped on purpose: a successful reveal comes back through the model's
        // listener, and a refusal through `onRefused`.
        Future<void> revealing = model_->reveal();
        (void)revealing;
      },
      this);
  hidden_->setObjectName("revealArea");
  auto* hiddenLayout = new QVBoxLayout(hidden_);
  hiddenLayout->setContentsMargins(0, 16, 0, 16);
  auto* icon = new QLabel(hidden_);
  IconProvider::setPixmap(icon, "eye-crossed-out", 40, &ColorScheme::primary);
  icon->setAlignment(Qt::AlignCenter);
  hiddenLayout->addWidget(icon);
  reveal_ = new QLabel(hidden_);
  setTextLook(reveal_, TextRole::titleSmall, 700, [](const Theme& theme) { return qcolor(theme.colors.primary); });
  reveal_->setAlignment(Qt::AlignCenter);
  hiddenLayout->addWidget(reveal_);
  watching_ = new QLabel(hidden_);
  setTextLook(watching_, TextRole::bodySmall, std::nullopt, muted);
  watching_->setAlignment(Qt::AlignCenter);
  hiddenLayout->addWidget(watching_);
  layout->addWidget(hidden_);

  revealed_ = new QWidget(this);
  auto* revealedLayout = new QVBoxLayout(revealed_);
  revealedLayout->setContentsMargins(0, 0, 0, 0);
  words_ = new WordFlow(revealed_);
  words_->setObjectName("phraseWords");
  revealedLayout->addWidget(words_);
  hide_ = new QPushButton(revealed_);
  hide_->setObjectName("hidePhrase");
  setButtonKind(hide_, ButtonKind::text);
  hide_->setIcon(IconProvider::icon("eye-crossed-out"));
  // Only the model is changed here; its listener redraws the panel, so hiding from code and from
  // the button take the same path.
  connect(hide_, &QPushButton::clicked, this, [this] { model_->hide(); });
  revealedLayout->addWidget(hide_, 0, Qt::AlignRight);
  layout->addWidget(revealed_);

  listener_ = model_->addListener([this] { render(); });
  followLanguage(this, [this] { render(); });
  // Comes last because it writes to the labels, the button and both faces made above.
  render();
}

// Taken off before the members are destroyed, as the callback uses this panel and its child
// widgets.
RecoveryPhraseReveal::~RecoveryPhraseReveal() { model_->removeListener(listener_); }

void RecoveryPhraseReveal::setOnRefused(std::function<void()> onRefused) { model_->onRefused = std::move(onRefused); }

void RecoveryPhraseReveal::setClipboard(std::shared_ptr<Clipboard> clipboard) {
  clipboard_ = std::move(clipboard);
  // The cells already shown hold the clipboard they were built with, so they are built again to
  // take the new one.
  render();
}

QList<QLabel*> RecoveryPhraseReveal::wordLabels() const {
  // Found by object name, which leaves out the position labels that stand in the same cells.
  return words_->findChildren<QLabel*>("phraseWord");
}

// Writes the whole panel from the model and the current formats. The cells are rebuilt on every
// call, so a selection or the focus in a word does not survive one, and pointers from wordLabels()
// must not be kept across it.
void RecoveryPhraseReveal::render() {
  const l10n::Formats formats = formats_();
  const l10n::AppLocalizations l10n(formats.words());
  // The prompt a reveal opens names its reason in the language shown.
  model_->setReason(l10n.lockReasonShowRecoveryPhrase());
  hidden_->setAccessibleName(fromUtf8(l10n.recoveryReveal()));
  setPlainText(*reveal_, fromUtf8(l10n.recoveryReveal()));
  setPlainText(*watching_, fromUtf8(l10n.recoveryNoOneWatching()));
  hide_->setText(fromUtf8(l10n.commonHide()));
  // The words exist as widgets only while revealed.
  qDeleteAll(words_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
  const bool revealed = model_->revealed();
  hidden_->setVisible(!revealed);
  revealed_->setVisible(revealed);
  // While hidden the work ends here: the old cells are gone and no word has been asked of the
  // model.
  if (!revealed) return;
  const QString copyLabel = fromUtf8(l10n.commonCopy());
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setWeight(QFont::DemiBold);
  for (const RevealModel::Cell& cell : model_->cells(formats)) {
    auto* box = new QWidget(words_);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(RevealModel::kGap);
    auto* position = new QLabel(box);
    // A fixed width keeps the words aligned below each other whether their number has one digit or
    // two.
    position->setFixedWidth(RevealModel::kPositionWidth);
    position->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setTextLook(position, TextRole::bodySmall, std::nullopt, muted);
    setPlainText(*position, fromUtf8(cell.position));
    row->addWidget(position);
    auto* word = new QLabel(box);
    word->setObjectName("phraseWord");
    word->setFont(mono);
    setPlainText(*word, fromUtf8(cell.word));
    // Beside its own number in either direction: a Latin word would
    // otherwise sit at the left of its cell in a right-to-left flow, next
    // to the following cell's number.
    word->setAlignment(Qt::AlignVCenter | Qt::AlignAbsolute |
                       (words_->layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft));
    word->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Each word can be reached by Tab, so that it can be selected and copied without a mouse.
    word->setFocusPolicy(Qt::StrongFocus);
    // Our own menu (Qt's would show labels the catalogue does not
    // translate), and the copy keys: a word is a piece of the secret.
    routeSecretCopies(word, copyLabel, [clipboard = clipboard_](const QString& text) {
      // The clipboard was captured by value, so the handler keeps it alive and never looks at the
      // panel's own member.
      if (clipboard) {
        clipboard->writeSensitive(text.toStdString());
      } else {
        QApplication::clipboard()->setText(text);
      }
    });
    row->addWidget(word, 1);
    // A child added to a parent already on screen stays hidden until shown, and the flow skips
    // hidden cells.
    box->show();
  }
  // The flow has no layout object to notice its new cells, so the layouts above are told that its
  // size hints have changed.
  words_->updateGeometry();
  // New cells get their places in resizeEvent(), which Qt doesn't send when the size stays the
  // same. One is sent by hand, with equal old and new sizes, so that the cells are placed in any
  // case.
  const QResizeEvent resize(words_->size(), words_->size());
  QApplication::sendEvent(words_, const_cast<QResizeEvent*>(&resize));
}

void RecoveryPhraseReveal::paintEvent(QPaintEvent*) {
  const auto theme = themeOf(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(qcolor(theme->colors.outlineVariant), 1));
  painter.setBrush(qcolor(theme->colors.surfaceContainerHighest));
  // The pen is 1 wide and centred on its path; half a pixel inwards puts the whole line inside the
  // widget and on full pixels.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

}  // namespace qm::ui
