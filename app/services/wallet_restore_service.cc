#include "app/services/wallet_restore_service.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "app/services/backup_cipher.h"
#include "app/services/wallet_query_service.h"
#include "app/services/wallets_here.h"
#include "platform/async/event_loop.h"
#include "platform/db/database.h"
#include "platform/host/atomic_file.h"
#include "platform/log/datetime.h"
#include "platform/value/base64.h"
#include "platform/value/json.h"
#include "platform/worker/one_shot_worker.h"

namespace qm::app {

namespace fs = std::filesystem;

namespace {

// Entries are inflated this much at a time, so memory stays small whatever
// an entry's size.
constexpr std::size_t kRestoreChunkSize = 64 * 1024;

// The collections a backup must hold, in the order they are checked.
constexpr std::array<std::string_view, 12> kRestoreRequiredCollections = {
    "user_profiles",        "contacts",        "merkle_proofs",         "bitcoin_utxos",
    "bitcoin_transactions", "wallet_metadata", "addresses",             "transaction_addresses",
    "invoices",             "event_envelopes", "snapshot_envelopes",    "projection_checkpoints"};

[[noreturn]] void restoreFileError(const std::string& what, const fs::path& path, int error) {
  throw host::FileSystemException(what + ", path = '" + path.string() + "'", std::string(std::strerror(error)));
}

// An entry's name as a message shows it: control characters, which could
// forge lines of a log, become "?".
std::string restoreShownName(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return out;
}

// An entry that cannot be unpacked as what it claims to be inside the
// folder: the backup is damaged. The message names the entry, never a path
// of this machine.
[[noreturn]] void restoreDamagedEntry(std::string_view name, const std::string& why) {
  throw RestoreValidationException("The backup is damaged: the entry " + restoreShownName(name) + " " + why + ".",
                                   ErrorCode::backupDamaged);
}

// A failure to make or write an entry's file: the errors that the entry's
// own path causes (a file where a folder must be or the reverse, a name too
// long) mean a damaged backup; any other (a full disk) is the file system's,
// named by the entry and not by the path it was to have here.
[[noreturn]] void restoreEntryFileError(std::string_view name, const char* doing, int error) {
  switch (error) {
    case EEXIST:
    case EISDIR:
    case ENOTDIR:
      restoreDamagedEntry(name, "clashes with another entry of the same name");
    case ENAMETOOLONG:
      restoreDamagedEntry(name, "has a name too long for this device");
    case ELOOP:
      restoreDamagedEntry(name, "lies behind a link");
    default:
      throw host::FileSystemException(std::string(doing) + " the backup entry " + restoreShownName(name),
                                      std::string(std::strerror(error)));
  }
}

// Held while a backup's folder is in use, so that no one removes it as
// stale: an exclusive lock on the folder itself, which the system drops
// when the process ends, killed or not.
class RestoreFolderLock {
 public:
  RestoreFolderLock() = default;
  explicit RestoreFolderLock(int fd) : fd_(fd) {}
  ~RestoreFolderLock() { release(); }
  RestoreFolderLock(RestoreFolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  RestoreFolderLock& operator=(RestoreFolderLock&& other) noexcept {
    if (this != &other) {
      release();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  RestoreFolderLock(const RestoreFolderLock&) = delete;
  RestoreFolderLock& operator=(const RestoreFolderLock&) = delete;

  // The folder itself (never a link to one) locked, or an empty lock when
  // it cannot be opened or another holds it.
  static RestoreFolderLock tryTake(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      return {};
    }
    return RestoreFolderLock(fd);
  }
  bool held() const { return fd_ >= 0; }
  void release() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_ = -1;
};

// Making a folder and taking its lock is one step for the sweep of stale
// folders, so that it never sees a new folder before its lock.
std::mutex& restoreFolderMutex() {
  static std::mutex mutex;
  return mutex;
}

// "restore_" followed by digits, and "_" and digits when that name was taken.
bool restoreIsFolderName(std::string_view name) {
  constexpr std::string_view prefix = "restore_";
  if (name.substr(0, prefix.size()) != prefix) return false;
  name.remove_prefix(prefix.size());
  const auto digits = [](std::string_view part) {
    return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const std::size_t cut = name.find('_');
  if (cut == std::string_view::npos) return digits(name);
  return digits(name.substr(0, cut)) && digits(name.substr(cut + 1));
}

// A file descriptor closed when it goes.
class RestoreFd {
 public:
  explicit RestoreFd(int fd) : fd_(fd) {}
  ~RestoreFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  RestoreFd(const RestoreFd&) = delete;
  RestoreFd& operator=(const RestoreFd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports a failing close (a late write error).
  bool closeNow() {
    const int fd = std::exchange(fd_, -1);
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

void restoreWriteAll(int fd, const std::uint8_t* data, std::size_t size, std::string_view entry) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      restoreEntryFileError(entry, "Cannot write", errno);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// The archive opened from memory; closes it when it goes.
class RestoreZipReader {
 public:
  explicit RestoreZipReader(crypto::ByteView bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source != nullptr) {
      archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
      if (archive_ == nullptr) zip_source_free(source);
    }
    if (archive_ == nullptr) {
      const std::string why = zip_error_strerror(&error);
      zip_error_fini(&error);
      throw FormatError("Could not read the backup archive: " + why);
    }
    zip_error_fini(&error);
  }
  ~RestoreZipReader() {
    if (archive_ != nullptr) zip_discard(archive_);
  }
  RestoreZipReader(const RestoreZipReader&) = delete;
  RestoreZipReader& operator=(const RestoreZipReader&) = delete;

  zip_int64_t count() const { return zip_get_num_entries(archive_, 0); }

  std::string name(zip_uint64_t index) const {
    const char* name = zip_get_name(archive_, index, ZIP_FL_ENC_GUESS);
    if (name == nullptr) throw FormatError("Could not read the backup archive: an entry has no name");
    return name;
  }

  // True when the entry says it is a symbolic link (Unix attributes).
  bool isLink(zip_uint64_t index) const {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive_, index, 0, &system, &attributes) != 0) return false;
    return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
  }

  // Inflates the entry a chunk at a time into `sink`, refusing it once it
  // passes `limit` bytes. Returns the bytes read.
  template <class Sink>
  std::uint64_t read(zip_uint64_t index, const std::string& name, std::uint64_t limit, Sink&& sink) const {
    zip_file_t* file = zip_fopen_index(archive_, index, 0);
    if (file == nullptr) {
      throw FormatError("Could not read the backup archive entry " + name + ": " +
                        zip_error_strerror(zip_get_error(archive_)));
    }
    struct Closer {
      zip_file_t* file;
      ~Closer() { zip_fclose(file); }
    } closer{file};
    std::vector<std::uint8_t> chunk(kRestoreChunkSize);
    std::uint64_t total = 0;
    for (;;) {
      const zip_int64_t n = zip_fread(file, chunk.data(), chunk.size());
      if (n < 0) {
        const std::string why = zip_error_strerror(zip_file_get_error(file));
        crypto::wipe(chunk);
        throw FormatError("Could not read the backup archive entry " + name + ": " + why);
      }
      if (n == 0) break;
      total += static_cast<std::uint64_t>(n);
      if (total > limit) {
        crypto::wipe(chunk);
        throw RestoreValidationException(
            "The backup is damaged: the entry " + name + " is larger than " + std::to_string(limit) + " bytes.",
            ErrorCode::backupDamaged);
      }
      sink(chunk.data(), static_cast<std::size_t>(n));
    }
    crypto::wipe(chunk);
    return total;
  }

 private:
  zip_t* archive_ = nullptr;
};

// Whether `target` (normalized) lies strictly inside `folder` (normalized).
bool restoreLiesInside(const fs::path& folder, const fs::path& target) {
  const fs::path relative = target.lexically_relative(folder);
  if (relative.empty() || relative.is_absolute()) return false;
  const auto first = relative.begin();
  return first != relative.end() && *first != ".." && *first != ".";
}

// A new private folder `name` ("restore_<microseconds>") under `parent`,
// locked; another suffix when one of that name exists (two opens in one
// microsecond).
std::pair<fs::path, RestoreFolderLock> restoreMakeFolder(const fs::path& parent, const std::string& name) {
  std::error_code error;
  fs::create_directories(parent, error);
  if (error) throw host::FileSystemException("Cannot make the folder to unpack the backup into", error.message());
  const std::lock_guard guard(restoreFolderMutex());
  for (int n = 1;; ++n) {
    const fs::path folder = parent / (n == 1 ? name : name + "_" + std::to_string(n));
    if (::mkdir(folder.c_str(), 0700) == 0) {
      // The umask may have taken bits away; never added any.
      RestoreFolderLock lock;
      if (::chmod(folder.c_str(), 0700) == 0) lock = RestoreFolderLock::tryTake(folder);
      if (!lock.held()) {
        const int why = errno;
        ::rmdir(folder.c_str());
        throw host::FileSystemException("Cannot make the folder to unpack the backup into", std::strerror(why));
      }
      return {folder, std::move(lock)};
    }
    if (errno != EEXIST) {
      throw host::FileSystemException("Cannot make the folder to unpack the backup into", std::strerror(errno));
    }
  }
}

// What open() hands to the worker that unpacks: plain values only.
struct RestoreUnpackPlan {
  fs::path temporaryFolder;
  // The name of the folder to make, from the caller's clock.
  std::string folderName;
  std::uint64_t maxEntryBytes = 0;
  std::uint64_t maxTotalBytes = 0;
};

struct RestoreExtracted {
  std::optional<crypto::SecretBytes> recoveryWallets;
};

// Refuses an entry whose name cannot be a path inside the folder: an
// absolute name, a step up ("..") anywhere, or a link.
void restoreCheckEntryName(const RestoreZipReader& zip, zip_uint64_t index, const std::string& name) {
  if (!name.empty() && name.front() == '/') restoreDamagedEntry(name, "has an absolute name");
  const fs::path path(name);
  for (const fs::path& part : path) {
    if (part == "..") restoreDamagedEntry(name, "climbs out of the backup's folder");
  }
  if (zip.isLink(index)) restoreDamagedEntry(name, "is a link");
}

// Makes the folders between `root` and the entry's file, one at a time,
// never through a link: a file, or a link, where a folder must be is a
// clash.
void restoreMakeParents(const fs::path& root, const fs::path& target, std::string_view name) {
  fs::path at = root;
  for (const fs::path& part : target.parent_path().lexically_relative(root)) {
    if (part == ".") continue;
    at /= part;
    if (::mkdir(at.c_str(), 0700) == 0) continue;
    int error = errno;
    if (error == EEXIST) {
      struct stat info {};
      if (::lstat(at.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
      error = ENOTDIR;
    }
    restoreEntryFileError(name, "Cannot make a folder for", error);
  }
}

// Unpacks every file entry of the archive into `folder` (see the header);
// an entry whose path cannot be made inside it fails the whole archive as
// damaged.
RestoreExtracted restoreExtract(const RestoreZipReader& zip, const fs::path& folder, const RestoreUnpackPlan& plan) {
  RestoreExtracted out;
  const fs::path root = folder.lexically_normal();
  std::uint64_t total = 0;
  const zip_int64_t count = zip.count();
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const std::string name = zip.name(index);
    restoreCheckEntryName(zip, index, name);
    // Folders come into being as the parents of files.
    if (name.empty() || name.back() == '/') continue;
    const std::uint64_t left = plan.maxTotalBytes > total ? plan.maxTotalBytes - total : 0;
    const std::uint64_t limit = std::min(plan.maxEntryBytes, left);
    const fs::path target = (root / fs::path(name)).lexically_normal();
    // Also under a spelling that lands on the same file ("./recovery/..."):
    // that file is never written.
    if (name == OpenedBackup::kRecoveryWalletsEntry ||
        target == (root / std::string(OpenedBackup::kRecoveryWalletsEntry)).lexically_normal()) {
      std::vector<std::uint8_t> buffer;
      const auto append = [&buffer](const std::uint8_t* data, std::size_t size) {
        if (buffer.capacity() < buffer.size() + size) {
          // Grow by hand so no old buffer is freed with secrets in it.
          std::vector<std::uint8_t> bigger;
          bigger.reserve(std::max(buffer.size() + size, buffer.capacity() * 2));
          bigger.assign(buffer.begin(), buffer.end());
          crypto::wipe(buffer);
          buffer.swap(bigger);
        }
        buffer.insert(buffer.end(), data, data + size);
      };
      try {
        total += zip.read(index, name, limit, append);
      } catch (...) {
        crypto::wipe(buffer);
        throw;
      }
      out.recoveryWallets = crypto::SecretBytes(crypto::ByteView(buffer.data(), buffer.size()));
      crypto::wipe(buffer);
      continue;
    }
    // "." and "a/.." name no file of their own inside the folder.
    if (!restoreLiesInside(root, target) || !target.has_filename()) {
      restoreDamagedEntry(name, "names no file inside the backup's folder");
    }
    restoreMakeParents(root, target, name);
    // A file of its own: a link in its place is never followed.
    RestoreFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) restoreEntryFileError(name, "Cannot make", errno);
    total += zip.read(index, name, limit, [&fd, &name](const std::uint8_t* data, std::size_t size) {
      restoreWriteAll(fd.get(), data, size, name);
    });
    if (!fd.closeNow()) restoreEntryFileError(name, "Cannot write", errno);
  }
  return out;
}

// The text of an entry of the unpacked folder by its archive name; none
// when it is not there as a file (a folder of that name is no entry). The
// failures name the entry, never the path it has here.
std::optional<std::string> restoreReadEntryText(const fs::path& folder, std::string_view name) {
  const fs::path file = folder / fs::path(name);
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    restoreEntryFileError(name, "Cannot read", errno);
  }
  if (!S_ISREG(info.st_mode)) return std::nullopt;
  std::optional<crypto::Bytes> bytes;
  try {
    bytes = host::readWholeFile(file);
  } catch (const host::FileSystemException& e) {
    throw host::FileSystemException("Cannot read the backup entry " + restoreShownName(name), e.cause());
  }
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

// The validated manifest of an unpacked backup (see the header).
Value restoreValidate(const fs::path& folder) {
  const std::optional<std::string> text = restoreReadEntryText(folder, "manifest.json");
  if (!text) {
    throw RestoreValidationException("This file is not a Quillmoor backup (no manifest).", ErrorCode::backupNotOlvane);
  }
  Value manifest;
  try {
    manifest = jsonDecode(*text);
    manifest.asMap();
  } catch (const std::exception& e) {
    throw RestoreValidationException("The backup is damaged: " + errorText(e), ErrorCode::backupDamaged);
  }
  for (const std::string_view member : {"version", "timestamp", "collections"}) {
    if (!manifest.containsKey(member)) {
      throw RestoreValidationException("The backup is damaged (no " + std::string(member) + ").",
                                       ErrorCode::backupDamaged);
    }
  }
  for (const std::string_view name : kRestoreRequiredCollections) {
    std::error_code error;
    if (!fs::is_regular_file(folder / (std::string(name) + ".json"), error)) {
      throw RestoreValidationException("The backup is incomplete (no " + std::string(name) + ").",
                                       ErrorCode::backupIncomplete);
    }
  }
  return manifest;
}

// Removes a folder left by a failed open; the first failure is what the
// caller hears of, so a removal error is not raised over it.
void restoreDiscardFolder(const fs::path& folder) {
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

// One element of the recovery wallets entry.
struct RestoreWalletElement {
  std::optional<std::string> walletId;
  std::optional<std::string> name;
  // None when the element has no "secrets" or it is not a map of texts.
  std::optional<DeviceWalletSecrets::Map> secrets;
};

// Reads the recovery wallets entry without the general JSON reader: that one
// keeps every text in memory that is never wiped, and its failure messages
// quote the bytes around the fault, which here are secret keys. This reader
// decodes secret texts straight into wiped memory and names no content in
// its failures. Strict JSON; members other than "walletId", "name" and
// "secrets" are checked and skipped; a repeated member keeps the last value.
class RestoreWalletsReader {
 public:
  explicit RestoreWalletsReader(crypto::ByteView text) : text_(text) {}

  std::vector<RestoreWalletElement> read() {
    std::vector<RestoreWalletElement> out;
    blanks();
    if (pos_ + 3 <= text_.size() && text_[pos_] == 0xEF && text_[pos_ + 1] == 0xBB && text_[pos_ + 2] == 0xBF) {
      pos_ += 3;
      blanks();
    }
    expect('[');
    blanks();
    if (peek() == ']') {
      ++pos_;
    } else {
      for (;;) {
        blanks();
        out.push_back(element());
        blanks();
        if (peek() == ',') {
          ++pos_;
          continue;
        }
        expect(']');
        break;
      }
    }
    blanks();
    if (pos_ != text_.size()) fail();
    return out;
  }

 private:
  static constexpr int kMaxDepth = 64;

  [[noreturn]] void fail() const {
    throw FormatError("The backup's wallet list is not valid JSON", pos_);
  }
  int peek() const { return pos_ < text_.size() ? text_[pos_] : -1; }
  void expect(char c) {
    if (peek() != c) fail();
    ++pos_;
  }
  void blanks() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  RestoreWalletElement element() {
    if (peek() != '{') throw TypeError("expected map, got another kind in the backup's wallet list");
    ++pos_;
    RestoreWalletElement out;
    blanks();
    if (peek() == '}') {
      ++pos_;
      return out;
    }
    for (;;) {
      blanks();
      const std::string key = plainText();
      blanks();
      expect(':');
      blanks();
      if (key == "walletId" || key == "name") {
        std::optional<std::string> value;
        if (peek() == '"') {
          value = plainText();
        } else {
          skipValue(0);
        }
        (key == "walletId" ? out.walletId : out.name) = std::move(value);
      } else if (key == "secrets") {
        out.secrets = secrets();
      } else {
        skipValue(0);
      }
      blanks();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      expect('}');
      return out;
    }
  }

  // A map of texts, or none for any other value (skipped).
  std::optional<DeviceWalletSecrets::Map> secrets() {
    if (peek() != '{') {
      skipValue(0);
      return std::nullopt;
    }
    ++pos_;
    DeviceWalletSecrets::Map out;
    bool allTexts = true;
    blanks();
    if (peek() == '}') {
      ++pos_;
      return out;
    }
    for (;;) {
      blanks();
      std::string key = plainText();
      blanks();
      expect(':');
      blanks();
      if (peek() == '"') {
        crypto::SecretBytes value = secretText();
        auto same = std::find_if(out.begin(), out.end(), [&key](const auto& entry) { return entry.first == key; });
        if (same != out.end()) {
          same->second = std::move(value);
        } else {
          out.emplace_back(std::move(key), std::move(value));
        }
      } else {
        skipValue(0);
        allTexts = false;
      }
      blanks();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      expect('}');
      break;
    }
    if (!allTexts) return std::nullopt;
    return out;
  }

  // The number of bytes between the quotes of the text at the position: its
  // decoded form is never longer.
  std::size_t rawTextLength() const {
    if (peek() != '"') fail();
    std::size_t at = pos_ + 1;
    while (at < text_.size() && text_[at] != '"') at += text_[at] == '\\' ? 2 : 1;
    if (at >= text_.size()) fail();
    return at - pos_ - 1;
  }

  // Decodes the text at the position into `out`, which has room for its raw
  // length; returns the decoded length.
  std::size_t decodeText(char* out) {
    std::size_t n = 0;
    const auto put = [out, &n](std::uint8_t c) { out[n++] = static_cast<char>(c); };
    expect('"');
    for (;;) {
      if (pos_ >= text_.size()) fail();
      const std::uint8_t c = text_[pos_++];
      if (c == '"') return n;
      if (c < 0x20) fail();
      if (c != '\\') {
        put(c);
        continue;
      }
      if (pos_ >= text_.size()) fail();
      const std::uint8_t e = text_[pos_++];
      switch (e) {
        case '"': put('"'); break;
        case '\\': put('\\'); break;
        case '/': put('/'); break;
        case 'b': put('\b'); break;
        case 'f': put('\f'); break;
        case 'n': put('\n'); break;
        case 'r': put('\r'); break;
        case 't': put('\t'); break;
        case 'u': {
          std::uint32_t code = hex4();
          if (code >= 0xD800 && code <= 0xDBFF) {
            if (peek() != '\\') fail();
            ++pos_;
            if (peek() != 'u') fail();
            ++pos_;
            const std::uint32_t low = hex4();
            if (low < 0xDC00 || low > 0xDFFF) fail();
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          } else if (code >= 0xDC00 && code <= 0xDFFF) {
            fail();
          }
          // Six escaped bytes (twelve for a pair) become at most four.
          if (code < 0x80) {
            put(static_cast<std::uint8_t>(code));
          } else if (code < 0x800) {
            put(static_cast<std::uint8_t>(0xC0 | (code >> 6)));
            put(static_cast<std::uint8_t>(0x80 | (code & 0x3F)));
          } else if (code < 0x10000) {
            put(static_cast<std::uint8_t>(0xE0 | (code >> 12)));
            put(static_cast<std::uint8_t>(0x80 | ((code >> 6) & 0x3F)));
            put(static_cast<std::uint8_t>(0x80 | (code & 0x3F)));
          } else {
            put(static_cast<std::uint8_t>(0xF0 | (code >> 18)));
            put(static_cast<std::uint8_t>(0x80 | ((code >> 12) & 0x3F)));
            put(static_cast<std::uint8_t>(0x80 | ((code >> 6) & 0x3F)));
            put(static_cast<std::uint8_t>(0x80 | (code & 0x3F)));
          }
          break;
        }
        default:
          fail();
      }
    }
  }
  std::uint32_t hex4() {
    if (pos_ + 4 > text_.size()) fail();
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const std::uint8_t c = text_[pos_++];
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= c - '0';
      } else if (c >= 'a' && c <= 'f') {
        value |= c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        value |= c - 'A' + 10;
      } else {
        fail();
      }
    }
    return value;
  }

  std::string plainText() {
    std::string out(rawTextLength(), '\0');
    out.resize(decodeText(out.data()));
    return out;
  }
  // Decoded in wiped memory; the scratch buffer is wiped when it goes.
  crypto::SecretBytes secretText() {
    crypto::SecretBytes scratch(rawTextLength());
    const std::size_t n = decodeText(reinterpret_cast<char*>(scratch.data()));
    return crypto::SecretBytes(crypto::ByteView(scratch.data(), n));
  }

  void skipValue(int depth) {
    if (depth > kMaxDepth) fail();
    const int c = peek();
    if (c == '"') {
      // Skipped texts may be secrets too: decoded into memory that is wiped.
      secretText();
    } else if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      ++pos_;
      blanks();
      if (peek() == close) {
        ++pos_;
        return;
      }
      for (;;) {
        blanks();
        if (c == '{') {
          plainText();
          blanks();
          expect(':');
          blanks();
        }
        skipValue(depth + 1);
        blanks();
        if (peek() == ',') {
          ++pos_;
          continue;
        }
        expect(close);
        return;
      }
    } else if (c == 't') {
      word("true");
    } else if (c == 'f') {
      word("false");
    } else if (c == 'n') {
      word("null");
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      number();
    } else {
      fail();
    }
  }
  void word(std::string_view w) {
    if (text_.size() - pos_ < w.size()) fail();
    for (char ch : w) {
      if (text_[pos_++] != static_cast<std::uint8_t>(ch)) fail();
    }
  }
  void number() {
    if (peek() == '-') ++pos_;
    const auto digits = [this] {
      const std::size_t start = pos_;
      while (peek() >= '0' && peek() <= '9') ++pos_;
      if (pos_ == start) fail();
    };
    if (peek() == '0') {
      ++pos_;
    } else {
      digits();
    }
    if (peek() == '.') {
      ++pos_;
      digits();
    }
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      digits();
    }
  }

