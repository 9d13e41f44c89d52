// The installer download against the stand-in update host over TLS.
#include "core/src/updater/installer_download.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/connect_proxy.h"
#include "tests/support/test_runtime.h"
#include "tests/support/test_support.h"
#include "tests/tools/update_host/update_host.h"

namespace talvoro::updater {
namespace {

using namespace std::chrono_literals;
using standin::HostedFile;

// Holds one entry in totals per chunk, so a test can check what each callback was told.
struct Progress {
  std::uint64_t received = 0;
  std::vector<std::optional<std::uint64_t>> totals;
};

class InstallerDownloadItest : public ::testing::Test {
 protected:
  // Adds to progress without clearing it, so a test that counts several downloads has to reset it
  // in between.
  Result<std::string> fetch(const std::string& path, DownloadLimits limits = {}) {
    return trt.run(download_installer(trt.runtime(), host.base_url() + path, "talvoro-desktop/uji", limits,
                                      [this](std::uint64_t len, std::optional<std::uint64_t> total) {
                                        progress.received += len;
                                        progress.totals.push_back(total);
                                      }),
                   20000ms);
  }

  // Starts a download and moves virtual time on until it ends.
  Result<std::string> fetch_advancing(const std::string& path, DownloadLimits limits) {
    // Stays empty until the coroutine ends; the loop below watches it.
    std::optional<Result<std::string>> out;
    // The lambda captures nothing and takes its values as parameters, because the lambda object is
    // gone after this statement while the coroutine runs on. Parameters live in the coroutine's
    // own frame.
    trt.spawn([](InstallerDownloadItest* self, std::string url, DownloadLimits l,
                 std::optional<Result<std::string>>& o) -> rt::Task<void> {
      o.emplace(co_await download_installer(self->trt.runtime(), std::move(url), "", l, nullptr));
    }(this, host.base_url() + path, limits, out));
    // At most 400 steps of 100 ms, 40 seconds of virtual time, well past the 5 second stall limit
    // used below.
    for (int i = 0; i < 400 && !out; ++i) {
      trt.settle(20ms);
      trt.advance(100ms);
    }
    // A download that hangs becomes a failed result with its own text instead of an access to an
    // empty optional.
    return out.value_or(fail("did not end"));
  }

  testing_support::TestRuntime trt{4};
  standin::UpdateHost host;
  Progress progress;
};

// The bytes run 7, 138, 13 and so on. As 131 is odd, 256 bytes in a row all differ, so a lost or
// swapped piece shows up in the comparison.
std::string payload(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 131 + 7);
  return s;
}

TEST_F(InstallerDownloadItest, ReadsTheWholeBodyWithAndWithoutALength) {
  // Three MiB is far more than curl hands over in one call, so the body arrives in many chunks.
  const auto body = payload(3 << 20);
  for (const bool with_length : {true, false}) {
    progress = {};
    HostedFile file{body};
    file.content_length = with_length;
    host.put("/i.run", file);
    const auto got = fetch("/i.run");
    ASSERT_TRUE(got.ok()) << got.error().message;
    EXPECT_EQ(*got, body) << with_length;
    EXPECT_EQ(progress.received, body.size());
    ASSERT_FALSE(progress.totals.empty());
    for (const auto& total : progress.totals) {
      EXPECT_EQ(total, with_length ? std::optional<std::uint64_t>(body.size()) : std::nullopt);
    }
  }
}

TEST_F(InstallerDownloadItest, FailuresNameTheirCause) {
  host.put("/gone.run", {"x", 404});
  HostedFile declared_big{"kecil"};
  // One byte over the cap, while the real body has five bytes: only the declared length can cause
  // the refusal.
  declared_big.declared_length = (std::uint64_t{1} << 20) + 1;
  host.put("/declared-big.run", declared_big);
  // Sent without a length and 100 bytes over the cap, so the count in the body callback has to
  // catch it.
  HostedFile endless{payload((1 << 20) + 100)};
  endless.content_length = false;
  host.put("/endless.run", endless);

  const DownloadLimits one_mib{.max_bytes = 1 << 20};
  EXPECT_EQ(fetch("/gone.run").error().message, "server unduhan mengembalikan status 404");
  EXPECT_EQ(fetch("/declared-big.run", one_mib).error().message, "installer melebihi batas 1 MiB");
  // Must stay ahead of the endless download, whose chunks are added to the same counter.
  EXPECT_EQ(progress.received, 0u) << "a declared length over the cap is refused before the body";
  EXPECT_EQ(fetch("/endless.run", one_mib).error().message, "installer melebihi batas 1 MiB");
  EXPECT_FALSE(trt.run(download_installer(trt.runtime(), "http://example.com/i.run", "", {}, nullptr)).ok());

  // Nothing listens on the port of a stopped host.
  std::string closed_url;
  {
    standin::UpdateHost other;
    closed_url = other.base_url() + "/i.run";
  }
  EXPECT_EQ(trt.run(download_installer(trt.runtime(), closed_url, "", {}, nullptr), 20000ms).error().message,
            "server unduhan tidak dapat dijangkau");
}

TEST_F(InstallerDownloadItest, ComesWholeThroughTheProxyTheUserSet) {
  testing_support::ConnectProxy proxy;
  testing_support::ProxyEnvironment through(proxy.url());
  const auto body = payload(200000);
  host.put("/i.run", HostedFile{body});
  const auto got = fetch("/i.run");
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(*got, body);
  EXPECT_EQ(progress.received, body.size());
  // The proxy records host and port without the scheme. The comparison expects exactly one tunnel,
  // to this host.
  const std::string authority = host.base_url().substr(std::string("https://").size());
  EXPECT_EQ(proxy.tunnels(), std::vector<std::string>{authority});
}

TEST_F(InstallerDownloadItest, AStalledBodyEndsAtTheStallLimitNotBefore) {
  HostedFile stalled{payload(200000)};
  // A quarter of the body arrives, so the stall is measured from the last chunk and not just from
  // the start.
  stalled.stall_after = 50000;
  host.put("/stall.run", stalled);
  const DownloadLimits limits{.stall = 5000ms};
  const auto started = trt.time().now();
  const auto got = fetch_advancing("/stall.run", limits);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message, "unduhan terhenti: tidak ada data selama 5 detik");
  // Only a lower bound is checked, because time moves in steps and chunks that arrive later push
  // the deadline on.
  EXPECT_GE(trt.time().now() - started, 5000ms);
}

}  // namespace
}  // namespace talvoro::updater
