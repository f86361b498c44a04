#pragma once

// `CoinsPanelView`: the coins tab of a wallet, a thin view over
// CoinsPanelModel. One vertical scroll: the spread card and the coins table
// in the main column, the split card beside it from 920 wide (340 wide, 20
// apart), else under it. The coins table is a list of fixed height 420 with
// rows of 34, painted by one delegate; its filter is a drop-down.
//
// The view reads on its first show. The table, its filter and the size
// options are kept across changes (the size options while coins stay
// chosen, so a typed piece size is not rewritten); the rest is made again
// from the model on each change. A change of language writes the fixed
// texts again and makes the rest again in the new language; what was typed
// and ticked stays.

#include <memory>

#include <QtWidgets/QWidget>

#include "app/l10n/formats.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/wallet/model/coins_panel_model.h"

class QBoxLayout;
class QComboBox;
class QLabel;
class QListView;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace qm::ui {

class CoinCard;
class CoinRowsList;
class SplitSizeOptions;

class CoinsPanelView : public QWidget {
 public:
  static constexpr int kListHeight = 420;
  static constexpr int kRowHeight = 34;

  // `life`, when given, is the one the model was made with: it ends with the
  // view, before the model goes.
  CoinsPanelView(std::unique_ptr<CoinsPanelModel> model, std::function<l10n::Formats()> formats,
                 std::unique_ptr<Lifetime> life = nullptr, QWidget* parent = nullptr);
  ~CoinsPanelView() override;

  CoinsPanelModel& model() { return *model_; }
  QListView* table() const { return table_; }
  QComboBox* filter() const { return filter_; }
  QScrollArea* scroller() const { return scroller_; }
  QWidget* aside() const { return aside_; }
  QWidget* mainColumn() const { return main_; }
  // Null while nothing is chosen.
  SplitSizeOptions* sizeOptions() const { return sizes_; }
  QPushButton* splitButton() const { return split_; }
  QPushButton* reviewButton() const { return review_; }
  QPushButton* tryAgainButton() const { return tryAgain_; }
  bool sideBySide() const { return sideBySide_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void build();
  void render();
  void arrange();
  QWidget* spreadCard();
  QWidget* findingCard();
  void buildSplitCard();
  void renderSplitCard();

  std::unique_ptr<CoinsPanelModel> model_;
  std::function<l10n::Formats()> formats_;
  // The texts that stay while the panel stays, written again on a change of
  // language.
  FixedTexts said_;
  std::uint64_t listener_ = 0;
  bool firstShown_ = false;
  bool sideBySide_ = false;

  QStackedWidget* states_ = nullptr;
  QWidget* errorView_ = nullptr;
  QLabel* errorText_ = nullptr;
  QPushButton* tryAgain_ = nullptr;
  QLabel* noneText_ = nullptr;
  QScrollArea* scroller_ = nullptr;
  QBoxLayout* columns_ = nullptr;
  QWidget* main_ = nullptr;
  QWidget* spreadSlot_ = nullptr;
  QWidget* spread_ = nullptr;
  std::uint64_t spreadRead_ = 0;
  QPushButton* review_ = nullptr;
  QListView* table_ = nullptr;
  CoinRowsList* rows_ = nullptr;
  QComboBox* filter_ = nullptr;
  QLabel* showing_ = nullptr;
  QWidget* aside_ = nullptr;
  CoinCard* asideCard_ = nullptr;
  QLabel* tickHint_ = nullptr;
  QWidget* chosenPart_ = nullptr;
  QLabel* chosenTotal_ = nullptr;
  QVBoxLayout* sizesSlot_ = nullptr;
  QVBoxLayout* planSlot_ = nullptr;
  QWidget* planPart_ = nullptr;
  SplitSizeOptions* sizes_ = nullptr;
  QPushButton* split_ = nullptr;
  std::unique_ptr<Lifetime> life_;
};

}  // namespace qm::ui
