#include "app/ui/people/identity_detail_dialogs.h"

#include <algorithm>

#include <QtCore/QPointer>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>

#include "app/l10n/app_localizations.h"
#include "app/ui/kit/adaptive_sheet.h"
#include "app/ui/kit/fitting_scroll_area.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/widgets/dialog_card.h"
#include "app/ui/widgets/text_look.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

namespace identity_detail_dialogs {

const ThemeColour kRed = ThemeColour::fixed(QColor::fromRgba(0xFFF44336));
const ThemeColour kDeepRed = ThemeColour::fixed(QColor::fromRgba(0xFFC62828));
const ThemeColour kOrange = ThemeColour::fixed(QColor::fromRgba(0xFFFF9800));
const ThemeColour kGreen = ThemeColour::fixed(QColor::fromRgba(0xFF4CAF50));
const ThemeColour kGrey = ThemeColour::fixed(QColor::fromRgba(0xFF9E9E9E));

OverlayOptions fixedOptions(const QString& name) {
  OverlayOptions options;
  // A confirmation of something destructive is never dismissed by a stray
  // click or Escape.
  options.dismissible = false;
  options.accessibleName = name;
  return options;
}

// A catalogue text as a button's label: "&" is shown, not taken as the
// keyboard shortcut's mark.
QString buttonLabel(const std::string& text) {
  QString escaped = fromUtf8(text);
  return escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// A dialog card whose title is in its own title row: the card's own title
// line is left out.
DialogCard* untitledCard(QWidget* content) {
  auto* card = new DialogCard("", QString(), content);
  card->titleLabel()->hide();
  return card;
}

// A title row: the symbol in its colour and the title.
QWidget* titleRow(const char* icon, const ThemeColour& colour, const QString& title) {
  auto* row = new QWidget();
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  auto* symbol = new QLabel();
  IconProvider::setPixmap(symbol, icon, 32, colour);
  layout->addWidget(symbol);
  auto* label = roleLabel(title, TextRole::titleLarge, nullptr, true);
  label->setObjectName("dialog-title");
  layout->addWidget(label, 1);
  return row;
}

// Scrolling content under a title row.
QWidget* scrolling(QWidget* title, QWidget* body) {
  auto* outer = new QWidget();
  auto* layout = new QVBoxLayout(outer);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(16);
  layout->addWidget(title);
  auto* scroll = new FittingScrollArea();
  if (auto* label = title->findChild<QLabel*>("dialog-title")) scroll->setAccessibleName(label->text());
  scroll->setWidget(body);
  layout->addWidget(scroll, 1);
  return outer;
}

QLabel* strongLabel(const QString& text) {
  auto* label = roleLabel(text, TextRole::bodyLarge, nullptr, true);
  setTextLook(label, TextRole::bodyLarge, 700);
  return label;
}

QPushButton* coloured(QPushButton* button, const ThemeColour& colour) {
  setButtonKind(button, ButtonKind::filled);
  setButtonColour(button, colour, ThemeColour::fixed(Qt::white));
  return button;
}

// The buttons of the delete confirmation and the destroy warning.
void removalButtons(DialogCard* card, Navigator* nav, const l10n::AppLocalizations& texts, bool offerExport,
                    const QString& proceed, const ThemeColour& colour, const char* proceedName) {
  QPushButton* cancel = card->addButton(buttonLabel(texts.commonCancel()));
  cancel->setObjectName("removal-cancel");
  QObject::connect(cancel, &QPushButton::clicked, card, [nav] { nav->pop(RemovalAnswer::cancel); });
  if (offerExport) {
    QPushButton* exportFirst = card->addButton(buttonLabel(texts.identityExportFirst()));
    exportFirst->setObjectName("removal-export");
    exportFirst->setIcon(IconProvider::icon("download"));
    setButtonKind(exportFirst, ButtonKind::outlined);
    QObject::connect(exportFirst, &QPushButton::clicked, card, [nav] { nav->pop(RemovalAnswer::exportFirst); });
  }
  QPushButton* yes = coloured(card->addButton(proceed), colour);
  yes->setObjectName(proceedName);
  QObject::connect(yes, &QPushButton::clicked, card, [nav] { nav->pop(RemovalAnswer::proceed); });
}

QWidget* column(std::initializer_list<std::pair<QWidget*, int>> parts) {
  auto* body = new QWidget();
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  for (const auto& [widget, gapAfter] : parts) {
    layout->addWidget(widget);
    if (gapAfter > 0) layout->addSpacing(gapAfter);
  }
  layout->addStretch(1);
  return body;
}

// The progress card: redrawn on every change of the run; the run starts on
// its first showing.
class ProgressCard : public QWidget {
 public:
  ProgressCard(std::shared_ptr<NukeProgress> progress, Navigator* nav) : progress_(std::move(progress)), nav_(nav) {
    setObjectName("nuke-progress");
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(24, 4, 24, 20);
    listener_ = progress_->addListener([this] { render(); });
    // The run's texts are written in the language in use at each drawing.
    followLanguage(this, [this] {
      render();
      if (OverlayHost* host = OverlayHost::around(this)) host->rename(QString(), fromUtf8(progress_->title()));
    });
    render();
  }
  ~ProgressCard() override { progress_->removeListener(listener_); }

 protected:
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    progress_->startOnce();
  }

 private:
  void render() {
    auto* lines = new QWidget();
    auto* column = new QVBoxLayout(lines);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* title = roleLabel(fromUtf8(progress_->title()), TextRole::titleLarge, nullptr, true);
    title->setObjectName("nuke-title");
    column->addWidget(title);
    column->addSpacing(16);
    if (!progress_->finished()) {
      auto* bar = new QProgressBar();
      bar->setRange(0, 0);
      bar->setTextVisible(false);
      bar->setAccessibleName(fromUtf8(progress_->title()));
      column->addWidget(bar);
      column->addSpacing(16);
      auto* step = roleLabel(fromUtf8(progress_->stepText()), TextRole::bodyMedium, nullptr, true);
      step->setObjectName("nuke-step");
      column->addWidget(step);
      if (const std::string counter = progress_->counterText(); !counter.empty()) {
        auto* count = colouredLabel(fromUtf8(counter), TextRole::bodySmall, kGrey, nullptr);
        count->setObjectName("nuke-counter");
        column->addWidget(count);
      }
    } else {
      auto* symbol = new QLabel();
      symbol->setObjectName(progress_->succeeded() ? "nuke-done-symbol" : "nuke-warning-symbol");
      symbol->setPixmap(progress_->succeeded() ? IconProvider::icon("check-circle", kGreen).pixmap(48, 48)
                                               : IconProvider::icon("warning", kOrange).pixmap(48, 48));
      column->addWidget(symbol, 0, Qt::AlignHCenter);
      column->addSpacing(12);
      if (const std::string remain = progress_->remainText(); !remain.empty()) {
        column->addWidget(roleLabel(fromUtf8(remain), TextRole::bodyMedium, nullptr, true));
        column->addSpacing(8);
      }
      const auto line = [&](const char* icon, const ThemeColour& colour, const std::string& text, int size) {
        auto* row = new QHBoxLayout();
        row->setSpacing(8);
        auto* mark = new QLabel();
        IconProvider::setPixmap(mark, icon, 16, colour);
        row->addWidget(mark, 0, Qt::AlignTop);
        auto* label = roleLabel(fromUtf8(text), size == 12 ? TextRole::bodySmall : TextRole::labelSmall, nullptr, true);
        row->addWidget(label, 1);
        column->addLayout(row);
        column->addSpacing(4);
      };
      for (const std::string& done : progress_->doneLines()) line("check-circle", kGreen, done, 12);
      const std::vector<std::string> problems = progress_->problemLines();
      if (!problems.empty()) {
        column->addSpacing(8);
        auto* heading = roleLabel(fromUtf8(progress_->warningsTitle()), TextRole::bodySmall, nullptr);
        setTextLook(heading, TextRole::bodySmall, 700);
        column->addWidget(heading);
        for (const std::string& problem : problems) line("warning", kOrange, problem, 11);
      }
    }
    // The lines scroll when the window has no room for them all; Done stands
    // under them, never scrolled out of the card.
    auto* page = new QWidget();
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(16);
    auto* scroll = new FittingScrollArea();
    scroll->setAccessibleName(fromUtf8(progress_->title()));
    scroll->setWidget(lines);
    pageLayout->addWidget(scroll, 1);
    if (progress_->finished()) {
      auto* done = new QPushButton(fromUtf8(progress_->doneButton()));
      done->setObjectName("nuke-done");
      setButtonKind(done, ButtonKind::elevated);
      Navigator* nav = nav_;
      QObject::connect(done, &QPushButton::clicked, this, [nav] { nav->pop(NoResult{}); });
      pageLayout->addWidget(done, 0, Qt::AlignTrailing);
    }
    if (page_) {
      page_->hide();
      page_->deleteLater();
    }
    page_ = page;
    layout_->addWidget(page_);
  }

  std::shared_ptr<NukeProgress> progress_;
  Navigator* nav_;
  QVBoxLayout* layout_;
  QPointer<QWidget> page_;
  std::uint64_t listener_ = 0;
};

}  // namespace identity_detail_dialogs

