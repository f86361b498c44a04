/*
 * Assembles the three import forms from Qt widgets and keeps them in step with their models. Each
 * concrete constructor calls buildTop, adds its own fields, calls buildBottom, registers render as
 * the model's listener and draws once; the order of these calls is the order on the page. Edits
 * reach the model through callbacks, and render reads the model back into the widgets. Fixed
 * labels sit in closures held by said_, which writes them again when the language changes. The
 * destructors detach the listener before they wipe anything.
 */
#include "app/ui/wallet/import_form_views.h"

#include <algorithm>
#include <cmath>

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QSlider>

#include "app/l10n/app_localizations.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/theme.h"
#include "app/ui/widgets/start_side.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

namespace {

constexpr int kColumnWidth = 640;
// The slider moves in whole positions from 0, not in gap values. With gaps from 10 to 50 in steps
// of 5 this gives (50 - 10) / 5 = 8.
constexpr int kSliderSteps = static_cast<int>((ImportFormModel::kGapMax - ImportFormModel::kGapMin) /
                                              ImportFormModel::kGapStep);

QString q(const std::string& text) { return fromUtf8(text); }

using T = const l10n::AppLocalizations&;

// Turns a gap into a slider position: 20 gives (20 - 10) / 5 = 2. Integer division drops a
// remainder, so 23 would land on 2 as well.
int sliderPosition(std::int64_t gap) {
  return static_cast<int>((gap - ImportFormModel::kGapMin) / ImportFormModel::kGapStep);
}

SecretTextField::Labels secretLabels(const l10n::AppLocalizations& t, const std::string& name, const std::string& hint,
                                     bool paste) {
  return {q(name), q(hint), q(t.commonShow()) + QStringLiteral(" ") + q(name),
          q(t.commonHide()) + QStringLiteral(" ") + q(name), paste ? q(t.pasteTooltip()) : QString()};
}

}  // namespace

// ---- shared ----

