/*
 * Draws the wallet-password prompt as a card in an overlay over a window and keeps it in step with
 * its model. Each notification of the model runs render, which reports the change to the console,
 * closes or rebuilds the card when the kind of sheet changes, and otherwise just updates the input
 * state and the problem line. Input takes the other way: buttons, Return and Escape call the
 * model, and the card follows when the model notifies. Closing drops the pointers into the card
 * together with the card, so other code tests them before use.
 */
#include "app/ui/widgets/auth_prompt_sheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include <cstring>
#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/models/console_line.h"
#include "app/ui/kit/overlay_host.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/widgets/model/auth_prompt_model.h"
#include "app/ui/widgets/text_look.h"
#include "platform/host/secure_storage.h"

namespace qm::ui {
namespace {

using Sheet = AuthPromptModel::Sheet;
using Problem = AuthPromptModel::Problem;

// The console line of a sheet as it opens: which sheet, and for the prompt
// the reason it asks (a catalogue text, never anything typed).
std::string sheetLine(Sheet sheet, const std::string& reason) {
  switch (sheet) {
    case Sheet::password: return "[AuthPrompt] password sheet: " + reason;
    case Sheet::wait: return "[AuthPrompt] wait sheet";
    case Sheet::noneAvailable: return "[AuthPrompt] no-authentication sheet";
    case Sheet::setPassword: return "[AuthPrompt] set-password sheet";
    case Sheet::keychainLocked: return "[AuthPrompt] keychain-locked sheet: " + reason;
    case Sheet::keychainUnreadable: return "[AuthPrompt] keychain-unreadable sheet: " + reason;
    case Sheet::closed: break;
  }
  return "[AuthPrompt] closed";
}

// Fixed English words for the console, apart from the localised text that the problem label shows.
const char* problemName(Problem problem) {
  switch (problem) {
    case Problem::wrong: return "wrong";
    case Problem::tooShort: return "too short";
    case Problem::mismatch: return "mismatch";
    case Problem::failed: return "failed";
    case Problem::none: break;
  }
  return "none";
}

// The field's content as secret bytes; the field and the copy are cleared.
crypto::SecretBytes takeSecret(QLineEdit* field) {
  // The secret is made before the array is overwritten and the field emptied, since both steps
  // destroy its source. The field is blank on return, so a refused password has to be typed anew.
  QByteArray bytes = field->text().toUtf8();
  crypto::SecretBytes secret = host::secretText(std::string_view(bytes.constData(), std::size_t(bytes.size())));
  std::memset(bytes.data(), 0, std::size_t(bytes.size()));
  field->clear();
  return secret;
}

QLineEdit* maskedField(const QString& label, QWidget* parent) {
  auto* field = new QLineEdit(parent);
  field->setEchoMode(QLineEdit::Password);
  // The label serves twice: the placeholder disappears once something is typed, while the
  // accessible name keeps telling a screen reader what the field is.
  field->setPlaceholderText(label);
  field->setAccessibleName(label);
  // No undo history, no drag out, no context menu offering copy.
  field->setContextMenuPolicy(Qt::NoContextMenu);
  field->setDragEnabled(false);
  return field;
}

}  // namespace

// The window is the QObject parent and deletes this object with itself. Rendering once here covers
// a model that already has a sheet open.
AuthPromptSheet::AuthPromptSheet(std::shared_ptr<AuthPromptModel> model, QWidget* window, l10n::Formats formats)
    : QObject(window), model_(std::move(model)), window_(window), formats_(std::move(formats)) {
  listener_ = model_->addListener([this] { render(); });
  render();
}

AuthPromptSheet::~AuthPromptSheet() {
  // The model is shared and can outlive this object, while its listener holds a bare pointer to
  // it, so the listener goes before anything is torn down.
  model_->removeListener(listener_);
  close();
}

QWidget* AuthPromptSheet::content() const { return host_ ? host_->content() : nullptr; }

void AuthPromptSheet::render() {
  const Sheet sheet = model_->sheet();
  // Runs before the early return below, so that a closing is reported as well.
  announce();
  if (sheet == Sheet::closed) {
    close();
    return;
  }
  // The same sheet keeps its card. After a wrong password the sheet is still the password one, so
  // the field stays and just the problem line changes.
  if (!host_ || shownSheet_ != int(sheet)) build();
  // While an answer is checked nothing can be typed or pressed; asked again
  // after a wrong one, the field takes the next try.
  const bool checking = model_->checking();
  // Equality means that the field is in the wrong state: enabled during a check, or disabled after
  // it. Focus is therefore taken only when a check ends, and other renders leave it where it is.
  if (field_ && field_->isEnabled() == checking) {
    field_->setEnabled(!checking);
    if (!checking) field_->setFocus();
  }
  // Cancel is not switched, so a person can still give up while an answer is checked.
  if (confirm_) confirm_->setEnabled(!checking);
  if (problem_) {
    const auto text = model_->problemText(formats_.words(), formats_);
    problem_->setVisible(text.has_value());
    setPlainText(*problem_, text ? fromUtf8(*text) : QString());
  }
}

// One line per sheet opened or closed and per problem shown, so that a
// person's run read from the output knows what the window asks.
void AuthPromptSheet::announce() {
  const Sheet sheet = model_->sheet();
  const Problem problem = model_->problem();
  if (int(sheet) != announcedSheet_) {
    app::consoleLine(sheetLine(sheet, model_->reason()));
    announcedSheet_ = int(sheet);
    // Forgetting the problem with the old sheet lets the same problem be written again under the
    // new one, after the sheet's own line.
    announcedProblem_ = int(Problem::none);
  }
  if (int(problem) != announcedProblem_) {
    if (problem != Problem::none) app::consoleLine(std::string("[AuthPrompt] problem: ") + problemName(problem));
    // Going back to none is remembered without a line, so wrong, none, wrong writes two problem
    // lines.
    announcedProblem_ = int(problem);
  }
}

void AuthPromptSheet::close() {
  // The widgets live on until the event loop deletes them, so typed text is cleared now, while the
  // pointers are still held. Calling close with no card open does nothing harmful, and build and
  // the destructor rely on that.
  if (field_) field_->clear();
  if (repeat_) repeat_->clear();
  field_ = repeat_ = nullptr;
  problem_ = nullptr;
  confirm_ = cancel_ = nullptr;
  shownSheet_ = 0;
  if (host_) {
    // Later: a button of the card may be the one calling.
    host_->restoreFocus();
    host_->hide();
    host_->deleteLater();
    host_ = nullptr;
  }
}

void AuthPromptSheet::build() {
  // Removes the former card first, so a change of sheet leaves one overlay. If the window is gone,
  // nothing is built and render goes on with null pointers.
  close();
  if (!window_) return;
  const Sheet sheet = model_->sheet();
  shownSheet_ = int(sheet);
  const l10n::AppLocalizations l10n(formats_.words());
  auto* content = new QWidget();
  content->setObjectName("authPrompt");
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(24, 0, 24, 20);
  column->setSpacing(12);
  auto* title = new QLabel(content);
  title->setWordWrap(true);
  setTextRole(title, TextRole::headlineSmall);
  const bool setting = sheet == Sheet::setPassword;
  setPlainText(*title, fromUtf8(setting ? l10n.authPromptSetPassword() : l10n.authPromptTitle()));
  column->addWidget(title);
  auto* body = new QLabel(content);
  // The tests find labels by these object names.
  body->setObjectName("authReason");
  body->setWordWrap(true);
  setTextRole(body, TextRole::bodyMedium);
  column->addWidget(body);
  if (sheet == Sheet::password) {
    setPlainText(*body, fromUtf8(model_->reason()));
    field_ = maskedField(fromUtf8(l10n.authPromptPassword()), content);
    column->addWidget(field_);
  } else if (sheet == Sheet::noneAvailable || sheet == Sheet::keychainLocked || sheet == Sheet::keychainUnreadable) {
    // What the person asked for, then why it cannot go on now.
    setPlainText(*body, fromUtf8(model_->reason()));
    auto* why = new QLabel(content);
    why->setWordWrap(true);
    setTextRole(why, TextRole::bodyMedium);
    if (sheet == Sheet::keychainLocked) {
      why->setObjectName("authLocked");
      setPlainText(*why, fromUtf8(l10n.errorKeychainLocked()));
    } else if (sheet == Sheet::keychainUnreadable) {
      why->setObjectName("authUnreadable");
      setPlainText(*why, fromUtf8(l10n.errorKeychainUnreadable()));
    } else {
      why->setObjectName("authNone");
      setPlainText(*why, fromUtf8(l10n.authPromptNone()));
    }
    column->addWidget(why);
  } else if (setting) {
    body->hide();
    field_ = maskedField(fromUtf8(l10n.authPasswordNew()), content);
    repeat_ = maskedField(fromUtf8(l10n.authPasswordRepeat()), content);
    column->addWidget(field_);
    column->addWidget(repeat_);
  } else {
    // The wait sheet has no line of its own here, so what it says beyond the title has to come
    // through the problem label.
    body->hide();
  }
  problem_ = new QLabel(content);
  problem_->setObjectName("authProblem");
  problem_->setWordWrap(true);
  setTextLook(problem_, TextRole::bodySmall, std::nullopt,
              [](const Theme& theme) { return qcolor(theme.colors.error); });
  column->addWidget(problem_);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  // A sheet that only tells has one button, which closes it.
  const bool telling = sheet == Sheet::keychainLocked || sheet == Sheet::keychainUnreadable;
  cancel_ = new QPushButton(fromUtf8(telling ? l10n.commonOk() : l10n.commonCancel()), content);
  cancel_->setObjectName("authCancel");
  setButtonKind(cancel_, telling ? ButtonKind::filled : ButtonKind::text);
  cancel_->setDefault(telling);
  buttons->addWidget(cancel_);
  connect(cancel_, &QPushButton::clicked, this, [this] { model_->cancel(); });
  if (sheet != Sheet::wait && !telling) {
    const QString label = fromUtf8(sheet == Sheet::noneAvailable ? l10n.authPromptSetPassword() : l10n.authPromptConfirm());
    confirm_ = new QPushButton(label, content);
    confirm_->setObjectName("authConfirm");
    setButtonKind(confirm_, ButtonKind::filled);
    confirm_->setDefault(true);
    buttons->addWidget(confirm_);
    connect(confirm_, &QPushButton::clicked, this, [this] { submit(); });
    // The password sheet has one field, the set-password sheet two and the offer none, hence the
    // null check.
    for (QLineEdit* field : {field_, repeat_}) {
      if (field) connect(field, &QLineEdit::returnPressed, this, [this] { submit(); });
    }
  }
  column->addLayout(buttons);

  OverlayOptions options;
  // With dismissal off, the button and Escape both cancel through the model, which is how the
  // waiting request gets its answer.
  options.dismissible = false;
  options.accessibleName = title->text();
  auto* host = new OverlayHost(window_, content, options);
  host_ = host;
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), content);
  // Works while focus is inside the card, which is why the card is given focus below.
  escape->setContext(Qt::WidgetWithChildrenShortcut);
  connect(escape, &QShortcut::activated, this, [this] { model_->cancel(); });
  host->show();
  host->raise();
  host->focusContent();
  // After focusContent, so that the password field has the last word on focus.
  if (field_) field_->setFocus();
}

void AuthPromptSheet::submit() {
  switch (model_->sheet()) {
    case Sheet::password:
      // The field is read before confirm starts. That order matters, as confirm can close the card
      // and reset field_ before it returns.
      if (field_) model_->confirm(takeSecret(field_));
      break;
    case Sheet::noneAvailable: model_->offerSetPassword(); break;
    case Sheet::setPassword:
      if (field_ && repeat_) {
        // Both fields are emptied before the pair is judged, so after a mismatch both start blank.
        crypto::SecretBytes first = takeSecret(field_);
        crypto::SecretBytes second = takeSecret(repeat_);
        // The result is not awaited here; success or a problem comes back through the listener.
        Future<void> setting = model_->submitNewPassword(std::move(first), std::move(second));
        (void)setting;
      }
      break;
    case Sheet::wait:
    case Sheet::keychainLocked:
    case Sheet::keychainUnreadable:
    case Sheet::closed: break;
  }
}

}  // namespace qm::ui
