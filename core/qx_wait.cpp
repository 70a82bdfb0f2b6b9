// The one wait of the terminal (see qx_wait.h): the waiting loop, the wake
// descriptors of the threads inside a wait, and the stop flag.
//
// Each thread that waits owns an eventfd, made on its first wait and closed
// when the thread ends. While it is inside QX_Wait its descriptor is listed,
// and QX_WaitWake writes to every listed one. The wait empties its own
// descriptor before it looks at its event, so a wake that comes between the
// look and the block leaves the descriptor readable and the block returns at
// once: no wake is lost.
#include "core/qx_wait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

std::atomic<bool> gQxStop{false};

namespace {

// Without a wake descriptor (eventfd failed: out of descriptors) a wait
// blocks in slices this long and looks again.
constexpr int64_t kNoWakeSliceMs = 10;

struct WakeDescriptor {
    int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    WakeDescriptor() = default;
    WakeDescriptor(const WakeDescriptor&) = delete;
    WakeDescriptor& operator=(const WakeDescriptor&) = delete;
    ~WakeDescriptor() {
        if (fd >= 0) close(fd);
    }
    void drain() const {
        uint64_t count;
        [[maybe_unused]] ssize_t n = read(fd, &count, sizeof count);
    }
};

thread_local WakeDescriptor tWake;

// The wake descriptors of the threads inside a wait. Never destroyed: a
// thread may push a key while the process exits.
struct Waiters {
    std::mutex mutex;
    std::vector<int> fds;
};

Waiters& waiters() {
    static Waiters* w = new Waiters;
    return *w;
}

// Lists the descriptor for the lifetime of the object.
class Listed {
public:
    explicit Listed(int fd) : fd_(fd) {
        if (fd_ < 0) return;
        std::lock_guard lock(waiters().mutex);
        waiters().fds.push_back(fd_);
    }
    ~Listed() {
        if (fd_ < 0) return;
        std::lock_guard lock(waiters().mutex);
        auto& fds = waiters().fds;
        fds.erase(std::find(fds.begin(), fds.end(), fd_));
    }
    Listed(const Listed&) = delete;
    Listed& operator=(const Listed&) = delete;

private:
    int fd_;
};

}  // namespace

QxWaitEnd QX_Wait(const QxDeadline& deadline, const QxWaitOn& on) {
    QxClock& clock = QX_Clock();
    const WakeDescriptor& wake = tWake;
    Listed listed(wake.fd);
    pollfd fds[2];
    for (;;) {
        if (wake.fd >= 0) wake.drain();
        if (QX_StopPending()) return QxWaitEnd::Stop;
        if (on.event && on.event(on.context)) return QxWaitEnd::Event;
        const int64_t left = deadline.left(clock.ticks());
        size_t count = 0;
        if (wake.fd >= 0) fds[count++] = {wake.fd, POLLIN, 0};
        const size_t own = count;
        if (on.fd >= 0) fds[count++] = {on.fd, on.events, 0};
        int64_t block = left;
        if (wake.fd < 0 && (block < 0 || block > kNoWakeSliceMs)) block = kNoWakeSliceMs;
        const int ready = clock.wait(block, fds, count);
        if (ready > 0 && on.fd >= 0 && fds[own].revents != 0) return QxWaitEnd::Ready;
        if (ready > 0) continue;  // woken: look again
        if (left == 0 || deadline.passed(clock.ticks())) return QxWaitEnd::Timeout;
    }
}

void QX_WaitWake() {
    Waiters& w = waiters();
    std::lock_guard lock(w.mutex);
    for (int fd : w.fds) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(fd, &one, sizeof one);
    }
}

void QX_StopSet(bool pending) {
    gQxStop.store(pending);
    if (pending) QX_WaitWake();
}