ImportFormView::ImportFormView(ImportFormModel& model, std::function<l10n::Formats()> formats, QWidget* parent)
    : QWidget(parent), form_(model), formats_(std::move(formats)), said_(formats_) {
  // said_ is built from the member formats_, since the parameter has been moved from by then. This
  // relies on the header declaring formats_ before said_, as members are initialised in that
  // order.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scroller_ = new QScrollArea(this);
  QScrollArea* scroller = scroller_;
  scroller->setWidgetResizable(true);
  scroller->setFrameShape(QFrame::NoFrame);
  outer->addWidget(scroller);
  auto* page = new QWidget(scroller);
  auto* centring = new QHBoxLayout(page);
  centring->setContentsMargins(24, 20, 24, 24);
  column_ = new QWidget(page);
  column_->setMaximumWidth(kColumnWidth);
  auto* layout = new QVBoxLayout(column_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(16);
  // Stretches either side centre the column; no alignment, so that wrapped
  // lines get the height they need at the column's width.
  centring->addStretch(1);
  // The factor of 100 lets the column take nearly all the width until it meets its maximum. In a
  // page 900 wide the margins leave 852, the column stops at 640, and about 106 remain on each
  // side.
  centring->addWidget(column_, 100);
  centring->addStretch(1);
  scroller->setWidget(page);
}

// Runs after the concrete view's members are gone, model_ among them, so form_ no longer refers to
// a live model here. Anything that needs the model belongs in the derived destructors.
ImportFormView::~ImportFormView() = default;

void ImportFormView::addToColumn(QWidget* widget) {
  widget->setParent(column_);
  static_cast<QVBoxLayout*>(column_->layout())->addWidget(widget);
}

void ImportFormView::buildTop(Text title, ImportBannerFactory banner, std::function<std::string()> detail) {
  const l10n::AppLocalizations t(formats_().words());
  QLabel* heading = roleLabel(QString(), TextRole::headlineSmall, column_, true);
  said_.add([this, heading, title = std::move(title)](T now) {
    setPlainText(*heading, q(title(now)));
    scroller_->setAccessibleName(q(title(now)));
  });
  addToColumn(heading);
  banner_.place(std::move(banner), form_.networkName(), std::move(detail), column_);
  name_ = new QLineEdit(column_);
  // textEdited fires for the user's typing but not for setText, so a text the program writes is
  // not sent back to the model.
  QObject::connect(name_, &QLineEdit::textEdited, this,
                   [this](const QString& text) { form_.setName(text.toStdString()); });
  // Enter in the name goes on to the key or phrase below it.
  QObject::connect(name_, &QLineEdit::returnPressed, this, [this] { focusNextChild(); });
  nameField_ = new FormField(q(t.walletFormNameLabel()), name_, QString(), column_);
  said_.add([this](T now) {
    name_->setPlaceholderText(q(now.walletFormNameHint()));
    name_->setAccessibleName(q(now.walletFormNameLabel()));
    nameField_->setTexts(q(now.walletFormNameLabel()), QString());
  });
  addToColumn(nameField_);
}

// The line above the slider stays empty here: the form's render writes it from the model. onValue
// gets a gap, not a position, so position 5 arrives as 10 + 5 * 5 = 35. A form that never calls
// this has a null gapLine_.
QSlider* ImportFormView::gapSlider(std::int64_t value, Text help, std::function<void(double)> onValue) {
  gapLine_ = roleLabel(QString(), TextRole::titleSmall, column_, true);
  addToColumn(gapLine_);
  auto* slider = new QSlider(Qt::Horizontal, column_);
  slider->setRange(0, kSliderSteps);
  // Qt's default page step is 10, more than the whole range of 8; one page key would run from end
  // to end.
  slider->setPageStep(1);
  slider->setTickPosition(QSlider::TicksBelow);
  slider->setTickInterval(1);
  // Set before the signal is connected, so the starting value does not come back through onValue
  // as if the user had chosen it.
  slider->setValue(sliderPosition(value));
  said_.add([slider](T now) { slider->setAccessibleName(q(now.walletFormGapLimit())); });
  QObject::connect(slider, &QSlider::valueChanged, this, [onValue = std::move(onValue)](int position) {
    onValue(static_cast<double>(ImportFormModel::kGapMin + position * ImportFormModel::kGapStep));
  });
  addToColumn(slider);
  QLabel* helpLine = colouredLabel(QString(), TextRole::bodySmall, &ColorScheme::onSurfaceVariant, column_, true);
  said_.label(helpLine, std::move(help));
  addToColumn(helpLine);
  return slider;
}

// Must be the last call that adds to the column: it ends with a stretch that takes up spare
// height, and anything appended later would stand beneath that stretch.
void ImportFormView::buildBottom(std::function<std::string()> how) {
  const l10n::AppLocalizations t(formats_().words());
  auto* row = new QWidget(column_);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  submit_ = new QPushButton(row);
  setButtonKind(submit_, ButtonKind::filled);
  submit_->setMinimumHeight(40);
  spinner_ = new ProgressCircle(18, 2.0, submit_);
  spinner_->hide();
  line->addWidget(submit_, 1);
  QObject::connect(submit_, &QPushButton::clicked, this, [this] { form_.submit(); });
  addToColumn(row);
  // Set before the closure below is handed over, as that closure calls refreshHow, which calls
  // howSource_ and writes into how_.
  howSource_ = std::move(how);
  QWidget* card = infoCard(t.walletFormHowItWorks(), std::string(), column_);
  how_ = card->findChild<QLabel*>(QString::fromLatin1(kInfoCardBody));
  auto* heading = card->findChild<QLabel*>(QString::fromLatin1(kInfoCardHeading));
  said_.add([this, heading](T now) {
    setPlainText(*heading, q(now.walletFormHowItWorks()));
    // Its last line is the language's too.
    shownHow_.clear();
    refreshHow();
  });
  addToColumn(card);
  static_cast<QVBoxLayout*>(column_->layout())->addStretch(1);
}

// Writes the body only when it differs from the last one, so a render that changes nothing here
// leaves the label alone. howSource_ is called before how_ is tested, so buildBottom must have
// run: an empty std::function throws when called.
void ImportFormView::refreshHow() {
  const std::string how = howSource_();
  // An empty shownHow_ forces a write. The language change relies on it: the history line added
  // below is not part of the comparison, so an unchanged `how` alone would leave that line in the
  // old language.
  if (how_ == nullptr || (!shownHow_.empty() && how == shownHow_)) return;
  const l10n::AppLocalizations t(formats_().words());
  shownHow_ = how;
  // A typed account path is the user's own text.
  setPlainText(*how_, fromUtf8(how + "\n" + t.walletFormHistoryFromWoc()));
}

// Raises the page's minimum height to the largest need met so far at this width. If the page
// needed 1000 with the path row open and 920 once it closes, the minimum stays 1000. Of the three
// forms only the phrase form calls it.
void ImportFormView::holdHeight() {
  if (!holding_) return;
  QWidget* page = scroller_->widget();
  QLayout* layout = page->layout();
  const int width = page->width();
  if (width != heldWidth_) {
    // Another width wraps every line anew: what was needed before says
    // nothing of it.
    heldWidth_ = width;
    heldHeight_ = 0;
  }
  const int needed = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
  heldHeight_ = std::max(heldHeight_, needed);
  page->setMinimumHeight(heldHeight_);
}

void ImportFormView::rewriteOnLanguageChange(std::function<void()> render) {
  said_.follow(this, [this, render = std::move(render)] {
    // The height held was the old texts' need: the new ones need their own,
    // as at a fresh start. Their need is not known yet (the fields' and
    // rows' own layouts learn of their new texts only when their requests
    // are handled), so nothing is held until the next render.
    heldHeight_ = 0;
    scroller_->widget()->setMinimumHeight(0);
    holding_ = false;
    banner_.forget();
    render();
    holding_ = true;
  });
}

void ImportFormView::renderCommon(const std::string& busyLabel) {
  const l10n::AppLocalizations t(formats_().words());
  banner_.refresh();
  nameField_->setError(form_.nameError());
  const bool busy = form_.busy();
  submit_->setEnabled(!busy);
  submit_->setText(q(busy ? busyLabel : t.commonContinue()));
  submit_->setIcon(busy ? QIcon() : IconProvider::icon("download", &ColorScheme::onPrimary));
  spinner_->setVisible(busy);
  // No layout holds the circle, so it is centred by hand: with a button 40 high and a circle 18
  // high it stands 11 from the top.
  spinner_->move(12, (submit_->height() - spinner_->height()) / 2);
}

// ---- recovery phrase ----

ImportMnemonicView::ImportMnemonicView(std::unique_ptr<ImportMnemonicModel> model, ImportBannerFactory banner,
                                       std::function<l10n::Formats()> formats, QWidget* parent)
    : ImportFormView(*model, std::move(formats), parent), model_(std::move(model)) {
  const l10n::AppLocalizations t(formats_().words());
  // The base was given *model before model_ took ownership; moving a unique_ptr leaves the object
  // where it is, so form_ and m stay good. The closures below keep m as a plain pointer and may
  // run only while model_ lives.
  ImportMnemonicModel* m = model_.get();
  buildTop([](T now) { return now.importMnemonicTitle(); }, std::move(banner), [m] { return m->bannerDetail(); });

  phrase_ = new SecretTextField(secretLabels(t, t.importMnemonicPhraseLabel(), t.importMnemonicPhraseHint(), true),
                                true, column_);
  phrase_->onEdited = [m](const QString& text) { m->setPhrase(text.toStdString()); };
  phrase_->onEye = [m] { m->togglePhraseShown(); };
  phrase_->onPaste = [m] { m->paste(); };
  phraseField_ = new FormField(q(t.importMnemonicPhraseLabel()), phrase_, q(t.importMnemonicPhraseHelper()), column_);
  said_.add([this](T now) {
    phrase_->setLabels(secretLabels(now, now.importMnemonicPhraseLabel(), now.importMnemonicPhraseHint(), true));
    phraseField_->setTexts(q(now.importMnemonicPhraseLabel()), q(now.importMnemonicPhraseHelper()));
  });
  addToColumn(phraseField_);

  passphrase_ = new SecretTextField(secretLabels(t, t.importMnemonicPassphraseLabel(), "", false), false, column_);
  passphrase_->onEdited = [m](const QString& text) { m->setPassphrase(text.toStdString()); };
  passphrase_->onEye = [m] { m->togglePassphraseShown(); };
  auto* passphraseField =
      new FormField(q(t.importMnemonicPassphraseLabel()), passphrase_, q(t.importMnemonicPassphraseHelper()), column_);
  said_.add([this, passphraseField](T now) {
    passphrase_->setLabels(secretLabels(now, now.importMnemonicPassphraseLabel(), "", false));
    passphraseField->setTexts(q(now.importMnemonicPassphraseLabel()), q(now.importMnemonicPassphraseHelper()));
  });
  addToColumn(passphraseField);

  QLabel* schemeTitle = roleLabel(QString(), TextRole::titleSmall, column_, true);
  said_.label(schemeTitle, [](T now) { return now.importMnemonicSchemeTitle(); });
  addToColumn(schemeTitle);
  QLabel* schemeHelp = colouredLabel(QString(), TextRole::bodySmall, &ColorScheme::onSurfaceVariant, column_, true);
  said_.label(schemeHelp, [](T now) { return now.importMnemonicSchemeHelp(); });
  addToColumn(schemeHelp);
  // Each radio button sits in a box of its own, and Qt makes buttons exclusive by themselves only
  // among siblings. The group is what unticks the old choice.
  auto* group = new QButtonGroup(this);
  std::vector<QLabel*> hints;
  for (const SchemeRow& row : m->schemeRows()) {
    auto* box = new QWidget(column_);
    auto* lines = new QVBoxLayout(box);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(0);
    auto* radio = new QRadioButton(box);
    group->addButton(radio);
    lines->addWidget(radio);
    auto* hint = colouredLabel(QString(), TextRole::bodySmall, &ColorScheme::onSurfaceVariant, box, true);
    hints.push_back(hint);
    hint->setObjectName(QStringLiteral("schemeHint"));
    // Under the choice's name, at its start in either direction: a
    // spacing turns with the layout where a margin would stay on the left,
    // and a hint that opens with a Latin name keeps to the start too.
    keepAtStart(hint);
    auto* indented = new QHBoxLayout();
    indented->setContentsMargins(0, 0, 0, 0);
    indented->setSpacing(0);
    indented->addSpacing(26);
    indented->addWidget(hint, 1);
    lines->addLayout(indented);
    const app::MnemonicDerivationScheme scheme = row.scheme;
    QObject::connect(radio, &QRadioButton::toggled, this, [m, scheme](bool on) {
      // One choice fires toggled twice, for the button going off and for the one going on; only
      // the one going on carries the new scheme.
      if (on) m->setScheme(scheme);
    });
    schemes_.push_back(radio);
    addToColumn(box);
  }
  // Rows are read again because their names and hints are in the current language. They are
  // matched to the buttons by index, so schemeRows must keep its order. hints is copied, as the
  // local vector ends with the constructor.
  said_.add([this, m, hints](T) {
    const std::vector<SchemeRow> rows = m->schemeRows();
    for (std::size_t i = 0; i < rows.size() && i < schemes_.size(); ++i) {
      schemes_[i]->setText(q(rows[i].name));
      schemes_[i]->setAccessibleDescription(q(rows[i].hint));
      setPlainText(*hints[i], q(rows[i].hint));
    }
  });

  path_ = new QLineEdit(column_);
  path_->setText(q(m->customPath()));
  path_->setPlaceholderText(QString::fromUtf8(ImportMnemonicModel::kDefaultCustomPath.data(),
                                              static_cast<int>(ImportMnemonicModel::kDefaultCustomPath.size())));
  path_->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
  QObject::connect(path_, &QLineEdit::textEdited, this, [this, m](const QString& text) {
    m->setCustomPath(text.toStdString());
    // The typed path is not a change the form redraws for; the card follows it.
    refreshHow();
    // A longer path can wrap the card onto another line, and no render follows to measure it.
    holdHeight();
  });
  pathRow_ = new FormField(q(t.importMnemonicPathLabel()), path_, q(m->pathHelper()), column_);
  said_.add([this, m](T now) {
    path_->setAccessibleName(q(now.importMnemonicPathLabel()));
    pathRow_->setTexts(q(now.importMnemonicPathLabel()), q(m->pathHelper()));
  });
  addToColumn(pathRow_);

  slider_ = gapSlider(m->gapLimit(), [](T now) { return now.importMnemonicGapHelp(); },
                      [m](double v) { m->setGapLimit(v); });
  buildBottom([m] { return m->howItWorks(); });
  // Registered once every widget exists: render reaches all of them, and an earlier call would
  // meet null pointers.
  listener_ = m->addListener([this] { render(); });
  rewriteOnLanguageChange([this] { render(); });
  render();
}

// The listener goes first, so nothing that clearFields announces can start a render in a view
// being torn down. The wiping belongs in this body, since model_ and the fields are still alive in
// it.
ImportMnemonicView::~ImportMnemonicView() {
  model_->removeListener(listener_);
  model_->clearFields();
  phrase_->clear();
  passphrase_->clear();
}

void ImportMnemonicView::render() {
  const l10n::AppLocalizations t(formats_().words());
  const ImportMnemonicModel& m = *model_;
  renderCommon(t.importMnemonicDeriving());
  // Written back because a paste changes the phrase in the model first. The pass phrase has no
  // paste and is not written back; its text goes only from field to model.
  phrase_->setText(q(m.phrase()));
  phrase_->setShown(m.phraseShown());
  passphrase_->setShown(m.passphraseShown());
  phraseField_->setError(m.phraseError());
  const auto rows = m.schemeRows();
  for (std::size_t i = 0; i < rows.size() && i < schemes_.size(); ++i) {
    if (rows[i].scheme == m.scheme() && !schemes_[i]->isChecked()) schemes_[i]->setChecked(true);
  }
  pathRow_->setVisible(m.showsCustomPath());
  pathRow_->setError(m.pathError());
  refreshHow();
  setPlainText(*gapLine_, q(m.gapLimitText()));
  slider_->setToolTip(q(formats_().integer(m.gapLimit())));
  const bool busy = m.busy();
  phrase_->setReadOnly(busy);
  passphrase_->setReadOnly(busy);
  name_->setReadOnly(busy);
  // Last, once errors, the path row and the card are as they will be shown; measured earlier, the
  // need would be that of the form before.
  holdHeight();
}

// ---- WIF key ----

ImportWifView::ImportWifView(std::unique_ptr<ImportWifModel> model, ImportBannerFactory banner,
                             std::function<l10n::Formats()> formats, QWidget* parent)
    : ImportFormView(*model, std::move(formats), parent), model_(std::move(model)) {
  const l10n::AppLocalizations t(formats_().words());
  ImportWifModel* m = model_.get();
  buildTop([](T now) { return now.importWifTitle(); }, std::move(banner), [m] { return m->bannerDetail(); });
  key_ = new SecretTextField(secretLabels(t, t.importWifKeyLabel(), m->prefixText(), true), false, column_);
  key_->onEdited = [m](const QString& text) { m->setKey(text.toStdString()); };
  key_->onEye = [m] { m->toggleKeyShown(); };
  key_->onPaste = [m] { m->paste(); };
  keyField_ = new FormField(q(t.importWifKeyLabel()), key_, QString(), column_);
  said_.add([this, m](T now) {
    key_->setLabels(secretLabels(now, now.importWifKeyLabel(), m->prefixText(), true));
    keyField_->setTexts(q(now.importWifKeyLabel()), QString());
  });
  addToColumn(keyField_);
  preview_ = new PreviewCard(column_);
  preview_->hide();
  addToColumn(preview_);
  // Builds the words at each call, so the text follows the current language rather than the `t` of
  // this constructor.
  buildBottom([this] { return l10n::AppLocalizations(formats_().words()).importWifHow(); });
  listener_ = m->addListener([this] { render(); });
  rewriteOnLanguageChange([this] { render(); });
  render();
}

ImportWifView::~ImportWifView() {
  model_->removeListener(listener_);
  model_->clearFields();
  key_->clear();
}

void ImportWifView::render() {
  const l10n::AppLocalizations t(formats_().words());
  const ImportWifModel& m = *model_;
  renderCommon(t.walletFormWorking());
  // Written back because the model may hold another text than the field, as after a paste it has
  // trimmed.
  key_->setText(q(m.key()));
  key_->setShown(m.keyShown());
  key_->setReadOnly(m.busy());
  keyField_->setError(m.keyError());
  // The preview is read only when there is one. Without one the card keeps its last contents and
  // is merely hidden by the next line.
  if (m.preview()) preview_->present(t.importWifAddress(), *m.preview(), t.importWifFullHistory());
  preview_->setVisible(m.preview().has_value());
}

// ---- extended private key ----

ImportXprivView::ImportXprivView(std::unique_ptr<ImportXprivModel> model, ImportBannerFactory banner,
                                 std::function<l10n::Formats()> formats, QWidget* parent)
    : ImportFormView(*model, std::move(formats), parent), model_(std::move(model)) {
  const l10n::AppLocalizations t(formats_().words());
  ImportXprivModel* m = model_.get();
  buildTop([](T now) { return now.importXprivTitle(); }, std::move(banner), [m] { return m->bannerDetail(); });
  // The second true gives this key a multi-line edit for when it is shown. The hint is the model's
  // prefix followed by an ellipsis.
  key_ = new SecretTextField(secretLabels(t, t.importXprivKeyLabel(), m->prefix() + "\u2026", true), true, column_);
  key_->onEdited = [m](const QString& text) { m->setKey(text.toStdString()); };
  key_->onEye = [m] { m->toggleKeyShown(); };
  key_->onPaste = [m] { m->paste(); };
  keyField_ = new FormField(q(t.importXprivKeyLabel()), key_, QString(), column_);
  said_.add([this, m](T now) {
    key_->setLabels(secretLabels(now, now.importXprivKeyLabel(), m->prefix() + "\u2026", true));
    keyField_->setTexts(q(now.importXprivKeyLabel()), QString());
  });
  addToColumn(keyField_);
  preview_ = new PreviewCard(column_);
  preview_->hide();
  addToColumn(preview_);
  slider_ = gapSlider(m->gapLimit(), [](T now) { return now.importXprivGapHelp(); },
                      [m](double v) { m->setGapLimit(v); });
  buildBottom([this] { return l10n::AppLocalizations(formats_().words()).importXprivHow(); });
  listener_ = m->addListener([this] { render(); });
  rewriteOnLanguageChange([this] { render(); });
  render();
}

ImportXprivView::~ImportXprivView() {
  model_->removeListener(listener_);
  model_->clearFields();
  key_->clear();
}

void ImportXprivView::render() {
  const l10n::AppLocalizations t(formats_().words());
  const ImportXprivModel& m = *model_;
  renderCommon(t.walletFormWorking());
  key_->setText(q(m.key()));
  key_->setShown(m.keyShown());
  key_->setReadOnly(m.busy());
  keyField_->setError(m.keyError());
  if (m.preview()) preview_->present(m.previewHeading(), m.preview()->address, m.depthHint());
  preview_->setVisible(m.preview().has_value());
  // The slider itself is not moved here: the model's gap reaches only the line above it and the
  // tooltip.
  setPlainText(*gapLine_, q(m.gapLimitText()));
  slider_->setToolTip(q(formats_().integer(m.gapLimit())));
}

}  // namespace qm::ui
