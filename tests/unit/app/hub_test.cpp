/*
 * Tests the event hub that fans emitted events out to subscriber queues and keeps the activity
 * log. An emitted event is encoded once, as compact JSON, and not on the emitting thread: the
 * first queue read encodes it, and every subscriber gets the same shared string. Each queue holds
 * at most kCapacity events and drops newer ones when full. It reports each run of drops through
 * TakeDropped only after the reader has popped the last event queued ahead of that run. Log lines
 * go into a bounded ring of the newest entries, are emitted as "log" events and are passed to an
 * optional mirror callback.
 */
#include "app/hub.h"

#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace qzv::app {
namespace {

using namespace std::chrono_literals;
using WaitResult = EventQueue::WaitResult;

// Everything the queue holds now, without waiting.
std::vector<std::string> drain(EventQueue& queue) {
  // Pops with a zero timeout until the result is not Event, so it returns at once on an empty or
  // closed queue.
  std::vector<std::string> events;
  std::shared_ptr<const std::string> event;
  while (queue.Pop(event, 0ms) == WaitResult::Event) events.push_back(*event);
  return events;
}

// Distinct payloads let the tests tell which emission survived a drop.
Json numbered(int i) { return Json{{"n", i}}; }

TEST(Hub, EncodesAnEventOnceAsCompactJson) {
  Hub hub;
  auto a = hub.Subscribe();
  auto b = hub.Subscribe();
  hub.Emit(EventType::Device, Json{{"name", "Свет <кухня>"}, {"bad", std::string("\xff")}});
  std::shared_ptr<const std::string> first, second;
  ASSERT_EQ(a.queue->Pop(first, 0ms), WaitResult::Event);
  ASSERT_EQ(b.queue->Pop(second, 0ms), WaitResult::Event);
  // The invalid byte 0xFF comes out as the UTF-8 replacement character (EF BF BD), while Cyrillic
  // text and angle brackets stay unescaped.
  EXPECT_EQ(*first, "{\"type\":\"device\",\"data\":{\"name\":\"Свет <кухня>\",\"bad\":\"\xEF\xBF\xBD\"}}");
  EXPECT_EQ(first.get(), second.get()) << "subscribers share one encoding";
}

// Counts its encodings, to see where and how often an event is encoded.
struct Counted {
  std::atomic<int>* encodings;
};
// Found by argument-dependent lookup when a Counted is turned into Json, so each encoding bumps
// the shared counter.
void to_json(Json& j, const Counted& c) {
  ++*c.encodings;
  j = "counted";
}

TEST(Hub, EncodesOnlyWhenAStreamTakesTheEvent) {
  std::atomic<int> encodings = 0;
  Hub hub;
  // With no subscriber the event reaches no queue, and later subscribers do not receive it.
  hub.Emit(EventType::Devices, Counted{&encodings});  // nobody listens
  auto a = hub.Subscribe();
  auto b = hub.Subscribe();
  hub.Emit(EventType::Devices, Counted{&encodings});
  // Encoding is deferred to the reading side: nothing has been popped yet, so the counter is still
  // zero.
  EXPECT_EQ(encodings, 0) << "the emitting thread encodes nothing";
  EXPECT_EQ(drain(*a.queue), std::vector<std::string>{R"({"type":"devices","data":"counted"})"});
  EXPECT_EQ(drain(*b.queue), std::vector<std::string>{R"({"type":"devices","data":"counted"})"});
  // Two queues read the event, but it was encoded once and the result shared.
  EXPECT_EQ(encodings, 1);
}

TEST(Hub, AStalledSubscriberMissesEventsWithoutHoldingUpOthers) {
  Hub hub;
  auto stalled = hub.Subscribe();
  auto reading = hub.Subscribe();
  std::vector<std::string> readingGot;
  for (int i = 0; i < 40; ++i) {
    hub.Emit(EventType::Device, numbered(i));
    for (auto& e : drain(*reading.queue)) readingGot.push_back(e);
  }
  EXPECT_EQ(readingGot.size(), 40u);

  auto stalledGot = drain(*stalled.queue);
  // The stalled queue keeps the oldest events and drops newer ones: it holds events 0 to
  // kCapacity-1 of the 40.
  ASSERT_EQ(stalledGot.size(), EventQueue::kCapacity);
  EXPECT_EQ(stalledGot.front(), readingGot.front());
  EXPECT_EQ(stalledGot.back(), readingGot[EventQueue::kCapacity - 1]);
  // Having read, it receives again.
  hub.Emit(EventType::Device, numbered(40));
  EXPECT_EQ(drain(*stalled.queue), (std::vector<std::string>{R"({"type":"device","data":{"n":40}})"}));
}

TEST(Hub, AQueueTellsWhatItDroppedRightAfterTheEventsBeforeTheDrops) {
  Hub hub;
  auto stalled = hub.Subscribe();
  auto reading = hub.Subscribe();
  for (int i = 0; i < 40; ++i) {
    hub.Emit(EventType::Device, numbered(i));
    drain(*reading.queue);
  }
  // 40 emissions into a stalled queue give 8 drops, so kCapacity is 32; DeliveredEvents counts per
  // queue, giving 40 for the reading queue plus 32 for the stalled one.
  EXPECT_EQ(hub.DroppedEvents(), 8u);
  EXPECT_EQ(hub.DeliveredEvents(), 40u + EventQueue::kCapacity);
  EXPECT_EQ(reading.queue->TakeDropped(), 0u);

  std::shared_ptr<const std::string> event;
  // Pops all but the last queued event, so the drops that came after it are not reported yet.
  for (size_t i = 0; i + 1 < EventQueue::kCapacity; ++i) ASSERT_EQ(stalled.queue->Pop(event, 0ms), WaitResult::Event);
  EXPECT_EQ(stalled.queue->TakeDropped(), 0u) << "told before the events queued ahead of the drops";
  // Newer events fill the queue again, and some are dropped too: the first
  // drops are told after the last event from before them all the same; the
  // later ones only after the newer events queued ahead of them, which would
  // otherwise follow the word and undo what those drops changed.
  for (int i = 0; i < 40; ++i) hub.Emit(EventType::Device, numbered(i));
  // 31 new events fill the free slots and 9 more are dropped; this pop takes the old event 31, the
  // last one ahead of the first 8 drops, so those drops are now reported.
  ASSERT_EQ(stalled.queue->Pop(event, 0ms), WaitResult::Event);
  EXPECT_EQ(*event, R"({"type":"device","data":{"n":31}})");
  EXPECT_EQ(stalled.queue->TakeDropped(), 8u);
  EXPECT_EQ(stalled.queue->TakeDropped(), 0u) << "told once";
  // Pops new events 0 to 29; new event 30, which is queued ahead of the later 9 drops, is still
  // waiting.
  for (size_t i = 0; i + 2 < EventQueue::kCapacity; ++i) ASSERT_EQ(stalled.queue->Pop(event, 0ms), WaitResult::Event);
  EXPECT_EQ(stalled.queue->TakeDropped(), 0u) << "told before the newer events ahead of the later drops";
  ASSERT_EQ(stalled.queue->Pop(event, 0ms), WaitResult::Event);
  EXPECT_EQ(stalled.queue->TakeDropped(), 9u);

  drain(*stalled.queue);
  // kCapacity+3 emissions into an empty queue drop 3, and the count starts again from zero after
  // the last TakeDropped.
  for (size_t i = 0; i < EventQueue::kCapacity + 3; ++i) hub.Emit(EventType::Device, numbered(static_cast<int>(i)));
  drain(*stalled.queue);
  EXPECT_EQ(stalled.queue->TakeDropped(), 3u) << "counted since the last time it was told";
}

TEST(Hub, UnsubscribeEndsTheQueueOnceAndWakesAWaitingReader) {
  Hub hub;
  auto sub = hub.Subscribe();
  hub.Emit(EventType::Device, numbered(1));
  std::shared_ptr<const std::string> event;
  ASSERT_EQ(sub.queue->Pop(event, 0ms), WaitResult::Event);
  // An empty open queue waits out the timeout rather than returning at once.
  EXPECT_EQ(sub.queue->Pop(event, 20ms), WaitResult::Timeout);

  // The reader waits up to 30 s; unsubscribing must end the wait long before.
  auto started = std::chrono::steady_clock::now();
  std::jthread reader([&] { EXPECT_EQ(sub.queue->Pop(event, 30s), WaitResult::Closed); });
  std::this_thread::sleep_for(50ms);
  // Closing the queue must wake the reader blocked in its 30 s Pop, which then returns Closed.
  sub.unsubscribe();
  reader.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

  // A second unsubscribe does nothing, and a closed queue gets no more events: even a zero-timeout
  // Pop reports Closed.
  sub.unsubscribe();
  hub.Emit(EventType::Device, numbered(2));
  EXPECT_EQ(sub.queue->Pop(event, 0ms), WaitResult::Closed);
}

TEST(Hub, AWaitingReaderWakesForAnEvent) {
  Hub hub;
  auto sub = hub.Subscribe();
  std::shared_ptr<const std::string> event;
  std::jthread reader([&] { EXPECT_EQ(sub.queue->Pop(event, 30s), WaitResult::Event); });
  std::this_thread::sleep_for(50ms);
  hub.Emit(EventType::Device, numbered(1));
  reader.join();
  ASSERT_TRUE(event);
  EXPECT_EQ(*event, R"({"type":"device","data":{"n":1}})");
}

TEST(Hub, KeepsTheNewest300LogLinesAndEmitsEachAsItIsStored) {
  Hub hub;
  hub.Log(LogLevel::Info, "без подписчиков");
  ASSERT_EQ(hub.Logs().size(), 1u);
  // Log times are 24-hour HH:MM:SS.
  EXPECT_TRUE(std::regex_match(hub.Logs()[0].Time, std::regex(R"(([01]\d|2[0-3]):[0-5]\d:[0-5]\d)")))
      << hub.Logs()[0].Time;

  auto sub = hub.Subscribe();
  auto before = hub.Logs();
  // 300 more lines make 301 in total, one more than kMaxLogs; each Log emits exactly one event
  // whose data equals the stored entry.
  for (int i = 2; i <= 301; ++i) {
    hub.Log(i % 2 ? LogLevel::Ok : LogLevel::Warn, "строка " + std::to_string(i));
    auto events = drain(*sub.queue);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(Json::parse(events[0]), (Json{{"type", "log"}, {"data", hub.Logs().back()}}));
  }
  auto logs = hub.Logs();
  ASSERT_EQ(logs.size(), Hub::kMaxLogs);
  // The oldest line was evicted: the ring now starts at "строка 2".
  EXPECT_EQ(logs.front().Text, "строка 2");
  EXPECT_EQ(logs.back().Text, "строка 301");
  EXPECT_EQ(before.size(), 1u) << "Logs hands out a copy";
  EXPECT_EQ(DumpJson(Json(logs.back())), R"({"time":")" + logs.back().Time + R"(","level":"ok","text":"строка 301"})");
}

// Run under ThreadSanitizer by the tsan tier: emitters, loggers, readers and
// subscribers coming and going at once.
TEST(Hub, ServesConcurrentEmittersLoggersAndSubscribers) {
  Hub hub;
  std::vector<Hub::Subscription> subs{hub.Subscribe(), hub.Subscribe()};
  std::atomic<bool> stop{false};
  std::atomic<int> received{0};
  std::vector<std::jthread> readers;
  for (auto& sub : subs) {
    // Each reader loops until Pop stops returning Event, which happens after its subscription is
    // closed below.
    readers.emplace_back([&received, queue = sub.queue] {
      std::shared_ptr<const std::string> event;
      while (queue->Pop(event, 30s) == WaitResult::Event) ++received;
    });
  }
  readers.emplace_back([&] {
    while (!stop) {
      auto sub = hub.Subscribe();
      hub.Logs();
      sub.unsubscribe();
    }
  });
  {
    // The writers' jthreads join at the end of this block, so every emission finishes before the
    // churn thread is stopped.
    std::vector<std::jthread> writers;
    for (int w = 0; w < 2; ++w) {
      writers.emplace_back([&, w] {
        for (int i = 0; i < 500; ++i) {
          hub.Emit(EventType::Device, numbered(i));
          hub.Log(LogLevel::Info, "поток " + std::to_string(w));
        }
      });
    }
  }
  stop = true;
  for (auto& sub : subs) sub.unsubscribe();
  // Clearing the vector joins the readers, which have already been woken by the unsubscribes
  // above.
  readers.clear();
  EXPECT_GT(received, 0);
  // The 1000 log lines written exceed the cap, so the ring must be exactly full.
  EXPECT_EQ(hub.Logs().size(), Hub::kMaxLogs);
}

TEST(Hub, MirrorsEachLogLineAndCountsOpenStreams) {
  Hub hub;
  std::vector<std::string> mirrored;
  hub.Log(LogLevel::Info, "до зеркала");
  // Only lines logged after the mirror is installed are mirrored, so "до зеркала" is not seen.
  hub.MirrorLog([&](const LogEntry& e) { mirrored.push_back(std::string(LogLevelName(e.Level)) + " " + e.Text); });
  hub.Log(LogLevel::Warn, "Брокер не настроен");
  EXPECT_EQ(mirrored, std::vector<std::string>{"warn Брокер не настроен"});

  EXPECT_EQ(hub.StreamCount(), 0u);
  auto a = hub.Subscribe();
  auto b = hub.Subscribe();
  EXPECT_EQ(hub.StreamCount(), 2u);
  a.unsubscribe();
  // Repeated unsubscribes count once toward the open-stream total.
  a.unsubscribe();
  EXPECT_EQ(hub.StreamCount(), 1u);
}

}  // namespace
}  // namespace qzv::app
