// GET /api/settings/export and POST /api/settings/import: the settings as a
// file to keep, and such a file put back, on this box or on its replacement.
#pragma once

#include "app/app.h"
#include "web/http_message.h"

namespace qzv::web {

// The settings file's text without the broker password and the web access
// section, as an attachment named after the box's local date. `core` must
// outlive every request.
Handler ExportRoute(app::App& core);

// Restores an exported file (see app::restoredSettings); "?takeWebAddr=1"
// takes its web address too. A file the settings store would refuse answers
// 400 with the same cause and changes nothing; a failed write answers 500.
// Answers the whole state. `core` must outlive every request.
Handler ImportRoute(app::App& core);

}  // namespace qzv::web
