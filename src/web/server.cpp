#include "web/server.h"

#include "common/text.h"
#include "web/access_guard.h"
#include "web/cross_site.h"
#include "web/json_reply.h"
#include "web/requests.h"
#include "web/static_files.h"

namespace qzv::web {
namespace {

// Every answer under "/api/", errors and not-found ones included, must not
// be cached: it shows the state of the moment.
web::Handler noCache(web::Handler next) {
  return [next = std::move(next)](const Request& req, Response& res) {
    if (req.Path.starts_with("/api/")) res.SetHeader("Cache-Control", "no-store");
    next(req, res);
  };
}

web::Handler refuseCrossSite(web::Handler next) {
  return [next = std::move(next)](const Request& req, Response& res) {
    if (IsCrossSitePost(req)) return writeErr(res, 403, "запрос с другого сайта отклонён");
    next(req, res);
  };
}

web::Handler refuseLargeBody(web::Handler next) {
  return [next = std::move(next)](const Request& req, Response& res) {
    if (req.BodyTooLarge) return writeErr(res, 413, "тело запроса больше 1 МиБ");
    next(req, res);
  };
}

}  // namespace

Server::Server(app::App& core, Access& access, const service::LoopWatch* loops)
    : core_(core), access_(access), loops_(loops) {
  routes();
}

web::Handler Server::Handler() {
  auto route = [this](const Request& req, Response& res) { mux_.Serve(req, res); };
  return noCache(RefuseUnknownHost(
      access_, refuseCrossSite(refuseLargeBody(RequireLogin(access_, core_.hub(), std::move(route))))));
}

void Server::routes() {
  auto route = [this](const char* method, const char* path, void (Server::*handler)(const Request&, Response&)) {
    mux_.Handle(method, path, [this, handler](const Request& req, Response& res) {
      (this->*handler)(req, res);
    });
  };
  mux_.Fallback(serveStatic);
  route("GET", "/api/state", &Server::getState);
  route("GET", "/api/health", &Server::getHealth);
  route("GET", "/api/events", &Server::events);
  route("POST", "/api/mqtt", &Server::postMQTT);
  route("GET", "/api/devices", &Server::getDevices);
  route("POST", "/api/devices/set", &Server::postDeviceSet);
  route("GET", "/api/masters", &Server::getMasters);
  route("POST", "/api/masters", &Server::postMaster);
  route("POST", "/api/masters/delete", &Server::deleteMaster);
  route("POST", "/api/masters/fire", &Server::fireMaster);
  route("GET", "/api/auth", &Server::getAuth);
  route("POST", "/api/login", &Server::postLogin);
  route("POST", "/api/logout", &Server::postLogout);
  route("POST", "/api/password", &Server::postPassword);
  route("GET", "/api/web", &Server::getWeb);
  route("POST", "/api/web", &Server::postWeb);
  route("GET", "/metrics", &Server::getMetrics);
}

void Server::getState(const Request&, Response& res) { writeJSON(res, 200, core_.Snapshot()); }

void Server::postMQTT(const Request& req, Response& res) {
  auto mqtt = decodeMQTT(req.Body);
  if (!mqtt) return writeErr(res, 400, mqtt.error().text);
  if (IsBlank(mqtt->Host)) return writeErr(res, 400, "не указан адрес брокера");
  if (IsBlank(mqtt->Login)) return writeErr(res, 400, "не указан логин брокера — из него строятся ветки топиков");
  if (!mqtt->PortInRange()) return writeErr(res, 400, "некорректный порт брокера");
  if (auto applied = core_.ApplyMQTT(*mqtt); !applied) return writeErr(res, 500, applied.error().text);
  writeJSON(res, 200, core_.Snapshot());
}

void Server::getDevices(const Request&, Response& res) {
  writeJSON(res, 200, core_.registry().List());
}

void Server::postDeviceSet(const Request& req, Response& res) {
  auto set = decodeDeviceSet(req.Body);
  if (!set) return writeErr(res, 400, set.error().text);
  if (auto done = core_.SetDevice(set->ID, set->On); !done) return writeErr(res, 400, done.error().text);
  writeJSON(res, 200, Json{{"ok", true}});
}

void Server::getMasters(const Request&, Response& res) { writeJSON(res, 200, core_.Masters()); }

void Server::postMaster(const Request& req, Response& res) {
  auto request = decodeMaster(req.Body);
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

void Server::deleteMaster(const Request& req, Response& res) {
  auto request = decodeID(req.Body);
  if (!request) return writeErr(res, 400, request.error().text);
  if (auto deleted = core_.DeleteMaster(request->ID); !deleted) return writeErr(res, 500, deleted.error().text);
  writeJSON(res, 200, core_.Masters());
}

void Server::fireMaster(const Request& req, Response& res) {
  auto request = decodeID(req.Body);
  if (!request) return writeErr(res, 400, request.error().text);
  std::optional<app::Action> action;
  if (!request->Action.empty()) {
    action = app::ParseAction(request->Action);
    if (!action) return writeErr(res, 400, "недопустимое действие");
  }
  if (auto fired = core_.FireMaster(request->ID, action); !fired) {
    return writeErr(res, 400, fired.error().text);
  }
  writeJSON(res, 200, Json{{"ok", true}});
}

}  // namespace qzv::web
