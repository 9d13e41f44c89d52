#include "core/src/account/connectivity.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace talvoro {
namespace {

using namespace std::chrono_literals;

// Holds the first announcement until released, as a slow delivery would.
class HeldFirstEventSink final : public EventSink {
 public:
  void emit_all(std::string_view, std::string_view payload) override {
    std::unique_lock lock(m_);
    if (!first_seen_) {
      first_seen_ = true;
      first_arrived_.set_value();
      cv_.wait(lock, [&] { return released_; });
    }
    delivered_.emplace_back(payload);
  }
  void emit_to(std::string_view, std::string_view, std::string_view) override {}

  std::future<void> first_arrived() { return first_arrived_.get_future(); }
  void release() {
    std::lock_guard lock(m_);
    released_ = true;
    cv_.notify_all();
  }
  std::vector<std::string> delivered() {
    std::lock_guard lock(m_);
    return delivered_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool first_seen_ = false;
  bool released_ = false;
  std::promise<void> first_arrived_;
  std::vector<std::string> delivered_;
};

// Two callers that change the flag at once: the windows hear the changes in
// the order in which the flag took them, so the last word they hear is the
// flag's value.
TEST(ConnectivityTest, TheLastAnnouncementIsTheFlagsValue) {
  HeldFirstEventSink events;
  Connectivity net(events);
  auto arrived = events.first_arrived();
  std::thread goes_offline([&] { net.set_net_online(false); });
  arrived.wait();
  auto back_online = std::async(std::launch::async, [&] { net.set_net_online(true); });
  (void)back_online.wait_for(200ms);  // gives a wrongly ordered announcement time to overtake
  events.release();
  goes_offline.join();
  back_online.get();
  ASSERT_TRUE(net.online());
  EXPECT_EQ(events.delivered(), (std::vector<std::string>{R"({"online":false})", R"({"online":true})"}));
}

}  // namespace
}  // namespace talvoro
