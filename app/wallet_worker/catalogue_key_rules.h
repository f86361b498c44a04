#pragma once

// The wallet catalogue's declarations (catalogue_message.h) with the further
// rules of app/models/catalogue_key_rules.h.

#include "app/models/catalogue_key_rules.h"
#include "app/wallet_worker/catalogue_message.h"
