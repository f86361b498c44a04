/*
 * Shows the welcome model step by step and sends each press back to it. WelcomeFlow owns the model
 * and a navigator whose second page is a WelcomeFlowPage; the page listens to the model and, on
 * every notification, builds a fresh widget for the step. The phrase field and the password fields
 * are moved from one step widget to the next, so that their text outlives a rebuild. Back requests
 * run through the navigator to the page's guard, which steps the model back and refuses the pop.
 * On destruction the model closes before the view and navigator go.
 */
#include "app/ui/welcome/welcome_flow.h"

#include <algorithm>
#include <utility>

#include <QtGui/QKeyEvent>
#include <QtGui/QKeySequence>
#include <QtGui/QTextDocument>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "app/l10n/app_localizations.h"
#include "app/l10n/formats.h"
#include "app/services/identity_account.h"
#include "app/ui/core/navigator.h"
#include "app/ui/kit/navigator_view.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/theme.h"
#include "app/ui/welcome/model/welcome_texts.h"
#include "app/ui/widgets/wallet_password_fields.h"

namespace qm::ui {

using Step = WelcomeFlowModel::Step;
using Control = WelcomeFlowModel::Control;

namespace {

QString q(const std::string& text) { return fromUtf8(text); }

QColor role(Color colour) { return qcolor(colour); }
const ColorScheme& colours() { return welcome::theme().colors; }

// A name from outside inside a sentence, isolated so that a right-to-left
// name does not reorder the sentence around it.
std::string inSentence(const std::string& name) { return "\u2068" + name + "\u2069"; }

template <class W>
W* named(W* widget, const char* name) {
  widget->setObjectName(QString::fromUtf8(name));
  return widget;
}

QLabel* centred(QLabel* label) {
  label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  return label;
}

}  // namespace

// The phrase field: three lines high growing to four, Return submits (a
// phrase never needs a line break), no prediction or capitals from the input
// method, no undo history holding earlier text.
class PhraseField : public QPlainTextEdit {
 public:
  explicit PhraseField(QWidget* parent) : QPlainTextEdit(parent) {
    setObjectName("welcomePhraseField");
    setTabChangesFocus(true);
    setUndoRedoEnabled(false);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase | Qt::ImhSensitiveData |
                        Qt::ImhPreferLowercase);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    connect(this, &QPlainTextEdit::textChanged, this, [this] { fitLines(); });
    fitLines();
  }
  ~PhraseField() override {
    // Emptying the document would emit textChanged while the field is being destroyed, so its
    // signals are stopped first.
    blockSignals(true);
    clear();
  }

  std::function<void()> onSubmit;

  // Three lines high, four once the text needs them.
  void fitLines() {
    const int lineHeight = fontMetrics().lineSpacing();
    // A plain text edit's document gives its height in lines, not pixels. One line gives 3, four
    // give 4, and seven also give 4, with the rest reached by the scroll bar.
    const int lines = std::clamp(static_cast<int>(document()->size().height()), 3, 4);
    // The frame and the margins come on top of the lines' own height; without them the last line
    // would be partly hidden.
    const int margins = static_cast<int>(document()->documentMargin() * 2) + frameWidth() * 2 +
                        contentsMargins().top() + contentsMargins().bottom();
    setFixedHeight(lines * lineHeight + margins);
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      // Return and Enter are taken even while no onSubmit is set, so neither key puts a line break
      // into the text.
      if (onSubmit) onSubmit();
      event->accept();
      return;
    }
    QPlainTextEdit::keyPressEvent(event);
  }
  void resizeEvent(QResizeEvent* event) override {
    QPlainTextEdit::resizeEvent(event);
    // Another width wraps the text differently, which can change the number of lines. The height
    // set here leaves the width alone, so the resize it causes arrives at the same height and sets
    // off no further one.
    fitLines();
  }
};

// The field is made before the first rebuild, which already moves it and asks it for its focus. It
// starts hidden as a direct child of the page, its place while no step shows it.
WelcomeFlowPage::WelcomeFlowPage(std::shared_ptr<WelcomeFlowModel> model, WelcomeWords words, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), words_(std::move(words)) {
  setObjectName("welcomeFlowPage");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  field_ = new PhraseField(this);
  field_->hide();
  field_->setPlaceholderText(q(l10n::AppLocalizations(words_.words()).welcomePhraseHint()));
  field_->onSubmit = action(Control::continuePhrase);
  // Each edit goes to the model at once as UTF-8; rebuild blocks this signal when the text travels
  // the other way.
  connect(field_, &QPlainTextEdit::textChanged, this,
          [this] { model_->setPhraseText(field_->toPlainText().toStdString()); });
  listener_ = model_->addListener([this] { rebuild(); });
  rebuild();
}

