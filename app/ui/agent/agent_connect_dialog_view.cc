#include "app/ui/agent/agent_connect_dialog_view.h"

#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "app/agent/agent_access_service.h"
#include "app/agent/agent_recipe_text.h"
#include "app/agent/agent_text.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/kit/overlay_host.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/settings/settings_view_parts.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/fonts.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/desktop_tokens.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

namespace agent_connect_view_impl {

void paintRounded(QWidget* widget, const QColor& fill, qreal radius) {
  QPainter painter(widget);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(QRectF(widget->rect()), radius, radius);
}

}  // namespace agent_connect_view_impl

namespace agent_connect {

using agent_connect_view_impl::paintRounded;

// ---- CopyBlock ----

CopyBlock::CopyBlock(const QString& shown, std::string copied, std::function<void(const std::string&)> onCopy,
                     const QString& copyLabel, QWidget* parent)
    : QFrame(parent) {
  setObjectName("agent-copy-block");
  setAutoFillBackground(false);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 8, 4, 8);
  shown_ = new QLabel(this);
  setPlainText(*shown_, shown);
  shown_->setFont(monospaceFont(12));
  shown_->setWordWrap(true);
  shown_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  shown_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // Code reads left to right in every language.
  shown_->setLayoutDirection(Qt::LeftToRight);
  shown_->setAlignment(Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter);
  row->addWidget(shown_, 1);
  button_ = new QToolButton(this);
  button_->setIcon(IconProvider::icon("copy", &ColorScheme::onSurfaceVariant));
  button_->setToolTip(copyLabel);
  button_->setAccessibleName(copyLabel);
  button_->setAutoRaise(true);
  row->addWidget(button_, 0, Qt::AlignTop);
  QObject::connect(button_, &QToolButton::clicked, this, [onCopy = std::move(onCopy), copied = std::move(copied)] {
    onCopy(copied);
  });
}

void CopyBlock::paintEvent(QPaintEvent*) {
  paintRounded(this, qcolor(themeOf(this)->colors.surfaceContainerHighest), 8);
}

// ---- Step ----

namespace agent_connect_view_impl {

class StepNumber : public QWidget {
 public:
  StepNumber(int number, QWidget* parent) : QWidget(parent), number_(number) { setFixedSize(26, 26); }

 protected:
  void paintEvent(QPaintEvent*) override {
    const auto theme = themeOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(qcolor(theme->colors.primary));
    painter.drawEllipse(QRectF(rect()));
    painter.setPen(qcolor(theme->colors.onPrimary));
    QFont font = this->font();
    font.setPixelSize(14);
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.drawText(rect(), Qt::AlignCenter, QString::number(number_));
  }

 private:
  int number_;
};

}  // namespace agent_connect_view_impl

Step::Step(int number, const QString& title, const std::vector<QWidget*>& children, QWidget* parent)
    : QWidget(parent), number_(number) {
  setObjectName("agent-connect-step");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 18);
  row->setSpacing(12);
  row->addWidget(new agent_connect_view_impl::StepNumber(number, this), 0, Qt::AlignTop);
  auto* column = new QVBoxLayout();
  column->setSpacing(8);
  column->addWidget(roleLabel(title, TextRole::titleSmall, this, true));
  for (QWidget* child : children) {
    if (child != nullptr) column->addWidget(child);
  }
  row->addLayout(column, 1);
}

// ---- Tag ----

