#pragma once
// The one decoder of other people's pictures lives with the shared widgets,
// so every screen that shows them uses it.

#include "app/ui/widgets/outside_image.h"
