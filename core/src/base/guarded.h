// A value behind its own mutex: the only way in is `lock()`, which hands out a
// view that holds the lock for as long as it lives. Used for the stores that
// the application state keeps behind one ordinary lock each; never hold a
// view across a wait.
#pragma once

#include <mutex>
#include <optional>
#include <utility>

namespace talvoro {

template <class T>
class Locked {
 public:
  Locked(std::mutex& m, T& value) : lock_(m), value_(&value) {}
  Locked(std::unique_lock<std::mutex> held, T& value) : lock_(std::move(held)), value_(&value) {}
  T* operator->() const { return value_; }
  T& operator*() const { return *value_; }

 private:
  std::unique_lock<std::mutex> lock_;
  T* value_;
};

template <class T>
class Guarded {
 public:
  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  Locked<T> lock() { return Locked<T>(m_, value_); }
  // The view when nobody holds the lock now; none otherwise.
  std::optional<Locked<T>> try_lock() {
    std::unique_lock<std::mutex> held(m_, std::try_to_lock);
    if (!held.owns_lock()) return std::nullopt;
    return Locked<T>(std::move(held), value_);
  }

 private:
  std::mutex m_;
  T value_;
};

}  // namespace talvoro