Tag::Tag(const QString& text, ThemeColour background, ThemeColour foreground, QWidget* parent)
    : QLabel(parent), background_(std::move(background)), foreground_(std::move(foreground)) {
  setObjectName("agent-connect-tag");
  setPlainText(*this, text);
  setTextRole(this, TextRole::labelSmall);
  setTextColour(this, foreground_);
  setContentsMargins(6, 1, 6, 1);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The text is painted here in the tag's own colour: a chosen row recolours
// the labels inside it, which left the tag's text the colour of its fill.
void Tag::paintEvent(QPaintEvent*) {
  paintRounded(this, background_.in(this), 6);
  QPainter painter(this);
  painter.setPen(foreground_.in(this));
  painter.setFont(font());
  painter.drawText(contentsRect(), Qt::AlignCenter, text());
}

// ---- Notice ----

Notice::Notice(std::string_view icon, const QString& text, QWidget* parent) : QFrame(parent) {
  setObjectName("agent-connect-notice");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 10, 12, 10);
  row->setSpacing(10);
  auto* mark = new QLabel(this);
  IconProvider::setPixmap(mark, icon, 20, &ColorScheme::onTertiaryContainer);
  row->addWidget(mark, 0, Qt::AlignTop);
  row->addWidget(colouredLabel(text, TextRole::bodySmall, &ColorScheme::onTertiaryContainer, this, true), 1);
}

void Notice::paintEvent(QPaintEvent*) { paintRounded(this, qcolor(themeOf(this)->colors.tertiaryContainer), 10); }

}  // namespace agent_connect

using agent_connect::CopyBlock;
using agent_connect::Step;
using agent_connect::Tag;

namespace agent_connect_view_impl {

// A row of the list of kinds of agent: drawn selected while checked.
class RecipeRow : public QPushButton {
 public:
  explicit RecipeRow(QWidget* parent) : QPushButton(parent) {
    setCheckable(true);
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(52);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const auto theme = themeOf(this);
    const DesktopTokens tokens = DesktopTokens::of(*theme);
    if (isChecked()) {
      paintRounded(this, qcolor(tokens.selection), 8);
    } else if (underMouse()) {
      paintRounded(this, qcolor(tokens.hover), 8);
    }
    if (hasFocus()) {
      QPainter painter(this);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setPen(QPen(qcolor(theme->colors.primary), 1.5));
      painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    }
  }
  void enterEvent(QEnterEvent* event) override {
    QPushButton::enterEvent(event);
    update();
  }
  void leaveEvent(QEvent* event) override {
    QPushButton::leaveEvent(event);
    update();
  }
};

}  // namespace agent_connect_view_impl

using agent_connect_view_impl::RecipeRow;

AgentConnectDialogView::AgentConnectDialogView(std::unique_ptr<AgentConnectDialog> model, std::shared_ptr<Lifetime> life,
                                               std::function<void()> close, QWidget* parent)
    : QFrame(parent), life_(std::move(life)), model_(std::move(model)), close_(std::move(close)) {
  setObjectName("agent-connect-dialog");
  build(parent);
  listener_ = model_->addListener([this] { sync(); });
  sync();
  settingsAlignTexts(this);
  // The dialog is written again in the new language where it stands; the
  // agent chosen, the key shown or hidden and the page's state are the
  // model's and stay.
  followLanguage(this, [this] {
    delete layout();
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) delete child;
    rows_.clear();
    page_ = nullptr;
    builtFor_.clear();
    build(parentWidget());
    sync();
    settingsAlignTexts(this);
  });
}

