#include "app/ui/kit/desktop_ports.h"

#include <QtCore/QBuffer>
#include <QtCore/QLocale>
#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QClipboard>
#include <QtGui/QDesktopServices>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QListView>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QTreeView>

#include <algorithm>
#include <system_error>

#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "platform/host/folders.h"

namespace qm::ui {

namespace {

std::string toUtf8(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// "Label (*.a *.b)", the patterns isolated left to right: in a right-to-left
// label their parenthesis, stars and dots would be reordered ("(a *.b.*").
// The isolate stays open to the end of the text, where an isolate ends by
// itself, because Qt reads the patterns only from a filter that ends with
// ")" (and only ASCII inside it); an isolate is invisible in a
// left-to-right label, so every filter takes it.
QString filterText(const FileFilter& filter) {
  QStringList patterns;
  for (const auto& p : filter.patterns) patterns << fromUtf8(p);
  return fromUtf8(filter.label) + QStringLiteral(" \u2066(") + patterns.join(' ') + ")";
}

// Qt's own panel, fitted to the window it opens over: as large as that
// leaves room for, its places wide enough for their names, every column but
// the name as wide as its contents (so a date is never cut), the name taking
// what is left; the type column, which says nothing of a backup the name
// does not, is left out for the name's room.
void fitPanel(QFileDialog* dialog, QWidget* over) {
  const QWidget* window = over != nullptr ? over->window() : nullptr;
  if (window != nullptr) {
    const int width = std::clamp(window->width() - 64, 520, 1000);
    const int height = std::clamp(window->height() - 64, 380, 640);
    dialog->resize(width, height);
    // Over the middle of the window, not of the control that opened it.
    const QPoint middle = window->mapToGlobal(window->rect().center());
    dialog->move(middle - QPoint(width / 2, height / 2));
  }
  if (auto* places = dialog->findChild<QListView*>(QStringLiteral("sidebar"))) {
    if (auto* split = dialog->findChild<QSplitter*>(QStringLiteral("splitter")); split && split->count() == 2) {
      const int room = std::max(places->sizeHintForColumn(0) + 24, 150);
      split->setSizes({room, std::max(0, split->width() - room)});
    }
  }
  auto* list = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
  if (list == nullptr) return;
  QHeaderView* header = list->header();
  header->setStretchLastSection(false);
  for (int column = 0; column < header->count(); ++column) {
    header->setSectionResizeMode(column, column == 0 ? QHeaderView::Stretch : QHeaderView::ResizeToContents);
  }
  // Qt's file model: name, size, type, date modified.
  if (header->count() == 4) header->setSectionHidden(2, true);
}

// Opens `dialog` without waiting; the future completes with the chosen path
// or nothing, and the dialog deletes itself when it closes.
Future<std::optional<std::string>> openPanel(QFileDialog* dialog, QWidget* over) {
  Completer<std::optional<std::string>> done;
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done](int result) mutable {
    if (done.isCompleted()) return;
    const QStringList files = dialog->selectedFiles();
    if (result == QDialog::Accepted && !files.isEmpty()) {
      done.complete(std::optional<std::string>(toUtf8(files.front())));
    } else {
      done.complete(std::optional<std::string>());
    }
  });
  // A panel that goes without finishing (its parent closed) answers nothing.
  QObject::connect(dialog, &QObject::destroyed, [done]() mutable {
    if (!done.isCompleted()) done.complete(std::optional<std::string>());
  });
  // The theme of the window it opens over, not the application's: over the
  // first-run screens that is the welcome theme.
  applyWindowTheme(dialog, themeOf(over));
  dialog->open();
  // Qt's own panel has its widgets by now; a portal's has none to fit.
  applyWindowTheme(dialog, themeOf(over));
  fitPanel(dialog, over);
  return done.future();
}

QFileDialog* makePanel(QWidget* parent, const std::string& title, const std::filesystem::path& folder) {
  return new QFileDialog(parent, fromUtf8(title), QString::fromStdString(folder.string()));
}

}  // namespace