Future<std::optional<bool>> showSwitchDialog(Navigator& navigator, std::function<l10n::Formats()> formats) {
  const QString title = fromUtf8(l10n::AppLocalizations(formats().words()).identitySwitchTitle());
  // A question with nothing typed: made again in a new language.
  SheetBuilder builder = [formats](const PageContext& context) -> QWidget* {
    Navigator* nav = &context.navigator;
    return madeAgainOnLanguageChange(
        [nav, formats]() -> QWidget* {
          const l10n::AppLocalizations texts(formats().words());
          auto* back = roleLabel(fromUtf8(texts.identitySwitchBack()), TextRole::bodyMedium, nullptr, true);
          QFont italic = back->font();
          italic.setItalic(true);
          back->setFont(italic);
          setTextColour(back, ThemeColour(&ColorScheme::onSurface).atOpacity(0.87));
          QWidget* body = identity_detail_dialogs::column(
              {{identity_detail_dialogs::strongLabel(fromUtf8(texts.identitySwitchRestart())), 16},
               {roleLabel(fromUtf8(texts.identitySwitchWarnUnavailable()), TextRole::bodyMedium, nullptr, true), 8},
               {roleLabel(fromUtf8(texts.identitySwitchWarnUnreachable()), TextRole::bodyMedium, nullptr, true), 8},
               {roleLabel(fromUtf8(texts.identitySwitchWarnOldPeerId()), TextRole::bodyMedium, nullptr, true), 16},
               {back, 0}});
          auto* card = identity_detail_dialogs::untitledCard(identity_detail_dialogs::scrolling(
              identity_detail_dialogs::titleRow("swap", identity_detail_dialogs::kOrange,
                                                fromUtf8(texts.identitySwitchTitle())),
              body));
          card->setObjectName("identity-switch-dialog");
          QPushButton* cancel = card->addButton(identity_detail_dialogs::buttonLabel(texts.commonCancel()));
          cancel->setObjectName("switch-cancel");
          QObject::connect(cancel, &QPushButton::clicked, card, [nav] { nav->pop(false); });
          QPushButton* yes = identity_detail_dialogs::coloured(
              card->addButton(identity_detail_dialogs::buttonLabel(texts.identitySwitchButton())),
              identity_detail_dialogs::kOrange);
          yes->setObjectName("switch-confirm");
          QObject::connect(yes, &QPushButton::clicked, card, [nav] { nav->pop(true); });
          return card;
        },
        [formats] { return fromUtf8(l10n::AppLocalizations(formats().words()).identitySwitchTitle()); });
  };
  return showModalCard<bool>(std::move(builder), navigator, identity_detail_dialogs::fixedOptions(title));
}