void AgentConnectDialogView::build(QWidget* parent) {
  const l10n::Formats formats = model_->formatsNow();
  const l10n::AppLocalizations t(formats.words());
  const auto theme = themeOf(parent);
  const ThemeColour muted = &DesktopTokens::mutedText;
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  // Header.
  auto* header = new QWidget(this);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(20, 16, 12, 12);
  headerRow->setSpacing(12);
  auto* icon = new QLabel(header);
  IconProvider::setPixmap(icon, "agent", 28, &ColorScheme::primary);
  headerRow->addWidget(icon, 0, Qt::AlignTop);
  auto* titles = new QVBoxLayout();
  titles->setSpacing(2);
  QLabel* title = roleLabel(outsideText(t.agentConnectTitle(model_->agent().name)), TextRole::titleLarge, header);
  title->setObjectName("agent-connect-title");
  titles->addWidget(title);
  titles->addWidget(colouredLabel(
      fromUtf8(t.agentConnectAccessThisComputer(app::agent::agentAccessText(formats, model_->agent().access, true))),
      TextRole::bodySmall, muted, header, true));
  headerRow->addLayout(titles, 1);
  auto* closeButton = new QToolButton(header);
  closeButton->setObjectName("agent-connect-close");
  closeButton->setIcon(IconProvider::icon("close", &ColorScheme::onSurfaceVariant));
  closeButton->setToolTip(fromUtf8(t.commonClose()));
  closeButton->setAccessibleName(fromUtf8(t.commonClose()));
  closeButton->setAutoRaise(true);
  QObject::connect(closeButton, &QToolButton::clicked, this, [this] {
    if (close_) close_();
  });
  headerRow->addWidget(closeButton, 0, Qt::AlignTop);
  outer->addWidget(header);

  // The list and the page.
  auto* middle = new QHBoxLayout();
  middle->setContentsMargins(0, 0, 0, 0);
  middle->setSpacing(0);
  auto* list = new QWidget(this);
  list->setObjectName("agent-connect-list");
  list->setFixedWidth(kListWidth);
  auto* listColumn = new QVBoxLayout(list);
  listColumn->setContentsMargins(12, 4, 12, 12);
  listColumn->setSpacing(2);
  QLabel* which = colouredLabel(fromUtf8(t.agentConnectWhichAgent()), TextRole::labelSmall, muted, list);
  listColumn->addWidget(which);
  listColumn->addSpacing(4);
  for (std::string_view id : AgentConnectDialog::kListOrder) {
    const auto& recipe = AgentConnectDialog::recipe(id);
    auto* row = new RecipeRow(list);
    row->setObjectName(QString::fromUtf8("agent-connect-row-") + fromUtf8(id));
    auto* rowColumn = new QVBoxLayout(row);
    rowColumn->setContentsMargins(10, 6, 10, 6);
    rowColumn->setSpacing(1);
    auto* nameLine = new QHBoxLayout();
    nameLine->setSpacing(6);
    const QString name = fromUtf8(app::agent::recipeName(formats.words(), recipe));
    QLabel* nameLabel = roleLabel(name, TextRole::bodyMedium, row);
    nameLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    nameLine->addWidget(nameLabel);
    if (id == "claude-desktop") {
      auto* tag = new Tag(fromUtf8(t.agentConnectEasiest()), &ColorScheme::primary, &ColorScheme::onPrimary, row);
      tag->setAttribute(Qt::WA_TransparentForMouseEvents);
      nameLine->addWidget(tag);
    }
    nameLine->addStretch(1);
    rowColumn->addLayout(nameLine);
    const std::string subtitle = id == "claude-desktop" ? t.agentConnectSubtitleDesktop()
                                 : id == "claude-code"  ? t.agentConnectSubtitleCommand()
                                 : id == "any"          ? t.agentConnectSubtitleAny()
                                                        : t.agentConnectSubtitleSettingsFile();
    // The list keeps its width, so a long subtitle is cut with an ellipsis
    // and read whole in the row's tooltip (the row takes the pointer).
    auto* sub = new ElidedLabel(row);
    sub->setFont(fontFor(theme->text[TextRole::bodySmall], *theme));
    setTextColour(sub, muted);
    sub->setText(fromUtf8(subtitle));
    sub->setAttribute(Qt::WA_TransparentForMouseEvents);
    rowColumn->addWidget(sub);
    row->setToolTip(fromUtf8(subtitle));
    row->setAccessibleName(name + QString::fromUtf8(" · ") + fromUtf8(subtitle));
    const std::string chosen(id);
    QObject::connect(row, &QPushButton::clicked, this, [this, chosen] {
      model_->choose(chosen);
      sync();
    });
    listColumn->addWidget(row);
    rows_.emplace_back(chosen, row);
  }
  listColumn->addStretch(1);
  middle->addWidget(list);
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName("agent-connect-page");
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setAccessibleName(outsideText(t.agentConnectTitle(model_->agent().name)));
  middle->addWidget(scroll_, 1);
  outer->addLayout(middle, 1);

  // Footer.
  auto* footer = new QWidget(this);
  footer->setObjectName("agent-connect-footer");
  auto* footerRow = new QHBoxLayout(footer);
  footerRow->setContentsMargins(20, 10, 20, 14);
  footerRow->setSpacing(10);
  auto* keyIcon = new QLabel(footer);
  IconProvider::setPixmap(keyIcon, "key", 18, muted);
  footerRow->addWidget(keyIcon);
  footerRow->addWidget(colouredLabel(fromUtf8(t.agentConnectAccessKey()), TextRole::labelMedium, muted, footer));
  key_ = new QLabel(footer);
  key_->setObjectName("agent-connect-key");
  key_->setTextFormat(Qt::PlainText);
  key_->setFont(monospaceFont(12));
  key_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  key_->setLayoutDirection(Qt::LeftToRight);
  key_->setAlignment(Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter);
  key_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  key_->setAccessibleName(fromUtf8(t.agentConnectAccessKey()));
  footerRow->addWidget(key_, 1);
  show_ = new QPushButton(footer);
  show_->setObjectName("agent-connect-show");
  setButtonKind(show_, ButtonKind::text);
  QObject::connect(show_, &QPushButton::clicked, this, [this] { model_->toggleShown(); });
  footerRow->addWidget(show_);
  copyKey_ = new QPushButton(IconProvider::icon("copy"), fromUtf8(t.commonCopy()), footer);
  copyKey_->setObjectName("agent-connect-copy-key");
  setButtonKind(copyKey_, ButtonKind::text);
  QObject::connect(copyKey_, &QPushButton::clicked, this, [this] { model_->copyKey(); });
  footerRow->addWidget(copyKey_);
  footerRow->addSpacing(12);
  done_ = new QPushButton(fromUtf8(t.commonDone()), footer);
  done_->setObjectName("agent-connect-done");
  setButtonKind(done_, ButtonKind::filled);
  QObject::connect(done_, &QPushButton::clicked, this, [this] {
    if (close_) close_();
  });
  footerRow->addWidget(done_);
  outer->addWidget(footer);
}

