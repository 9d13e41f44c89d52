// The upload seam's real module: made once the state exists, over the
// recordings index and upload queue of the recording module and the backend
// session of the account module; its background work is the upload worker.
// Without either of those it makes nothing, and its commands are answered as
// not available.
#pragma once

#include <memory>

#include "core/src/live/draf.h"
#include "src/shell/modules.h"
#include "src/upload/minutes_notices.h"
#include "src/upload/upload_service.h"

namespace talvoro {

class UploadSubsystem : public UploadModule {
 public:
  UploadSubsystem();
  ~UploadSubsystem() override;
  void attach(AppState& app) override;
  void register_commands(Dispatcher& d) override;
  void start_background(AppState& app) override;
  void shut_down(AppState& app) override;
  void on_notification_click(std::optional<std::int32_t> id) override;

  // Null when the recording or account side is not built.
  UploadService* service() { return service_.get(); }
  MinutesNotices* minutes_notices() { return minutes_.get(); }

 private:
  class Host;
  std::unique_ptr<MinutesNotices> minutes_;
  std::unique_ptr<Host> host_;
  std::unique_ptr<DraftLog> drafts_;
  std::unique_ptr<UploadService> service_;
};

// The upload module of `app` when it is the real one; null otherwise.
UploadService* upload_service(AppState& app);

}  // namespace talvoro
