// The dispatcher slot, the skin-change handshake and the queue dispatcher
// of the tests (see ui_dispatch.h).
#include "terminal/ui_dispatch.h"

#include <atomic>

#include "core/qx_wait.h"

namespace {

// Atomic, because the slot is written by whoever installs a dispatcher and read on the application
// thread at each post.
std::atomic<UiDispatcher*> gDispatcher{nullptr};

}  // namespace

void uiSetDispatcher(UiDispatcher* dispatcher) { gDispatcher.store(dispatcher); }

QxWakingFlag eSkinChangeRequest;

bool uiPost(UiRequest request) {
    UiDispatcher* d = gDispatcher.load();
    if (!d) return false;
    return d->post(std::move(request));
}

bool uiChangeSkin(const char* name) {
    if (!name) return false;
    // Set before posting, so the thread that runs the request sees 1. If the post is refused, the
    // flag is reset so that no one waits on a change that will never come.
    eSkinChangeRequest.store(1);
    if (!uiPost({UiRequestKind::ChangeSkin, 0, name})) {
        eSkinChangeRequest.store(0);
        return false;
    }
    // This returns only once the other side stores 0.
    QX_Wait(QxDeadline::never(), {[](const void*) { return eSkinChangeRequest.load() == 0; }});
    return true;
}

bool QueueDispatcher::post(UiRequest request) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(request));
    return true;
}

std::vector<UiRequest> QueueDispatcher::drain() {
    std::lock_guard lock(mutex_);
    // The requests are moved out and the queue is cleared under the same lock, so a concurrent
    // post lands either in this batch or in the next one.
    std::vector<UiRequest> out(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
    queue_.clear();
    return out;
}

size_t QueueDispatcher::pending() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}
