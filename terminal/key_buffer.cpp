// The key buffer between the GTK thread and the application thread (see key_buffer.h).
#include "terminal/key_buffer.h"

#include <glib.h>

#include <deque>
#include <mutex>

#include "core/qx_services.h"
#include "core/qx_wait.h"

namespace {

// Pushes may come from the GTK thread, which must not write the terminal log:
// the trace goes to the GLib log instead.
struct KeyBuffer {
    std::recursive_mutex mutex;
    std::deque<int> keys;
};

KeyBuffer& buffer() {
    static KeyBuffer b;
    return b;
}

}  // namespace

bool eMFormKeysBufferPushKey(int key) {
    int length;
    bool pushed = false;
    {
        std::lock_guard lock(buffer().mutex);
        length = eMFormKeysBufferGetLength();
        if (length < kKeyBufferCapacity) {
            buffer().keys.push_back(key);
            pushed = true;
            ++length;
        }
    }
    if (!pushed) return false;
    QX_WaitWake();
    g_debug("Tecla -> convertida: %d", key);
    g_debug("Inserindo no buffer [key: %c][bufLen: %d]", key & 0xFF, length);
    return true;
}

void eMFormKeysBufferPushKeys(const char* text, size_t max) {
    if (!text) return;
    {
        std::lock_guard lock(buffer().mutex);
        for (size_t i = 0; i < max && text[i]; ++i) buffer().keys.push_back(static_cast<signed char>(text[i]));
    }
    QX_WaitWake();
}

namespace {

// Tells a reader that waits for the application to take its keys (the
// control channel's keys with settle_ms) that the buffer is empty now.
void keysTaken() {
    if (void (*taken)() = QX_Services().keysTaken) taken();
}

}  // namespace

int eMFormKeysBufferPopKey() {
    int key;
    bool last;
    {
        std::lock_guard lock(buffer().mutex);
        if (buffer().keys.empty()) return 0;
        key = buffer().keys.front();
        buffer().keys.pop_front();
        last = buffer().keys.empty();
    }
    if (last) keysTaken();
    return key;
}

int eMFormKeysBufferGetLength() {
    std::lock_guard lock(buffer().mutex);
    return static_cast<int>(buffer().keys.size());
}

void eMFormKeysBufferClear() {
    bool took;
    {
        std::lock_guard lock(buffer().mutex);
        took = !buffer().keys.empty();
        buffer().keys.clear();
    }
    if (took) keysTaken();
}
