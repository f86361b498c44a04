#pragma once

// For tests and fuzz targets that write zip archives with libzip directly
// (to control every name and attribute): the bytes of an archive written
// into an in-memory target.

#include <zip.h>

#include "platform/crypto/bytes.h"

namespace qm::app::testing {

// What `target` holds once the archive written into it was closed; `target`
// was made with zip_source_buffer_create and kept past zip_close
// (zip_source_keep). Frees `target`.
inline crypto::Bytes zipTargetBytes(zip_source_t* target) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  zip_source_stat(target, &stat);
  crypto::Bytes out(stat.size);
  zip_source_open(target);
  zip_source_read(target, out.data(), out.size());
  zip_source_close(target);
  zip_source_free(target);
  return out;
}

}  // namespace qm::app::testing
