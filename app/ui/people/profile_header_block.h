#pragma once

// `ProfileHeaderBlock`: the frame of a profile header: a banner strip (the
// picture, else a gradient of the theme's two colours) over a
// `ProfileHeaderRow`, on the surface colour with a hairline border and
// corners of 10 that clip the content. The row is laid over the banner's
// lower edge by its avatar's lift when wide. The contact and identity pages
// differ only in the `Look`.

#include <QtGui/QImage>
#include <QtWidgets/QWidget>

namespace qm::ui {

class ProfileHeaderRow;

class ProfileHeaderBlock : public QWidget {
 public:
  struct Look {
    const char* objectName;
    int bannerHeight;
    // The row's left edge, and how much narrower than the block it is.
    int rowLeft;
    int rowInset;
    // The gradient runs from the first colour to the other, each at its own
    // opacity: the primary first, else the secondary first.
    bool primaryFirst;
    double startOpacity;
    double endOpacity;
  };

  // The row is taken over.
  ProfileHeaderBlock(const Look& look, QImage banner, ProfileHeaderRow* row);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override { return QSize(800, heightForWidth(800)); }
  QSize minimumSizeHint() const override { return QSize(300, heightForWidth(300)); }
  bool showsBannerImage() const { return !banner_.isNull(); }

 protected:
  void resizeEvent(QResizeEvent*) override;
  void paintEvent(QPaintEvent*) override;

 private:
  Look look_;
  QImage banner_;
  ProfileHeaderRow* row_;
};

}  // namespace qm::ui