Future<void> showOnlyIdentityRefusal(Navigator& navigator, std::function<l10n::Formats()> formats) {
  const QString title = fromUtf8(l10n::AppLocalizations(formats().words()).identityDeleteOnlyTitle());
  SheetBuilder builder = [formats](const PageContext& context) -> QWidget* {
    Navigator* nav = &context.navigator;
    return madeAgainOnLanguageChange(
        [nav, formats]() -> QWidget* {
          const l10n::AppLocalizations texts(formats().words());
          auto* card = new DialogCard("", fromUtf8(texts.identityDeleteOnlyTitle()),
                                      roleLabel(fromUtf8(texts.identityDeleteOnlyBody()), TextRole::bodyMedium,
                                                nullptr, true));
          card->setObjectName("identity-delete-refusal");
          QPushButton* button = card->addButton(fromUtf8(texts.commonOk()));
          button->setObjectName("refusal-ok");
          QObject::connect(button, &QPushButton::clicked, card, [nav] { nav->pop(NoResult{}); });
          return card;
        },
        [formats] { return fromUtf8(l10n::AppLocalizations(formats().words()).identityDeleteOnlyTitle()); });
  };
  Future<std::optional<NoResult>> shown =
      showModalCard<NoResult>(std::move(builder), navigator, identity_detail_dialogs::fixedOptions(title));
  co_await shown;
}

