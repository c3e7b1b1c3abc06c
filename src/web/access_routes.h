// The API of the page's access: login and logout, the password, and the
// web section of the settings.
#pragma once

#include "app/app.h"
#include "web/access.h"
#include "web/http_message.h"
#include "web/router.h"

namespace qzv::web {

class AccessRoutes {
 public:
  // `core` and `access` must outlive the routes and every request they serve.
  AccessRoutes(app::App& core, Access& access) : core_(core), access_(access) {}

  // Adds GET /api/auth, POST /api/login, /api/logout and /api/password, and
  // GET and POST /api/web.
  void AddTo(Router& mux);

 private:
  void getAuth(const Request& req, Response& res);
  void postLogin(const Request& req, Response& res);
  void postLogout(const Request& req, Response& res);
  void postPassword(const Request& req, Response& res);
  void getWeb(const Request& req, Response& res);
  void postWeb(const Request& req, Response& res);

  app::App& core_;
  Access& access_;
};

}  // namespace qzv::web
