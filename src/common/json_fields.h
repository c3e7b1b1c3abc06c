// Typed reading of JSON objects from outside (the settings file, request
// bodies): keys match without regard to ASCII case, unknown keys are ignored,
// a missing or null member leaves the field as it is, and a value of the
// wrong type is an error. Numbers must be integers that fit 32 bits: a
// fraction or a larger value is refused rather than silently converted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"

namespace qzv {

class JsonFields {
 public:
  // `path` names the object in error texts, e.g. "mqtt." or "masters[2].".
  JsonFields(const Json& object, std::string path) : object_(object), path_(std::move(path)) {}

  // The member named `key` ignoring ASCII case (the last one when several
  // match, as later keys overwrite earlier ones), or nullptr.
  const Json* Find(std::string_view key) const;

  // Each Get reads one member into `out`. After the first failure the later
  // calls do nothing, so a decoder reads all its fields and checks Done once.
  void Get(std::string_view key, std::string& out);
  void Get(std::string_view key, int32_t& out);
  void Get(std::string_view key, bool& out);
  void Get(std::string_view key, std::vector<std::string>& out);

  // Records "поле «<path><key>»: ожидается <expected>" unless a failure is
  // already recorded.
  void WrongType(std::string_view key, std::string_view expected);

  // The first failure, or success when every read so far succeeded.
  Result<void> Done() const {
    if (error_) return std::unexpected(*error_);
    return {};
  }

 private:
  // The member to read, or nullptr when it is absent or null, or a failure is recorded.
  const Json* readable(std::string_view key) const;

  const Json& object_;
  std::string path_;
  std::optional<Error> error_;
};

}  // namespace qzv