WelcomeFlowPage::~WelcomeFlowPage() {
  // The model is shared and may live on after the page; its listener holds a bare pointer to the
  // page and must go before anything else.
  model_->removeListener(listener_);
  if (passwordFields_ != nullptr) passwordFields_->clear();
  // The field goes after this page's own part: it must not report the
  // emptying to it.
  field_->blockSignals(true);
  field_->clear();
}

QPlainTextEdit* WelcomeFlowPage::phraseField() const { return field_; }

// The returned function holds a share of the model, not the page, so a press stays valid even when
// the rebuild it sets off replaces the button. The future is dropped: the outcome is read from the
// model on a rebuild.
std::function<void()> WelcomeFlowPage::action(Control control) {
  // The model decides again when pressed; the view only forwards.
  return [model = model_, control] {
    Future<void> pressing = model->press(control);
    (void)pressing;
  };
}

// Replaces the step widget with one built from the model as it is now. The order matters: take
// over a changed phrase, free the lasting fields, build, swap, then place the focus.
void WelcomeFlowPage::rebuild() {
  // The text is written into the field only when the model's revision has moved, so a rebuild for
  // another reason leaves the typed text and the cursor alone.
  if (model_->fieldRevision() != seenRevision_) {
    seenRevision_ = model_->fieldRevision();
    // Blocked signals keep the text from going straight back to the model as if typed. They
    // silence the field's own fitting as well, which is why fitLines is called by hand.
    const QSignalBlocker quiet(field_);
    field_->setPlainText(q(model_->phraseText()));
    field_->fitLines();
  }
  // The fields survive the rebuild: they leave the old step first.
  const bool hadFocus = field_->hasFocus();
  // The focus is read before this line because a hidden widget loses it.
  field_->hide();
  // Qt deletes children with their parent, so a field left in the old step would go with it. The
  // page holds the field until phraseStep takes it again.
  field_->setParent(this);
  const bool passwordHadFocus =
      passwordFields_ != nullptr && focusWidget() != nullptr && passwordFields_->isAncestorOf(focusWidget());
  if (passwordFields_ != nullptr) {
    passwordFields_->hide();
    passwordFields_->setParent(this);
  }
  QWidget* next = build(this);
  layout()->addWidget(next);
  if (current_ != nullptr) {
    // Out of the tree at once (a search for a control finds only the new
    // one); deleted later, as it may hold the button whose press got here.
    layout()->removeWidget(current_);
    current_->hide();
    current_->setParent(nullptr);
    current_->deleteLater();
  }
  current_ = next;
  const bool stepChanged = shownStep_ != model_->step();
  shownStep_ = model_->step();
  // A rebuild within the phrase step gives the focus back only if the field had it, so it isn't
  // pulled away from another control.
  if (model_->step() == Step::phrase && (stepChanged || hadFocus)) field_->setFocus(Qt::OtherFocusReason);
  // The typing goes on in the fields: when the step opens, and after a
  // submission that left the step (the fields were disabled meanwhile).
  if (model_->step() == Step::password && passwordFields_ != nullptr && passwordFields_->isEnabled() &&
      !passwordHadFocus) {
    passwordFields_->focusFirst();
  }
}

// The step widgets are made anew each time and read the model while being built; a value outside
// the listed steps gives an empty widget, so rebuild never gets null.
QWidget* WelcomeFlowPage::build(QWidget* parent) {
  switch (model_->step()) {
    case Step::welcome: return welcomeStep(parent);
    case Step::reinstall: return reinstallStep(parent);
    case Step::startFresh: return startFreshStep(parent);
    case Step::phrase: return phraseStep(parent);
    case Step::backup: return backupStep(parent);
    case Step::noBackup: return noBackupStep(parent);
    case Step::password: return passwordStep(parent);
  }
  return new QWidget(parent);
}

