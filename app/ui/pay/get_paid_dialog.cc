/*
 * Puts up the get-paid dialogs: a frame with a header and a navigator of its own, shown over the
 * window in an OverlayHost, with pages for a code, an asked amount or an address. The show
 * functions pair a title with a page factory and pass both to showGetPaidFrame, whose future
 * completes once the dialog is closed or destroyed. The factories run later and join models, views
 * and service ports. Their callbacks reach the view through a shared weak pointer, since an answer
 * can come after the view has gone. Choosing a wallet opens a further overlay, and open dialogs
 * rewrite their texts after a change of language.
 */
#include "app/ui/pay/get_paid_dialog.h"

#include <utility>

#include <QtGui/QResizeEvent>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "app/l10n/app_localizations.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/haptics.h"
#include "app/ui/core/services.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/kit/navigator_view.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/overlay_host.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/pay/model/pay_service_ports.h"
#include "app/ui/pay/model/receive_service_ports.h"
#include "app/ui/pay/payment_received_card.h"
#include "app/ui/pay/receive_views.h"
#include "app/ui/shell/model/shell_routes.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/motion.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/widgets/payment_key_actions.h"

namespace qm::ui {

namespace get_paid_dialog_detail {

constexpr const char* kFirstRoute = "get-paid-first";

QString text(const std::string& s) { return QString::fromStdString(s); }

// The get-paid frame a page widget sits in, or null.
GetPaidFrame* frameOf(QWidget* widget) {
  // The search begins with the widget itself, so a frame passed in is its own answer.
  for (QWidget* at = widget; at != nullptr; at = at->parentWidget()) {
    if (auto* frame = dynamic_cast<GetPaidFrame*>(at)) return frame;
  }
  return nullptr;
}

// The stored wallets, then the chooser over the page's dialog, written in
// the language in use (and again after a change while it is open);
// `chosen` runs only while the page lives.
Future<void> chooseWallet(
    QPointer<QWidget> page, std::function<l10n::Formats()> formats,
    std::function<std::vector<WalletChooserRow>(const std::vector<app::WalletInfo>&, const l10n::Formats&)> rowsOf,
    std::function<void(const app::WalletInfo&)> chosen) {
  // The coroutine's parameters are all values, because the caller's scope may have ended by the
  // time the reading resumes it.
  std::vector<app::WalletInfo> listed;
  try {
    Future<std::vector<app::WalletInfo>> reading = readListedWallets();
    listed = co_await reading;
  } catch (...) {
    // No wallet database: nothing to choose from.
    co_return;
  }
  // One none of whose keys is here is never paid into: not offered, named.
  const std::vector<std::string> withoutKeys = app::namesWithoutKeysHere(listed);
  // This moves the list away, so the names of the wallets left out have to be gathered before it.
  const std::vector<app::WalletInfo> wallets = app::walletsThatPay(std::move(listed));
  // The page may have been closed while the wallets were being read.
  if (!page) co_return;
  // Over the frame the chooser covers the dialog alone; a page that sits in no frame falls back to
  // its whole window.
  QWidget* over = frameOf(page);
  if (over == nullptr) over = page->window();
  // Keeps the wallets as read and asks for the formats at each call, so writing again changes the
  // words but not the choice of wallets.
  WalletChooserWriter write = [formats, rowsOf, wallets, withoutKeys] {
    const l10n::Formats now = formats();
    return WalletChooserTexts{text(l10n::AppLocalizations(now.words()).myCodeGetPaidInto()), rowsOf(wallets, now),
                              text(leftOutNoKeysText(now.words(), withoutKeys).value_or(""))};
  };
  // The first texts come from the same writer that serves later changes, and it has to run before
  // the writer is moved into the call below.
  const WalletChooserTexts texts = write();
  showWalletChooser(
      over, texts.title, texts.rows,
      [page, wallets, chosen](const WalletChooserRow& row) {
        if (!page) return;
        // A row carries only the wallet's id, so the full record is looked up in the kept list; an
        // id that is not there chooses nothing.
        for (const app::WalletInfo& wallet : wallets) {
          if (wallet.walletId == row.walletId) chosen(wallet);
        }
      },
      std::move(write), texts.leftOut);
}

// Ties the card for a received payment to the dialog's navigator. The closures keep the bare
// navigator pointer, so they may run only while the frame that owns it stands. An empty `asked`
// means that no amount was asked for.
void showReceived(QWidget* page, Services& services, Navigator* navigator, const ReceivedPayment& payment,
                  std::optional<std::int64_t> asked, std::function<l10n::Formats()> formats) {
  ShowPaymentReceivedOptions options;
  options.asked = asked;
  options.reduceMotion = motionReduced();
  options.haptics = services.read<Haptics>().get();
  options.closeDialog = [navigator] {
    // GetPaidFrame sets up this scope for its navigator; where there is none, nothing is closed.
    if (ReceiveDialogScope* scope = ReceiveDialogScope::maybeOf(*navigator)) scope->close();
  };
  options.popToFirst = [navigator] { navigator->popUntilFirst(); };
  showPaymentReceived(page, payment, std::move(formats), std::move(options));
}

// Returns a factory and not a page: the parts and the code's data are copied into it, and each
// call builds its own model, view and watch for payments.
PageFactory askAmountPage(ReceiveParts parts, MyCodeData data) {
  return [parts, data](const PageContext& context) -> std::unique_ptr<Page> {
    Navigator* navigator = &context.navigator;
    const LifeRef life = context.life;
    Services* registry = &parts.pay.services;
    const std::function<l10n::Formats()> formats = parts.pay.formats;
    auto model = std::make_unique<AskAmountModel>(data, askAmountPortsOver(parts.pay.services, parts.pay.formats), life);
    // Taken before the model moves into the view, which owns it from then on. It is used only
    // after a check that the view still lives.
    AskAmountModel* asking = model.get();
    // The actions are made before the view exists, so they share a slot that is filled once it
    // does. The QPointer in the slot turns null when the view is destroyed, which makes late
    // callbacks do nothing.
    auto viewRef = std::make_shared<QPointer<QWidget>>();
    AskAmountView::Actions actions;
    actions.share = [viewRef, registry, formats](std::string code) {
      if (!*viewRef) return;
      unawaited(
          shareText(*viewRef, *registry, std::move(code), l10n::AppLocalizations(formats().words()).commonCopied()));
    };
    // The navigator is a bare pointer, so the page's life is asked before it is touched.
    actions.back = [navigator, life] {
      if (life.alive()) navigator->pop();
    };
    auto* view = new AskAmountView(std::move(model), formats, actions);
    *viewRef = view;
    // The ask-amount page watches for the payment itself: the code page
    // below it announces only while it is on top.
    auto arrivals = std::make_shared<PaymentArrivals>(
        paymentArrivalsOver(parts.pay.services),
        [viewRef, asking, registry, navigator, formats](ReceivedPayment payment) {
          if (!*viewRef) return;
          // The model takes in the payment before its amount is read for the card.
          asking->onArrival(payment);
          showReceived(*viewRef, *registry, navigator, payment, asking->amount(), formats);
        });
    unawaited(arrivals->start());
    // The copy held by this connection keeps the watch for as long as the view lives, then ends
    // it. No other owner outside the watch is set up here.
    QObject::connect(view, &QObject::destroyed, [arrivals] { arrivals->dispose(); });
    return std::make_unique<WidgetPage>(view);
  };
}

PageFactory addressCodePage(ReceiveParts parts, std::optional<std::string> walletId) {
  return [parts, walletId](const PageContext& context) -> std::unique_ptr<Page> {
    const LifeRef life = context.life;
    AddressCodeModel::Deps deps;
    fillAddressCodePorts(deps, parts.pay.services);
    std::shared_ptr<Clipboard> clipboard = parts.pay.clipboard;
    // Without a clipboard, copying does nothing.
    deps.copy = [clipboard](std::string address) {
      if (clipboard) clipboard->writeText(address);
    };
    deps.formats = parts.pay.formats;
    auto model = std::make_unique<AddressCodeModel>(walletId, std::move(deps), life);
    AddressCodeModel* shown = model.get();
    auto viewRef = std::make_shared<QPointer<QWidget>>();
    AddressCodeView::Actions actions;
    actions.chooseWallet = [viewRef, shown, live = parts.pay.formats, history = walletHistoryReader(parts.pay.services)](
                               std::function<void(app::WalletInfo)> chosen) {
      if (!*viewRef) return;
      // Read when the chooser is opened and not when the page is built, so the mark falls on the
      // wallet shown at that moment.
      const std::optional<std::string> current = shown->walletId();
      unawaited(chooseWallet(
          *viewRef, live,
          [current, history](const std::vector<app::WalletInfo>& wallets, const l10n::Formats& now) {
            return walletChoices(wallets, current, std::nullopt, now, history);
          },
          [chosen](const app::WalletInfo& wallet) { chosen(wallet); }));
    };
    SnackHandle snacks = parts.pay.snacks;
    // Holds the snack handle by value and needs no view, so it makes no check of viewRef.
    actions.snack = [snacks](std::string message) {
      SnackMessage snack;
      snack.text = std::move(message);
      snacks.show(std::move(snack));
    };
    auto* view = new AddressCodeView(std::move(model), parts.pay.formats, actions);
    *viewRef = view;
    return std::make_unique<WidgetPage>(view);
  };
}

// The first page of the code dialog. Asking for an amount pushes a page onto the same navigator,
// while the address code opens in another dialog.
PageFactory myCodePage(ReceiveParts parts, std::optional<std::string> walletId, CodeAudience audience) {
  return [parts, walletId, audience](const PageContext& context) -> std::unique_ptr<Page> {
    Navigator* navigator = &context.navigator;
    const LifeRef life = context.life;
    Services* registry = &parts.pay.services;
    const std::function<l10n::Formats()> formats = parts.pay.formats;
    auto viewRef = std::make_shared<QPointer<MyCodeView>>();
    MyCodeModel::Deps deps;
    fillMyCodePorts(deps, parts.pay.services, parts.preferences);
    // The first page of the dialog's own stack: on top while nothing is
    // pushed over it.
    deps.isTop = [navigator] { return navigator->depth() == 1; };
    deps.showReceived = [viewRef, registry, navigator, formats](ReceivedPayment payment) {
      // This page asks for no amount, so the card gets none.
      if (*viewRef) showReceived(*viewRef, *registry, navigator, payment, std::nullopt, formats);
    };
    auto model = std::make_unique<MyCodeModel>(walletId, audience, std::move(deps), life);
    MyCodeView::Actions actions;
    actions.askAmount = [parts, navigator, life](const MyCodeData& data) {
      if (!life.alive()) return;
      // The route gives no result, so nobody waits for its end.
      unawaited(navigator->push(Route<NoResult>{"get-paid-ask-amount", askAmountPage(parts, data), nullptr}));
    };
    actions.share = [viewRef, registry, formats](std::string code) {
      if (!*viewRef) return;
      const l10n::AppLocalizations t(formats().words());
      // For the brc100 audience the shared code is a payment key, and the message says so; other
      // audiences get the general wording.
      const bool key = (*viewRef)->model().audience() == CodeAudience::brc100;
      unawaited(shareText(*viewRef, *registry, std::move(code), key ? t.paymentKeyCopied() : t.commonCopied()));
    };
    actions.copyKey = [viewRef, registry, formats](std::string key) {
      if (*viewRef) copyPaymentKey(*viewRef, *registry, formats().words(), key);
    };
    actions.openAddressCode = [viewRef, parts](std::optional<std::string> wallet) {
      // showGetPaidFrame goes by the window of the widget it is given, so the new dialog lies over
      // the window beside this one and not inside it.
      if (*viewRef) unawaited(showAddressCode(*viewRef, parts, std::move(wallet)));
    };
    actions.chooseWallet = [viewRef, live = parts.pay.formats, history = walletHistoryReader(parts.pay.services)](
                               std::function<void(std::string, std::optional<std::string>)> chosen) {
      // The ids to mark come from the model's data, so there is no chooser until the data has
      // arrived.
      if (!*viewRef || !(*viewRef)->model().data()) return;
      const MyCodeData& data = *(*viewRef)->model().data();
      // Both ids are copied out, because `data` points into the model, which may replace it while
      // the chooser is open.
      const std::optional<std::string> named = data.namedWalletId();
      const std::optional<std::string> active = data.activeWalletId;
      unawaited(chooseWallet(
          QPointer<QWidget>(viewRef->data()), live,
          [named, active, history](const std::vector<app::WalletInfo>& wallets, const l10n::Formats& now) {
            return walletChoices(wallets, named, active, now, history);
          },
          [chosen](const app::WalletInfo& wallet) { chosen(wallet.walletId, wallet.name); }));
    };
    auto* view = new MyCodeView(std::move(model), formats, actions);
    *viewRef = view;
    // The height that the dialog leaves for the page is passed on to the view, which fits its
    // layout to it.
    auto* page = new SizedPage(view, [viewRef](int height) {
      if (*viewRef) (*viewRef)->setAvailableHeight(height, true);
    });
    return std::make_unique<WidgetPage>(page);
  };
}

// Has the shown frame write its title and tip again from `texts` after a
// change of language.
std::function<void(OverlayHost*)> followingTexts(std::function<std::pair<QString, QString>()> texts) {
  // Makes the callback that showGetPaidFrame runs once its host is up. Content other than a
  // GetPaidFrame is left alone.
  return [texts = std::move(texts)](OverlayHost* host) {
    if (auto* frame = dynamic_cast<GetPaidFrame*>(host->content())) frame->followTexts(texts);
  };
}

}  // namespace get_paid_dialog_detail

namespace gpd = get_paid_dialog_detail;

SizedPage::SizedPage(QWidget* content, std::function<void(int)> onHeight) : onHeight_(std::move(onHeight)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Keeps the layout from putting size limits on the page on account of its content.
  layout->setSizeConstraint(QLayout::SetNoConstraint);
  layout->addWidget(content);
  // The dialog decides the height; the page's content fits itself into it
  // (a column or a scrolling list). Were the content's height to size the
  // page, each choice of layout could resize the page into the other one
  // without end.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
  content->setSizePolicy(content->sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);
}

// Passes on heights only: going from 500 by 600 to 480 by 600 tells nothing new.
void SizedPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int height = event->size().height();
  // Once per height, and never from inside its own telling.
  if (height == told_ || telling_ || !onHeight_) return;
  // Recorded before the call. A resize that the callback itself causes is passed over by telling_
  // and not recorded, so a later event with that height is still told.
  told_ = height;
  telling_ = true;
  onHeight_(height);
  telling_ = false;
}


