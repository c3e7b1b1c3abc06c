// scripts/demo as a person runs it: broker, simulator and service come up,
// and pressing the demo building's buttons fires its sample masters.
#include <signal.h>

#include <gtest/gtest.h>

#include "support/net.h"
#include "support/process.h"
#include "support/margins.h"
#include "support/temp_dir.h"

namespace qzv::testing {
namespace {

using namespace std::chrono_literals;

TEST(Demo, PressingAButtonSwitchesTheSimulatedLoads) {
  TempDir tmp;
  int web = FreePort();
  int broker = FreePort();
  Process demo({std::string(QZV_SOURCE_DIR) + "/scripts/demo"},
               {.env = {{"QZV_DEMO_BIN_DIR", QZV_BINARY_DIR},
                        {"QZV_DEMO_EMULATOR", QZV_EMULATOR},
                        {"QZV_DEMO_DIR", tmp.path().string()},
                        {"QZV_DEMO_PORT", std::to_string(web)},
                        {"QZV_DEMO_BROKER_PORT", std::to_string(broker)}}});
  // Each wait is bounded at 30 s, and ASSERT stops the test there, so no press is sent to a demo
  // that never came up; stderr is printed to show why.
  ASSERT_TRUE(demo.WaitStdout("Откройте http://localhost:" + std::to_string(web), 30s)) << demo.Stderr();
  // Nine simulated devices are not enough here: the demo building's description must report 13
  // devices.
  ASSERT_TRUE(demo.WaitStdout("опубликовано описание: устройств — 13", 30s)) << demo.Stderr();
  ASSERT_TRUE(WaitForPort(web, 10s));
  std::this_thread::sleep_for(testing::kPastConnectGuard);

  demo.Send("press discrete_1\n");
  // switch_2 is the last load in the expected order, so once its command is printed the earlier
  // commands have been printed too.
  ASSERT_TRUE(demo.WaitStdout("команда: switch_2 ← True", 10s)) << demo.Stdout();
  std::string out = demo.Stdout();
  // at carries over from one search to the next, so each load must appear after the previous one:
  // relay_1, relay_2, and so on up to switch_2. Any load printed out of turn makes find return
  // npos.
  size_t at = 0;
  for (const char* load : {"relay_1", "relay_2", "relay_3", "relay_4", "switch_1", "switch_2"}) {
    at = out.find(std::string("команда: ") + load + " ← True", at);
    ASSERT_NE(at, std::string::npos) << load << " in order:\n" << out;
  }
  EXPECT_TRUE(demo.WaitStdout("состояние: switch_2 = 1", 10s));

  // The script is stopped like a terminal user would stop it; it must exit 0 within 15 s and log
  // its stop line on stderr.
  demo.Signal(SIGTERM);
  EXPECT_EQ(demo.Wait(15s), 0);
  EXPECT_NE(demo.Stderr().find("остановка…"), std::string::npos) << demo.Stderr();
  // All three are gone with it.
  EXPECT_LT(ConnectLoopback(web), 0);
  EXPECT_LT(ConnectLoopback(broker), 0);
}

}  // namespace
}  // namespace qzv::testing