AgentConnectDialogView::~AgentConnectDialogView() {
  model_->removeListener(listener_);
  if (life_) life_->end();
}

QPushButton* AgentConnectDialogView::listRow(const std::string& id) const {
  for (const auto& [rowId, row] : rows_) {
    if (rowId == id) return row;
  }
  return nullptr;
}

void AgentConnectDialogView::sync() {
  const l10n::AppLocalizations t(model_->formatsNow().words());
  for (const auto& [id, row] : rows_) row->setChecked(id == model_->choice());
  key_->setText(fromUtf8(model_->shownToken()));
  show_->setText(fromUtf8(model_->tokenShown() ? t.commonHide() : t.commonShow()));
  const std::string state = model_->choice() + (model_->tokenShown() ? "|shown|" : "|masked|") +
                            model_->savedPath().value_or("") + "|" + model_->error().value_or("");
  if (state != builtFor_) {
    builtFor_ = state;
    rebuildPage();
  }
}

QWidget* AgentConnectDialogView::text(const std::string& value, bool muted) {
  if (!muted) return roleLabel(fromUtf8(value), TextRole::bodyMedium, nullptr, true);
  return colouredLabel(fromUtf8(value), TextRole::bodySmall, &DesktopTokens::mutedText, this, true);
}

CopyBlock* AgentConnectDialogView::copyBlock(const std::string& shown, const std::string& copied) {
  const l10n::AppLocalizations t(model_->formatsNow().words());
  AgentConnectDialog* m = model_.get();
  return new CopyBlock(fromUtf8(shown), copied, [m](const std::string& text) { m->copy(text); }, fromUtf8(t.commonCopy()),
                       this);
}

