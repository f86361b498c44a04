#include "platform/host/folders.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>
#include <vector>

#include "platform/host/atomic_file.h"

namespace qm::host {

namespace {

// The variable's value when it is an absolute path; XDG says to ignore the
// rest.
std::optional<std::filesystem::path> foldersAbsoluteVariable(const EnvironmentLookup& environment,
                                                              const std::string& name) {
  std::optional<std::string> value = environment(name);
  if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
  return std::filesystem::path(*value);
}

std::filesystem::path foldersHome(const EnvironmentLookup& environment) {
  if (auto home = foldersAbsoluteVariable(environment, "HOME")) return *home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return std::filesystem::path(found->pw_dir);
  }
  throw FileSystemException("No home folder is known for this user");
}

// The documents line of a user-dirs file, as its format writes it:
// XDG_DOCUMENTS_DIR="$HOME/Documents" or an absolute path in quotes.
std::optional<std::filesystem::path> foldersUserDirsDocuments(const std::filesystem::path& file,
                                                              const std::filesystem::path& home) {
  std::ifstream in(file);
  std::string line;
  std::optional<std::filesystem::path> found;
  while (std::getline(in, line)) {
    std::string_view text(line);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=\"";
    if (!text.starts_with(kKey)) continue;
    text.remove_prefix(kKey.size());
    const std::size_t end = text.find('"');
    if (end == std::string_view::npos) continue;
    std::string_view value = text.substr(0, end);
    constexpr std::string_view kHome = "$HOME";
    if (value.starts_with(kHome) && (value.size() == kHome.size() || value[kHome.size()] == '/')) {
      value.remove_prefix(kHome.size());
      while (value.starts_with('/')) value.remove_prefix(1);
      found = value.empty() ? home : home / std::string(value);
    } else if (value.starts_with('/')) {
      found = std::filesystem::path(std::string(value));
    }
  }
  return found;
}

// What `folder` is, once it is known to be a folder of this user; throws
// FileSystemException otherwise.
struct stat foldersOwnFolder(const std::filesystem::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    throw FileSystemException("Cannot inspect folder " + folder.string(), std::strerror(errno));
  }
  if (!S_ISDIR(info.st_mode)) throw FileSystemException("Not a folder: " + folder.string());
  if (info.st_uid != ::geteuid()) throw FileSystemException("Folder belongs to another user: " + folder.string());
  return info;
}

}  // namespace

std::filesystem::path Folders::home(const EnvironmentLookup& environment) { return foldersHome(environment); }

std::filesystem::path Folders::userDocuments(const EnvironmentLookup& environment) {
  if (auto documents = foldersAbsoluteVariable(environment, "XDG_DOCUMENTS_DIR")) return *documents;
  const std::filesystem::path home = foldersHome(environment);
  const std::filesystem::path config = foldersAbsoluteVariable(environment, "XDG_CONFIG_HOME").value_or(home / ".config");
  if (auto listed = foldersUserDirsDocuments(config / "user-dirs.dirs", home)) return *listed;
  return home / "Documents";
}

std::optional<std::string> processEnvironment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::filesystem::path Folders::defaultDocuments(const EnvironmentLookup& environment) {
  if (auto documents = foldersAbsoluteVariable(environment, "XDG_DOCUMENTS_DIR")) return *documents / "Quillmoor";
  return foldersHome(environment) / "Documents" / "Quillmoor";
}

std::filesystem::path Folders::defaultApplicationSupport(const EnvironmentLookup& environment) {
  if (auto data = foldersAbsoluteVariable(environment, "XDG_DATA_HOME")) return *data / "quillmoor";
  return foldersHome(environment) / ".local" / "share" / "quillmoor";
}

std::filesystem::path Folders::defaultTemporary(const EnvironmentLookup& environment) {
  if (auto runtime = foldersAbsoluteVariable(environment, "XDG_RUNTIME_DIR")) return *runtime / "quillmoor";
  // A shared folder: the name carries the user id, and ensurePrivateFolder
  // refuses a folder of that name made by someone else.
  const std::string name = "quillmoor-" + std::to_string(::geteuid());
  if (auto tmp = foldersAbsoluteVariable(environment, "TMPDIR")) return *tmp / name;
  return std::filesystem::path("/tmp") / name;
}

