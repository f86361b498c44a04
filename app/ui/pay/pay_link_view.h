#pragma once

// `PayLinkView`: the thin Qt view of `PayLinkScreen`: the page bar with the
// payee's "more" menu (a QMenu named "payee-more"), the payee header (the
// avatar "payee-avatar" in the network ring, the name, the small line of
// facts), the notices, the amount (a card when the link fixes it, else the
// amount field and the note), the From/How card with the add-to-contacts
// switch, the error box and the pay button fixed below the scrolling list.
//
// `NoticeText` lays a notice's body out as runs of plain text with bold
// formats (QTextLayout): a domain or a listed name from outside is never
// read as markup.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QtCore/QPointer>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>

#include "app/l10n/formats.h"
#include "app/ui/pay/model/pay_link_notice.h"
#include "app/ui/pay/model/pay_link_screen.h"
#include "app/ui/style/theme_colour.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace qm::ui {

class AmountField;
class NetworkRing;
class PayErrorBox;
class PayeeDetailsSheet;
class ProgressCircle;

class NoticeText : public QWidget {
 public:
  // In `colour`, looked up in the text's theme when it paints.
  NoticeText(std::vector<NoticeRun> runs, ThemeColour colour, QWidget* parent = nullptr);
  const QString& text() const { return text_; }
  // The bold ranges, as (start, length) in UTF-16 units.
  std::vector<std::pair<int, int>> boldRanges() const;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  int layOut(int width, QPainter* painter) const;

  QString text_;
  std::vector<std::pair<int, int>> bold_;
  ThemeColour colour_;
};

// The round picture of the payee, or the letter; a button.
class PayeeAvatar : public QAbstractButton {
 public:
  PayeeAvatar(int radius, QWidget* parent = nullptr);
  void setFace(const std::optional<crypto::Bytes>& picture, const QString& letter);
  const QString& letter() const { return letter_; }
  bool showsPicture() const { return !picture_.isNull(); }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int radius_;
  QImage picture_;
  std::optional<crypto::Bytes> bytes_;
  QString letter_;
};

class PayLinkView : public QWidget {
 public:
  struct Actions {
    std::function<void()> back;
    // Opens the payee details sheet over the page.
    std::function<void()> showDetails;
  };

  PayLinkView(std::unique_ptr<PayLinkScreen> model, std::function<l10n::Formats()> formats, Actions actions,
              QWidget* parent = nullptr);
  ~PayLinkView() override;

  PayLinkScreen& model() { return *model_; }
  // The sheet that shows the facts now: the view hands it new facts on
  // every increase of the revision while it is open.
  void followSheet(PayeeDetailsSheet* sheet);

  QToolButton* moreButton() const { return more_; }
  QMenu* moreMenu() const { return menu_; }
  PayeeAvatar* avatar() const { return avatar_; }
  NetworkRing* ring() const { return ring_; }
  QLabel* nameLabel() const { return name_; }
  QLabel* factsLine() const { return factsLine_; }
  QWidget* notices() const { return notices_; }
  AmountField* amountField() const { return amount_; }
  QLineEdit* noteField() const { return note_; }
  QCheckBox* addContactSwitch() const { return addContact_; }
  QPushButton* payButton() const { return pay_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void render();
  void renderNotices();
  void renderMenu();

  std::unique_ptr<PayLinkScreen> model_;
  std::function<l10n::Formats()> formats_;
  Actions actions_;
  std::uint64_t listener_ = 0;
  bool started_ = false;
  std::uint64_t sheetRevision_ = 0;
  QPointer<PayeeDetailsSheet> sheet_;
  std::string noticesShown_;
  std::string menuShown_;
  QToolButton* more_ = nullptr;
  QMenu* menu_ = nullptr;
  PayeeAvatar* avatar_ = nullptr;
  NetworkRing* ring_ = nullptr;
  QLabel* name_ = nullptr;
  QLabel* factsLine_ = nullptr;
  QWidget* notices_ = nullptr;
  QVBoxLayout* noticeColumn_ = nullptr;
  QWidget* fixedCard_ = nullptr;
  QLabel* asksFor_ = nullptr;
  QLabel* fixedAmount_ = nullptr;
  QLabel* equals_ = nullptr;
  QLabel* memo_ = nullptr;
  QWidget* openAmount_ = nullptr;
  AmountField* amount_ = nullptr;
  QLineEdit* note_ = nullptr;
  QLabel* from_ = nullptr;
  QLabel* how_ = nullptr;
  QLabel* route_ = nullptr;
  QWidget* contactRow_ = nullptr;
  QCheckBox* addContact_ = nullptr;
  PayErrorBox* error_ = nullptr;
  QPushButton* pay_ = nullptr;
  ProgressCircle* paySpinner_ = nullptr;
};

}  // namespace qm::ui