QWidget* WelcomeFlowPage::welcomeStep(QWidget* parent) {
  const l10n::AppLocalizations l10n(words_.words());
  auto* host = named(new QWidget(parent), "welcomeStep");
  QWidget* column = nullptr;
  QVBoxLayout* layout = welcome::centredColumn(host, &column);
  layout->addStretch(1);
  layout->addWidget(welcome::emblem(column), 0, Qt::AlignHCenter);
  layout->addWidget(centred(welcome::title(l10n.appTitle(), column)));
  layout->addWidget(centred(welcome::lead(l10n.welcomeTagline(), column)));
  // Wallets whose keys are gone come back only with a restore: said first,
  // and the restore is the step's first button.
  if (model_->leadsToRestore()) {
    layout->addWidget(
        named(welcome::notice(keysGoneText(words_.words(), model_->walletsWithoutKeys()), false, column),
              "welcomeKeysGone"));
  }

  auto* terms = new QWidget(column);
  auto* termsRow = new QHBoxLayout(terms);
  termsRow->setContentsMargins(0, 0, 0, 0);
  auto* box = named(new QCheckBox(terms), "welcome-terms");
  // Set before the toggled signal is connected, so showing the stored answer isn't reported as a
  // new one.
  box->setChecked(model_->agreed());
  box->setAccessibleName(q(l10n.welcomeTermsAgree()));
  termsRow->addWidget(box, 0, Qt::AlignTop);
  QLabel* agreeText = welcome::choiceLead(l10n.welcomeTermsAgree(), box, terms);
  termsRow->addWidget(agreeText, 1);
  connect(box, &QCheckBox::toggled, this, [model = model_](bool on) { model->setAgreed(on); });
  layout->addWidget(terms);

  auto* legal = new QHBoxLayout();
  legal->addStretch(1);
  legal->addWidget(named(welcome::textButton(l10n.legalTermsOfUse(),
                                             [model = model_] { model->openLegal(app::LegalDocumentKind::termsOfUse); },
                                             column),
                         "legalTermsOfUse"));
  legal->addWidget(
      named(welcome::textButton(l10n.legalPrivacyPolicy(),
                                [model = model_] { model->openLegal(app::LegalDocumentKind::privacyPolicy); }, column),
            "legalPrivacyPolicy"));
  legal->addStretch(1);
  layout->addLayout(legal);

  // An empty function marks a control the model doesn't allow at the moment. It is fixed when the
  // button is made, so a control changes between the two states through a rebuild.
  const auto when = [this](Control c) { return model_->enabled(c) ? action(c) : nullptr; };
  const bool restoreFirst = model_->leadsToRestore();
  // The emphasis and the order turn together: when the model leads to a restore, that button is
  // the primary one and stands first, otherwise create is and does.
  QPushButton* create = named((restoreFirst ? welcome::secondary : welcome::primary)(
                                  l10n.welcomeCreate(), when(Control::create), column),
                              "welcomeCreate");
  QPushButton* restore = named((restoreFirst ? welcome::primary : welcome::secondary)(
                                   l10n.welcomeRestoreExisting(), when(Control::restoreExisting), column),
                               "welcomeRestoreExisting");
  layout->addWidget(restoreFirst ? restore : create);
  layout->addWidget(restoreFirst ? create : restore);
  layout->addWidget(centred(named(welcome::sub(l10n.welcomeNothingSent(), column), "welcomeNothingSent")));
  layout->addStretch(1);
  return host;
}

QWidget* WelcomeFlowPage::reinstallStep(QWidget* parent) {
  const l10n::Catalogue words = words_.words();
  const l10n::AppLocalizations l10n(words);
  auto* host = named(new QWidget(parent), "reinstallStep");
  QWidget* column = nullptr;
  QVBoxLayout* layout = welcome::centredColumn(host, &column);
  layout->addStretch(1);
  layout->addWidget(welcome::emblem(column), 0, Qt::AlignHCenter);
  layout->addWidget(centred(welcome::title(l10n.welcomeBackTitle(), column)));
  // The whole leftover count goes in; the text function itself takes the active identity off, so
  // it mustn't be done here as well.
  layout->addWidget(
      centred(named(welcome::lead(reinstallBodyText(words, model_->leftoverCount()), column), "welcomeBackBody")));
  const auto when = [this](Control c) { return model_->enabled(c) ? action(c) : nullptr; };
  layout->addWidget(named(welcome::primary(l10n.welcomeRestoreFromBackup(), when(Control::restoreFromBackup), column),
                          "welcomeRestoreFromBackup"));
  layout->addWidget(named(
      welcome::secondary(l10n.welcomeContinueWithoutBackup(), when(Control::continueWithoutBackup), column),
      "welcomeContinueWithoutBackup"));
  layout->addWidget(named(welcome::textButton(l10n.welcomeStartFresh(), when(Control::startFresh), column),
                          "welcomeStartFresh"),
                    0, Qt::AlignHCenter);
  layout->addStretch(1);
  return host;
}