QWidget* AgentConnectDialogView::tryStep(int number, bool claude) {
  const l10n::AppLocalizations t(model_->formatsNow().words());
  return new Step(number, fromUtf8(t.agentConnectStepTry()),
                  {text(claude ? t.agentConnectTryClaude() : t.agentConnectTryAsk())});
}

QWidget* AgentConnectDialogView::settingsAgent() {
  const l10n::Formats formats = model_->formatsNow();
  const l10n::AppLocalizations t(formats.words());
  const auto& r = AgentConnectDialog::recipe(model_->choice());
  const std::string name = app::agent::recipeName(formats.words(), r);
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->addWidget(roleLabel(fromUtf8(t.agentConnectAgentTitle(name)), TextRole::titleMedium, page, true));
  column->addSpacing(8);
  std::vector<QWidget*> first{text(app::agent::recipeWhere(formats.words(), r), true),
                              copyBlock(model_->shownSnippet(r), model_->copiedSnippet(r))};
  if (auto note = app::agent::recipeNote(formats.words(), r)) first.push_back(text(*note, true));
  column->addWidget(new Step(1, fromUtf8(r.isCommand ? t.agentConnectStepRunCommand() : t.agentConnectStepAddSettings()),
                             first));
  column->addWidget(new Step(2, fromUtf8(r.isCommand ? t.agentConnectStepNewSession() : t.agentConnectStepRestart(name)),
                             {text(r.isCommand ? t.agentConnectNewSessionHint() : t.agentConnectReloadHint(), true)}));
  column->addWidget(tryStep(3, false));
  column->addStretch(1);
  return page;
}

QWidget* AgentConnectDialogView::anyAgent() {
  const l10n::AppLocalizations t(model_->formatsNow().words());
  AgentConnectDialog* m = model_.get();
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->addWidget(roleLabel(fromUtf8(t.agentConnectAnyTitle()), TextRole::titleMedium, page, true));
  column->addWidget(text(t.agentConnectAnyIntro(), true));
  column->addSpacing(8);
  auto* values = new QWidget;
  auto* grid = new QVBoxLayout(values);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(4);
  struct Value {
    std::string label;
    std::string shown;
    std::optional<std::string> copied;
  };
  const Value rows[] = {
      {t.agentConnectFieldAddress(), model_->endpoint(), model_->endpoint()},
      {t.agentConnectFieldTransport(), "Streamable HTTP", std::nullopt},
      {t.agentConnectFieldHeaderName(), "Authorization", std::string("Authorization")},
      {t.agentConnectFieldHeaderValue(), model_->shownHeaderValue(), model_->copiedHeaderValue()},
  };
  for (const Value& v : rows) {
    auto* line = new QHBoxLayout();
    QLabel* label = colouredLabel(fromUtf8(v.label), TextRole::bodySmall, &DesktopTokens::mutedText, values);
    label->setFixedWidth(130);
    line->addWidget(label);
    auto* value = new QLabel(values);
    setPlainText(*value, fromUtf8(v.shown));
    value->setFont(monospaceFont(12));
    value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    value->setLayoutDirection(Qt::LeftToRight);
    value->setAlignment(Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter);
    value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    value->setAccessibleName(fromUtf8(v.label));
    line->addWidget(value, 1);
    if (v.copied) {
      auto* copy = new QToolButton(values);
      copy->setIcon(IconProvider::icon("copy", &ColorScheme::onSurfaceVariant));
      copy->setToolTip(fromUtf8(t.commonCopy()));
      copy->setAccessibleName(fromUtf8(t.commonCopy()));
      copy->setAutoRaise(true);
      const std::string copied = *v.copied;
      QObject::connect(copy, &QToolButton::clicked, values, [m, copied] { m->copy(copied); });
      line->addWidget(copy);
    } else {
      line->addSpacing(28);
    }
    grid->addLayout(line);
  }
  column->addWidget(new Step(1, fromUtf8(t.agentConnectStepEnterValues()), {values}));
  column->addWidget(new Step(2, fromUtf8(t.agentConnectStepJson()),
                             {copyBlock(model_->shownGenericJson(), model_->copiedGenericJson())}));
  column->addWidget(tryStep(3, false));
  column->addStretch(1);
  return page;
}