// Takes two ways to close: `closeTop` goes to the navigator's scope, for callers inside the pages,
// and shuts whichever dialog is uppermost; `closeThis` belongs to the header's button and shuts
// this frame even with another above it.
GetPaidFrame::GetPaidFrame(const QString& title, const QString& closeTip, PageFactory first,
                           std::function<void()> closeTop, std::function<void()> closeThis, QWidget* parent)
    : QWidget(parent), fullTitle_(title) {
  setObjectName("getPaidDialog");
  auto* column = new QVBoxLayout(this);
  // The pages stop short of the card's rounded corners.
  column->setContentsMargins(0, 0, 0, 16);
  column->setSpacing(0);
  auto* header = new QHBoxLayout();
  header->setContentsMargins(20, 16, 12, 8);
  title_ = new QLabel(this);
  title_->setObjectName("getPaidTitle");
  title_->setTextFormat(Qt::PlainText);
  title_->setAccessibleName(title);
  // A label normally won't go narrower than its text. The small minimum lets a long title shrink
  // and be cut, and keeps the close button in view.
  title_->setMinimumWidth(40);
  QFont font = title_->font();
  // The theme sets sizes in pixels or in points.
  if (font.pixelSize() > 0) {
    // Whole-number arithmetic that rounds down: 16 pixels become 20, and 15 become 18. Qt gives -1
    // for the unit that is not in use, hence the tests for more than zero.
    font.setPixelSize(font.pixelSize() * 5 / 4);
  } else if (font.pointSizeF() > 0) {
    font.setPointSizeF(font.pointSizeF() * 1.25);
  }
  font.setWeight(QFont::DemiBold);
  title_->setFont(font);
  title_->setText(title);
  header->addWidget(title_, 1);
  close_ = new QToolButton(this);
  close_->setObjectName("getPaidClose");
  close_->setIcon(IconProvider::icon("close"));
  close_->setToolTip(closeTip);
  close_->setAccessibleName(closeTip);
  close_->setAutoRaise(true);
  header->addWidget(close_);
  column->addLayout(header);
  // The scope and the view both refer to the navigator, so it is made first.
  navigator_ = std::make_unique<Navigator>(AnyRoute(Route<NoResult>{gpd::kFirstRoute, std::move(first), nullptr}));
  scope_ = std::make_unique<ReceiveDialogScope>(*navigator_, std::move(closeTop));
  view_ = new NavigatorView(*navigator_, this);
  column->addWidget(view_, 1);
  QObject::connect(close_, &QToolButton::clicked, this, [closeThis] {
    if (closeThis) closeThis();
  });
}

