// The settings file's JSON form: fixed key order, two-space indentation,
// <, > and & escaped, the password only in sealed form.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json.h"
#include "common/json_fields.h"
#include "config/config.h"

namespace qzv::config {

// The settings file's text. `sealedPassword` empty leaves `mqttPasswordEnc`
// out; the password in `cfg` is never written.
std::string encodeFile(const Config& cfg, const std::string& sealedPassword);

struct FileContents {
  Config cfg;  // not normalised; no password
  std::string sealedPassword;
};

// Reads the settings file's text. Keys match without regard to case, unknown
// keys are ignored, a value of the wrong type makes the whole file unreadable.
Result<FileContents> decodeFile(std::string_view text);

// The settings file's text for a backup: the sealed password, which only this
// box's key opens, and the web access section, which belongs to the box, are
// left out.
std::string encodeBackup(const Config& cfg);
// Reads a backup by the settings file's rules, normalised; a web section and a
// sealed password in it are ignored.
Result<Config> decodeBackup(std::string_view text);

// Reads the broker members of the settings file's "mqtt" object or of a
// request into `m`; `withPassword` also reads "password", which only a
// request carries in clear.
void ReadMQTTFields(JsonFields& f, MQTT& m, bool withPassword);

// A master as the settings file and the views write it.
Json masterToJson(const Master& m);
// Reads a master object; `path` names it in error texts ("masters[0].").
Result<Master> masterFromJson(const Json& object, const std::string& path);

}  // namespace qzv::config
