#pragma once

// `Folders`: where the program keeps its files on this desktop, per user.
//
//   documents           databases, backups, the worker's exit notes
//   applicationSupport  files the user never handles (a staged restore, the
//                       sealed secret file)
//   temporary           scratch files, removed when no longer needed
//
// Each may be overridden (tests, a second profile); otherwise it follows the
// XDG variables of the user's session:
//
//   documents           $XDG_DOCUMENTS_DIR/Quillmoor, else ~/Documents/Quillmoor
//   applicationSupport  $XDG_DATA_HOME/quillmoor, else ~/.local/share/quillmoor
//   temporary           $XDG_RUNTIME_DIR/quillmoor, else $TMPDIR/quillmoor-<uid>,
//                       else /tmp/quillmoor-<uid>
//
// A variable that is empty or holds a relative path is ignored, as the XDG
// rules say. `open` creates every folder (with its parents) and leaves each
// readable by its owner only (0700), whether it made it or found it: the
// folders hold wallet databases and backups. A folder that exists but is not
// a folder, or belongs to another user, is refused. Synchronous: it runs once
// at start-up, before any loop has work.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qm::host {

// The value of an environment variable, or none when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;
std::optional<std::string> processEnvironment(const std::string& name);

class Folders {
 public:
  struct Overrides {
    std::optional<std::filesystem::path> documents;
    std::optional<std::filesystem::path> applicationSupport;
    std::optional<std::filesystem::path> temporary;
  };

  // The three folders (overrides first, then the defaults above), created
  // 0700. Throws FileSystemException (atomic_file.h) naming the folder that
  // cannot be made or is refused; also when no home folder is known and a
  // default needs one.
  static Folders open(const Overrides& overrides = {}, const EnvironmentLookup& environment = processEnvironment);
  // The same three folders, without creating or checking anything (a start
  // takes the profile's lock before it makes the rest). Throws
  // FileSystemException when no home folder is known and a default needs one.
  static Folders locate(const Overrides& overrides = {}, const EnvironmentLookup& environment = processEnvironment);

  // The user's own documents folder, where file panels start: the session's
  // $XDG_DOCUMENTS_DIR, else the XDG_DOCUMENTS_DIR line of the user-dirs
  // file ($XDG_CONFIG_HOME/user-dirs.dirs, else ~/.config/user-dirs.dirs;
  // "$HOME/…" or an absolute path), else ~/Documents. Not created, and not
  // checked to exist.
  static std::filesystem::path userDocuments(const EnvironmentLookup& environment = processEnvironment);
  // The user's home folder; throws FileSystemException when none is known.
  static std::filesystem::path home(const EnvironmentLookup& environment = processEnvironment);

  // The default locations, without creating anything.
  static std::filesystem::path defaultDocuments(const EnvironmentLookup& environment = processEnvironment);
  static std::filesystem::path defaultApplicationSupport(const EnvironmentLookup& environment = processEnvironment);
  static std::filesystem::path defaultTemporary(const EnvironmentLookup& environment = processEnvironment);

  const std::filesystem::path& documents() const { return documents_; }
  const std::filesystem::path& applicationSupport() const { return applicationSupport_; }
  const std::filesystem::path& temporary() const { return temporary_; }

  // Creates `folder` (with its parents) if missing and leaves it 0700;
  // throws FileSystemException as `open` does. For the program's own
  // subfolders ("backups").
  static void ensurePrivateFolder(const std::filesystem::path& folder);

  // What one ensurePrivateFolder changed, filled in as it goes (so that it
  // is whole when the call throws too): the folders it made, outermost
  // first, and the mode it replaced on a folder it found. Each is named
  // with its device and inode, so that an undo touches only what the call
  // made or changed, never what has taken its place since.
  struct FolderChange {
    struct Entry {
      std::filesystem::path path;
      std::uint64_t device = 0;
      std::uint64_t inode = 0;
    };
    std::vector<Entry> made;
    // The folder found, with its permission bits before they became 0700.
    std::optional<Entry> modeChanged;
    unsigned modeBefore = 0;
  };
  // As ensurePrivateFolder, recording in `change` what it changes.
  static void ensurePrivateFolder(const std::filesystem::path& folder, FolderChange& change);
  // Its two steps. The first creates what is missing (a folder it makes is
  // 0700 from the start) and refuses what ensurePrivateFolder refuses, but
  // leaves the mode of a folder it finds as it is; the second makes a
  // folder it finds 0700. Apart, so that a caller changes a folder that
  // others may share only once it holds it (HomeLock).
  static void ensureFolder(const std::filesystem::path& folder, FolderChange& change);
  static void makePrivate(const std::filesystem::path& folder, FolderChange& change);
  // Leaves what `change` records as it was found: the mode it replaced
  // comes back, and each folder it made is removed, innermost first, when
  // it is still that folder and empty (never through a link; whatever was
  // put in one keeps it). Throws nothing: what cannot be undone stays.
  static void undo(const FolderChange& change) noexcept;
  // Throws FileSystemException unless `folder` is a folder of this user
  // that no one else may enter, read or write (no group or other
  // permission), as ensurePrivateFolder leaves one; creates and changes
  // nothing. For a folder that another program of this user made, before
  // anything is handed to what listens in it.
  static void checkPrivateFolder(const std::filesystem::path& folder);

 private:
  Folders(std::filesystem::path documents, std::filesystem::path applicationSupport, std::filesystem::path temporary)
      : documents_(std::move(documents)),
        applicationSupport_(std::move(applicationSupport)),
        temporary_(std::move(temporary)) {}

  std::filesystem::path documents_;
  std::filesystem::path applicationSupport_;
  std::filesystem::path temporary_;
};

}  // namespace qm::host
