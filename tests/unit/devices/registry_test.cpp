/*
 * Tests the device registry. Replace installs a whole list in the given order. SetState changes
 * one device's power state and stamps its update time. Get, List, Len and ListJson read the
 * registry back as copies. Replace keeps the state and time only for a listed id that arrives with
 * Power::Unknown, and devices left out are dropped. ListJson hands out shared encoded text that is
 * encoded again after every change, including a report of the same state. The last test runs
 * refills, state writers and readers at once.
 */
#include "devices/registry.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace qzv::devices {
namespace {

using namespace std::chrono_literals;

// Builds a controllable switch with fixed display texts, so only the id and the initial state
// vary. The default Unknown is what lets Replace carry over a state the registry already knows.
Device device(std::string id, Power state = Power::Unknown) {
  return Device{.ID = std::move(id), .Name = "Свет", .Type = "switch", .TypeTitle = "Выключатель",
                .Property = "State", .Controllable = true, .State = state, .UpdatedAt = std::nullopt};
}

// Collects the ids in list order, so a test can check the order as one vector.
std::vector<std::string> ids(const std::vector<Device>& devices) {
  std::vector<std::string> out;
  for (const auto& d : devices) out.push_back(d.ID);
  return out;
}

TEST(Registry, SetStateReportsPreviousStateChangeAndWhetherTheDeviceIsKnown) {
  Registry registry;
  registry.Replace({device("switch_1")});

  // An id that was never added is neither found nor changed, and SetState does not add it.
  auto unknown = registry.SetState("switch_9", Power::On);
  EXPECT_FALSE(unknown.found);
  EXPECT_FALSE(unknown.changed);
  EXPECT_FALSE(registry.Get("switch_9"));

  // Taken before the call, so the stamp it sets must be at or after this time.
  auto before = std::chrono::system_clock::now();
  auto first = registry.SetState("switch_1", Power::On);
  EXPECT_TRUE(first.found);
  EXPECT_TRUE(first.changed);
  EXPECT_EQ(first.previous, Power::Unknown);
  auto lamp = registry.Get("switch_1");
  ASSERT_TRUE(lamp);
  EXPECT_EQ(lamp->State, Power::On);
  ASSERT_TRUE(lamp->UpdatedAt);
  EXPECT_GE(*lamp->UpdatedAt, before);

  // The pause lets the clock move. A report of the same state can then be seen to renew UpdatedAt,
  // even though changed stays false.
  std::this_thread::sleep_for(2ms);
  auto same = registry.SetState("switch_1", Power::On);
  EXPECT_TRUE(same.found);
  EXPECT_FALSE(same.changed);
  EXPECT_EQ(same.previous, Power::On);
  // lamp is a copy taken earlier, so it still holds the first stamp.
  EXPECT_GT(*registry.Get("switch_1")->UpdatedAt, *lamp->UpdatedAt);

  auto off = registry.SetState("switch_1", Power::Off);
  EXPECT_TRUE(off.changed);
  EXPECT_EQ(off.previous, Power::On);
  EXPECT_EQ(registry.Get("switch_1")->State, Power::Off);
  // Identifiers are matched exactly.
  EXPECT_FALSE(registry.SetState("Switch_1", Power::On).found);
}

TEST(Registry, RefillKeepsStatesOnlyOfListedDevicesThatArriveWithoutOne) {
  Registry registry;
  registry.Replace({device("switch_1"), device("switch_2"), device("switch_3")});
  registry.SetState("switch_1", Power::On);
  registry.SetState("switch_2", Power::On);
  registry.SetState("switch_3", Power::On);
  auto keptTime = registry.Get("switch_1")->UpdatedAt;

  // switch_2 arrives with its own Off and keeps it, with no time. switch_1 arrives Unknown and
  // keeps On with its earlier time. switch_3 is left out, so it is removed.
  registry.Replace({device("switch_2", Power::Off), device("switch_1")});
  EXPECT_EQ(ids(registry.List()), (std::vector<std::string>{"switch_2", "switch_1"}));
  auto kept = registry.Get("switch_1");
  EXPECT_EQ(kept->State, Power::On);
  EXPECT_EQ(kept->UpdatedAt, keptTime);
  auto given = registry.Get("switch_2");
  EXPECT_EQ(given->State, Power::Off);
  EXPECT_FALSE(given->UpdatedAt);
  EXPECT_FALSE(registry.Get("switch_3"));
  EXPECT_EQ(registry.Len(), 2u);

  // A device that comes back starts afresh.
  registry.Replace({device("switch_3")});
  // switch_3 was On before it was dropped, yet it comes back Unknown, because nothing of a removed
  // device is remembered.
  EXPECT_EQ(registry.Get("switch_3")->State, Power::Unknown);
}

TEST(Registry, ListKeepsTheGivenOrderAndIsEmptyNotAbsentAfterAnEmptyRefill) {
  Registry registry;
  // An empty registry encodes as an empty JSON array, not as null or an absent list.
  EXPECT_EQ(*registry.ListJson(), "[]");
  registry.Replace({device("relay_2"), device("switch_1"), device("dimmer_3")});
  // States are set out of list order, and they must not reorder the list.
  registry.SetState("dimmer_3", Power::On);
  registry.SetState("relay_2", Power::On);
  EXPECT_EQ(ids(registry.List()), (std::vector<std::string>{"relay_2", "switch_1", "dimmer_3"}));

  registry.Replace({});
  EXPECT_EQ(registry.Len(), 0u);
  EXPECT_EQ(*registry.ListJson(), "[]");
}

// The text is shared between readers, and no change may leave it behind.
TEST(Registry, ListJsonIsEncodedOncePerChangeAndFollowsEveryChange) {
  Registry registry;
  registry.Replace({device("switch_1"), device("relay_2")});
  auto first = registry.ListJson();
  // The cached text must equal a fresh encoding of the current list.
  EXPECT_EQ(*first, EncodeDevices(registry.List()));
  // Compares the pointers: reading twice with no change in between returns the same shared object.
  EXPECT_EQ(registry.ListJson(), first);  // the same text, not a new one

  registry.SetState("relay_2", Power::On);
  auto afterState = registry.ListJson();
  EXPECT_NE(*afterState, *first);
  EXPECT_EQ(*afterState, EncodeDevices(registry.List()));

  // A report of the same state still moves the time the list shows.
  std::this_thread::sleep_for(2ms);
  registry.SetState("relay_2", Power::On);
  EXPECT_NE(*registry.ListJson(), *afterState);

  registry.Replace({device("switch_1")});
  EXPECT_EQ(*registry.ListJson(), EncodeDevices(registry.List()));
  EXPECT_EQ(registry.List().size(), 1u);
}

// List and Get return snapshots, so a later SetState shows in neither.
TEST(Registry, HandsOutCopies) {
  Registry registry;
  registry.Replace({device("switch_1")});
  auto list = registry.List();
  auto copy = registry.Get("switch_1");
  registry.SetState("switch_1", Power::On);
  EXPECT_EQ(list[0].State, Power::Unknown);
  EXPECT_EQ(copy->State, Power::Unknown);
}

// Run under ThreadSanitizer by the tsan tier: refills, state writers and
// readers at once must neither race nor ever show a half-replaced registry.
TEST(Registry, ServesConcurrentWritersAndReaders) {
  Registry registry;
  // The two sets share only switch_2. A reader therefore sees 2 or 3 devices, and switch_2 is
  // present whichever set is installed.
  const std::vector<Device> setA{device("switch_1"), device("switch_2")};
  const std::vector<Device> setB{device("switch_2"), device("switch_3"), device("switch_4")};
  registry.Replace(setA);
  std::atomic<bool> stop{false};
  std::atomic<int> inconsistent{0};

  std::vector<std::jthread> threads;
  threads.emplace_back([&] {
    // Runs 300 alternating refills, then sets stop, which ends the other loops.
    for (int i = 0; i < 300; ++i) registry.Replace(i % 2 ? setB : setA);
    stop = true;
  });
  threads.emplace_back([&] {
    for (int i = 0; !stop; ++i) {
      // Writes cycle through switch_1 to switch_4, including ids that the installed set lacks.
      registry.SetState("switch_" + std::to_string(i % 4 + 1), i % 3 ? Power::On : Power::Off);
    }
  });
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      while (!stop) {
        auto list = registry.List();
        // Any size other than 2 or 3 would be a list seen halfway through a replacement.
        if (list.size() != 2 && list.size() != 3) ++inconsistent;
        if (registry.ListJson()->front() != '[') ++inconsistent;
        if (auto d = registry.Get("switch_2");
            !d || (d->State != Power::Unknown && d->State != Power::On && d->State != Power::Off)) {
          ++inconsistent;
        }
        registry.Len();
      }
    });
  }
  // Destroying the jthreads joins them all, so inconsistent holds its final value when it is
  // checked.
  threads.clear();
  EXPECT_EQ(inconsistent, 0);
}

}  // namespace
}  // namespace qzv::devices
