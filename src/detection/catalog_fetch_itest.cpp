// The catalog fetch against the stand-in backend over real loopback HTTP:
// the entity tag on the wire, 304, and every refusal leaving the catalog and
// the tag as they were.
#include <gtest/gtest.h>

#include "build_config.h"
#include "core/src/account/session.h"
#include "core/src/account/token_store.h"
#include "core/src/http/http_client.h"
#include "platform/sim/sim_consent_store.h"
#include "platform/sim/sim_credential_store.h"
#include "platform/sim/sim_process_list.h"
#include "src/detection/detection_module.h"
#include "tests/support/recording_event_sink.h"
#include "tests/support/test_runtime.h"
#include "tests/tools/standin_backend/auth_model.h"
#include "tests/tools/standin_backend/detectors_model.h"
#include "tests/tools/standin_backend/standin_backend.h"

namespace talvoro {
namespace {

using namespace std::chrono_literals;
using standin::DetectorsModel;

// The mixed case of Zoom.EXE is deliberate: a test below expects the loaded catalog to hold it in
// lower case.
const char* kZoomOnly = R"({"versi":1,"aplikasi":[{"id":"zoom","nama":"Zoom","jenis":"native","exe":["Zoom.EXE"],
  "paket":[],"judulRapat":["zoom meeting"]}],"rapatWeb":[]})";
// Differs from kZoomOnly in the id, so ids() tells which of the two documents is in use.
const char* kWebexOnly = R"({"versi":1,"aplikasi":[{"id":"webex","nama":"Webex","jenis":"native","exe":["webex.exe"],
  "paket":[],"judulRapat":[]}],"rapatWeb":[]})";

// Exists because a Detector cannot be built without a host. Its signed_in stays false even after
// the fixture signs in, which does not matter here: the fetch asks the BackendSession, not the
// host.
class NoHost final : public DetectionHost {
 public:
  Pengaturan settings() override { return {}; }
  bool signed_in() override { return false; }
  RecordingView recording_status() override { return {}; }
  std::optional<std::string> recorded_kunci() override { return std::nullopt; }
  void show_pill() override {}
  void hide_pill() override {}
  std::int64_t now_epoch_ms() override { return 0; }
  std::int64_t now_steady_ms() override { return 0; }
};

class CatalogFetch : public ::testing::Test {
 protected:
  void SetUp() override { detectors.install(); }

  void sign_in() {
    const auto tokens = server.auth().issue("user-1");
    StoredSession s{tokens.access_token, tokens.refresh_token, rt.time().now_epoch_ms() + 3'600'000, "",
                    tokens.device_id, UserInfo{"user-1", std::nullopt, "Ani"}};
    ASSERT_TRUE(rt.run(session.install_session(s)));
  }
  // Waits for the task for at most ten seconds. The task yields no result, so tests judge it by
  // the catalog, the tag and the requests the server saw.
  void fetch() { rt.run(fetch_detector_catalog(session, detector), 10'000ms); }
  // Empty both when no request was sent and when the last one had no tag, so a test needs a second
  // sign that a request went out.
  std::optional<std::string> last_if_none_match() {
    const auto sent = server.requests_to("GET", DetectorsModel::kPath);
    return sent.empty() ? std::nullopt : sent.back().header("If-None-Match");
  }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& a : detector.catalog().aplikasi) out.push_back(a.id);
    return out;
  }

  // The order of these members matters: they are built from top to bottom and destroyed in
  // reverse. The session is made from the runtime, server, client and store above it, and the
  // detector from the sources, host, sink and permission cell above it.
  testing_support::TestRuntime rt{4};
  standin::StandinBackend server;
  DetectorsModel detectors{server, server.auth()};
  platform::SimCredentialStore store;
  std::shared_ptr<http::Client> client = http::Client::create(rt.runtime(), http::backend_client_config()).value();
  BackendSession session{server.base_url(), "0.4.2", client, rt.runtime(), device_session_entry(&store)};
  platform::SimConsentStore consent;
  platform::SimProcessList processes;
  platform::SimWindowList windows;
  NoHost host;
  testing_support::RecordingEventSink events;
  MicPermissionCell permission;
  Detector detector{{consent, processes, windows}, host, events, permission, *load_catalog(builtin_catalog_text())};
};

