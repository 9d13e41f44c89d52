// Named events to the interface: an area and a word joined by a colon
// ("recording:state") with a compact JSON payload. Sending never fails from
// the sender's view: a window that is gone simply misses the event.
#pragma once

#include <string_view>

namespace talvoro {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // To every window (and the program's own listeners of that event).
  virtual void emit_all(std::string_view event, std::string_view payload_json) = 0;
  // To the window with this label only.
  virtual void emit_to(std::string_view label, std::string_view event, std::string_view payload_json) = 0;
};

}  // namespace talvoro
