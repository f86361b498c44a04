#pragma once

// `WalletsPaneView`: the thin view of the "wallets" pane over its model.
// Top to bottom on the desktop background: the header (the count, the total
// with its unit and the line of what can be spent, the import and
// new-wallet buttons when their screens are connected), the table header of
// four columns under and over a hairline, and the rows of 40 (or the empty
// text). It renders the model again whenever the model or the theme
// changes, and forwards clicks and row actions to the model.

#include <cstdint>
#include <functional>
#include <memory>

#include <QtWidgets/QWidget>

#include "app/l10n/formats.h"

class QVBoxLayout;

namespace qm::ui {

class Navigator;
class WalletsPaneModel;

class WalletsPaneView final : public QWidget {
 public:
  // `navigator`: the pane's own stack, which outlives the view.
  WalletsPaneView(std::unique_ptr<WalletsPaneModel> model, std::function<l10n::Formats()> formats,
                  Navigator& navigator, QWidget* parent = nullptr);
  ~WalletsPaneView() override;

  WalletsPaneModel& model() { return *model_; }
  // The row of a wallet, or null.
  QWidget* rowOf(const std::string& walletId) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void render();
  QWidget* buildHeader();
  QWidget* buildTableHeader();
  QWidget* buildRow(const struct WalletsPaneRow& row);

  std::unique_ptr<WalletsPaneModel> model_;
  std::function<l10n::Formats()> formats_;
  Navigator& navigator_;
  QVBoxLayout* layout_ = nullptr;
  QWidget* content_ = nullptr;
  std::uint64_t listener_ = 0;
  bool rendering_ = false;
};

}  // namespace qm::ui
