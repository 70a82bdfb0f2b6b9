// Serial line speeds through termios2 (see comm_serial_speed.h): the speed
// is stored as a number with BOTHER, so rates without a B-constant (256000)
// work; the other settings of the port are read and written back unchanged.
#include "comm/comm_serial_speed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

bool serialSetSpeed(int fd, uint32_t baud) {
    struct termios2 settings {};
    if (ioctl(fd, TCGETS2, &settings) != 0) return false;
    settings.c_cflag &= ~CBAUD;
    settings.c_cflag |= BOTHER;
    settings.c_cflag &= ~(CBAUD << IBSHIFT);
    settings.c_cflag |= BOTHER << IBSHIFT;
    settings.c_ispeed = baud;
    settings.c_ospeed = baud;
    return ioctl(fd, TCSETS2, &settings) == 0;
}

uint32_t serialGetSpeed(int fd) {
    struct termios2 settings {};
    if (ioctl(fd, TCGETS2, &settings) != 0) return 0;
    return settings.c_ospeed;
}
