// Access shared by the handler threads: sessions checked, passwords guessed
// and changed, and allowed names stored, all at once, with the settings
// file as the store writes it.
#include "web/access.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace qzv::web {
namespace {

Request withCookie(const std::string& session, const std::string& address) {
  Request req;
  req.Method = "GET";
  req.Path = "/api/state";
  req.Fields.emplace("Cookie", "qzv_session=" + session);
  req.Fields.emplace("Host", "box:8477");
  req.ClientAddress = address;
  return req;
}

TEST(AccessTogether, ChecksAndChangesFromManyThreadsAgree) {
  testing::TempDir tmp;
  auto store = std::move(*config::Store::Open((tmp / "config.json").string()));
  Access access(*store, "box", false);
  auto set = access.ChangePassword("", "первый-пароль", "10.0.0.1");
  ASSERT_EQ(set.outcome, Access::Attempt::Outcome::Accepted);
  const std::string before = set.cookie;

  std::atomic<bool> changed = false;
  std::atomic<int> oldSessionPassedAfterChange = 0;
  std::vector<std::jthread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      Request req = withCookie(before, "10.0.0." + std::to_string(t + 2));
      for (int i = 0; i < 200; ++i) {
        bool wasChanged = changed;
        bool admitted = access.HasSession(req) && access.KnownHost(req);
        // Once the change is done, the old session never passes again.
        if (wasChanged && admitted) ++oldSessionPassedAfterChange;
        if (i % 50 == 0) (void)access.Login("не тот пароль", req.ClientAddress);
      }
    });
  }
  threads.emplace_back([&] {
    config::Web web;
    web.Hosts = {"panel.example"};
    EXPECT_TRUE(access.SaveSettings(web));
    auto next = access.ChangePassword("первый-пароль", "второй-пароль", "10.0.0.1");
    EXPECT_EQ(next.outcome, Access::Attempt::Outcome::Accepted);
    changed = true;
    EXPECT_TRUE(access.HasSession(withCookie(next.cookie, "10.0.0.1")));
  });
  threads.clear();
  EXPECT_EQ(oldSessionPassedAfterChange, 0);
  EXPECT_FALSE(access.HasSession(withCookie(before, "10.0.0.1")));
  EXPECT_EQ(access.Settings().Hosts, std::vector<std::string>{"panel.example"});
  // A restart reads the new password and the names from the settings.
  Access restarted(*store, "box", false);
  EXPECT_TRUE(restarted.HasSession(withCookie(access.Login("второй-пароль", "10.0.0.9").cookie, "10.0.0.9")));
  Request elsewhere = withCookie("", "10.0.0.9");
  elsewhere.Fields.find("Host")->second = "PANEL.example.";
  EXPECT_TRUE(restarted.KnownHost(elsewhere));
}

}  // namespace
}  // namespace qzv::web
