#pragma once

// `PagedTableModel<Row>`: a Qt table model over a screen model's PagedList.
//
// The view's canFetchMore/fetchMore ask the list for its next page (once: a
// page being read answers no more); rows that arrive are inserted
// (beginInsertRows), each formatted into its display texts once, when its
// page arrives, so painting only reads texts; a reset of the list (a new
// filter) resets the table. Header texts come from the caller. A row's
// format may give more texts than there are columns; the table shows the
// first ones and a delegate reads the rest through displayRow.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <QtCore/QAbstractTableModel>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include "app/ui/core/paged_list.h"

namespace qm::ui {

template <class Row>
class PagedTableModel final : public QAbstractTableModel {
 public:
  // One display text per column.
  using Format = std::function<QStringList(const Row&)>;

  PagedTableModel(std::shared_ptr<PagedList<Row>> list, QStringList headers, Format format, QObject* parent = nullptr)
      : QAbstractTableModel(parent), list_(std::move(list)), headers_(std::move(headers)), format_(std::move(format)) {
    for (const Row& row : list_->rows()) display_.push_back(format_(row));
    typename PagedList<Row>::Listener listener;
    listener.appended = [this](std::size_t first, std::size_t count) { append(first, count); };
    listener.reset = [this] {
      beginResetModel();
      display_.clear();
      endResetModel();
    };
    listener_ = list_->addListener(std::move(listener));
  }
  ~PagedTableModel() override { list_->removeListener(listener_); }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : static_cast<int>(display_.size());
  }
  int columnCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : static_cast<int>(headers_.size());
  }
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override {
    if (!index.isValid() || role != Qt::DisplayRole) return QVariant();
    const auto row = static_cast<std::size_t>(index.row());
    if (row >= display_.size() || index.column() >= display_[row].size()) return QVariant();
    return display_[row][index.column()];
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override {
    if (orientation != Qt::Horizontal || section < 0 || section >= headers_.size()) return QVariant();
    if (role == Qt::TextAlignmentRole) {
      const auto at = static_cast<std::size_t>(section);
      return at < headerAlignments_.size() ? headerAlignments_[at] : QVariant();
    }
    if (role != Qt::DisplayRole) return QVariant();
    return headers_[section];
  }
  // Makes every text again, the headers' too (a new language); the rows
  // stay.
  void reformat(QStringList headers) {
    beginResetModel();
    headers_ = std::move(headers);
    display_.clear();
    for (const Row& row : list_->rows()) display_.push_back(format_(row));
    endResetModel();
  }
  // A header's own alignment (the view's default for the others).
  void setHeaderAlignment(int section, Qt::Alignment alignment) {
    const auto at = static_cast<std::size_t>(section);
    if (headerAlignments_.size() <= at) headerAlignments_.resize(at + 1, QVariant());
    headerAlignments_[at] = QVariant(static_cast<int>(alignment));
    emit headerDataChanged(Qt::Horizontal, section, section);
  }
  bool canFetchMore(const QModelIndex& parent) const override {
    if (parent.isValid()) return false;
    return canLoad_ ? canLoad_() : list_->hasMore() && !list_->isLoading();
  }
  void fetchMore(const QModelIndex& parent) override {
    if (parent.isValid()) return;
    if (load_) {
      load_();
    } else {
      list_->loadMore();
    }
  }
  // The view's paging through the owner's rules (a screen that stops paging
  // after a failure, or while a search filters the rows) instead of straight
  // to the list.
  void setPaging(std::function<bool()> canLoad, std::function<void()> load) {
    canLoad_ = std::move(canLoad);
    load_ = std::move(load);
  }

  PagedList<Row>& list() { return *list_; }
  // Every text made for a row, those beyond the columns too (a delegate may
  // draw more than one text per cell). `row` must be a row of the table.
  const QStringList& displayRow(int row) const { return display_[static_cast<std::size_t>(row)]; }

 private:
  void append(std::size_t first, std::size_t count) {
    // The list appended these rows; the table shows them from now on.
    if (first != display_.size()) return;
    beginInsertRows(QModelIndex(), static_cast<int>(first), static_cast<int>(first + count - 1));
    for (std::size_t i = first; i < first + count; ++i) display_.push_back(format_(list_->rows()[i]));
    endInsertRows();
  }

  std::shared_ptr<PagedList<Row>> list_;
  QStringList headers_;
  Format format_;
  std::vector<QStringList> display_;
  std::uint64_t listener_ = 0;
  std::vector<QVariant> headerAlignments_;
  std::function<bool()> canLoad_;
  std::function<void()> load_;
};

}  // namespace qm::ui
