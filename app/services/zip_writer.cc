/*
 * Builds a zip archive in a libzip memory source and copies it out once. The archive pointer
 * doubles as the writer's state: entries can be added while it is set, and it becomes null when
 * the archive is closed. Adding only wraps the input as a libzip source; the data is read when
 * finishInto closes the archive. The two finishing methods share that path and differ in the
 * buffer they supply.
 */
#include "app/services/zip_writer.h"

#include <zip.h>

#include <sys/stat.h>

namespace qm::app {

namespace {

// A regular file, readable and writable by its owner, readable by others.
constexpr zip_uint32_t kZipEntryAttributes = (S_IFREG | 0644u) << 16;

// Returns a copy, because libzip's text does not outlive zip_error_fini.
std::string zipWriterErrorText(zip_error_t* error) { return zip_error_strerror(error); }

}  // namespace

// A constructor that throws gets no destructor call, so each failing branch releases by hand what
// exists so far. The source is freed here only if opening fails; after success the archive owns a
// reference to it.
ZipWriter::ZipWriter() : error_(new zip_error_t) {
  zip_error_init(error_);
  source_ = zip_source_buffer_create(nullptr, 0, 0, error_);
  if (source_ == nullptr) {
    const std::string why = zipWriterErrorText(error_);
    zip_error_fini(error_);
    delete error_;
    throw ZipWriterError("cannot create the archive: " + why);
  }
  archive_ = zip_open_from_source(source_, ZIP_TRUNCATE, error_);
  if (archive_ == nullptr) {
    const std::string why = zipWriterErrorText(error_);
    zip_source_free(source_);
    zip_error_fini(error_);
    delete error_;
    throw ZipWriterError("cannot create the archive: " + why);
  }
  // Kept past zip_close, which writes the archive into it.
  zip_source_keep(source_);
}

// An unfinished archive is discarded without being written, which gives up its own reference to
// the source. The free that follows drops the reference kept by the constructor.
ZipWriter::~ZipWriter() {
  if (archive_ != nullptr) zip_discard(archive_);
  zip_source_free(source_);
  zip_error_fini(error_);
  delete error_;
}

void ZipWriter::addFile(const std::string& name, const std::filesystem::path& path) {
  zip_source_t* entry = zip_source_file_create(path.c_str(), 0, -1, error_);
  if (entry == nullptr) throw ZipWriterError("cannot read " + name + ": " + zipWriterErrorText(error_));
  add(name, entry);
}

void ZipWriter::addBytes(const std::string& name, crypto::ByteView bytes) {
  // The zero flag tells libzip not to free the bytes; it only points at them, and they remain the
  // caller's.
  zip_source_t* entry = zip_source_buffer_create(bytes.data(), bytes.size(), 0, error_);
  if (entry == nullptr) throw ZipWriterError("cannot add " + name + ": " + zipWriterErrorText(error_));
  add(name, entry);
}

// Takes over `entry` in all cases. Until zip_file_add succeeds it must be freed here; afterwards
// it belongs to the archive, so the later failure branch only throws.
void ZipWriter::add(const std::string& name, zip_source_t* entry) {
  if (archive_ == nullptr) {
    zip_source_free(entry);
    throw ZipWriterError("cannot add " + name + ": the archive is finished");
  }
  const zip_int64_t index = zip_file_add(archive_, name.c_str(), entry, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (index < 0) {
    zip_source_free(entry);
    throw ZipWriterError("cannot add " + name + ": " + zip_error_strerror(zip_get_error(archive_)));
  }
  const auto at = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(archive_, at, ZIP_CM_DEFLATE, kDeflateLevel) != 0 ||
      zip_file_set_external_attributes(archive_, at, 0, ZIP_OPSYS_UNIX, kZipEntryAttributes) != 0) {
    throw ZipWriterError("cannot set up " + name + ": " + zip_error_strerror(zip_get_error(archive_)));
  }
}

// The size is known only after closing, so `allocate` is called once, after that, and its span
// must have exactly the size asked for. If closing fails, archive_ stays set and the destructor
// discards it.
void ZipWriter::finishInto(const std::function<std::span<std::uint8_t>(std::size_t)>& allocate) {
  if (archive_ == nullptr) throw ZipWriterError("cannot write the archive: it is finished");
  if (zip_close(archive_) != 0) {
    const std::string why = zip_error_strerror(zip_get_error(archive_));
    throw ZipWriterError("cannot write the archive: " + why);
  }
  // A successful zip_close has freed the archive; a pointer left here would be discarded a second
  // time by the destructor.
  archive_ = nullptr;
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_source_stat(source_, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) {
    throw ZipWriterError("cannot measure the archive");
  }
  const std::span<std::uint8_t> out = allocate(static_cast<std::size_t>(stat.size));
  if (zip_source_open(source_) != 0) throw ZipWriterError("cannot read the archive");
  const zip_int64_t read = zip_source_read(source_, out.data(), out.size());
  zip_source_close(source_);
  if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size) throw ZipWriterError("cannot read the archive");
}

crypto::Bytes ZipWriter::finish() {
  crypto::Bytes out;
  finishInto([&](std::size_t size) {
    out.resize(size);
    return std::span<std::uint8_t>(out.data(), out.size());
  });
  return out;
}

crypto::SecretBytes ZipWriter::finishSecret() {
  crypto::SecretBytes out;
  finishInto([&](std::size_t size) {
    out = crypto::SecretBytes(size);
    return std::span<std::uint8_t>(out.data(), out.size());
  });
  return out;
}

}  // namespace qm::app