QWidget* AgentConnectDialogView::claudeDesktop() {
  const l10n::Formats formats = model_->formatsNow();
  const l10n::AppLocalizations t(formats.words());
  AgentConnectDialog* m = model_.get();
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->addWidget(roleLabel(fromUtf8(t.agentConnectDesktopTitle()), TextRole::titleMedium, page, true));
  column->addWidget(text(t.agentConnectDesktopIntro(), true));
  column->addSpacing(8);

  const std::string bundleName(AgentConnectDialog::kBundleName);
  auto* download = new QWidget;
  auto* downloadColumn = new QVBoxLayout(download);
  downloadColumn->setContentsMargins(0, 0, 0, 0);
  auto* downloadLine = new QHBoxLayout();
  auto* button = new QPushButton(IconProvider::icon("download", &ColorScheme::onPrimary),
                                 fromUtf8(model_->savedPath() ? t.agentConnectDownloadAgain()
                                                              : t.agentConnectDownloadFile(bundleName)),
                                 download);
  button->setObjectName("agent-connect-download");
  setButtonKind(button, ButtonKind::filled);
  QObject::connect(button, &QPushButton::clicked, download, [m] { unawaited(m->download()); });
  downloadLine->addWidget(button);
  if (model_->savedPath()) {
    // The path isolated inside the sentence, its own controls removed: a
    // sentence isolated whole would leave the path to reorder within it.
    QLabel* saved = colouredLabel(fromUtf8(t.agentConnectSavedTo(formats.ltrFilePath(*model_->savedPath()))),
                                  TextRole::bodySmall,
                                  &DesktopTokens::mutedText, download, true);
    saved->setObjectName("agent-connect-saved");
    downloadLine->addWidget(saved, 1);
  } else {
    downloadLine->addStretch(1);
  }
  downloadColumn->addLayout(downloadLine);
  if (model_->error()) {
    QLabel* error = colouredLabel(fromUtf8(*model_->error()), TextRole::bodySmall, &ColorScheme::error, download, true);
    error->setObjectName("agent-connect-error");
    downloadColumn->addWidget(error);
  }
  column->addWidget(new Step(1, fromUtf8(t.agentConnectStepDownload()), {download}));

  std::vector<QWidget*> openChildren{text(t.agentConnectOpenDesktopHint(), true)};
  if (model_->savedPath()) {
    auto* open = new QPushButton(fromUtf8(t.agentConnectOpenIt()));
    open->setObjectName("agent-connect-open");
    setButtonKind(open, ButtonKind::outlined);
    QObject::connect(open, &QPushButton::clicked, open, [m] { m->open(); });
    auto* holder = new QWidget;
    auto* holderRow = new QHBoxLayout(holder);
    holderRow->setContentsMargins(0, 0, 0, 0);
    holderRow->addWidget(open);
    holderRow->addStretch(1);
    openChildren.push_back(holder);
  }
  column->addWidget(new Step(2, fromUtf8(t.agentConnectStepOpenDesktop()), openChildren));
  column->addWidget(tryStep(3, true));
  column->addWidget(new agent_connect::Notice("warning", fromUtf8(t.agentConnectFileWarning()), page));
  column->addSpacing(12);

  // The settings file, folded at first.
  auto* fold = new QToolButton(page);
  fold->setObjectName("agent-connect-prefer-settings");
  fold->setText(fromUtf8(t.agentConnectPreferSettings()));
  fold->setAccessibleName(fromUtf8(t.agentConnectPreferSettings()));
  fold->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  fold->setAutoRaise(true);
  fold->setArrowType(settingsOpen_ ? Qt::DownArrow : (layoutDirection() == Qt::RightToLeft ? Qt::LeftArrow : Qt::RightArrow));
  column->addWidget(fold, 0, Qt::AlignLeading);
  auto* body = new QWidget(page);
  auto* bodyColumn = new QVBoxLayout(body);
  bodyColumn->setContentsMargins(0, 0, 0, 0);
  const auto& desktop = AgentConnectDialog::recipe("claude-desktop");
  bodyColumn->addWidget(text(app::agent::recipeWhere(formats.words(), desktop), true));
  bodyColumn->addWidget(copyBlock(model_->shownSnippet(desktop), model_->copiedSnippet(desktop)));
  body->setVisible(settingsOpen_);
  column->addWidget(body);
  QObject::connect(fold, &QToolButton::clicked, this, [this, fold, body] {
    settingsOpen_ = !settingsOpen_;
    body->setVisible(settingsOpen_);
    fold->setArrowType(settingsOpen_ ? Qt::DownArrow
                                     : (layoutDirection() == Qt::RightToLeft ? Qt::LeftArrow : Qt::RightArrow));
  });
  column->addStretch(1);
  return page;
}