// Later resizes cut the stored full title, so it is replaced along with the label's text. The
// accessible name keeps the title uncut.
void GetPaidFrame::followTexts(std::function<std::pair<QString, QString>()> texts) {
  followLanguage(this, [this, texts = std::move(texts)] {
    const auto [title, closeTip] = texts();
    fullTitle_ = title;
    title_->setAccessibleName(title);
    title_->setText(title_->fontMetrics().elidedText(fullTitle_, Qt::ElideRight, std::max(0, title_->width())));
    close_->setToolTip(closeTip);
    close_->setAccessibleName(closeTip);
    // The host took its barrier label and its accessible name from the same two texts when it was
    // opened, so they have to change as well.
    if (OverlayHost* host = OverlayHost::around(this)) host->rename(closeTip, title);
  });
}

// Left to Qt, the view would be deleted by the QWidget destructor, after the navigator member had
// already gone. The teardown runs in reverse of the building: view, scope, navigator.
GetPaidFrame::~GetPaidFrame() {
  // The view follows the navigator: it goes first.
  delete view_;
  view_ = nullptr;
  scope_.reset();
  navigator_.reset();
}

void GetPaidFrame::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // One line, cut with an ellipsis at the end of the reading direction.
  title_->setText(title_->fontMetrics().elidedText(fullTitle_, Qt::ElideRight, std::max(0, title_->width())));
  // Resizes can come with no listener set, or at a time when there is no view; in both cases
  // nothing is told.
  if (onBodyHeight && view_) onBodyHeight(view_->height());
}

