// The web interface's front: joins the engine to plain HTTP with a small JSON
// API under "/api/", the event stream GET /api/events and the page's files
// at the site root. Every handler is a thin adapter: it decodes a body,
// applies the few checks the API promises, calls one engine operation and
// writes the result as JSON; every decision is the engine's.
#pragma once

#include "app/app.h"
#include "service/loop_watch.h"
#include "web/access.h"
#include "web/access_routes.h"
#include "web/http_message.h"
#include "web/router.h"

namespace qzv::web {

class Server {
 public:
  // Registers every route for `core` and `access`, which must outlive the
  // Server and every request it serves, as must `loops`: when given, GET
  // /api/health answers 503 while one of them has stopped answering.
  Server(app::App& core, Access& access, const service::LoopWatch* loops = nullptr);

  // What the HTTP server serves: the router behind the no-store rule for the API, with
  // unknown host names, cross-site POSTs, bodies over 1 MiB and, with a
  // password set, requests without a login refused before any route runs.
  web::Handler Handler();

 private:
  void routes();

  void getState(const Request& req, Response& res);
  void postMQTT(const Request& req, Response& res);
  void getDevices(const Request& req, Response& res);
  void postDeviceSet(const Request& req, Response& res);
  void getMasters(const Request& req, Response& res);
  void postMaster(const Request& req, Response& res);
  void deleteMaster(const Request& req, Response& res);
  void fireMaster(const Request& req, Response& res);

  app::App& core_;
  Access& access_;
  const service::LoopWatch* loops_;
  AccessRoutes accessRoutes_;
  Router mux_;
};

}  // namespace qzv::web
