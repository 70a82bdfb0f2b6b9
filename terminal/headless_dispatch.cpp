// The dispatcher of the modes without a window: requests are carried out (or
// counted) at once, on the thread that posts them.
#include "terminal/headless_dispatch.h"

#include <chrono>

#include "terminal/printer_strip.h"

bool HeadlessDispatcher::post(UiRequest request) {
    switch (request.kind) {
        case UiRequestKind::SurfaceChanged: {
            // The readers copy the whole surface when they look, so the damage
            // is taken at once: every change is counted and allows the next request.
            if (auto surface = surfaceLookup(request.surface)) surface->takeDamage();
            if (request.surface == SurfaceId::Printer)
                if (auto strip = printerStripLookup()) strip->takeDamage();
            std::lock_guard lock(mutex_);
            changes_.fetch_add(1);
            changed_.notify_all();
            return true;
        }
        case UiRequestKind::ChangeSkin:
            if (skinHandler_) skinHandler_(request.text);
            eSkinChangeRequest.store(0);
            {
                std::lock_guard lock(mutex_);
                changes_.fetch_add(1);
                changed_.notify_all();
            }
            return true;
        case UiRequestKind::Beep:
            beeps_.fetch_add(1);
            return true;
        case UiRequestKind::ShowWindow:
        case UiRequestKind::HideWindow:
        case UiRequestKind::SetTooltip:
        case UiRequestKind::Quit:
            return true;  // there is no window to show, hide or close
    }
    return true;
}

void HeadlessDispatcher::setSkinHandler(SkinHandler handler) { skinHandler_ = std::move(handler); }

void HeadlessDispatcher::nudge() {
    std::lock_guard lock(mutex_);
    nudges_.fetch_add(1);
    changed_.notify_all();
}

void HeadlessDispatcher::waitEvent(uint64_t seenChanges, uint64_t seenNudges, uint32_t timeoutMs) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                      [&] { return changes_.load() != seenChanges || nudges_.load() != seenNudges; });
}

uint64_t HeadlessDispatcher::waitChange(uint64_t seen, uint32_t timeoutMs) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return changes_.load() != seen; });
    return changes_.load();
}
