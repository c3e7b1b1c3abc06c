#include "web/server.h"

#include "common/text.h"
#include "web/cross_site.h"
#include "web/json_reply.h"
#include "web/request_body.h"
#include "web/requests.h"
#include "web/static_files.h"

namespace qzv::web {
namespace {

using Handler = httplib::Server::Handler;

// Every answer under "/api/", errors and not-found ones included, must not
// be cached: it shows the state of the moment.
Handler noCache(Handler next) {
  return [next = std::move(next)](const httplib::Request& req, httplib::Response& res) {
    if (req.path.starts_with("/api/")) setHeader(res, "Cache-Control", "no-store");
    next(req, res);
  };
}

Handler refuseCrossSite(Handler next) {
  return [next = std::move(next)](const httplib::Request& req, httplib::Response& res) {
    if (IsCrossSitePost(req)) return writeErr(res, 403, "запрос с другого сайта отклонён");
    next(req, res);
  };
}

Handler refuseLargeBody(Handler next) {
  return [next = std::move(next)](const httplib::Request& req, httplib::Response& res) {
    if (BodyTooLarge(req)) return writeErr(res, 413, "тело запроса больше 1 МиБ");
    next(req, res);
  };
}

}  // namespace

Server::Server(app::App& core) : core_(core) { routes(); }

Handler Server::Handler() {
  return noCache(refuseCrossSite(refuseLargeBody([this](const httplib::Request& req, httplib::Response& res) {
    mux_.Serve(req, res);
  })));
}

void Server::routes() {
  auto route = [this](const char* method, const char* path, void (Server::*handler)(const httplib::Request&,
                                                                                      httplib::Response&)) {
    mux_.Handle(method, path, [this, handler](const httplib::Request& req, httplib::Response& res) {
      (this->*handler)(req, res);
    });
  };
  mux_.Fallback(serveStatic);
  route("GET", "/api/state", &Server::getState);
  route("GET", "/api/events", &Server::events);
  route("POST", "/api/mqtt", &Server::postMQTT);
  route("GET", "/api/devices", &Server::getDevices);
  route("POST", "/api/devices/set", &Server::postDeviceSet);
  route("GET", "/api/masters", &Server::getMasters);
  route("POST", "/api/masters", &Server::postMaster);
  route("POST", "/api/masters/delete", &Server::deleteMaster);
  route("POST", "/api/masters/fire", &Server::fireMaster);
}

void Server::getState(const httplib::Request&, httplib::Response& res) { writeJSON(res, 200, core_.Snapshot()); }

void Server::postMQTT(const httplib::Request& req, httplib::Response& res) {
  auto mqtt = decodeMQTT(req.body);
  if (!mqtt) return writeErr(res, 400, mqtt.error().text);
  if (IsBlank(mqtt->Host)) return writeErr(res, 400, "не указан адрес брокера");
  if (IsBlank(mqtt->Login)) return writeErr(res, 400, "не указан логин брокера — из него строятся ветки топиков");
  if (mqtt->Port < 1 || mqtt->Port > 65535) return writeErr(res, 400, "некорректный порт брокера");
  if (auto applied = core_.ApplyMQTT(*mqtt); !applied) return writeErr(res, 500, applied.error().text);
  writeJSON(res, 200, core_.Snapshot());
}

void Server::getDevices(const httplib::Request&, httplib::Response& res) {
  writeJSON(res, 200, core_.registry().List());
}

void Server::postDeviceSet(const httplib::Request& req, httplib::Response& res) {
  auto set = decodeDeviceSet(req.body);
  if (!set) return writeErr(res, 400, set.error().text);
  if (auto done = core_.SetDevice(set->ID, set->On); !done) return writeErr(res, 400, done.error().text);
  writeJSON(res, 200, Json{{"ok", true}});
}

void Server::getMasters(const httplib::Request&, httplib::Response& res) { writeJSON(res, 200, core_.Masters()); }

void Server::postMaster(const httplib::Request& req, httplib::Response& res) {
  auto request = decodeMaster(req.body);
  if (!request) return writeErr(res, 400, request.error().text);
  if (IsBlank(request->Master.Name)) return writeErr(res, 400, "укажите название мастер-выключателя");
  if (request->Master.Loads.empty()) {
    return writeErr(res, 400, "перетащите хотя бы одно устройство в список привязанных");
  }
  if (auto saved = core_.SaveMaster(request->Master, request->Snapshot); !saved) {
    return writeErr(res, 500, saved.error().text);
  }
  writeJSON(res, 200, core_.Masters());
}

void Server::deleteMaster(const httplib::Request& req, httplib::Response& res) {
  auto request = decodeID(req.body);
  if (!request) return writeErr(res, 400, request.error().text);
  if (auto deleted = core_.DeleteMaster(request->ID); !deleted) return writeErr(res, 500, deleted.error().text);
  writeJSON(res, 200, core_.Masters());
}

void Server::fireMaster(const httplib::Request& req, httplib::Response& res) {
  auto request = decodeID(req.body);
  if (!request) return writeErr(res, 400, request.error().text);
  if (request->Action != "" && request->Action != "on" && request->Action != "off") {
    return writeErr(res, 400, "недопустимое действие");
  }
  if (auto fired = core_.FireMaster(request->ID, request->Action); !fired) {
    return writeErr(res, 400, fired.error().text);
  }
  writeJSON(res, 200, Json{{"ok", true}});
}

}  // namespace qzv::web
