/*
 * Builds the export and import handlers over App. Export writes the store's current settings as a
 * dated attachment. Import decodes the body as a backup, passes it to App::RestoreSettings, and
 * answers the whole state snapshot.
 */
#include "web/backup_routes.h"

#include <fmt/format.h>

#include "common/clock.h"
#include "config/file_format.h"
#include "web/json_reply.h"

namespace qzv::web {

Handler ExportRoute(app::App& core) {
  return [&core](const Request&, Response& res) {
    // The first ten characters of the RFC 3339 stamp are its date part, used in the file name.
    std::string date = FormatRfc3339(std::chrono::system_clock::now(), false).substr(0, 10);  // YYYY-MM-DD
    res.SetHeader("Content-Disposition", fmt::format("attachment; filename=\"qzv-masterswitch-{}.json\"", date));
    res.SetContent(config::encodeBackup(*core.store().Current()), "application/json; charset=utf-8");
  };
}

Handler ImportRoute(app::App& core) {
  return [&core](const Request& req, Response& res) {
    auto backup = config::decodeBackup(req.Body);
    if (!backup) return writeErr(res, 400, backup.error().text);
    // Only the exact value "1" takes the file's web address; an absent or any other value keeps
    // this box's own.
    if (auto restored = core.RestoreSettings(*backup, req.Param("takeWebAddr") == "1"); !restored) {
      return writeErr(res, 500, restored.error().text);
    }
    writeJSONText(res, 200, EncodeSnapshot(core.Snapshot()));
  };
}

}  // namespace qzv::web