// Closes one overlay at most and tells whether it found one. Qt moves a raised child to the end of
// its parent's list, so the walk goes backwards to meet the uppermost first. Hidden hosts are
// skipped: a closed one stays in the list, hidden, until its delayed deletion.
bool closeTopDialog(QWidget* window) {
  if (window == nullptr) return false;
  const QObjectList& children = window->children();
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    auto* host = dynamic_cast<OverlayHost*>(*it);
    if (host == nullptr || host->isHidden()) continue;
    // The host's own handler comes first, because it may do more than hide: for a get-paid dialog
    // it also gives back the focus and completes the future.
    if (host->onDismiss) {
      host->onDismiss();
    } else {
      host->hide();
      host->deleteLater();
    }
    return true;
  }
  return false;
}

Future<void> showGetPaidFrame(QWidget* over, const QString& title, const QString& closeTip, PageFactory first,
                              std::function<void(OverlayHost*)> shown) {
  QWidget* window = over->window();
  Completer<void> done;
  // The closing function has to exist before the frame, and the frame before the host, so the host
  // is reached through a slot that is filled further down.
  auto hostRef = std::make_shared<QPointer<OverlayHost>>();
  // May be called more than once: the first call empties the slot, and the completer is asked
  // before it is completed. The host is deleted later, as the call can come from a button inside
  // it.
  auto closeThis = [hostRef, done]() mutable {
    if (OverlayHost* host = *hostRef) {
      *hostRef = nullptr;
      host->hide();
      host->restoreFocus();
      host->deleteLater();
    }
    if (!done.isCompleted()) done.complete();
  };
  // The pages can call this at any time, so the window is held weakly.
  QPointer<QWidget> windowRef(window);
  auto closeTop = [windowRef] {
    if (windowRef) closeTopDialog(windowRef);
  };
  auto* frame = new GetPaidFrame(title, closeTip, std::move(first), closeTop, closeThis);
  OverlayOptions options;
  options.dismissible = true;
  options.barrierLabel = closeTip;
  options.accessibleName = title;
  options.placement = OverlayOptions::Placement::Placed;
  options.shadow = true;
  options.place = [](QSize covered, QWidget*) {
    // Were the dialog 480 by 600 over a window of 400 by 800, it would start at x = -40 and y =
    // 100, losing 40 pixels on each side.
    const DialogSize size = getPaidDialogSize(covered.width(), covered.height());
    // Centred; a window narrower than the dialog clips it on both sides.
    return QRect((covered.width() - size.width) / 2, (covered.height() - size.height) / 2, size.width, size.height);
  };
  auto* host = new OverlayHost(window, frame, options);
  host->onDismiss = closeThis;
  *hostRef = host;
  // When the window is destroyed with the dialog still open, the closing function never runs; this
  // completes the future so that a waiting caller goes on.
  QObject::connect(host, &QObject::destroyed, [done]() mutable {
    if (!done.isCompleted()) done.complete();
  });
  host->show();
  host->raise();
  host->focusContent();
  // Runs last, when the frame is in its host and visible, since the callback looks for the frame
  // through the host.
  if (shown) shown(host);
  return done.future();
}

