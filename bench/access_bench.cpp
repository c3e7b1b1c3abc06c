// What access control costs: one check of the password hash (a login, or a
// script's Basic credentials the first time), and the session check every
// request pays once a password is set, beside the same request's whole
// answer without a password as the reference.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "app/app.h"
#include "web/access.h"
#include "web/password_hash.h"
#include "web/server.h"

namespace qzv::web {
namespace {

void BM_PasswordCheck(benchmark::State& state) {
  std::string hash = *HashPassword("свет-в-подъезде");
  for (auto _ : state) benchmark::DoNotOptimize(CheckPassword("свет-в-подъезде", hash));
}
BENCHMARK(BM_PasswordCheck)->Unit(benchmark::kMillisecond)->UseRealTime();

// The engine without a broker and the page's handler in this process.
struct Service {
  explicit Service(bool password) {
    char folder[] = "/tmp/qzv-bench-XXXXXX";
    dir = mkdtemp(folder);
    store = std::move(*config::Store::Open(dir + "/config.json"));
    if (password) (void)StorePassword(*store, "свет-в-подъезде");
    engine = std::make_unique<app::App>(*store);
    access = std::make_unique<Access>(*store, "box", false);
    web = std::make_unique<Server>(*engine, *access);
    handler = web->Handler();
  }
  ~Service() { std::filesystem::remove_all(dir); }
  std::string dir;
  std::unique_ptr<config::Store> store;
  std::unique_ptr<app::App> engine;
  std::unique_ptr<Access> access;
  std::unique_ptr<Server> web;
  Handler handler;
};

Request masters(const std::string& cookie) {
  Request req;
  req.Method = "GET";
  req.Path = "/api/masters";
  req.Fields.emplace("Host", "box.local:8477");
  if (!cookie.empty()) req.Fields.emplace("Cookie", "theme=dark; qzv_session=" + cookie);
  req.ClientAddress = "127.0.0.1";
  return req;
}

// Reference: GET /api/masters answered whole, without a password.
void BM_AnswerWithoutPassword(benchmark::State& state) {
  Service service(false);
  Request req = masters("");
  for (auto _ : state) {
    Response res;
    service.handler(req, res);
    benchmark::DoNotOptimize(res.Body);
  }
}
BENCHMARK(BM_AnswerWithoutPassword);

// The same answer with a password set and a session cookie.
void BM_AnswerWithSession(benchmark::State& state) {
  Service service(true);
  Request req = masters(service.access->Login("свет-в-подъезде", "127.0.0.1").cookie);
  for (auto _ : state) {
    Response res;
    service.handler(req, res);
    if (res.Status != 200) state.SkipWithError("the session was refused");
    benchmark::DoNotOptimize(res.Body);
  }
}
BENCHMARK(BM_AnswerWithSession);

// The session check alone.
void BM_SessionCheck(benchmark::State& state) {
  Service service(true);
  Request req = masters(service.access->Login("свет-в-подъезде", "127.0.0.1").cookie);
  for (auto _ : state) benchmark::DoNotOptimize(service.access->HasSession(req));
}
BENCHMARK(BM_SessionCheck);

}  // namespace
}  // namespace qzv::web