// The server has a document ready, yet the fetch ends at the user check before any request, and
// the 13 built-in applications stay.
TEST_F(CatalogFetch, NobodySignedInSendsNothing) {
  detectors.set(kZoomOnly, "\"v1\"");
  fetch();
  EXPECT_EQ(server.count("GET", DetectorsModel::kPath), 0u);
  EXPECT_EQ(ids().size(), 13u);
}

TEST_F(CatalogFetch, AValidCatalogReplacesTheBuiltInOneAndItsTagIsSentBack) {
  sign_in();
  detectors.set(kZoomOnly, "\"v1\"");
  fetch();
  EXPECT_EQ(last_if_none_match(), std::nullopt) << "the first request of a run has no tag";
  EXPECT_EQ(ids(), (std::vector<std::string>{"zoom"}));
  EXPECT_EQ(detector.catalog().aplikasi[0].exe, (std::vector<std::string>{"zoom.exe"}));
  EXPECT_EQ(detector.catalog_etag(), "\"v1\"");

  // The server now has nothing newer, so the fetch returns before loading anything and the catalog
  // of the first fetch remains.
  fetch();  // same tag on the server: 304
  EXPECT_EQ(last_if_none_match(), "\"v1\"");
  EXPECT_EQ(ids(), (std::vector<std::string>{"zoom"}));

  // The kept tag goes out with the request but matches nothing, so the full document comes back
  // and is taken.
  detectors.set(kWebexOnly, std::nullopt);  // a new catalog without a tag
  fetch();
  EXPECT_EQ(ids(), (std::vector<std::string>{"webex"}));
  EXPECT_EQ(detector.catalog_etag(), "\"v1\"") << "no tag in the answer: the old one is kept";
  // One more round shows that the kept tag also goes out on the wire and is not merely held in
  // memory.
  fetch();
  EXPECT_EQ(last_if_none_match(), "\"v1\"");
}

// The first fetch sets a known good state, zoom with "v1", and each refused answer is then
// measured against it.
TEST_F(CatalogFetch, RefusedAnswersLeaveTheCatalogAndTheTag) {
  sign_in();
  detectors.set(kZoomOnly, "\"v1\"");
  fetch();
  // The serve functions run inside the loop, so each answer is set up just before its own fetch.
  struct Case {
    const char* what;
    std::function<void()> serve;
  } cases[] = {
      {"version 2", [&] { detectors.set(R"({"versi":2,"aplikasi":[],"rapatWeb":[]})", "\"v2\""); }},
      {"no rapatWeb", [&] { detectors.set(R"({"versi":1,"aplikasi":[]})", "\"v3\""); }},
      {"bad jenis", [&] {
         detectors.set(R"({"versi":1,"aplikasi":[{"id":"x","nama":"X","jenis":"web","exe":[],"paket":[],
           "judulRapat":[]}],"rapatWeb":[]})", "\"v4\"");
       }},
      {"not JSON", [&] { detectors.set("<html>", "\"v5\""); }},
      {"server error", [&] {
         server.script("GET", DetectorsModel::kPath, standin::Reply::error(500, "INTERNAL", "Galat."));
       }},
  };
  // The bad documents each carry a new tag. Had the fetch kept a tag before checking its document,
  // the second expectation would fail; the server would then answer 304 for a catalog the program
  // never took.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.serve();
    fetch();
    EXPECT_EQ(ids(), (std::vector<std::string>{"zoom"}));
    EXPECT_EQ(detector.catalog_etag(), "\"v1\"");
  }
  // The sink is never cleared, so this also covers the successful fetch at the start: replacing
  // the catalog sends no event either.
  EXPECT_TRUE(events.sent().empty()) << "failures are silent";
}

}  // namespace
}  // namespace talvoro
