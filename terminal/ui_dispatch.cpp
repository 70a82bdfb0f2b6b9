#include "terminal/ui_dispatch.h"

#include <atomic>

namespace {

std::atomic<UiDispatcher*> gDispatcher{nullptr};

}  // namespace

void uiSetDispatcher(UiDispatcher* dispatcher) { gDispatcher.store(dispatcher); }

void uiPost(UiRequest request) {
    if (UiDispatcher* d = gDispatcher.load()) d->post(std::move(request));
}

void QueueDispatcher::post(UiRequest request) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(request));
}

std::vector<UiRequest> QueueDispatcher::drain() {
    std::lock_guard lock(mutex_);
    std::vector<UiRequest> out(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
    queue_.clear();
    return out;
}

size_t QueueDispatcher::pending() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}