void AgentConnectDialogView::rebuildPage() {
  const std::string& choice = model_->choice();
  QWidget* next = choice == "claude-desktop" ? claudeDesktop() : choice == "any" ? anyAgent() : settingsAgent();
  next->setObjectName("agent-connect-page-content");
  next->layout()->setContentsMargins(20, 8, 24, 16);
  QWidget* old = scroll_->takeWidget();
  scroll_->setWidget(next);
  settingsAlignTexts(next);
  page_ = next;
  if (old != nullptr) old->deleteLater();
}

Future<void> showAgentConnectDialog(QWidget* over, AgentConnectParts parts, const app::agent::AgentAccessService& service,
                                    app::agent::AgentClientRecord agent, std::string token) {
  QWidget* window = over->window();
  Completer<void> done;
  auto life = std::make_shared<Lifetime>();
  AgentConnectDialog::Deps deps;
  deps.endpoint = service.endpoint();
  deps.agent = std::move(agent);
  deps.token = std::move(token);
  deps.version = parts.version;
  deps.clipboard = parts.clipboard;
  deps.files = parts.files;
  deps.writeFile = parts.writeFile;
  deps.openFile = parts.openFile;
  deps.snacks = parts.snacks;
  deps.formats = parts.formats;
  const l10n::AppLocalizations t(parts.formats().words());
  auto hostRef = std::make_shared<QPointer<OverlayHost>>();
  auto closeThis = [hostRef, done]() mutable {
    if (OverlayHost* host = *hostRef) {
      *hostRef = nullptr;
      host->hide();
      host->restoreFocus();
      host->deleteLater();
    }
    if (!done.isCompleted()) done.complete();
  };
  auto* view = new AgentConnectDialogView(std::make_unique<AgentConnectDialog>(std::move(deps), life->ref()), life,
                                          closeThis);
  OverlayOptions options;
  options.dismissible = true;
  options.barrierLabel = fromUtf8(t.commonClose());
  options.accessibleName = fromUtf8(t.agentConnectTitle(view->model().agent().name));
  options.placement = OverlayOptions::Placement::Placed;
  options.shadow = true;
  options.place = [](QSize covered, QWidget*) {
    const int width = std::min(AgentConnectDialogView::kWidth, covered.width() - 32);
    const int height = std::min(AgentConnectDialogView::kHeight, covered.height() - 32);
    return QRect((covered.width() - width) / 2, (covered.height() - height) / 2, width, height);
  };
  auto* host = new OverlayHost(window, view, options);
  host->onDismiss = closeThis;
  *hostRef = host;
  QObject::connect(host, &QObject::destroyed, [done]() mutable {
    if (!done.isCompleted()) done.complete();
  });
  host->show();
  host->raise();
  host->focusContent();
  return done.future();
}

}  // namespace qm::ui
