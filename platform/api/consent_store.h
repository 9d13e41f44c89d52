// The record of which programs use the microphone, shaped like the registry
// tree Windows keeps for it: a root key with a string "Value" (the setting
// for all programs), a subkey "NonPackaged" with its own "Value" whose
// subkeys are desktop programs (named by their executable path with "#" for
// each path separator), and one subkey per packaged app. Each program's key
// holds the 8-byte values "LastUsedTimeStart" and "LastUsedTimeStop"; the
// stop value is 0 while the program holds the microphone.
//
// Keys are read-only views; a key is closed when its object is destroyed.
// Reads never fail loudly: what cannot be read is absent.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace talvoro::platform {

class ConsentKey {
 public:
  virtual ~ConsentKey() = default;
  // The subkey of that exact name (letter case counts), or none.
  virtual std::unique_ptr<ConsentKey> open(const std::string& name) const = 0;
  // The key's own string "Value" as UTF-8, trailing NULs removed; none when
  // absent or unreadable.
  virtual std::optional<std::string> string_value() const = 0;
  // A value that counts only when it is stored as exactly 8 bytes (any
  // type); otherwise 0.
  virtual std::uint64_t qword(const std::string& name) const = 0;
  // The names of the subkeys in the store's own order.
  virtual std::vector<std::string> subkeys() const = 0;
};

enum class ConsentWait : std::uint8_t { changed, timed_out, failed, interrupted };

class ConsentStore {
 public:
  virtual ~ConsentStore() = default;
  // The microphone record's root key, or none when it cannot be opened.
  // Any thread.
  virtual std::unique_ptr<ConsentKey> open_root() = 0;

  // Asks to be told about the next change anywhere in the tree (a value set,
  // a key added or removed). A notification fires once: arm again after each.
  // False when it could not be armed. Called by the one watching thread.
  virtual bool arm_change_notification() = 0;
  // Waits up to `timeout` for an armed notification. Called by the one
  // watching thread; `interrupt` ends the wait from any other thread.
  virtual ConsentWait wait_for_change(std::chrono::milliseconds timeout) = 0;
  // Makes the current wait, and every later one, return `interrupted` at
  // once. Any thread.
  virtual void interrupt() = 0;
};

}  // namespace talvoro::platform