void Folders::ensurePrivateFolder(const std::filesystem::path& folder) {
  FolderChange change;
  ensurePrivateFolder(folder, change);
}

void Folders::ensurePrivateFolder(const std::filesystem::path& folder, FolderChange& change) {
  ensureFolder(folder, change);
  makePrivate(folder, change);
}

void Folders::ensureFolder(const std::filesystem::path& folder, FolderChange& change) {
  if (folder.empty()) throw FileSystemException("A folder needs a path");
  // The parents that are missing, innermost first; a link to a folder is a
  // folder here, as it is to every later use of the path.
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path parent = folder.parent_path(); !parent.empty(); parent = parent.parent_path()) {
    struct stat info {};
    if (::stat(parent.c_str(), &info) == 0 || errno != ENOENT) break;
    missing.push_back(parent);
    if (parent == parent.parent_path()) break;
  }
  // Made by this call: named by what it is now, so that an undo finds it
  // and only it.
  auto made = [&change](const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return;
    change.made.push_back({path, static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)});
  };
  for (auto parent = missing.rbegin(); parent != missing.rend(); ++parent) {
    if (::mkdir(parent->c_str(), 0777) == 0) {
      made(*parent);
    } else if (errno != EEXIST) {
      throw FileSystemException("Cannot create folder " + folder.parent_path().string(), std::strerror(errno));
    }
  }
  if (::mkdir(folder.c_str(), 0700) == 0) {
    made(folder);
  } else if (errno != EEXIST) {
    throw FileSystemException("Cannot create folder " + folder.string(), std::strerror(errno));
  }
  (void)foldersOwnFolder(folder);
}

void Folders::makePrivate(const std::filesystem::path& folder, FolderChange& change) {
  const struct stat info = foldersOwnFolder(folder);
  if ((info.st_mode & 07777) != 0700) {
    if (::chmod(folder.c_str(), 0700) != 0) {
      throw FileSystemException("Cannot make folder private: " + folder.string(), std::strerror(errno));
    }
    change.modeChanged = FolderChange::Entry{folder, static_cast<std::uint64_t>(info.st_dev),
                                             static_cast<std::uint64_t>(info.st_ino)};
    change.modeBefore = info.st_mode & 07777;
  }
}

void Folders::undo(const FolderChange& change) noexcept {
  auto same = [](const struct stat& info, const FolderChange::Entry& entry) {
    return static_cast<std::uint64_t>(info.st_dev) == entry.device &&
           static_cast<std::uint64_t>(info.st_ino) == entry.inode;
  };
  if (const std::optional<FolderChange::Entry>& found = change.modeChanged) {
    // The mode was changed through the path as it resolves (a link to a
    // folder included); it comes back on that folder, opened and checked
    // to be the one changed.
    const int fd = ::open(found->path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      struct stat info {};
      if (::fstat(fd, &info) == 0 && same(info, *found)) (void)::fchmod(fd, change.modeBefore);
      ::close(fd);
    }
  }
  for (auto made = change.made.rbegin(); made != change.made.rend(); ++made) {
    struct stat info {};
    // rmdir removes only an empty folder and never follows a link in the
    // last place; one that is no longer the folder made stays.
    if (::lstat(made->path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || !same(info, *made)) continue;
    (void)::rmdir(made->path.c_str());
  }
}

void Folders::checkPrivateFolder(const std::filesystem::path& folder) {
  if (folder.empty()) throw FileSystemException("A folder needs a path");
  const struct stat info = foldersOwnFolder(folder);
  if ((info.st_mode & 077) != 0) throw FileSystemException("Folder is open to other users: " + folder.string());
}

Folders Folders::locate(const Overrides& overrides, const EnvironmentLookup& environment) {
  return Folders(overrides.documents ? *overrides.documents : defaultDocuments(environment),
                 overrides.applicationSupport ? *overrides.applicationSupport : defaultApplicationSupport(environment),
                 overrides.temporary ? *overrides.temporary : defaultTemporary(environment));
}

Folders Folders::open(const Overrides& overrides, const EnvironmentLookup& environment) {
  Folders folders = locate(overrides, environment);
  ensurePrivateFolder(folders.documents_);
  ensurePrivateFolder(folders.applicationSupport_);
  ensurePrivateFolder(folders.temporary_);
  return folders;
}

}  // namespace qm::host
