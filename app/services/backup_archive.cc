#include "app/services/backup_archive.h"

#include <zip.h>

#include <set>
#include <sys/stat.h>

namespace qm::app {

namespace {

// A regular file, readable and writable by its owner, readable by others.
constexpr zip_uint32_t kBackupEntryAttributes = (S_IFREG | 0644u) << 16;

std::string backupZipErrorText(zip_error_t* error) { return zip_error_strerror(error); }

// The archive being written and its in-memory target; frees both unless
// handed on.
class BackupZipWriter {
 public:
  BackupZipWriter() {
    zip_error_init(&error_);
    source_ = zip_source_buffer_create(nullptr, 0, 0, &error_);
    if (source_ == nullptr) throw BackupArchiveException("cannot create the archive: " + backupZipErrorText(&error_));
    archive_ = zip_open_from_source(source_, ZIP_TRUNCATE, &error_);
    if (archive_ == nullptr) {
      zip_source_free(source_);
      throw BackupArchiveException("cannot create the archive: " + backupZipErrorText(&error_));
    }
    // Kept past zip_close, which writes the archive into it.
    zip_source_keep(source_);
  }
  ~BackupZipWriter() {
    if (archive_ != nullptr) zip_discard(archive_);
    zip_source_free(source_);
    zip_error_fini(&error_);
  }
  BackupZipWriter(const BackupZipWriter&) = delete;
  BackupZipWriter& operator=(const BackupZipWriter&) = delete;

  void addFile(const std::string& name, const std::filesystem::path& path) {
    zip_source_t* entry = zip_source_file_create(path.c_str(), 0, -1, &error_);
    if (entry == nullptr) throw BackupArchiveException("cannot read " + name + ": " + backupZipErrorText(&error_));
    add(name, entry);
  }

  // The bytes must stay valid until finish().
  void addBytes(const std::string& name, crypto::ByteView bytes) {
    zip_source_t* entry = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error_);
    if (entry == nullptr) throw BackupArchiveException("cannot add " + name + ": " + backupZipErrorText(&error_));
    add(name, entry);
  }

  crypto::SecretBytes finish() {
    if (zip_close(archive_) != 0) {
      const std::string why = zip_error_strerror(zip_get_error(archive_));
      throw BackupArchiveException("cannot write the archive: " + why);
    }
    archive_ = nullptr;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_source_stat(source_, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) {
      throw BackupArchiveException("cannot measure the archive");
    }
    crypto::SecretBytes out(static_cast<std::size_t>(stat.size));
    if (zip_source_open(source_) != 0) throw BackupArchiveException("cannot read the archive");
    const zip_int64_t read = zip_source_read(source_, out.data(), out.size());
    zip_source_close(source_);
    if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size) throw BackupArchiveException("cannot read the archive");
    return out;
  }

 private:
  void add(const std::string& name, zip_source_t* entry) {
    const zip_int64_t index = zip_file_add(archive_, name.c_str(), entry, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
      zip_source_free(entry);
      throw BackupArchiveException("cannot add " + name + ": " + zip_error_strerror(zip_get_error(archive_)));
    }
    const auto at = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive_, at, ZIP_CM_DEFLATE, BackupArchive::kDeflateLevel) != 0 ||
        zip_file_set_external_attributes(archive_, at, 0, ZIP_OPSYS_UNIX, kBackupEntryAttributes) != 0) {
      throw BackupArchiveException("cannot set up " + name + ": " + zip_error_strerror(zip_get_error(archive_)));
    }
  }

  zip_error_t error_;
  zip_source_t* source_ = nullptr;
  zip_t* archive_ = nullptr;
};

}  // namespace

crypto::SecretBytes BackupArchive::build(const std::filesystem::path& folder,
                                         const std::vector<MemoryEntry>& entries) {
  std::set<std::string> fromMemory;
  for (const auto& entry : entries) fromMemory.insert(entry.name);

  BackupZipWriter writer;
  // Sorted, so that one folder always gives one entry order.
  std::set<std::filesystem::path> files;
  for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
    if (item.is_regular_file()) files.insert(item.path());
  }
  for (const auto& file : files) {
    const std::string name = file.lexically_relative(folder).generic_string();
    if (fromMemory.count(name) == 0) writer.addFile(name, file);
  }
  for (const auto& entry : entries) writer.addBytes(entry.name, entry.content.view());
  return writer.finish();
}

}  // namespace qm::app