namespace get_paid_dialog_detail {

// A chooser row: the chosen row's mark, then the wallet's name over its
// detail, laid out by the row itself so both stand at the start of the
// reading direction and follow it (a style sheet's text-align is not
// mirrored right to left for a text alone, and Qt mirrors a button's icon
// with its text on the wrong side of it).
class ChoiceButton final : public QPushButton {
 public:
  ChoiceButton(bool chosen, QWidget* parent) : QPushButton(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(8);
    // The mark is made only here. write() changes texts and never moves the mark to another row.
    if (chosen) {
      auto* mark = new QLabel(this);
      mark->setObjectName("wallet-choice-mark");
      IconProvider::setPixmap(mark, "check-circle", 18);
      mark->setAttribute(Qt::WA_TransparentForMouseEvents);
      row->addWidget(mark, 0, Qt::AlignVCenter);
    }
    auto* lines = new QVBoxLayout();
    lines->setSpacing(0);
    // Creates both labels through pointers to the members, so they get the same treatment and
    // stack in this order. Mouse events pass through them to the button.
    for (QLabel** line : {&name_, &detail_}) {
      *line = new QLabel(this);
      (*line)->setAttribute(Qt::WA_TransparentForMouseEvents);
      lines->addWidget(*line);
    }
    name_->setObjectName("wallet-choice-name");
    detail_->setObjectName("wallet-choice-detail");
    row->addLayout(lines, 1);
    // Drawn as a row of a style sheet's, its chosen and focused states
    // framed; the row lays out its own texts.
    setStyleSheet(QStringLiteral("padding: 0px;"));
  }
  // The button has no text or icon of its own to measure, so its sizes are taken from the layout.
  QSize sizeHint() const override { return layout()->sizeHint(); }
  QSize minimumSizeHint() const override { return layout()->minimumSize(); }

