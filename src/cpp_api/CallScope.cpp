/*
 * Keeps a per-thread stack of (key, kind) frames. Each CallScope pushes one frame when built and
 * pops the top frame when destroyed, so scopes must end in reverse order of creation. Queries scan
 * the whole stack, so any enclosing frame counts.
 */
#include "cpp_api/CallScope.hpp"

#include <algorithm>
#include <vector>

namespace pelix::device::detail {
namespace {

struct Frame {
    const void* key;
    CallScope::Kind kind;
};

thread_local std::vector<Frame> tls_frames;

bool hasFrame(const void* key, CallScope::Kind kind) {
    return std::any_of(tls_frames.begin(), tls_frames.end(),
                       [&](const Frame& f) { return f.key == key && f.kind == kind; });
}

}  // namespace

CallScope::CallScope(const void* key, Kind kind) {
    tls_frames.push_back(Frame{key, kind});
}

CallScope::~CallScope() {
    tls_frames.pop_back();
}

bool CallScope::insideCallback(const void* key) {
    return hasFrame(key, Kind::Callback);
}

bool CallScope::insideOuter(const void* key) {
    return hasFrame(key, Kind::Outer);
}

bool CallScope::onReceivePath(const void* key) {
    // True when there is a Callback frame for key and no Outer frame for the same key. Frame order
    // does not matter.
    return insideCallback(key) && !insideOuter(key);
}

bool finishDeferredRelease(BaseOrblineVariant::CallbackState& state) {
    if (!state.objectGone) {
        return false;
    }
    if (state.pendingDestroy != nullptr && !CallScope::insideOuter(&state)) {
        void (*destroy)(orb_base_t*) = state.pendingDestroy;
        orb_base_t* handle = state.pendingHandle;
        // Both fields are cleared before destroy runs, so a nested call reaching this code finds
        // nothing left to destroy.
        state.pendingDestroy = nullptr;
        state.pendingHandle = nullptr;
        destroy(handle);
    }
    return true;
}

}  // namespace pelix::device::detail
