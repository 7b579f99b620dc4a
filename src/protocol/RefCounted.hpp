#pragma once

#include <atomic>
#include <cstdint>

namespace pelix::internal {

// Intrusive reference count shared by transmissions and event texts. Objects
// start with one reference and are deleted by the unref that drops the last
// one; counts are atomic, so the last holder may be on any thread.
class RefCounted {
  public:
    RefCounted() = default;
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;

    virtual void unref() const {
        if (decrementRefCount()) {
            delete this;
        }
    }

    void ref() const { count_.fetch_add(1); }

    // True when this dropped the last reference; for subclasses whose unref
    // frees their memory their own way.
    bool decrementRefCount() const { return count_.fetch_sub(1) == 1; }

  protected:
    virtual ~RefCounted() {}

  private:
    mutable std::atomic<std::uint32_t> count_{1};
};

}  // namespace pelix::internal
