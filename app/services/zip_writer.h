#pragma once

// `ZipWriter`: a zip archive built in memory with libzip, the one writer of
// the program's archives (wallet backups, agent bundles). Every entry is a
// file entry (folders exist only as the leading parts of names), compressed
// with deflate, dated with the time it is added, with file mode 0644 and a
// UTF-8 name, so that common zip tools read the archive. Entries keep the
// order in which they are added.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "platform/crypto/bytes.h"
#include "platform/crypto/secret.h"
#include "platform/log/errors.h"

typedef struct zip zip_t;
typedef struct zip_source zip_source_t;
typedef struct zip_error zip_error_t;

namespace qm::app {

// An archive that libzip refuses to make: "ZipWriterError: <message>".
class ZipWriterError : public NamedError {
 public:
  explicit ZipWriterError(std::string message) : NamedError("ZipWriterError", std::move(message)) {}
};

class ZipWriter {
 public:
  // Deflate level of every entry: archives are made while the user waits,
  // and the texts they hold gain little from the slowest levels.
  static constexpr int kDeflateLevel = 6;

  // An empty archive. ZipWriterError when libzip cannot start one.
  ZipWriter();
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Adds the file at `path` under `name`; read when the archive is finished.
  // A name given twice keeps the later entry. ZipWriterError when refused.
  void addFile(const std::string& name, const std::filesystem::path& path);
  // Adds bytes under `name`; they must stay valid until finish. A name given
  // twice keeps the later entry. ZipWriterError when refused.
  void addBytes(const std::string& name, crypto::ByteView bytes);

  // The archive's bytes; the writer is spent afterwards. ZipWriterError when
  // libzip cannot write it.
  crypto::Bytes finish();
  // The same, into wiped memory.
  crypto::SecretBytes finishSecret();

 private:
  void add(const std::string& name, zip_source_t* entry);
  // Closes the archive and copies it into the span `allocate` gives for its
  // size.
  void finishInto(const std::function<std::span<std::uint8_t>(std::size_t)>& allocate);

  zip_error_t* error_ = nullptr;
  zip_source_t* source_ = nullptr;
  zip_t* archive_ = nullptr;
};

}  // namespace qm::app