Future<std::optional<RemovalAnswer>> showDeleteConfirmation(Navigator& navigator,
                                                            std::function<l10n::Formats()> formats,
                                                            bool offerExport) {
  const QString title = fromUtf8(l10n::AppLocalizations(formats().words()).identityDeleteTitle());
  SheetBuilder builder = [formats, offerExport](const PageContext& context) -> QWidget* {
    Navigator* nav = &context.navigator;
    return madeAgainOnLanguageChange(
        [nav, formats, offerExport]() -> QWidget* {
          const l10n::AppLocalizations texts(formats().words());
          QWidget* body = identity_detail_dialogs::column(
              {{identity_detail_dialogs::strongLabel(fromUtf8(texts.identityDeletePermanent())), 16},
               {roleLabel(fromUtf8(texts.identityDeleteNoBackup()), TextRole::bodyMedium, nullptr, true), 8},
               {roleLabel(fromUtf8(texts.identityDeleteDataRemoved()), TextRole::bodyMedium, nullptr, true), 0}});
          auto* card = identity_detail_dialogs::untitledCard(identity_detail_dialogs::scrolling(
              identity_detail_dialogs::titleRow("warning", identity_detail_dialogs::kRed,
                                                fromUtf8(texts.identityDeleteTitle())),
              body));
          card->setObjectName("identity-delete-dialog");
          identity_detail_dialogs::removalButtons(card, nav, texts, offerExport,
                                                  fromUtf8(texts.identityDeletePermanently()),
                                                  identity_detail_dialogs::kRed, "delete-confirm");
          return card;
        },
        [formats] { return fromUtf8(l10n::AppLocalizations(formats().words()).identityDeleteTitle()); });
  };
  return showModalCard<RemovalAnswer>(std::move(builder), navigator, identity_detail_dialogs::fixedOptions(title));
}

Future<std::optional<RemovalAnswer>> showDestroyWarning(Navigator& navigator, std::function<l10n::Formats()> formats,
                                                        bool onlyIdentity, bool offerExport) {
  const QString title = fromUtf8(l10n::AppLocalizations(formats().words()).identityDestroyTitle());
  SheetBuilder builder = [formats, onlyIdentity, offerExport](const PageContext& context) -> QWidget* {
    Navigator* nav = &context.navigator;
    return madeAgainOnLanguageChange(
        [nav, formats, onlyIdentity, offerExport]() -> QWidget* {
          const l10n::AppLocalizations texts(formats().words());
          auto* body = new QWidget();
          auto* layout = new QVBoxLayout(body);
          layout->setContentsMargins(0, 0, 0, 0);
          layout->setSpacing(0);
          layout->addWidget(identity_detail_dialogs::strongLabel(fromUtf8(texts.identityDestroyIntro())));
          layout->addSpacing(16);
          for (const std::string& item :
               {texts.identityDestroyItemProfile(), texts.identityDestroyItemMailboxes(),
                texts.identityDestroyItemKeys(), texts.identityDestroyItemMessages(),
                texts.identityDestroyItemDatabase(), texts.identityDestroyItemLegacyDatabase()}) {
            layout->addWidget(roleLabel(fromUtf8(item), TextRole::bodyMedium, nullptr, true));
          }
          layout->addSpacing(16);
          auto* irreversible = colouredLabel(fromUtf8(texts.identityDestroyIrreversible()), TextRole::bodyMedium,
                                             identity_detail_dialogs::kDeepRed, nullptr, true);
          setTextLook(irreversible, TextRole::bodyMedium, 700, identity_detail_dialogs::kDeepRed);
          layout->addWidget(irreversible);
          if (onlyIdentity) {
            layout->addSpacing(16);
            auto* only = roleLabel(fromUtf8(texts.identityDestroyOnlyIdentity()), TextRole::bodyMedium, nullptr, true);
            only->setObjectName("destroy-only-identity");
            QFont italic = only->font();
            italic.setItalic(true);
            only->setFont(italic);
            layout->addWidget(only);
          }
          layout->addStretch(1);
          auto* card = identity_detail_dialogs::untitledCard(identity_detail_dialogs::scrolling(
              identity_detail_dialogs::titleRow("warning", identity_detail_dialogs::kDeepRed,
                                                fromUtf8(texts.identityDestroyTitle())),
              body));
          card->setObjectName("identity-destroy-warning");
          identity_detail_dialogs::removalButtons(card, nav, texts, offerExport, fromUtf8(texts.commonContinue()),
                                                  identity_detail_dialogs::kDeepRed, "destroy-continue");
          return card;
        },
        [formats] { return fromUtf8(l10n::AppLocalizations(formats().words()).identityDestroyTitle()); });
  };
  return showModalCard<RemovalAnswer>(std::move(builder), navigator, identity_detail_dialogs::fixedOptions(title));
}