  // The wallet's name (the user's own text, shown plain and isolated) over
  // its detail.
  void write(const WalletChooserRow& row) {
    const QString name = outsideText(row.name);
    const QString detail = QString::fromStdString(row.detail);
    // Each line starts at the start of the reading direction, whatever
    // script it is written in.
    setSentenceText(*name_, name);
    setSentenceText(*detail_, detail);
    // The texts are in child labels, so the button is given a name of its own: name A with detail
    // B reads "A, B".
    setAccessibleName(name + QStringLiteral(", ") + detail);
    // New texts can need another size, so the surrounding layout is told to ask again.
    updateGeometry();
  }

 private:
  QLabel* name_ = nullptr;
  QLabel* detail_ = nullptr;
};

}  // namespace get_paid_dialog_detail

// Builds the chooser as an overlay on `dialog` and returns its host. Closing deletes the host
// later, so a caller who keeps the pointer must expect it to go. Without a writer the texts stay
// as they were at opening.
OverlayHost* showWalletChooser(QWidget* dialog, const QString& title, std::vector<WalletChooserRow> rows,
                               std::function<void(const WalletChooserRow&)> chosen, WalletChooserWriter again,
                               const QString& leftOut) {
  auto* content = new QWidget;
  content->setObjectName("walletChooser");
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(16, 0, 16, 16);
  column->setSpacing(4);
  auto* heading = new QLabel(content);
  heading->setTextFormat(Qt::PlainText);
  heading->setText(title);
  QFont font = heading->font();
  font.setWeight(QFont::DemiBold);
  heading->setFont(font);
  column->addWidget(heading);
  // Wallet names, isolated, reach this sentence.
  auto* omitted = new QLabel(content);
  omitted->setObjectName("walletChooserLeftOut");
  omitted->setWordWrap(true);
  setTextRole(omitted, TextRole::bodySmall);
  setSentenceText(*omitted, leftOut);
  // A hidden label takes no room in the column, so an empty sentence leaves no gap under the
  // heading.
  omitted->setVisible(!leftOut.isEmpty());
  column->addWidget(omitted);
  OverlayOptions options;
  options.dismissible = true;
  options.barrierLabel = title;
  options.accessibleName = title;
  options.placement = OverlayOptions::Placement::Bottom;
  auto* host = new OverlayHost(dialog, content, options);
  QPointer<OverlayHost> hostRef(host);
  // Holds the host weakly, so a call after the host has been deleted does nothing.
  auto close = [hostRef] {
    if (!hostRef) return;
    hostRef->hide();
    hostRef->restoreFocus();
    hostRef->deleteLater();
  };
  host->onDismiss = close;
  QPushButton* first = nullptr;
  for (const WalletChooserRow& row : rows) {
    auto* button = new gpd::ChoiceButton(row.chosen, content);
    // The wallet's id in the object name is how the rewriting below finds its button again.
    button->setObjectName(QStringLiteral("wallet-choice-") + gpd::text(row.walletId));
    button->setFlat(true);
    button->write(row);
    button->setCheckable(true);
    button->setChecked(row.chosen);
    column->addWidget(button);
    // Ends on the chosen row, or on the first if none is chosen: of A, B and C with B chosen, B
    // gets the focus. With no rows it stays null.
    if (first == nullptr || row.chosen) first = button;
    QObject::connect(button, &QPushButton::clicked, content, [close, chosen, row] {
      // Closing first gives the focus back before the choice is acted on, so a dialog opened by
      // the choice can take it. The deletion is delayed, so this closure is still there for the
      // next line.
      close();
      if (chosen) chosen(row);
    });
  }
  if (again) {
    // The same wallets in the same order, their names kept: the title and
    // each row's detail are written again, the row shown as chosen stays.
    followLanguage(content, [content, heading, omitted, hostRef, again] {
      const WalletChooserTexts now = again();
      heading->setText(now.title);
      setSentenceText(*omitted, now.leftOut);
      // The title serves as both barrier label and accessible name, just as at opening.
      if (hostRef) hostRef->rename(now.title, now.title);
      for (const WalletChooserRow& row : now.rows) {
        auto* button = dynamic_cast<gpd::ChoiceButton*>(
            content->findChild<QPushButton*>(QStringLiteral("wallet-choice-") + gpd::text(row.walletId)));
        // A row whose wallet has no button here is skipped, not added.
        if (button != nullptr) button->write(row);
      }
    });
  }
  host->show();
  host->raise();
  host->focusContent();
  // Comes after focusContent(), so the focus ends up on this row.
  if (first != nullptr) first->setFocus(Qt::OtherFocusReason);
  return host;
}

