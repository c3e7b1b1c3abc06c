/*
 * Builds the web front: routes() registers each path on the Router, the member handlers adapt
 * bodies to single engine calls, and Handler() wraps the router in a chain of filters. The filters
 * run from the outside in: the no-store header first, then the host check, cross-site POST
 * refusal, body size refusal and the login requirement, and only then routing. Any filter that
 * refuses returns without calling the next one, so the router never sees a refused request.
 * Because noStoreForApi sets its header before calling on, refusals under "/api/" from the inner
 * filters carry it too.
 */
#include "web/server.h"

#include "common/text.h"
#include "web/access_guard.h"
#include "web/backup_routes.h"
#include "web/cross_site.h"
#include "web/event_stream.h"
#include "web/health.h"
#include "web/integration_routes.h"
#include "web/json_reply.h"
#include "web/metrics_route.h"
#include "web/requests.h"
#include "web/static_files.h"

namespace qzv::web {
namespace {

// Every answer under "/api/", errors and not-found ones included, must not
// be cached: it shows the state of the moment.
web::Handler noStoreForApi(web::Handler next) {
  // The header goes on before `next` runs so that answers written by inner filters or handlers,
  // errors included, keep it.
  return [next = std::move(next)](const Request& req, Response& res) {
    if (req.Path.starts_with("/api/")) res.SetHeader("Cache-Control", "no-store");
    next(req, res);
  };
}

web::Handler refuseCrossSite(web::Handler next) {
  return [next = std::move(next)](const Request& req, Response& res) {
    // Returning here answers 403 and skips every inner filter and the route.
    if (IsCrossSitePost(req)) return writeErr(res, 403, "запрос с другого сайта отклонён");
    next(req, res);
  };
}

web::Handler refuseLargeBody(web::Handler next) {
  return [next = std::move(next)](const Request& req, Response& res) {
    // This filter sits outside RequireLogin, so an oversized body gets 413 before the login check
    // runs.
    if (req.BodyTooLarge) return writeErr(res, 413, "тело запроса больше 1 МиБ");
    next(req, res);
  };
}

}  // namespace

// routes() runs in the body, after accessRoutes_ and mux_ are constructed, because it registers on
// mux_ and calls accessRoutes_.AddTo.
Server::Server(app::App& core, Access& access, const service::LoopWatch* loops)
    : core_(core), access_(access), loops_(loops), accessRoutes_(core, access) {
  routes();
}

web::Handler Server::Handler() {
  // The handler captures `this`, as do the Bind routes, so neither may be called after the Server
  // is gone.
  auto route = [this](const Request& req, Response& res) { mux_.Serve(req, res); };
  return noStoreForApi(RefuseUnknownHost(
      access_, refuseCrossSite(refuseLargeBody(RequireLogin(access_, core_.hub(), std::move(route))))));
}

void Server::routes() {
  // Every GET without its own GET route goes to the static files, an unknown path under "/api/"
  // included.
  mux_.Fallback(serveStatic);
  mux_.Handle("GET", "/api/state", Bind(*this, &Server::getState));
  mux_.Handle("GET", "/api/health", HealthRoute(core_, loops_));
  mux_.Handle("GET", "/api/events", EventStreamRoute(core_, access_));
  mux_.Handle("POST", "/api/mqtt", Bind(*this, &Server::postMQTT));
  mux_.Handle("GET", "/api/devices", Bind(*this, &Server::getDevices));
  mux_.Handle("POST", "/api/devices/set", Bind(*this, &Server::postDeviceSet));
  mux_.Handle("GET", "/api/masters", Bind(*this, &Server::getMasters));
  mux_.Handle("POST", "/api/masters", Bind(*this, &Server::postMaster));
  mux_.Handle("POST", "/api/masters/delete", Bind(*this, &Server::deleteMaster));
  mux_.Handle("POST", "/api/masters/fire", Bind(*this, &Server::fireMaster));
  mux_.Handle("GET", "/api/settings/export", ExportRoute(core_));
  mux_.Handle("POST", "/api/settings/import", ImportRoute(core_));
  mux_.Handle("GET", "/api/integration", IntegrationRoute(core_));
  mux_.Handle("POST", "/api/integration", SaveIntegrationRoute(core_));
  // These routes share mux_; any path and method they register again replaces the earlier handler,
  // since Handle overwrites.
  accessRoutes_.AddTo(mux_);
  mux_.Handle("GET", "/metrics", MetricsRoute(core_, access_));
}

void Server::getState(const Request&, Response& res) { writeJSONText(res, 200, EncodeSnapshot(core_.Snapshot())); }

void Server::postMQTT(const Request& req, Response& res) {
  auto mqtt = decodeMQTT(req.Body);
  if (!mqtt) return writeErr(res, 400, mqtt.error().text);
  // The checks run in this order and each answers 400 before the engine is asked, so ApplyMQTT
  // only sees a non-blank host and login and an in-range port.
  if (IsBlank(mqtt->Host)) return writeErr(res, 400, "не указан адрес брокера");
  if (IsBlank(mqtt->Login)) return writeErr(res, 400, "не указан логин брокера — из него строятся ветки топиков");
  if (!mqtt->PortInRange()) return writeErr(res, 400, "некорректный порт брокера");
  // A failure to apply is the service's, not the request's, so it answers 500.
  if (auto applied = core_.ApplyMQTT(*mqtt); !applied) return writeErr(res, 500, applied.error().text);
  writeJSONText(res, 200, EncodeSnapshot(core_.Snapshot()));
}

void Server::getDevices(const Request&, Response& res) {
  writeJSONText(res, 200, *core_.registry().ListJson());
}

void Server::postDeviceSet(const Request& req, Response& res) {
  auto set = decodeDeviceSet(req.Body);
  if (!set) return writeErr(res, 400, set.error().text);
  // Errors from SetDevice are answered 400, as the request's fault, unlike failed saves below,
  // which answer 500.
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
  // A nullopt snapshot is passed through as is, keeping the stored one.
  if (auto saved = core_.SaveMaster(request->Master, request->Snapshot); !saved) {
    return writeErr(res, 500, saved.error().text);
  }
  // Answers with the whole master list after the save, so the page can redraw from it.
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
  // An empty action passes nullopt to FireMaster; a non-empty one must parse, or the request is
  // refused with 400 before the engine is called.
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