Future<std::optional<bool>> showDestroyConfirmation(Navigator& navigator,
                                                    std::shared_ptr<DestroyConfirmation> confirmation,
                                                    std::function<l10n::Formats()> formats) {
  const QString title = fromUtf8(confirmation->title());
  SheetBuilder builder = [confirmation, formats](const PageContext& context) -> QWidget* {
    // The field is empty when the dialog opens.
    confirmation->setText(std::string());
    auto* body = new QWidget();
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    QLabel* prompt = roleLabel(QString(), TextRole::bodyMedium, nullptr, true);
    layout->addWidget(prompt);
    layout->addSpacing(12);
    auto* field = new QLineEdit();
    field->setObjectName("destroy-word");
    layout->addWidget(field);
    auto* error = colouredLabel(QString(), TextRole::bodySmall, &ColorScheme::error, nullptr, true);
    error->setObjectName("destroy-word-error");
    error->hide();
    layout->addWidget(error);
    auto* card = new DialogCard("", QString(), body);
    card->setObjectName("identity-destroy-confirm");
    Navigator* nav = &context.navigator;
    QPushButton* cancel = card->addButton(QString());
    cancel->setObjectName("destroy-cancel");
    QObject::connect(cancel, &QPushButton::clicked, card, [nav] { nav->pop(false); });
    QPushButton* destroy = card->addButton(QString());
    destroy->setObjectName("destroy-confirm");
    setButtonKind(destroy, ButtonKind::filled);
    const auto redraw = [confirmation, destroy, error] {
      const bool enabled = confirmation->canDestroy();
      destroy->setEnabled(enabled);
      setButtonColour(destroy, enabled ? identity_detail_dialogs::kDeepRed : identity_detail_dialogs::kGrey,
                      ThemeColour::fixed(Qt::white));
      const std::string text = confirmation->errorText();
      error->setText(fromUtf8(text));
      error->setVisible(!text.empty());
    };
    // The word to type is the language's own: on a change the texts and the
    // word follow it, and what was typed stays, matched against the new
    // word.
    const auto write = [confirmation, card, prompt, field, cancel, destroy, redraw] {
      card->setTitle(fromUtf8(confirmation->title()));
      setPlainText(*prompt, fromUtf8(confirmation->prompt()));
      field->setPlaceholderText(fromUtf8(confirmation->word()));
      field->setAccessibleName(fromUtf8(confirmation->prompt()));
      cancel->setText(fromUtf8(confirmation->cancel()));
      destroy->setText(fromUtf8(confirmation->destroy()));
      redraw();
    };
    write();
    followLanguage(card, [confirmation, formats, write] {
      confirmation->write(formats().words());
      write();
    });
    QObject::connect(field, &QLineEdit::textChanged, card, [confirmation, redraw](const QString& text) {
      confirmation->setText(text.toStdString());
      redraw();
    });
    QObject::connect(destroy, &QPushButton::clicked, card, [nav, confirmation] {
      if (confirmation->canDestroy()) nav->pop(true);
    });
    QMetaObject::invokeMethod(
        field, [field] { field->setFocus(); }, Qt::QueuedConnection);
    return card;
  };
  return showModalCard<bool>(std::move(builder), navigator, identity_detail_dialogs::fixedOptions(title));
}

Future<void> showNukeProgress(Navigator& navigator, std::shared_ptr<NukeProgress> progress) {
  const QString name = fromUtf8(progress->title());
  SheetBuilder builder = [progress](const PageContext& context) -> QWidget* {
    return new identity_detail_dialogs::ProgressCard(progress, &context.navigator);
  };
  Future<std::optional<NoResult>> shown =
      showModalCard<NoResult>(std::move(builder), navigator, identity_detail_dialogs::fixedOptions(name));
  co_await shown;
}

Future<std::optional<ProfileEdit>> showProfileEditor(Navigator& navigator, ProfileEditorFactory editor,
                                                     ProfileEditInput input) {
  OverlayOptions options = identity_detail_dialogs::fixedOptions(QString());
  options.background = ThemeColour::fixed(Qt::black);
  options.placement = OverlayOptions::Placement::Placed;
  options.place = [](QSize covered, QWidget*) {
    const int width = std::min(560, std::max(280, covered.width() - 32));
    const int height = std::clamp(static_cast<int>(covered.height() * 0.85), 0, 760);
    return QRect((covered.width() - width) / 2, (covered.height() - height) / 2, width, height);
  };
  SheetBuilder builder = [editor, input](const PageContext& context) -> QWidget* {
    Navigator* nav = &context.navigator;
    const LifeRef life = context.life;
    return editor(
        input,
        [nav, life](std::optional<ProfileEdit> answer) {
          if (!life.alive()) return;
          if (answer) {
            nav->pop(*answer);
          } else {
            nav->pop();
          }
        },
        life);
  };
  return showModalCard<ProfileEdit>(std::move(builder), navigator, std::move(options));
}

}  // namespace qm::ui