QWidget* WelcomeFlowPage::startFreshStep(QWidget* parent) {
  const l10n::Catalogue words = words_.words();
  const l10n::AppLocalizations l10n(words);
  auto* host = named(new QWidget(parent), "startFreshStep");
  QWidget* column = nullptr;
  QVBoxLayout* layout = welcome::centredColumn(host, &column);
  const auto when = [this](Control c) { return model_->enabled(c) ? action(c) : nullptr; };
  auto* arrow = named(new QToolButton(column), "welcomeBack");
  arrow->setIcon(IconProvider::icon("arrow-back", ThemeColour::fixed(role(colours().onSurface))));
  arrow->setIconSize(QSize(22, 22));
  arrow->setAutoRaise(true);
  arrow->setToolTip(q(l10n.commonBack()));
  arrow->setAccessibleName(q(l10n.commonBack()));
  // The arrow is built by hand, so it is enabled outright instead of through an empty function.
  // Its click is connected in either case, as a disabled button sends none.
  arrow->setEnabled(model_->enabled(Control::startFreshBack));
  connect(arrow, &QToolButton::clicked, this, action(Control::startFreshBack));
  layout->addWidget(arrow, 0, Qt::AlignLeading);
  layout->addWidget(welcome::title(l10n.welcomeStartFreshTitle(), column));
  // The full count is named here, the active identity included: with 3 kept this body speaks of 3,
  // where the reinstall step speaks of 2 others.
  layout->addWidget(
      named(welcome::lead(startFreshBodyText(words, model_->leftoverCount()), column), "welcomeStartFreshBody"));
  if (model_->deleteError()) layout->addWidget(welcome::notice(*model_->deleteError(), true, column));
  layout->addWidget(
      named(welcome::secondary(l10n.welcomeKeepThem(), when(Control::keepThem), column), "welcomeKeepThem"));
  layout->addWidget(named(welcome::danger(model_->deleting() ? l10n.welcomeDeleting() : l10n.welcomeDeleteAndStartFresh(),
                                          when(Control::deleteAndStartFresh), column),
                          "welcomeDeleteAndStartFresh"));
  layout->addStretch(1);
  return host;
}

QWidget* WelcomeFlowPage::phraseStep(QWidget* parent) {
  const l10n::Catalogue words = words_.words();
  const l10n::AppLocalizations l10n(words);
  auto* host = named(new QWidget(parent), "phraseStep");
  QWidget* column = nullptr;
  QVBoxLayout* layout = welcome::centredColumn(host, &column);
  layout->addWidget(welcome::top(words, 1, model_->enabled(Control::topBack), action(Control::topBack), column));
  layout->addWidget(welcome::title(l10n.welcomePhraseTitle(), column));
  layout->addWidget(welcome::lead(l10n.welcomePhraseLead(), column));
  layout->addWidget(named(welcome::lead(l10n.identityOneDeviceNotice(), column), "identityOneDeviceNotice"));
  field_->setParent(column);
  field_->setAccessibleName(q(l10n.welcomePhraseTitle()));
  // Set on every build, with false too, because the same field would otherwise carry the mark of
  // an earlier error into the next step widget.
  setFieldError(field_, model_->phraseError().has_value());
  layout->addWidget(field_);
  // rebuild hid the field explicitly, and such a widget stays hidden when its parent is shown, so
  // it needs a show of its own.
  field_->show();
  if (model_->phraseError()) {
    QLabel* error = named(welcome::sub(*model_->phraseError(), column), "welcomePhraseError");
    QPalette palette = error->palette();
    palette.setColor(QPalette::WindowText, role(colours().error));
    error->setPalette(palette);
    // Leaves room for three lines of text and 2 points spare: with a line spacing of 18 the limit
    // is 56.
    error->setMaximumHeight(error->fontMetrics().lineSpacing() * 3 + 2);
    layout->addWidget(error);
  }
  auto* pasteRow = new QHBoxLayout();
  pasteRow->addStretch(1);
  QPushButton* paste = named(
      welcome::textButton(l10n.welcomePaste(), model_->enabled(Control::paste) ? action(Control::paste) : nullptr,
                          column),
      "welcomePaste");
  paste->setIcon(IconProvider::icon("copy"));
  pasteRow->addWidget(paste);
  layout->addLayout(pasteRow);
  layout->addWidget(named(welcome::primary(model_->checking() ? l10n.welcomeChecking() : l10n.commonContinue(),
                                           model_->enabled(Control::continuePhrase) ? action(Control::continuePhrase)
                                                                                    : nullptr,
                                           column),
                          "commonContinue"));
  layout->addStretch(1);
  return host;
}