Future<void> showGetPaidCode(QWidget* over, ReceiveParts parts, std::optional<std::string> walletId,
                             std::optional<std::string> walletName, CodeAudience audience) {
  // Called once now for the opening title and again after each change of language, so it keeps the
  // source of formats and not the finished words.
  auto texts = [formats = parts.pay.formats, walletName]() -> std::pair<QString, QString> {
    const l10n::AppLocalizations t(formats().words());
    // The wallet's name is the user's text: isolated inside the title.
    return {walletName ? gpd::text(t.payGetPaidInto(outsideText(*walletName).toStdString())) : gpd::text(t.payGetPaid()),
            gpd::text(t.commonClose())};
  };
  const auto [title, closeTip] = texts();
  return showGetPaidFrame(over, title, closeTip, gpd::myCodePage(parts, std::move(walletId), audience),
                          gpd::followingTexts(texts));
}

// Works like showGetPaidCode with a title that names no wallet. An empty id is passed on for the
// page's model to deal with.
Future<void> showAddressCode(QWidget* over, ReceiveParts parts, std::optional<std::string> walletId) {
  auto texts = [formats = parts.pay.formats]() -> std::pair<QString, QString> {
    const l10n::AppLocalizations t(formats().words());
    return {gpd::text(t.addressCodeTitle()), gpd::text(t.commonClose())};
  };
  const auto [title, closeTip] = texts();
  return showGetPaidFrame(over, title, closeTip, gpd::addressCodePage(parts, std::move(walletId)),
                          gpd::followingTexts(texts));
}

// Fills in the shell's route for the code dialog. The window is asked for at each call and not at
// connection, and nothing opens while there is none.
void connectReceiveScreens(ShellRoutes& routes, ReceiveParts parts, std::function<QWidget*()> window) {
  routes.getPaidCode = [parts, window](const std::string& walletId, const std::string& name) {
    QWidget* over = window ? window() : nullptr;
    if (over == nullptr) return;
    std::optional<std::string> id;
    // The route speaks in plain strings and the dialog in optionals, so an empty id or name
    // becomes "not given". An empty name thus leads to the general title and not to one with a gap
    // in it.
    if (!walletId.empty()) id = walletId;
    std::optional<std::string> shownName;
    if (!name.empty()) shownName = name;
    unawaited(showGetPaidCode(over, parts, std::move(id), std::move(shownName)));
  };
}

}  // namespace qm::ui
