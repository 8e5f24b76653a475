// A table that maps handle values to shared objects, for the platform's kernel and WinHTTP handles.
//
// A handle is an opaque number: a stale or foreign one is simply not found, never dereferenced.
// Values are multiples of four from a first value of the table's own, as on Windows, so tables
// with distant first values never hand out the same value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace w32 {

template <typename Object>
class HandleTable {
 public:
  explicit HandleTable(std::uintptr_t firstValue) : nextValue_(firstValue) {}

  std::uintptr_t add(std::shared_ptr<Object> object) {
    std::lock_guard<std::mutex> guard(mutex_);
    std::uintptr_t value = nextValue_;
    nextValue_ += 4;
    objects_.emplace(value, std::move(object));
    return value;
  }

  // The object, or null when no such handle is open.
  std::shared_ptr<Object> find(std::uintptr_t value) const {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = objects_.find(value);
    return it == objects_.end() ? nullptr : it->second;
  }

  // Takes the handle out and gives back its object, so that the caller lets go of the object
  // outside the lock; null when no such handle is open.
  std::shared_ptr<Object> remove(std::uintptr_t value) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = objects_.find(value);
    if (it == objects_.end()) return nullptr;
    std::shared_ptr<Object> object = std::move(it->second);
    objects_.erase(it);
    return object;
  }

  template <typename Predicate>
  std::size_t count(Predicate matches) const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::size_t n = 0;
    for (const auto& entry : objects_) {
      if (matches(*entry.second)) ++n;
    }
    return n;
  }

  std::size_t size() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return objects_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::uintptr_t, std::shared_ptr<Object>> objects_;
  std::uintptr_t nextValue_;
};

}  // namespace w32
