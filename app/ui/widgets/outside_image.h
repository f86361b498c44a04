#pragma once
// Pictures other people publish (avatars, banners) arrive as bytes anyone
// could have made: one decoder bounds what they may allocate.

#include <QtGui/QImage>

#include "platform/db/db_value.h"

namespace qm::ui {

// The bytes decoded under a 32-MB allocation limit; a null image when they
// do not decode.
QImage decodedOutsideImage(const db::Bytes& bytes);

}  // namespace qm::ui