  crypto::ByteView text_;
  std::size_t pos_ = 0;
};

std::vector<RestoreWalletElement> restoreWalletElements(const crypto::SecretBytes& entry) {
  return RestoreWalletsReader(entry.view()).read();
}

const std::string& restoreRequiredText(const std::optional<std::string>& value, const char* key) {
  if (!value) throw TypeError(std::string("expected text for \"") + key + "\" in the backup's wallet list");
  return *value;
}

}  // namespace

// ---------------------------------------------------------------------------
// OpenedBackup

struct OpenedBackup::State {
  fs::path folder;
  Value manifest;
  bool sealed = false;
  std::optional<crypto::SecretBytes> recoveryWallets;
  // Held until the folder is removed, or until the last copy goes.
  RestoreFolderLock lock;
};

OpenedBackup::OpenedBackup(fs::path folder, Value manifest, bool sealed,
                           std::optional<crypto::SecretBytes> recoveryWallets)
    : state_(std::make_shared<State>()) {
  state_->folder = std::move(folder);
  state_->manifest = std::move(manifest);
  state_->sealed = sealed;
  state_->recoveryWallets = std::move(recoveryWallets);
}

const fs::path& OpenedBackup::folder() const { return state_->folder; }
const Value& OpenedBackup::manifest() const { return state_->manifest; }
bool OpenedBackup::sealed() const { return state_->sealed; }
std::optional<crypto::SecretBytes> OpenedBackup::recoveryWallets() const { return state_->recoveryWallets; }

Future<void> OpenedBackup::close() {
  const std::shared_ptr<State> state = state_;
  state->recoveryWallets.reset();
  std::error_code error;
  if (fs::exists(state->folder, error)) {
    fs::remove_all(state->folder, error);
    if (error) throw host::FileSystemException("Deletion failed, path = '" + state->folder.string() + "'", error.message());
  }
  state->lock.release();
  co_return;
}

std::optional<std::string> OpenedBackup::network() const {
  const Value* network = state_->manifest.get("network");
  if (network == nullptr || !network->isText()) return std::nullopt;
  return network->asText();
}

std::vector<BackupWallet> OpenedBackup::wallets() const {
  std::vector<BackupWallet> out;
  if (!state_->recoveryWallets) return out;
  for (const RestoreWalletElement& element : restoreWalletElements(*state_->recoveryWallets)) {
    out.push_back({restoreRequiredText(element.name, "name"), restoreRequiredText(element.walletId, "walletId")});
  }
  return out;
}

std::vector<BackupWalletKeys> OpenedBackup::walletsWithKeys() const {
  std::vector<BackupWalletKeys> out;
  if (!state_->recoveryWallets) return out;
  for (RestoreWalletElement& element : restoreWalletElements(*state_->recoveryWallets)) {
    BackupWalletKeys wallet;
    wallet.name = restoreRequiredText(element.name, "name");
    wallet.walletId = restoreRequiredText(element.walletId, "walletId");
    if (!element.secrets) throw TypeError("expected a map of texts for \"secrets\" in the backup's wallet list");
    wallet.secrets = std::move(*element.secrets);
    out.push_back(std::move(wallet));
  }
  return out;
}

std::vector<std::string> OpenedBackup::walletsWithoutKeys() const {
  std::set<std::string> withKeys;
  std::set<std::string> listed;
  for (const BackupWalletKeys& wallet : walletsWithKeys()) {
    listed.insert(wallet.walletId);
    for (const auto& [key, value] : wallet.secrets) {
      if (key == "mnemonic" || key == "xpriv" || key == "wif") {
        withKeys.insert(wallet.walletId);
        break;
      }
    }
  }
  const bool haveList = state_->recoveryWallets.has_value();
  std::vector<std::string> out;
  const std::optional<Value> rows = readEntry("wallet_metadata.json");
  if (!rows) return out;
  for (const Value& row : rows->asList()) {
    if (row.optionalBool("isDeleted").value_or(false)) continue;
    const std::optional<std::string> walletId = row.optionalText("walletId");
    // A wallet deleted before the backup keeps its row but is left out of
    // the recovery list: it is gone on purpose, not short of keys.
    if (haveList && (!walletId || listed.count(*walletId) == 0)) continue;
    if (walletId && withKeys.count(*walletId) > 0) continue;
    out.push_back(row.optionalText("name").value_or("Wallet"));
  }
  return out;
}

std::int64_t OpenedBackup::payments() const {
  return state_->manifest.requireMap("collections").optionalInt("payments_received").value_or(0);
}

std::int64_t OpenedBackup::contacts() const {
  return state_->manifest.requireMap("collections").optionalInt("contacts").value_or(0);
}

std::int64_t OpenedBackup::ledgerEntries() const {
  const Value* recovery = state_->manifest.optionalMap("recovery");
  if (recovery == nullptr) return 0;
  return recovery->optionalInt("entries").value_or(0);
}

std::optional<std::string> OpenedBackup::brc100WalletId() const {
  const std::optional<Value> brc100 = readEntry("recovery/brc100.json");
  if (!brc100) return std::nullopt;
  return brc100->optionalText("walletId");
}

std::optional<BackupProfile> OpenedBackup::profileOf(std::string_view publicKey) const {
  const std::optional<Value> rows = readEntry("user_profiles.json");
  if (!rows) return std::nullopt;
  for (const Value& row : rows->asList()) {
    const Value* key = row.get("publicKey");
    if (key == nullptr || !key->isText() || key->asText() != publicKey) continue;
    BackupProfile profile;
    profile.displayName = row.optionalText("displayName");
    const std::optional<std::string> avatar = row.optionalText("avatarData");
    if (avatar && !avatar->empty()) profile.picture = base64Decode(*avatar);
    return profile;
  }
  return std::nullopt;
}

std::optional<Value> OpenedBackup::readEntry(std::string_view name) const {
  const fs::path root = state_->folder.lexically_normal();
  const fs::path target = (root / fs::path(name)).lexically_normal();
  if (fs::path(name).is_absolute() || !restoreLiesInside(root, target)) return std::nullopt;
  const std::optional<std::string> text = restoreReadEntryText(root, name);
  if (!text) return std::nullopt;
  return jsonDecode(*text);
}

// ---------------------------------------------------------------------------
// WalletRestoreService

namespace {

// What the worker hands back: the unpacked, validated backup.
struct RestoreUnpacked {
  fs::path folder;
  Value manifest;
  bool sealed = false;
  std::optional<crypto::SecretBytes> recoveryWallets;
  RestoreFolderLock lock;
};

// Reads, unseals, unpacks and validates a backup (see open() in the header).
// Runs on a worker thread of its own: nothing here touches the caller's loop.
Future<RestoreUnpacked> restoreUnpack(fs::path path, crypto::SecretBytes phrase, RestoreUnpackPlan plan) {
  std::optional<crypto::Bytes> file = host::readWholeFile(path);
  if (!file) restoreFileError("Cannot open file", path, ENOENT);

  RestoreUnpacked out;
  crypto::SecretBytes archive;
  if (BackupCipher::isSealed(*file)) {
    Future<crypto::SecretBytes> unsealing = BackupCipher::open(*file, phrase);
    archive = co_await unsealing;
    out.sealed = true;
  } else {
    // A plain archive holds the wallets' keys as plainly; keep it in wiped
    // memory all the same.
    archive = crypto::SecretBytes(crypto::ByteView(file->data(), file->size()));
    crypto::wipe(*file);
  }
  file.reset();

  // Nothing is written before the archive decodes.
  const RestoreZipReader zip(archive.view());
  std::optional<fs::path> folder;
  try {
    auto [made, lock] = restoreMakeFolder(plan.temporaryFolder, plan.folderName);
    folder = made;
    out.lock = std::move(lock);
    RestoreExtracted extracted = restoreExtract(zip, *folder, plan);
    out.recoveryWallets = std::move(extracted.recoveryWallets);
    out.manifest = restoreValidate(*folder);
  } catch (const fs::filesystem_error& e) {
    // Its text names paths of this machine: pass on the cause alone.
    out.recoveryWallets.reset();
    if (folder) restoreDiscardFolder(*folder);
    throw host::FileSystemException("Cannot unpack the backup", e.code().message());
  } catch (...) {
    out.recoveryWallets.reset();
    if (folder) restoreDiscardFolder(*folder);
    throw;
  }
  out.folder = std::move(*folder);
  co_return out;
}

// Removes the folders "restore_…" directly under `parent` that no open
// backup holds: those a process left behind when it ended with a backup
// open. A link of such a name, and whatever a folder's links point to, are
// left alone.
void restoreRemoveStaleFolders(const fs::path& parent) {
  if (parent.empty()) return;
  const std::lock_guard guard(restoreFolderMutex());
  std::error_code error;
  fs::directory_iterator items(parent, error);
  if (error) return;
  std::vector<fs::path> stale;
  for (const fs::directory_entry& item : items) {
    if (restoreIsFolderName(item.path().filename().string())) stale.push_back(item.path());
  }
  for (const fs::path& folder : stale) {
    // Opened without following a link; locked while it is removed, so no
    // opener takes it meanwhile.
    RestoreFolderLock lock = RestoreFolderLock::tryTake(folder);
    if (!lock.held()) continue;
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
}

}  // namespace

WalletRestoreService::WalletRestoreService(Options options) : options_(std::move(options)) {
  restoreRemoveStaleFolders(options_.temporaryFolder);
}

Future<OpenedBackup> WalletRestoreService::open(fs::path path, crypto::SecretBytes phrase) {
  RestoreUnpackPlan plan;
  plan.temporaryFolder = options_.temporaryFolder;
  plan.folderName = "restore_" + std::to_string(loopNow().microsecondsSinceEpoch());
  plan.maxEntryBytes = options_.maxEntryBytes;
  plan.maxTotalBytes = options_.maxTotalBytes;
  // Unsealing and unpacking a large backup takes long: off this loop.
  Future<RestoreUnpacked> unpacking =
      runOneShotWorker(&restoreUnpack, std::move(path), std::move(phrase), std::move(plan));
  RestoreUnpacked unpacked = co_await unpacking;
  OpenedBackup backup(std::move(unpacked.folder), std::move(unpacked.manifest), unpacked.sealed,
                      std::move(unpacked.recoveryWallets));
  backup.state_->lock = std::move(unpacked.lock);
  co_return backup;
}

namespace {

// The backup's wallets missing here (WalletRestoreService::missingBackupWallets);
// throws what it fails with.
std::vector<BackupWallet> restoreMissingWallets(const WalletRestoreService::Options& options,
                                                const OpenedBackup& backup) {
  const std::shared_ptr<db::Database> walletDb = options.walletDb();
  // While the keychain fails the read of the wallet deletions under way,
  // any wallet may be one being deleted, which is not on this device.
  if (const std::optional<ErrorCode> held = WalletQueryService::listsHeld()) {
    throw CodedException("The wallet deletions under way could not be read", *held);
  }
  std::set<std::string> held;
  for (const std::string& walletId : walletsHere(*walletDb)) {
    // A wallet being deleted is listed nowhere, and a restore brings it back.
    if (!WalletQueryService::leftOut(walletId)) held.insert(walletId);
  }
  // But not one whose removal this build does not know: the restore leaves
  // it as it is, so it is not said to be restored.
  std::vector<BackupWallet> out;
  for (const BackupWallet& wallet : backup.wallets()) {
    if (held.count(wallet.walletId) == 0 && !WalletQueryService::leftOutForLaterBuild(wallet.walletId)) {
      out.push_back(wallet);
    }
  }
  return out;
}

}  // namespace

Future<std::vector<BackupWallet>> WalletRestoreService::missingBackupWallets(OpenedBackup backup) {
  try {
    return makeReadyFuture(restoreMissingWallets(options_, backup));
  } catch (...) {
    return makeFailedFuture<std::vector<BackupWallet>>(std::current_exception());
  }
}

Future<std::vector<std::string>> WalletRestoreService::missingWallets(OpenedBackup backup) {
  try {
    std::vector<std::string> names;
    for (const BackupWallet& wallet : restoreMissingWallets(options_, backup)) names.push_back(wallet.name);
    return makeReadyFuture(std::move(names));
  } catch (...) {
    return makeFailedFuture<std::vector<std::string>>(std::current_exception());
  }
}

}  // namespace qm::app