std::string QtClipboardBackend::text() { return toUtf8(QGuiApplication::clipboard()->text()); }

void QtClipboardBackend::setText(const std::string& text, bool secret) {
  auto* data = new QMimeData();
  data->setText(fromUtf8(text));
  if (secret) data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
  QGuiApplication::clipboard()->setMimeData(data);
}

void QtClipboardBackend::clear() { QGuiApplication::clipboard()->clear(); }

std::optional<ClipboardImage> QtClipboardBackend::image() {
  const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
  if (mime == nullptr) return std::nullopt;
  // Encoded bytes as another program offers them, undecoded: the reader
  // that decodes them applies its limits.
  for (const char* type : {"image/png", "image/jpeg", "image/gif", "image/webp", "image/bmp"}) {
    const QString name = QString::fromLatin1(type);
    if (!mime->hasFormat(name)) continue;
    const QByteArray bytes = mime->data(name);
    return ClipboardImage{type, std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()))};
  }
  // A picture already decoded in this process (copied from our own window)
  // is handed on as PNG, so every image takes the same way in.
  if (!mime->hasImage()) return std::nullopt;
  const QImage picture = qvariant_cast<QImage>(mime->imageData());
  if (picture.isNull()) return ClipboardImage{"image/png", ""};
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "PNG");
  return ClipboardImage{"image/png", std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()))};
}

std::filesystem::path QtFilePanels::startFolder() const {
  if (startFolder_) return *startFolder_;
  try {
    std::filesystem::path documents = host::Folders::userDocuments();
    std::error_code error;
    if (std::filesystem::is_directory(documents, error)) return documents;
    return host::Folders::home();
  } catch (const std::exception&) {
    // No home folder known: Qt's own choice.
    return {};
  }
}

Future<std::optional<std::string>> QtFilePanels::openFile(std::string title, std::vector<FileFilter> filters) {
  auto* dialog = makePanel(parent_, title, startFolder());
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(QFileDialog::ExistingFile);
  QStringList names;
  for (const auto& f : filters) names << filterText(f);
  if (!names.isEmpty()) dialog->setNameFilters(names);
  return openPanel(dialog, parent_);
}

Future<std::optional<std::string>> QtFilePanels::saveFile(std::string title, std::string proposedName,
                                                          std::vector<FileFilter> filters) {
  auto* dialog = makePanel(parent_, title, startFolder());
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  QStringList names;
  for (const auto& f : filters) names << filterText(f);
  if (!names.isEmpty()) dialog->setNameFilters(names);
  dialog->selectFile(fromUtf8(proposedName));
  return openPanel(dialog, parent_);
}

Future<std::optional<std::string>> QtFilePanels::pickImage(std::string title, std::string filterLabel) {
  auto* dialog = makePanel(parent_, title, startFolder());
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setNameFilter(filterText(FileFilter{std::move(filterLabel), {"*.png", "*.jpg", "*.jpeg", "*.gif", "*.webp"}}));
  return openPanel(dialog, parent_);
}

bool QtAddressOpenerBackend::openUrl(const std::string& url) {
  // The port checked the address; Qt's reading of it must agree.
  const QUrl parsed(fromUtf8(url), QUrl::StrictMode);
  const QString scheme = parsed.scheme().toLower();
  if (!parsed.isValid() || (scheme != "http" && scheme != "https" && scheme != "mailto")) return false;
  return QDesktopServices::openUrl(parsed);
}

bool QtAddressOpenerBackend::openLocalFile(const std::string& path) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(fromUtf8(path)));
}

std::vector<std::string> QtDeviceLocales::preferred() const {
  std::vector<std::string> out;
  for (const QString& tag : QLocale::system().uiLanguages()) out.push_back(toUtf8(tag));
  return out;
}

}  // namespace qm::ui