// Stacks, from the top, the accepted identity, the profile in the backup, the state of the file
// and the messages about it, and the two ways on. The optional parts test the model separately, so
// many combinations can appear; the restore and no-backup buttons are there in all of them.
QWidget* WelcomeFlowPage::backupStep(QWidget* parent) {
  const l10n::Catalogue words = words_.words();
  const l10n::AppLocalizations l10n(words);
  const ColorScheme& c = colours();
  auto* host = named(new QWidget(parent), "backupStep");
  QWidget* column = nullptr;
  QVBoxLayout* layout = welcome::centredColumn(host, &column);
  const auto when = [this](Control control) { return model_->enabled(control) ? action(control) : nullptr; };
  layout->addWidget(welcome::top(words, 2, model_->enabled(Control::topBack), action(Control::topBack), column));

  // shown decides whether the card exists, enabled whether its button gets an action, so the card
  // can stay while the button is out of use.
  if (model_->shown(Control::otherIdentity)) {
    QVBoxLayout* inner = nullptr;
    QFrame* found = named(welcome::card(column, &inner), "welcomeIdentityFound");
    auto* head = new QHBoxLayout();
    head->setSpacing(12);
    head->addWidget(welcome::icon("key", found), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    QLabel* heading = welcome::lead(l10n.welcomeIdentityFound(), found);
    QFont bold = heading->font();
    bold.setWeight(QFont::DemiBold);
    heading->setFont(bold);
    texts->addWidget(heading);
    const std::string key = model_->acceptedPublicKey().value_or("");
    // Enough of the key to recognise it: 02a1b2c3d4e5 is shown as 02a1b2c3 and the dots. A shorter
    // key is shown whole, and without any key the dots stand alone.
    texts->addWidget(named(welcome::sub(key.substr(0, 8) + "…", found), "welcomeIdentityKey"));
    texts->addWidget(welcome::sub(l10n.welcomeIdentityFoundBody(), found));
    head->addLayout(texts, 1);
    inner->addLayout(head);
    inner->addWidget(named(welcome::textButton(l10n.welcomeOtherIdentity(), when(Control::otherIdentity), found),
                           "welcomeOtherIdentity"),
                     0, Qt::AlignLeading);
    layout->addWidget(found);
  }

  // A reference into the model, meant for this build; nothing made below may keep it for a later
  // click.
  const std::optional<OpenedBackupFacts>& facts = model_->backup();
  if (facts && facts->profile) {
    QVBoxLayout* inner = nullptr;
    QFrame* profile = named(welcome::card(column, &inner), "welcomeProfileCard");
    auto* row = new QHBoxLayout();
    row->setSpacing(12);
    row->addWidget(welcome::avatar(facts->profile->displayName, facts->profile->picture, profile));
    auto* texts = new QVBoxLayout();
    const std::optional<std::string>& name = facts->profile->displayName;
    // A missing name and an empty one are treated alike and get the greeting without a name.
    QLabel* greeting = welcome::lead(name && !name->empty() ? l10n.welcomeBackNamed(inSentence(*name)) : l10n.welcomeBackTitle(),
                                     profile);
    QFont bold = greeting->font();
    bold.setWeight(QFont::DemiBold);
    greeting->setFont(bold);
    texts->addWidget(named(greeting, "welcomeBackNamed"));
    texts->addWidget(welcome::sub(l10n.welcomeProfileInBackup(), profile));
    row->addLayout(texts, 1);
    inner->addLayout(row);
    layout->addWidget(profile);
  }

  layout->addWidget(welcome::title(l10n.welcomeBackupTitle(), column));
  layout->addWidget(welcome::lead(l10n.welcomeBackupLead(), column));

  // Opening is asked first, so while a file is being opened the facts of an earlier backup aren't
  // shown in this card. With neither, no card appears.
  if (model_->opening()) {
    QVBoxLayout* inner = nullptr;
    QFrame* opening = named(welcome::card(column, &inner), "welcomeOpeningCard");
    auto* row = new QHBoxLayout();
    auto* spinner = new QProgressBar(opening);
    // A range from 0 to 0 turns the bar into a busy indicator, which claims no measured progress.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(40, 6);
    row->addWidget(spinner, 0, Qt::AlignVCenter);
    const std::optional<std::string>& name = model_->backupFileName();
    const std::string line = name ? l10n.welcomeOpeningFile(l10n::filePathArgument(*name)) : l10n.welcomeOpeningBackup();
    row->addWidget(welcome::lead(line, opening), 1);
    inner->addLayout(row);
    layout->addWidget(opening);
  } else if (facts) {
    QVBoxLayout* inner = nullptr;
    QFrame* opened = named(welcome::card(column, &inner), "welcomeOpenedCard");
    auto* head = new QHBoxLayout();
    head->setSpacing(12);
    head->addWidget(welcome::icon("lock-open", opened), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    QLabel* file = welcome::oneLine(model_->backupFileName().value_or(l10n.welcomeBackupFallbackName()),
                                    welcome::bodyFont(600), role(c.onSurface), opened);
    texts->addWidget(named(file, "welcomeBackupFile"));
    texts->addWidget(named(welcome::sub(backupMadeText(words, words_.numbers(), *facts), opened), "welcomeBackupMade"));
    head->addLayout(texts, 1);
    auto* check = new QLabel(opened);
    check->setPixmap(IconProvider::icon("check-circle", ThemeColour::fixed(role(c.primary))).pixmap(22, 22));
    head->addWidget(check, 0, Qt::AlignTop);
    inner->addLayout(head);
    auto* divider = new QFrame(opened);
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    QPalette dividerPalette = divider->palette();
    // A plain HLine frame is drawn in the WindowText colour, so that palette entry sets the colour
    // of the line.
    dividerPalette.setColor(QPalette::WindowText, role(c.outlineVariant));
    divider->setPalette(dividerPalette);
    inner->addWidget(divider);
    inner->addWidget(named(welcome::sub(backupCountsText(words, *facts), opened), "welcomeBackupCounts"));
    for (const std::string& wallet : facts->walletsWithKeys) {
      inner->addWidget(named(welcome::line("check-circle", role(c.primary), wallet, l10n.welcomeWalletWithHistory(),
                                           opened),
                             "welcomeWalletWithKeys"));
    }
    for (const std::string& wallet : facts->walletsWithoutKeys) {
      inner->addWidget(named(welcome::line("warning", role(c.tertiary), wallet, l10n.welcomeWalletNoKey(), opened),
                             "welcomeWalletNoKey"));
    }
    layout->addWidget(opened);
    // The older, unsealed form restores too; it is named before anything
    // is restored.
    if (!facts->sealed) {
      layout->addWidget(named(welcome::notice(l10n.walletRestoreOldFormat(), false, column), "walletRestoreOldFormat"));
    }
  }
  // Tested on its own and not as a branch of the cards above, so an error can stand beside an
  // opened backup.
  if (model_->backupError()) {
    layout->addWidget(named(welcome::notice(*model_->backupError(), true, column), "welcomeBackupError"));
  }
  // facts is tested as well because the text is made from *facts, which must hold a value.
  if (facts && model_->otherNetwork()) {
    layout->addWidget(named(welcome::notice(otherNetworkText(words, *facts, model_->appNetwork()), false, column),
                            "welcomeOtherNetwork"));
  }
  if (model_->shown(Control::chooseFile)) {
    layout->addWidget(named(welcome::textButton(facts ? l10n.welcomeChooseOtherFile() : l10n.welcomeChooseFile(),
                                                when(Control::chooseFile), column),
                            "welcomeChooseFile"),
                      0, Qt::AlignHCenter);
  }
  layout->addStretch(1);
  layout->addWidget(
      named(welcome::primary(l10n.welcomeRestoreButton(), when(Control::restore), column), "welcomeRestoreButton"));
  layout->addWidget(
      named(welcome::textButton(l10n.welcomeNoBackupButton(), when(Control::noBackup), column), "welcomeNoBackupButton"),
      0, Qt::AlignHCenter);
  return host;
}

// Tells what comes back without a backup and what doesn't, in fixed lines that no model state
// alters. It passes the same step number, 2, as the backup step: it is another branch of the
// second step, not a third.
QWidget* WelcomeFlowPage::noBackupStep(QWidget* parent) {
  const l10n::Catalogue words = words_.words();
  const l10n::AppLocalizations l10n(words);
  const ColorScheme& c = colours();
  auto* host = named(new QWidget(parent), "noBackupStep");
  QWidget* column = nullptr;
  QVBoxLayout* layout = welcome::centredColumn(host, &column);
  const auto when = [this](Control control) { return model_->enabled(control) ? action(control) : nullptr; };
  layout->addWidget(welcome::top(words, 2, model_->enabled(Control::topBack), action(Control::topBack), column));
  layout->addWidget(welcome::title(l10n.welcomeNoBackupTitle(), column));
  layout->addWidget(welcome::lead(l10n.welcomeNoBackupLead(), column));
  QVBoxLayout* inner = nullptr;
  QFrame* card = welcome::card(column, &inner);
  inner->addWidget(welcome::line("check-circle", role(c.primary), l10n.welcomeNoBackupIdentity(), std::nullopt, card));
  inner->addWidget(welcome::line("check-circle", role(c.primary), l10n.welcomeNoBackupOrdinary(),
                                 l10n.welcomeNoBackupOrdinarySub(), card));
  inner->addWidget(
      welcome::line("close", role(c.tertiary), l10n.welcomeNoBackupLedger(), l10n.welcomeNoBackupLedgerSub(), card));
  inner->addWidget(welcome::line("close", role(c.tertiary), l10n.welcomeNoBackupContacts(), std::nullopt, card));
  layout->addWidget(card);
  layout->addWidget(named(welcome::notice(l10n.welcomeNoBackupFindFirst(), false, column), "welcomeNoBackupFindFirst"));
  layout->addStretch(1);
  layout->addWidget(
      named(welcome::secondary(l10n.welcomeLookForBackup(), when(Control::lookForBackup), column), "welcomeLookForBackup"));
  layout->addWidget(
      named(welcome::primary(l10n.welcomeContinueWithout(), when(Control::continueWithout), column),
            "welcomeContinueWithout"));
  return host;
}

// Puts the lasting password fields into a fresh step widget and takes their state from the model:
// the problem from its form, and whether they can be used from enabled.
QWidget* WelcomeFlowPage::passwordStep(QWidget* parent) {
  const l10n::Catalogue words = words_.words();
  const l10n::AppLocalizations l10n(words);
  auto* host = named(new QWidget(parent), "passwordStep");
  QWidget* column = nullptr;
  QVBoxLayout* layout = welcome::centredColumn(host, &column);
  layout->addStretch(1);
  layout->addWidget(welcome::icon("key", column), 0, Qt::AlignHCenter);
  layout->addWidget(centred(welcome::title(l10n.authPromptSetPassword(), column)));
  layout->addWidget(centred(named(welcome::lead(l10n.welcomePasswordLead(), column), "welcomePasswordLead")));
  // Made at the first visit and kept from then on, so typed text outlives the rebuilds. The
  // catalogue handed over is the one current at that moment.
  if (passwordFields_ == nullptr) {
    passwordFields_ = new WalletPasswordFields(WalletPasswordFields::Kind::set, words, this);
    passwordFields_->onSubmit = [this] { submitPassword(); };
  }
  passwordFields_->setParent(column);
  if (const WalletPasswordForm* form = model_->passwordForm()) passwordFields_->showProblem(*form, words_.numbers());
  passwordFields_->setEnabled(model_->enabled(Control::setPassword));
  layout->addWidget(passwordFields_);
  passwordFields_->show();
  // A lambda and nullptr have no common type for the conditional, so the empty case is written out
  // as a std::function.
  layout->addWidget(named(welcome::primary(l10n.walletPasswordSet(),
                                           model_->enabled(Control::setPassword) ? [this] { submitPassword(); }
                                                                                 : std::function<void()>(),
                                           column),
                          "welcomePasswordSet"));
  layout->addWidget(named(welcome::textButton(l10n.welcomePasswordSkip(),
                                              model_->enabled(Control::skipPassword) ? action(Control::skipPassword)
                                                                                     : nullptr,
                                              column),
                          "welcomePasswordSkip"),
                    0, Qt::AlignHCenter);
  layout->addStretch(1);
  return host;
}

// Reached from the button and from the fields' own submit, so the model's permission is asked here
// again, before the texts are taken: a refused call leaves the fields as they are.
void WelcomeFlowPage::submitPassword() {
  if (passwordFields_ == nullptr || !model_->enabled(Control::setPassword)) return;
  crypto::SecretBytes password = passwordFields_->takeNew();
  crypto::SecretBytes repeated = passwordFields_->takeRepeated();
  Future<void> setting = model_->setWalletPassword(std::move(password), std::move(repeated));
  (void)setting;
}

// Used in place of a legal page when WelcomeFlow was given no maker for them: a back arrow and the
// title, without a body. The page has no parent, so whoever gets it must take it over. close must
// hold a function, as the click calls it untested.
QWidget* legalStandIn(const l10n::Catalogue& catalogue, app::LegalDocumentKind kind, std::function<void()> close) {
  const l10n::AppLocalizations l10n(catalogue);
  auto* page = named(new QWidget(), "legalStandIn");
  QWidget* column = nullptr;
  QVBoxLayout* layout = welcome::centredColumn(page, &column);
  auto* arrow = named(new QToolButton(column), "legalBack");
  arrow->setIcon(IconProvider::icon("arrow-back", ThemeColour::fixed(role(colours().onSurface))));
  arrow->setIconSize(QSize(22, 22));
  arrow->setAutoRaise(true);
  arrow->setToolTip(q(l10n.commonBack()));
  arrow->setAccessibleName(q(l10n.commonBack()));
  QObject::connect(arrow, &QToolButton::clicked, arrow, [close = std::move(close)] { close(); });
  layout->addWidget(arrow, 0, Qt::AlignLeading);
  layout->addWidget(named(welcome::title(l10n::legalDocumentTitle(catalogue, kind), column), "legalTitle"));
  layout->addStretch(1);
  return page;
}

WelcomeFlow::WelcomeFlow(WelcomeFlowModel::Inputs inputs, WelcomeFlowModel::Ports ports, WelcomeWords words,
                         LegalPages legal, QWidget* parent)
    : QWidget(parent), words_(std::move(words)), legal_(std::move(legal)) {
  setObjectName("welcome");
  // A catalogue the caller put in the ports wins over the one in words.
  if (!ports.catalogue) ports.catalogue = words_.catalogue;
  // Replaces whatever openLegal was passed in: the flow shows legal pages on its own navigator.
  ports.openLegal = [this](app::LegalDocumentKind kind) { openLegal(kind); };
  model_ = std::make_shared<WelcomeFlowModel>(std::move(inputs), std::move(ports));

  // An empty first page under the flow, so that the flow's own guard is
  // asked on every back request (the first page of a navigator never is).
  navigator_ = std::make_unique<Navigator>(
      AnyRoute(Route<NoResult>{"welcome-base", widgetPage([](const PageContext&) { return new QWidget(); }), nullptr}));
  // The guard keeps a weak pointer, so the route doesn't hold the model alive; with the model
  // gone, it steps nothing back.
  std::weak_ptr<WelcomeFlowModel> weak = model_;
  Future<std::optional<NoResult>> shown = navigator_->push(wideRoute<NoResult>(
      widgetPage([this](const PageContext&) {
        page_ = new WelcomeFlowPage(model_, words_);
        return page_;
      }),
      [weak]() -> Future<bool> {
        if (auto model = weak.lock()) model->back();
        // The answer is false every time: the flow's page stays on the navigator, and going back
        // is left to the model.
        return makeReadyFuture(false);
      }));
  (void)shown;
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The view works on the navigator by reference, so the navigator comes first here and goes last
  // in the destructor.
  view_ = new NavigatorView(*navigator_, this);
  layout->addWidget(view_);
}

void WelcomeFlow::keyPressEvent(QKeyEvent* event) {
  // Escape and the back key reach here from any control of the flow that
  // leaves them unhandled.
  if (event->key() == Qt::Key_Escape || event->matches(QKeySequence::Back) || event->key() == Qt::Key_Back) {
    requestBack();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

WelcomeFlow::~WelcomeFlow() {
  // The flow is no longer shown from here: nothing that still runs may
  // touch it, and the phrase leaves the field.
  model_->close();
  // The field's change still reaches the model here, which is closed but alive until the members
  // are destroyed.
  if (page_ != nullptr && page_->phraseField() != nullptr) page_->phraseField()->clear();
  // Deleted by hand because Qt would delete the child view after the members were gone, when it
  // would refer to a navigator that no longer exists.
  delete view_;
  view_ = nullptr;
  navigator_.reset();
}

void WelcomeFlow::requestBack() {
  // maybePop leaves the decision to the page on top. For the flow's page the guard moves the model
  // back and nothing is popped; a legal page is pushed without a guard and can leave.
  Future<bool> popping = navigator_->maybePop();
  (void)popping;
}

void WelcomeFlow::openLegal(app::LegalDocumentKind kind) {
  Navigator* navigator = navigator_.get();
  // Captures the navigator and not the flow. pop takes off the topmost page, which is the legal
  // page as long as nothing lies over it.
  const auto close = [navigator] { (void)navigator->pop(); };
  // The caller's maker is used when there is one. The widget is made here, before the push, and
  // the route's builder just hands it out, so the route counts on being built a single time.
  QWidget* page = legal_ ? legal_(kind, close) : legalStandIn(words_.words(), kind, close);
  Future<std::optional<NoResult>> shown =
      navigator_->push(wideRoute<NoResult>(widgetPage([page](const PageContext&) { return page; })));
  (void)shown;
}

}  // namespace qm::ui
